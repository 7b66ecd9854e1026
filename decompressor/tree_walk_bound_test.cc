// The RAM start and the self-copy's placement over trees that a walk unlike libfdt's, or a
// header trusted too far, gets wrong: each takes a tree exactly when the row says so.
#include <gtest/gtest.h>
#include <libfdt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "decompressor/copy_destination.h"
#include "decompressor/memory_start.h"
#include "tests/host_trees/walk_and_bound_trees.h"

namespace {

using orvel::test_trees::walk_and_bound_trees;

constexpr uint32_t kGuess = 0x48000000;

// Each tree in memory below 4 GiB, so that its address is what r2 would hold, ending at an
// unreadable page: a read past the blob's last page faults.
class TreeWalkAndBound : public testing::Test {
 protected:
  void SetUp() override {
    mem_ = static_cast<uint8_t*>(mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
    ASSERT_NE(mem_, MAP_FAILED);
  }
  void TearDown() override { munmap(mem_, kBytes); }
  // The blob placed to end right at an unreadable page.
  uint8_t* place(const std::vector<uint8_t>& blob) {
    const size_t page = sysconf(_SC_PAGESIZE);
    const size_t room = (blob.size() + page - 1) / page * page;
    mprotect(mem_, kBytes, PROT_READ | PROT_WRITE);
    mprotect(mem_ + page + room, kBytes - page - room, PROT_NONE);
    uint8_t* at = mem_ + page + room - ((blob.size() + 7) & ~size_t{7});
    std::memcpy(at, blob.data(), blob.size());
    return at;
  }
  static constexpr size_t kBytes = 0x400000;
  uint8_t* mem_ = nullptr;
};

TEST_F(TreeWalkAndBound, RamStartTakesTheTreeOnlyWhenItIsSound) {
  for (const auto& row : walk_and_bound_trees()) {
    SCOPED_TRACE(row.name);
    uint8_t* tree = place(row.blob);
    alarm(10);  // a walk that never ends fails the test instead of stalling it
    const uint32_t start = choose_memory_start(kGuess, reinterpret_cast<uintptr_t>(tree));
    alarm(0);
    EXPECT_EQ(start, row.taken && row.has_bank ? 0x70000000u : kGuess);
  }
}

// The copy would cover the tree's first bytes: it moves above a tree whose header claims no
// more than the bound, and stays where the rule puts it for one that claims more (it reads
// nothing but the header).
TEST_F(TreeWalkAndBound, SelfCopyAvoidsOnlyAHeaderWithinTheBound) {
  for (const auto& row : walk_and_bound_trees()) {
    SCOPED_TRACE(row.name);
    const auto at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(place(row.blob)));
    const uint32_t rule = at - 0x100;
    const uint32_t above = (at + static_cast<uint32_t>(row.blob.size()) + 0xff) & ~0xffu;
    const bool trusted = fdt_totalsize(row.blob.data()) <= fdt_trusted_total_size;
    EXPECT_EQ(choose_copy_destination(rule, 0x200, at), trusted ? above : rule);
  }
}

}  // namespace
