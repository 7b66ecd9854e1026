// Arbitrary device-tree blobs through choose_memory_start: no fault, and the result is either
// the guess or a 2 MiB-aligned start.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "decompressor/memory_start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 40 || size > (1u << 20)) return 0;
  // libfdt bounds every read by the header's total size: make it the buffer's real size,
  // and keep the magic so that every input reaches the walk.
  std::vector<uint64_t> words((size + 7) / 8);
  auto* blob = reinterpret_cast<uint8_t*>(words.data());
  memcpy(blob, data, size);
  const uint8_t header[8] = {0xd0, 0x0d, 0xfe, 0xed, uint8_t(size >> 24), uint8_t(size >> 16),
                             uint8_t(size >> 8), uint8_t(size)};
  memcpy(blob, header, sizeof(header));
  const uint32_t guess = 0x48000000;
  uint32_t start = choose_memory_start(guess, reinterpret_cast<uintptr_t>(blob));
  if (start != guess && start % 0x200000 != 0) abort();
  return 0;
}
