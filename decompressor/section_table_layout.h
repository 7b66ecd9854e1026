#pragma once
// Where build_section_table puts the flat first-level translation table and what each of its
// 4096 entries holds (short-descriptor 1 MiB sections, virtual = physical). The table
// itself is written by assembly with no stack; this is the same layout for the programs
// and tests that check a table in memory.
#include <stdint.h>

namespace section_table {

inline constexpr uint32_t kEntries = 4096;
inline constexpr uint32_t kBytes = kEntries * 4;
// Section, B, C and bit 4 (SBO on ARMv4-v6); on ARMv7 the same without XN.
inline constexpr uint32_t kRamV4 = 0x1e;
inline constexpr uint32_t kRamV7 = 0x0e;
// Full access (AP = 0b11), domain 0.
inline constexpr uint32_t kFullAccess = 0xc00;
// Section, bit 4 (XN on ARMv7), C and B clear: uncached, unbuffered.
inline constexpr uint32_t kUncached = 0xc12;

// The 16 KiB-aligned table just below the kernel destination (bit 0 of which is ignored).
constexpr uint32_t table_address(uint32_t kernel_dest) {
  return (kernel_dest - 0x4000) & ~uint32_t{0x3fff};
}

// The RAM window: 256 MiB from the table address rounded down to 256 KiB, in 32 bits, so
// a window that would pass the top of memory holds no section.
constexpr bool in_ram_window(uint32_t kernel_dest, uint32_t section_base) {
  uint32_t start = table_address(kernel_dest) & ~uint32_t{0x3ffff};
  uint32_t end = start + 0x10000000;
  return start <= section_base && section_base < end;
}

// The sections that get the RAM attributes wherever the window lies: from the one that holds
// the first instruction to run with the caches on through the one that holds the code's last
// byte, and at least through the one above the table-building code, never past entry 0xfff.
struct CodeSections {
  uint32_t first;
  uint32_t last;
};

constexpr CodeSections code_sections(uint32_t cached_code_start, uint32_t table_builder,
                                     uint32_t code_end) {
  uint32_t last = (code_end - 1) >> 20;
  uint32_t above_builder = (table_builder >> 20) + 1;
  if (last < above_builder) last = above_builder;
  if (last == kEntries) last = kEntries - 1;
  return {cached_code_start >> 20, last};
}

// Entry i of the table built for kernel_dest by code whose sections are code.
constexpr uint32_t entry(uint32_t kernel_dest, uint32_t i, uint32_t ram_attributes,
                         CodeSections code) {
  uint32_t base = i << 20;
  bool ram = in_ram_window(kernel_dest, base) || (code.first <= i && i <= code.last);
  return base | (ram ? kFullAccess | ram_attributes : kUncached);
}

}  // namespace section_table
