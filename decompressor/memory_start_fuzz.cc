// Arbitrary device-tree blobs through choose_memory_start: no fault, and the result is either
// the guess or a 2 MiB-aligned start.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decompressor/fuzz_tree_blob.h"
#include "decompressor/memory_start.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 40 || size > (1u << 20)) return 0;
  std::vector<uint64_t> words = fuzz_tree_blob(data, size);
  auto* blob = reinterpret_cast<uint8_t*>(words.data());
  const uint32_t guess = 0x48000000;
  uint32_t start = choose_memory_start(guess, reinterpret_cast<uintptr_t>(blob));
  if (start != guess && start % 0x200000 != 0) abort();
  return 0;
}
