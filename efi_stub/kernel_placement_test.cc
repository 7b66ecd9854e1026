/*
 * Runs place_kernel_image and the page allocators against a fake firmware whose memory map each
 * test builds, then checks the addresses handed out, what is still held, and the console text.
 * Placement takes a block 2 MiB larger than the region it needs, picks an aligned base in it, and
 * gives the unused head and tail back. The fake's state carries over between rows, so the
 * fixture's looping tests reset the map and the held pages before each one.
 */
#include "efi_stub/kernel_placement.h"

#include "efi_stub/image_memory_fake.h"
#include "efi_stub/log.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/service_test_support.h"

namespace orvel::efi {
namespace {

using namespace uefi;

constexpr std::uint64_t unit = 0x40000000;  // a 2 MiB boundary

// The kernel's size is a global that outlives the fixture object, so it is zeroed before and after
// each test; a value left behind would change the region size in the next one.
struct PlacementTest : ServiceTest {
  void SetUp() override {
    fw.base_map.resize(1);  // keep the pool's region only
    fake_kernel_memory_bytes = 0;
  }
  void TearDown() override { fake_kernel_memory_bytes = 0; }
  void add(const EFI_MEMORY_DESCRIPTOR& d) { fw.base_map.push_back(d); }
  // Outputs start at 1, which is no page-aligned address or size, so a test can tell a written
  // output from one left alone.
  std::uint32_t dest = 1, moved = 1, reserve = 1, bytes = 1;
  EFI_STATUS place() { return place_kernel_image(&dest, &moved, &reserve, &bytes, nullptr, nullptr); }
};

// The base is the 2 MiB boundary at or below the block while base + 0x3000 still lies inside the
// block, else the next one up. Offset 0x3000 is the last to keep the lower base, with no head to
// free. At 0x4000 the region starts at unit + 0x203000, so 0x1ff000 bytes, 511 pages, go back in
// front and 1 page behind.
TEST_F(PlacementTest, BlockOffsetsWithinTheUnit) {
  struct Row {
    std::uint32_t offset;
    std::uint64_t kernel_base;
    std::uint64_t head_pages, tail_pages;
    bool line;
  };
  const Row rows[] = {
      {0, unit, 3, 509, false},          {0x1000, unit, 2, 510, false},
      {0x2000, unit, 1, 511, false},     {0x3000, unit, 0, 512, false},
      {0x4000, unit + 0x200000, 511, 1, true}, {0x1ff000, unit + 0x200000, 4, 508, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.offset);
    fw.base_map.resize(1);
    fw.pages.clear();
    fw.clear_console();
    fw.call_counts.clear();
    add(region(EfiConventionalMemory, unit + r.offset, 0x4000));
    ASSERT_EQ(place(), EFI_SUCCESS);
    const std::uint64_t block = unit + r.offset;
    EXPECT_EQ(dest, r.kernel_base + 0x8000);
    EXPECT_EQ(reserve, r.kernel_base + 0x3000);
    EXPECT_EQ(bytes, 0x2000000u);
    EXPECT_EQ(moved, 0u);
    // Only the 32 MiB region is still held, inside the 34 MiB block.
    ASSERT_EQ(fw.pages.size(), 1u);
    EXPECT_EQ(fw.pages.begin()->first, reserve);
    EXPECT_EQ(fw.pages.begin()->second.pages, 0x2000u);
    EXPECT_EQ((reserve - block) / 4096, r.head_pages);
    EXPECT_EQ((block + 0x2200000 - reserve - 0x2000000) / 4096, r.tail_pages);
    EXPECT_EQ(r.head_pages + r.tail_pages + 0x2000, 0x2200u);
    // An empty head makes no FreePages call, while the tail has at least one page in every row.
    EXPECT_EQ(fw.count("FreePages"), r.head_pages ? 2 : 1);
    char line[128];
    std::snprintf(line, sizeof line,
                  "EFI stub: Free memory starts at 0x%llx, setting kernel_base to 0x%llx\n",
                  static_cast<unsigned long long>(block),
                  static_cast<unsigned long long>(r.kernel_base));
    EXPECT_EQ(console(), r.line ? std::string(line) : "");
  }
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

// The region kept reaches past kernel_dest to the end of the kernel's BSS, never below 32 MiB;
// the block taken is 2 MiB more, so the head and tail arithmetic is the same as for 32 MiB.
TEST_F(PlacementTest, RegionHoldsTheWholeKernel) {
  struct Row {
    const char* what;
    std::uint64_t kernel_bytes;  // size word + BSS
    std::uint32_t offset;        // of the block within its 2 MiB unit
    std::uint32_t reserve_bytes;
    std::uint64_t tail_pages;
  };
  // The kept size is kernel_bytes + 0x5000 rounded up to a page, with 32 MiB as the floor. In the
  // 40 MiB row, 0x2800000 + 0x10010 + 0x5000 = 0x2815010, which rounds to 0x2816000.
  const Row rows[] = {
      {"small kernel", 0x10000 + 0x10010, 0, 0x2000000, 509},
      {"kernel and BSS ending at 32 MiB", 0x2000000 - 0x5000, 0, 0x2000000, 509},
      {"one byte past 32 MiB", 0x2000000 - 0x5000 + 1, 0, 0x2001000, 509},
      {"40 MiB kernel", 0x2800000 + 0x10010, 0, 0x2816000, 509},
      {"46 MiB kernel, block past the unit threshold", 0x2e00000 + 0x10010, 0x4000, 0x2e16000, 1},
      {"46 MiB kernel, block one page below the next unit", 0x2e00000 + 0x10010, 0x1ff000,
       0x2e16000, 508},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fw.base_map.resize(1);
    fw.pages.clear();
    fw.call_counts.clear();
    fake_kernel_memory_bytes = r.kernel_bytes;
    add(region(EfiConventionalMemory, unit + r.offset, 0x4000));
    ASSERT_EQ(place(), EFI_SUCCESS);
    EXPECT_EQ(bytes, r.reserve_bytes);
    ASSERT_EQ(fw.pages.size(), 1u);
    EXPECT_EQ(fw.pages.begin()->first, reserve);
    EXPECT_EQ(fw.pages.begin()->second.pages * 4096, r.reserve_bytes);
    EXPECT_EQ(dest - reserve, 0x5000u);
    // Widened to 64 bits so the sum cannot wrap; the region must not end before the kernel's BSS
    // does.
    EXPECT_GE(std::uint64_t{reserve} + bytes, dest + r.kernel_bytes);
    const std::uint64_t block = unit + r.offset;
    const std::uint64_t block_bytes = std::uint64_t{r.reserve_bytes} + 0x200000;
    EXPECT_EQ((block + block_bytes - reserve - bytes) / 4096, r.tail_pages);
    EXPECT_EQ(fw.count("FreePages"), reserve > block ? 2 : 1);
  }
}

// A kernel whose region cannot be had fails placement with its error line and holds nothing:
// too large for every free region, or a size and BSS that pass 4 GiB (no wrapping).
TEST_F(PlacementTest, KernelThatCannotFit) {
  struct Row {
    const char* what;
    std::uint64_t kernel_bytes;
    EFI_STATUS expected;
    int allocations;  // AllocatePages calls made
  };
  // The block needs kernel_bytes + 0x5000 + 0x200000. For 0xffdfa000 that is 0xfffff000, which
  // fits in 32 bits and only fails to find a region; for 0xffdfb000 it is 0x100000000, which gets
  // the other status. The last row's size alone needs 33 bits.
  const Row rows[] = {
      {"larger than the only free region", 0x3c00000, EFI_NOT_FOUND, 0},
      {"block ending 4 KiB below 4 GiB, larger than any region", 0xffdfa000, EFI_NOT_FOUND, 0},
      {"region within 4 GiB, block past it", 0xffdfb000, EFI_OUT_OF_RESOURCES, 0},
      {"size and BSS both near 4 GiB", 0xffffffffull + 0xffffffffull, EFI_OUT_OF_RESOURCES, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fw.base_map.resize(1);
    fw.pages.clear();
    fw.call_counts.clear();
    fw.clear_console();
    fake_kernel_memory_bytes = r.kernel_bytes;
    add(region(EfiConventionalMemory, unit, 0x3c00));  // 60 MiB
    dest = 1;
    EXPECT_EQ(place(), r.expected);
    EXPECT_EQ(dest, 1u);
    EXPECT_EQ(fw.count("AllocatePages"), r.allocations);
    EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
    expect_clean();
  }
}

TEST_F(PlacementTest, DebugLineOnlyAboveTheLoadThreshold) {
  add(region(EfiConventionalMemory, unit, 0x4000));
  // Debug lines have level 7 and print only when the level is below the threshold, so the load
  // value of 7 would drop this one.
  log_threshold = 10;
  ASSERT_EQ(place(), EFI_SUCCESS);
  log_threshold = 7;
  EXPECT_EQ(console(), "EFI stub: DEBUG: image addr == 0x40008000, reserve_addr == 0x40003000\n");
}

TEST_F(PlacementTest, FirstFitPassesOverUnfitRegions) {
  struct Case {
    const char* what;
    std::vector<EFI_MEMORY_DESCRIPTOR> regions;
    int refused_allocation;  // AllocatePages call the firmware refuses, 0 for none
    std::uint64_t chosen;
  };
  const std::uint64_t big = 0x2200;
  // The first usable map entry wins, not the lowest address, and the search goes on after a region
  // that is unfit or refused. A region of big - 1 pages is one page short, and 0xfff00000 +
  // 0x2200000 = 0x102100000 passes 4 GiB.
  const Case cases[] = {
      {"loader data and a small region first",
       {region(EfiLoaderData, 0x10000000, big), region(EfiConventionalMemory, 0x20000000, big - 1),
        region(EfiConventionalMemory, 0x30000000, big)},
       0, 0x30000000},
      {"hot-pluggable region first",
       {region(EfiConventionalMemory, 0x20000000, big, EFI_MEMORY_HOT_PLUGGABLE | EFI_MEMORY_WB),
        region(EfiConventionalMemory, 0x30000000, big)},
       0, 0x30000000},
      {"region the firmware refuses",
       {region(EfiConventionalMemory, 0x20000000, big), region(EfiConventionalMemory, 0x30000000, big)},
       1, 0x30000000},
      {"map order, not address order",
       {region(EfiConventionalMemory, 0x50000000, big), region(EfiConventionalMemory, 0x30000000, big)},
       0, 0x50000000},
      {"region reaching past 4 GiB, then one above it",
       {region(EfiConventionalMemory, 0xfff00000, big), region(EfiConventionalMemory, 0x100000000, big),
        region(EfiConventionalMemory, 0x30000000, big)},
       0, 0x30000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.base_map.resize(1);
    fw.pages.clear();
    fw.faults.clear();
    fw.call_counts.clear();
    for (const auto& d : c.regions) add(d);
    if (c.refused_allocation) fw.fail("AllocatePages", c.refused_allocation, EFI_NOT_FOUND);
    std::uint32_t out = 0;
    ASSERT_EQ(alloc_pages_lowest(0x2200000, 0x1000, &out, 0), EFI_SUCCESS);
    EXPECT_EQ(out, c.chosen);
    EXPECT_EQ(fw.live_page_count(), big);
    EXPECT_EQ(fw.live_pool_count(), 0u);
  }
}

// Alignments of 0 and 1 act as one page. Alignment and minimum both round the start upward:
// 0x20001000 becomes 0x20200000 for 2 MiB, and a minimum of 0x20005800 gives 0x20006000.
TEST_F(PlacementTest, AlignmentAndMinimum) {
  struct Case {
    std::uint32_t alignment, minimum;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0, 0x20001000}, {1, 0, 0x20001000}, {0x1000, 0, 0x20001000},
      {0x200000, 0, 0x20200000}, {0x1000, 0x20005800, 0x20006000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    fw.base_map.resize(1);
    fw.pages.clear();
    add(region(EfiConventionalMemory, 0x20001000, 0x1000));
    std::uint32_t out = 0;
    ASSERT_EQ(alloc_pages_lowest(0x1800, c.alignment, &out, c.minimum), EFI_SUCCESS);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(fw.live_page_count(), 2u);
  }
}

// The region is one page short of the 0x2200 pages the smallest block needs, so the outputs keep
// their starting values.
TEST_F(PlacementTest, NoBlockAnywhere) {
  add(region(EfiConventionalMemory, 0x20000000, 0x21ff));
  EXPECT_EQ(place(), EFI_NOT_FOUND);
  EXPECT_EQ(dest, 1u);
  EXPECT_EQ(reserve, 1u);
  EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
  expect_clean();
}

// Each row breaks one call of an otherwise successful placement. A failure to read the map or get
// the block is returned, while a failure to release the map or the spare pages leaves the result a
// success.
TEST_F(PlacementTest, EveryFirmwareCallFailingOnce) {
  struct Case {
    const char* service;
    int occurrence;
    EFI_STATUS expected;  // EFI_SUCCESS: the failure is passed over
  };
  const Case cases[] = {
      {"GetMemoryMap", 1, EFI_LOAD_ERROR},     // the probe
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES},
      {"GetMemoryMap", 2, EFI_DEVICE_ERROR},   // the read into the record
      {"AllocatePages", 1, EFI_NOT_FOUND},     // the only region refused
      {"FreePool", 1, EFI_SUCCESS},
      {"FreePages", 1, EFI_SUCCESS},
      {"FreePages", 2, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    fw.base_map.resize(1);
    fw.pages.clear();
    fw.pool.clear();
    fw.faults.clear();
    fw.call_counts.clear();
    fw.clear_console();
    // Starting one page into the unit leaves a head of 2 pages and a tail of 510, so both
    // FreePages calls take place.
    add(region(EfiConventionalMemory, unit + 0x1000, 0x4000));
    // The probe row injects EFI_DEVICE_ERROR but expects EFI_LOAD_ERROR, because the probe's own
    // status is not passed on.
    fw.fail(c.service, c.occurrence,
            c.expected == EFI_SUCCESS || c.expected == EFI_LOAD_ERROR ? EFI_DEVICE_ERROR : c.expected);
    dest = 1;
    const EFI_STATUS status = place();
    EXPECT_EQ(status, c.expected);
    if (c.expected != EFI_SUCCESS) {
      EXPECT_EQ(dest, 1u);
      EXPECT_EQ(console(), "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\n");
      EXPECT_EQ(fw.live_page_count(), 0u);
    }
    // A failed FreePool keeps the private map block; every other case leaves no pool behind.
    EXPECT_EQ(fw.live_pool_count(), std::string(c.service) == "FreePool" ? 1u : 0u);
  }
}

// The maximum is the last byte the allocation may cover. The page at 0x102000 ends at 0x102fff and
// the next at 0x103fff, so 0x103000 and 0x103001 still give 0x102000. With no tighter limit the
// region's top page, 0x10f000, is taken.
TEST(PageAllocTest, BelowALimitEndsAtTheLastByteOfAPage) {
  fake::fake_firmware fw;
  // Without a fixture, the test sets the global table pointer itself and clears it at the end,
  // before fw is destroyed.
  system_table_ptr = fw.system_table();
  fw.base_map.resize(1);
  fw.base_map.push_back(region(EfiConventionalMemory, 0x100000, 16));
  struct Case {
    std::uint32_t maximum;
    std::uint32_t expected;
  };
  for (const Case c : {Case{0x102fff, 0x102000}, Case{0x103000, 0x102000}, Case{0x103001, 0x102000},
                       Case{0xffffffff, 0x10f000}}) {
    SCOPED_TRACE(c.maximum);
    std::uint32_t out = 0;
    ASSERT_EQ(alloc_pages_below(0x1000, &out, c.maximum), EFI_SUCCESS);
    EXPECT_EQ(out, c.expected);
    // Freed so that the next row finds the same page available.
    free_page_range(0x1000, out);
  }
  EXPECT_EQ(fw.live_page_count(), 0u);
  fw.calls.clear();
  free_page_range(0, 0x100000);
  EXPECT_TRUE(fw.calls.empty());
  // Sizes are rounded up to whole pages, also within 4 KiB of 4 GiB.
  EXPECT_EQ(pages_for(1), 1u);
  EXPECT_EQ(pages_for(0x1000), 1u);
  // Adding 4095 in 32 bits would wrap here and give 0 pages.
  EXPECT_EQ(pages_for(0xffffffff), 0x100000u);
  fw.call_counts.clear();
  fw.fail("AllocatePages", 1, EFI_OUT_OF_RESOURCES);
  std::uint32_t untouched = 7;
  EXPECT_EQ(alloc_pages_below(0x1000, &untouched, 0xffffffff), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(untouched, 7u);
  system_table_ptr = nullptr;
}

}  // namespace
}  // namespace orvel::efi
