#include "decompressor/section_table_layout.h"

#include <gtest/gtest.h>

namespace {

using section_table::entry;
using section_table::kRamV4;
using section_table::kRamV7;
using section_table::table_address;

struct WindowCase {
  uint32_t kernel_dest;
  uint32_t table;
  uint32_t first_ram;  // first and last entry inside the window; first > last: none
  uint32_t last_ram;
};

// Destinations whose table, window and entries the hardware walk must see.
const WindowCase kCases[] = {
    {0x80008000, 0x80004000, 0x800, 0x8ff},
    {0x80008001, 0x80004000, 0x800, 0x8ff},  // caches_deferred set
    {0x00208000, 0x00204000, 0x002, 0x101},
    {0x40008000, 0x40004000, 0x400, 0x4ff},
    {0x6a248000, 0x6a244000, 0x6a3, 0x7a2},  // window starts inside section 0x6a2: not RAM
    {0xf8008000, 0xf8004000, 1, 0},           // window wraps past 4 GiB: no RAM section
    {0xf0008000, 0xf0004000, 1, 0},           // window end is 4 GiB, 0 in 32 bits: none
    {0xeffc8000, 0xeffc4000, 0xf00, 0xfff},   // the highest window that does not wrap
};

TEST(SectionTable, WindowAndEntries) {
  for (const WindowCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "kernel destination 0x" << c.kernel_dest);
    EXPECT_EQ(table_address(c.kernel_dest), c.table);
    // Code far from the window (section 0x7f0) so only the window decides.
    for (uint32_t i = 0; i < section_table::kEntries; ++i) {
      bool ram = c.first_ram <= i && i <= c.last_ram;
      if (i == 0x7f0 || i == 0x7f1) ram = true;
      uint32_t base = i << 20;
      ASSERT_EQ(entry(c.kernel_dest, i, kRamV4, 0x7f0), base | (ram ? 0xc1eu : 0xc12u)) << i;
      ASSERT_EQ(entry(c.kernel_dest, i, kRamV7, 0x7f0), base | (ram ? 0xc0eu : 0xc12u)) << i;
    }
  }
}

TEST(SectionTable, CodeSectionsAreRamOutsideTheWindow) {
  // Kernel at 0x80008000, code at 0x40010000: sections 0x400 and 0x401 are RAM, 0x3ff and
  // 0x402 are not.
  EXPECT_EQ(entry(0x80008000, 0x400, kRamV7, 0x400), 0x40000c0eu);
  EXPECT_EQ(entry(0x80008000, 0x401, kRamV7, 0x400), 0x40100c0eu);
  EXPECT_EQ(entry(0x80008000, 0x3ff, kRamV7, 0x400), 0x3ff00c12u);
  EXPECT_EQ(entry(0x80008000, 0x402, kRamV7, 0x400), 0x40200c12u);
  // With the window wrapped, only the code sections are RAM.
  EXPECT_EQ(entry(0xf8008000, 0xf80, kRamV4, 0x010), 0xf8000c12u);
  EXPECT_EQ(entry(0xf8008000, 0x010, kRamV4, 0x010), 0x01000c1eu);
  EXPECT_EQ(entry(0xf8008000, 0x011, kRamV4, 0x010), 0x01100c1eu);
}

}  // namespace
