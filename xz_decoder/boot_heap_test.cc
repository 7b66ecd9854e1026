/*
 * Sets the boot heap's four globals directly and checks what boot_heap_take and
 * boot_heap_give_back leave in them, first one take at a time from a table, then over short
 * sequences. The DecoderRecords tests work a level higher: they bound the heap with a boot_heap
 * object and check that the decoder's records fit, or that too small a heap ends in the
 * out-of-memory message. The globals outlive a test, so each test sets up its heap before the
 * first take.
 */
#include "xz_decoder/boot_heap.h"

#include <gtest/gtest.h>

#include "xz_decoder/xz_decoder_new.h"
#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

struct take_case {
  const char* name;
  uintptr_t start, end, next;  // heap state before the take
  int32_t size;
  uintptr_t block;             // 0: the take fails
  uintptr_t next_after;
  int32_t live_after;
};

// Addresses are numbers only: the heap never touches the memory it hands out.
const take_case take_cases[] = {
    {"first_take_rounds_start_up", 0x1003, 0x2000, 0, 16, 0x1008, 0x1018, 1},
    {"later_take_follows_next", 0x1000, 0x2000, 0x1011, 8, 0x1018, 0x1020, 1},
    {"ends_one_byte_before_end", 0x1000, 0x2000, 0, 0xfff, 0x1000, 0x1fff, 1},
    {"ends_exactly_at_end_fails", 0x1000, 0x2000, 0, 0x1000, 0, 0x2000, 0},
    {"size_zero", 0x1000, 0x2000, 0x1ff0, 0, 0x1ff0, 0x1ff0, 1},
    {"size_zero_at_last_byte_fails", 0x1000, 0x2000, 0x1fff, 0, 0, 0x2000, 0},
    {"negative_size_changes_nothing", 0x1000, 0x2000, 0x1100, -1, 0, 0x1100, 0},
    {"end_zero_has_no_limit", 0x1000, 0, 0, 0x7fffffff, 0x1000, 0x80000fff, 1},
    {"wrap_past_the_top_fails", 0x1000, 0, UINTPTR_MAX - 3, 16, 0, UINTPTR_MAX, 0},
    {"rounding_past_the_top_fails", 0x1000, 0, UINTPTR_MAX - 20, 0x7fffffff, 0, UINTPTR_MAX, 0},
};

class BootHeapTake : public testing::TestWithParam<take_case> {};

// A failing take can still move boot_heap_next, so the pointer is checked as well as the result.
// From start 0x1003, 16 bytes give block 0x1008 and next 0x1018; 0x1000 bytes from 0x1000 give
// null, yet next ends at 0x2000.
TEST_P(BootHeapTake, GivesTheBlockAndMovesTheHeap) {
  const take_case& c = GetParam();
  boot_heap_start = c.start;
  boot_heap_end = c.end;
  boot_heap_next = c.next;
  boot_heap_live = 0;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(boot_heap_take(c.size)), c.block);
  EXPECT_EQ(boot_heap_next, c.next_after);
  EXPECT_EQ(boot_heap_live, c.live_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, BootHeapTake, testing::ValuesIn(take_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BootHeap, FailedTakeKeepsLaterTakesFailingUntilReleased) {
  boot_heap_start = 0x1000;
  boot_heap_end = 0x1100;
  boot_heap_next = 0;
  boot_heap_live = 0;
  void* a = boot_heap_take(0x80);
  ASSERT_NE(a, nullptr);
  // The first take left next at 0x1080. This one moves it to 0x1180, beyond the last usable byte
  // 0x10FF, and it stays there, so even one byte no longer fits.
  EXPECT_EQ(boot_heap_take(0x100), nullptr);
  EXPECT_EQ(boot_heap_take(1), nullptr);
  boot_heap_give_back(a);
  EXPECT_EQ(boot_heap_live, 0);
  EXPECT_EQ(boot_heap_next, boot_heap_start);
  EXPECT_NE(boot_heap_take(1), nullptr);
}

TEST(BootHeap, ThreeTakesAndThreeGiveBacksReleaseTheHeap) {
  boot_heap_start = 0x1000;
  boot_heap_end = 0x10000;
  boot_heap_next = 0;
  boot_heap_live = 0;
  void* blocks[3];
  // The blocks start at 0x1000, 0x1068 and 0x10D0: 4 bytes of padding follow each 100 to reach the
  // next multiple of 8.
  for (auto& b : blocks) b = boot_heap_take(100);
  EXPECT_EQ(boot_heap_live, 3);
  // Any order: only the count matters.
  boot_heap_give_back(blocks[1]);
  boot_heap_give_back(blocks[0]);
  EXPECT_NE(boot_heap_next, boot_heap_start);
  boot_heap_give_back(blocks[2]);
  EXPECT_EQ(boot_heap_live, 0);
  EXPECT_EQ(boot_heap_next, boot_heap_start);
}

size_t round8(size_t n) { return (n + 7) & ~size_t{7}; }

TEST(DecoderRecords, FitUnder30KiBOfHeap) {
  boot_heap heap(30 * 1024);
  xz_stream_state* st = xz_decoder_new(0, 0);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(boot_heap_live, 3);
  // Must be read before the release, because the last give-back moves next to the start again.
  const uintptr_t high_water = boot_heap_next - boot_heap_start;
  EXPECT_LT(high_water, 30u * 1024);
  EXPECT_EQ(st->filter_state_ptr->one_shot, 1);
  EXPECT_EQ(st->lzma2_state_ptr->window_mode, 0u);
  xz_decoder_free(st);
  EXPECT_EQ(boot_heap_live, 0);

  // A whole decoding runs in the same 30 KiB.
  const bytes raw = arm_code(40000);
  const bytes packed = xz_compress(raw, "--check=crc32 --arm --lzma2=preset=9e");
  bytes out(raw.size());
  g_calls = 0;
  EXPECT_EQ(xz_unpack_buffer(packed.data(), packed.size(), out.data(), record_error), 0);
  EXPECT_TRUE(out == raw);
}

// Heap bounds that leave room for the first one or two records only.
TEST(DecoderRecords, HeapTooSmallForALaterRecordRunsOutOfMemory) {
  const size_t stream = round8(sizeof(xz_stream_state));
  const size_t filter = round8(sizeof(branch_filter_state));
  // The last entry equals the three record sizes together and is still too small, because a block
  // may not reach the heap's last byte.
  const size_t room[] = {0, stream, stream + filter, stream + filter + sizeof(lzma2_state)};
  for (size_t r : room) {
    boot_heap heap(r);
    g_calls = 0;
    const bytes packed = xz_compress(text(100), "--check=crc32 --lzma2=preset=1");
    bytes out(100);
    EXPECT_EQ(xz_unpack_buffer(packed.data(), packed.size(), out.data(), record_error), -1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_message, msg_no_memory);
    EXPECT_EQ(boot_heap_live, 0);
  }
}

}  // namespace
