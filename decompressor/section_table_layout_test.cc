#include "decompressor/section_table_layout.h"

#include <gtest/gtest.h>

namespace {

using section_table::code_sections;
using section_table::CodeSections;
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
    // Code far from the window (sections 0x7f0 and 0x7f1) so only the window decides.
    const CodeSections code{0x7f0, 0x7f1};
    for (uint32_t i = 0; i < section_table::kEntries; ++i) {
      bool ram = c.first_ram <= i && i <= c.last_ram;
      if (i == 0x7f0 || i == 0x7f1) ram = true;
      uint32_t base = i << 20;
      ASSERT_EQ(entry(c.kernel_dest, i, kRamV4, code), base | (ram ? 0xc1eu : 0xc12u)) << i;
      ASSERT_EQ(entry(c.kernel_dest, i, kRamV7, code), base | (ram ? 0xc0eu : 0xc12u)) << i;
    }
  }
}

struct CodeCase {
  const char* what;
  uint32_t cached_code_start, table_builder, code_end;
  uint32_t first, last;
};

// Running addresses of the restart point, build_section_table and the code's end.
const CodeCase kCodeCases[] = {
    {"all in one section", 0x400110b0, 0x400114c0, 0x4001f67c, 0x400, 0x401},
    {"restart point alone below a boundary", 0x5a0ffffc, 0x5a10040c, 0x5a10e5c8, 0x5a0, 0x5a2},
    {"boundary between cache-on code and the table builder", 0x5a0ffbf0, 0x5a100000, 0x5a10e1bc,
     0x5a0, 0x5a2},
    {"code ending on a boundary", 0x5a0010b0, 0x5a0014c0, 0x5a200000, 0x5a0, 0x5a1},
    {"code ending one word past a boundary", 0x5a0010b0, 0x5a0014c0, 0x5a200004, 0x5a0, 0x5a2},
    {"code longer than two sections", 0x001010b0, 0x001014c0, 0x00300001, 0x001, 0x003},
    {"table builder in the last section", 0xfff010b0, 0xfff014c0, 0xfff0f67c, 0xfff, 0xfff},
    {"code ending at 4 GiB", 0xfff7f000, 0xfff80000, 0x00000000, 0xfff, 0xfff},
    // Self-copies of an image at 0x40100000 above kernels at 0x40008000 of 0x0fff4000 and
    // 0x10400000 bytes: the table is built again in the copy, for the copy's code.
    {"copy across the window's end", 0x4fffc910, 0x4fffcd90, 0x5000ad04, 0x4ff, 0x500},
    {"copy past the window", 0x50408910, 0x50408d90, 0x50416d04, 0x504, 0x505},
};

TEST(SectionTable, CodeSectionsSpanTheCachedCode) {
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(c.what);
    CodeSections s = code_sections(c.cached_code_start, c.table_builder, c.code_end);
    EXPECT_EQ(s.first, c.first);
    EXPECT_EQ(s.last, c.last);
  }
}

TEST(SectionTable, CodeSectionsAreRamOutsideTheWindow) {
  // Kernel at 0x80008000, code in sections 0x3ff to 0x401: those three are RAM, 0x3fe and
  // 0x402 are not.
  const CodeSections code{0x3ff, 0x401};
  EXPECT_EQ(entry(0x80008000, 0x3ff, kRamV7, code), 0x3ff00c0eu);
  EXPECT_EQ(entry(0x80008000, 0x400, kRamV7, code), 0x40000c0eu);
  EXPECT_EQ(entry(0x80008000, 0x401, kRamV7, code), 0x40100c0eu);
  EXPECT_EQ(entry(0x80008000, 0x3fe, kRamV7, code), 0x3fe00c12u);
  EXPECT_EQ(entry(0x80008000, 0x402, kRamV7, code), 0x40200c12u);
  // With the window wrapped, only the code sections are RAM.
  const CodeSections low{0x010, 0x011};
  EXPECT_EQ(entry(0xf8008000, 0xf80, kRamV4, low), 0xf8000c12u);
  EXPECT_EQ(entry(0xf8008000, 0x010, kRamV4, low), 0x01000c1eu);
  EXPECT_EQ(entry(0xf8008000, 0x011, kRamV4, low), 0x01100c1eu);
  // A copy above a kernel that fills the window: its code is RAM past the window's end too.
  const CodeSections copy = code_sections(0x50408910, 0x50408d90, 0x50416d04);
  EXPECT_EQ(entry(0x40008000, 0x4ff, kRamV7, copy), 0x4ff00c0eu);
  EXPECT_EQ(entry(0x40008000, 0x500, kRamV7, copy), 0x50000c12u);
  EXPECT_EQ(entry(0x40008000, 0x503, kRamV7, copy), 0x50300c12u);
  EXPECT_EQ(entry(0x40008000, 0x504, kRamV7, copy), 0x50400c0eu);
  EXPECT_EQ(entry(0x40008000, 0x505, kRamV7, copy), 0x50500c0eu);
  EXPECT_EQ(entry(0x40008000, 0x506, kRamV7, copy), 0x50600c12u);
}

}  // namespace
