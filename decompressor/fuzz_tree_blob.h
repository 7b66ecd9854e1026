#pragma once
// A fuzzer's bytes as a device-tree blob in 8-byte aligned memory, with the magic and a total
// size of the buffer's real size: libfdt bounds every read by the header's total size, so
// reads stay inside the buffer, and most inputs get past the header check to the walk.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

inline std::vector<uint64_t> fuzz_tree_blob(const uint8_t* data, size_t size) {
  std::vector<uint64_t> words((size + 7) / 8);
  auto* blob = reinterpret_cast<uint8_t*>(words.data());
  memcpy(blob, data, size);
  const uint8_t header[8] = {0xd0, 0x0d, 0xfe, 0xed, uint8_t(size >> 24), uint8_t(size >> 16),
                             uint8_t(size >> 8), uint8_t(size)};
  memcpy(blob, header, sizeof(header));
  return words;
}
