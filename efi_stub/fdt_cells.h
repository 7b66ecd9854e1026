// Device-tree cells written byte by byte, big-endian: the image's processors lack a byte-swap
// instruction, and the compiler's swap helper is not part of the image.
#pragma once

#include <cstdint>

namespace orvel::efi {

struct fdt_cell {
  std::uint8_t bytes[4];
};

inline fdt_cell be_cell(std::uint32_t value) {
  return {{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
           static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

// A 64-bit value as two cells, high word first.
struct fdt_cell_pair {
  fdt_cell high, low;
};

inline fdt_cell_pair be_cells(std::uint64_t value) {
  return {be_cell(static_cast<std::uint32_t>(value >> 32)),
          be_cell(static_cast<std::uint32_t>(value))};
}

}  // namespace orvel::efi
