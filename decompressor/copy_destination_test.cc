#include "decompressor/copy_destination.h"

#include <gtest/gtest.h>
#include <libfdt.h>
#include <sys/mman.h>

#include <cstring>

#include "decompressor/fatal_stops_host.h"

namespace {

struct PlaceCase {
  const char* what;
  uint32_t destination, span, tree, tree_bytes;
  uint32_t expected;
};

// A copy of 0x20000 bytes from the rule's 0x41e08900 against trees around it.
const PlaceCase kPlaceCases[] = {
    {"tree below the copy", 0x41e08900, 0x20000, 0x41e00000, 0x8900, 0x41e08900},
    {"tree ending one byte into the copy", 0x41e08900, 0x20000, 0x41e00000, 0x8901, 0x41e08a00},
    {"tree right at the copy's end", 0x41e08900, 0x20000, 0x41e28900, 0x100000, 0x41e08900},
    {"tree starting at the copy's last byte", 0x41e08900, 0x20000, 0x41e288ff, 0x100, 0x41e28a00},
    {"tree inside the copy", 0x41e08900, 0x20000, 0x41e10000, 0x1000, 0x41e11000},
    {"tree end not on 256 bytes", 0x41e08900, 0x20000, 0x41e10000, 0x1001, 0x41e11100},
    {"tree covering the copy", 0x41e08900, 0x20000, 0x40000000, 0x10000000, 0x50000000},
    {"empty tree range", 0x41e08900, 0x20000, 0x41e10000, 0, 0x41e08900},
    {"copy ending at 4 GiB - 1 above the tree", 0xfff00000, 0x20000, 0xfff00000, 0xdff00,
     0xfffdff00},
    {"no room above the tree in 32 bits", 0xfff00000, 0x20000, 0xfff00000, 0xe0000, 0},
    {"tree reaching past 4 GiB", 0xfff00000, 0x20000, 0xfff10000, 0xf0001, 0},
    {"copy ending below a tree that reaches past 4 GiB", 0xfff00000, 0x20000, 0xfff20000, 0xe0001,
     0xfff00000},
};

TEST(CopyDestination, LowestPlaceClearOfTheTree) {
  for (const PlaceCase& c : kPlaceCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(copy_destination_clear_of(c.destination, c.span, c.tree, c.tree_bytes), c.expected);
  }
}

// A tree built with libfdt in memory below 4 GiB, so its address is what r2 would hold.
class Below4GiB : public testing::Test {
 protected:
  void SetUp() override {
    mem_ = static_cast<uint8_t*>(mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(mem_, MAP_FAILED);
    ASSERT_EQ(fdt_create_empty_tree(mem_, 0x400), 0);
  }
  void TearDown() override { munmap(mem_, kBytes); }
  uint32_t at() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem_)); }

  static constexpr size_t kBytes = 0x10000;
  uint8_t* mem_ = nullptr;
};

TEST_F(Below4GiB, CopyMovesAboveAValidTree) {
  EXPECT_EQ(choose_copy_destination(at() - 0x100, 0x200, at()), (at() + 0x400 + 0xff) & ~0xffu);
  EXPECT_EQ(choose_copy_destination(at() + 0x400, 0x200, at()), at() + 0x400);
}

TEST_F(Below4GiB, WithoutATreeTheRuleStands) {
  EXPECT_EQ(choose_copy_destination(0x41e08900, 0x20000, 0), 0x41e08900u);
  mem_[0] = 0;  // magic gone
  EXPECT_EQ(choose_copy_destination(at() - 0x100, 0x200, at()), at() - 0x100);
  mem_[0] = 0xd0;
  std::memcpy(mem_ + 4, "\0\0\0\x10", 4);  // a total size shorter than the header
  EXPECT_EQ(choose_copy_destination(at() - 0x100, 0x200, at()), at() - 0x100);
}

TEST_F(Below4GiB, NoRoomAboveTheTreeHalts) {
  emitted_text().clear();
  EXPECT_THROW(choose_copy_destination(at(), 0xffff0000u, at()), halted);
  EXPECT_NE(emitted_text().find("no room for the self-copy above the device tree"), std::string::npos);
}

}  // namespace
