/*
 * Checks the placement of runtime regions on hand-built memory maps, comparing exact virtual
 * addresses, the packed copy and the count. Most tests call the form that takes the room
 * explicitly; one also covers the form that reads runtime_desc_capacity. Buffers are filled with
 * known bytes and addresses with a marker, so that anything written where nothing should be shows
 * up. The flag and the capacity are globals, and the tests put them back to 0.
 */
#include "efi_stub/runtime_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi_stub/memory_descriptor.h"
#include "efi_stub/option_flags.h"

namespace orvel::efi {
namespace {

// The descriptor fields a test chooses; make_map fills in the rest.
struct Region {
  std::uint64_t start;
  std::uint64_t pages;
  std::uint64_t attribute;
};

// A map laid out at the given stride, each descriptor's VirtualStart preset to a marker.
std::vector<std::uint8_t> make_map(const std::vector<Region>& regions, std::uint32_t stride) {
  // The filler stays in the padding and in the tail of wide descriptors, so a copy that misses
  // those bytes is noticed.
  std::vector<std::uint8_t> map(regions.size() * stride, 0xa5);
  for (std::size_t i = 0; i < regions.size(); ++i) {
    std::uint8_t* d = map.data() + i * stride;
    const std::uint32_t type = 5;  // EfiRuntimeServicesCode
    const std::uint64_t marker = 0x1111222233334444ull;
    // Fields are stored at the byte offsets of a UEFI memory descriptor: type at 0, physical start
    // at 8, virtual start at 16, page count at 24, attribute at 32.
    std::memcpy(d, &type, 4);
    std::memcpy(d + 8, &regions[i].start, 8);
    std::memcpy(d + 16, &marker, 8);
    std::memcpy(d + 24, &regions[i].pages, 8);
    std::memcpy(d + 32, &regions[i].attribute, 8);
  }
  return map;
}

struct RuntimeMapTest : ::testing::Test {
  void SetUp() override { novamap_flag = 0; }
  void TearDown() override { novamap_flag = 0; }
};

constexpr std::uint64_t rt = memory_runtime;

TEST_F(RuntimeMapTest, WorkedExampleAtStandardAndWideStride) {
  const std::vector<Region> regions = {
      {0x8f000000, 0x200, rt}, {0x8f345000, 3, rt},     {0x9fe00000, 0x400, rt},
      {0x9ff10000, 0x10, rt},  {0x9ff21000, 0x300, rt},
  };
  // The first region fills 2 MiB, so the second starts from 0x20200000 plus its offset 0x5000 and
  // ends at 0x20208000. The third is 2 MiB aligned and moves up to 0x20400000, ending at
  // 0x20800000. The fourth takes 0x10000 there, and the fifth follows at 0x20810000 plus its
  // offset 0x1000.
  const std::uint64_t expected[] = {0x20000000, 0x20205000, 0x20400000, 0x20800000, 0x20811000};
  for (std::uint32_t stride : {40u, 48u}) {
    SCOPED_TRACE(stride);
    auto map = make_map(regions, stride);
    // The 16 extra bytes are a guard behind the stated room.
    std::vector<std::uint8_t> out(map.size() + 16, 0xcc);
    // Starts at a wrong value to show that the count is reset and not added to.
    std::uint32_t count = 99;
    assign_runtime_virtual_addresses_in(map.data(), map.size(), stride, out.data(), map.size(),
                                        &count);
    ASSERT_EQ(count, 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(desc_virtual_start(map.data() + i * stride), expected[i]) << i;
      // The copy is the whole descriptor, padding included, with the new VirtualStart.
      EXPECT_EQ(0, std::memcmp(out.data() + i * stride, map.data() + i * stride, stride)) << i;
    }
    EXPECT_EQ(out[map.size()], 0xcc);
  }
}

TEST_F(RuntimeMapTest, AlignmentAndSizeCases) {
  // Each region's size counts from the 64 KiB boundary at or below its start, so the region
  // after it starts past those bytes too; every VirtualStart is pinned.
  struct Case {
    const char* what;
    std::vector<Region> regions;
    std::vector<std::uint64_t> virt;  // expected VirtualStart of each region
  };
  // The first region mostly moves next_virtual off its 2 MiB boundary, so the second shows which
  // alignment it was given; the last shows where the second ended. For 0x1ff pages at 0x90000000,
  // 64 KiB alignment gives 0x20010000, the end is 0x2020f000, and the next region lands at
  // 0x20210000. In the final case the sum passes 4 GiB, so 32-bit arithmetic would fail it.
  const Case cases[] = {
      {"0xf000 past a 64 KiB boundary, ending on one",
       {{0x8000f000, 16, rt}, {0xa0000000, 1, rt}}, {0x2000f000, 0x20020000}},
      {"0x1000 past a 64 KiB boundary",
       {{0x80000000, 1, rt}, {0x90001000, 1, rt}, {0xa0000000, 1, rt}},
       {0x20000000, 0x20011000, 0x20020000}},
      {"the offset's bytes push the next region a granule further",
       {{0x80000000, 1, rt}, {0x9000f000, 16, rt}, {0xa0000000, 1, rt}},
       {0x20000000, 0x2001f000, 0x20030000}},
      {"2 MiB aligned but smaller than 2 MiB",
       {{0x80000000, 1, rt}, {0x90000000, 0x1ff, rt}, {0xa0000000, 1, rt}},
       {0x20000000, 0x20010000, 0x20210000}},
      {"2 MiB or more, not 2 MiB aligned",
       {{0x80000000, 1, rt}, {0x90010000, 0x400, rt}, {0xa0000000, 1, rt}},
       {0x20000000, 0x20010000, 0x20410000}},
      {"2 MiB aligned and 2 MiB",
       {{0x80000000, 1, rt}, {0x90000000, 0x200, rt}, {0xa0000000, 1, rt}},
       {0x20000000, 0x20200000, 0x20400000}},
      {"above 4 GiB, larger than 4 GiB",
       {{0x80000000, 1, rt}, {0x100000000ull, 0x100001, rt}, {0xa0000000, 1, rt}},
       {0x20000000, 0x20200000, 0x120210000ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto map = make_map(c.regions, 40);
    std::vector<std::uint8_t> out(map.size());
    std::uint32_t count = 0;
    assign_runtime_virtual_addresses_in(map.data(), map.size(), 40, out.data(), out.size(),
                                        &count);
    EXPECT_EQ(count, c.regions.size());
    for (std::size_t i = 0; i < c.regions.size(); ++i)
      EXPECT_EQ(desc_virtual_start(map.data() + i * 40), c.virt[i])
          << std::hex << "region at 0x" << c.regions[i].start << ", got 0x"
          << desc_virtual_start(map.data() + i * 40) << " for 0x" << c.virt[i];
  }
}

TEST_F(RuntimeMapTest, NonRuntimeUntouchedAndNovamapIdentity) {
  // The first region lacks the runtime bit; the second has it among other attribute bits, so the
  // bit has to be tested on its own.
  const std::vector<Region> regions = {{0x80000000, 4, 0xf}, {0x90000000, 4, rt | 0xf}};
  for (std::uint8_t novamap : {0, 1}) {
    SCOPED_TRACE(int(novamap));
    novamap_flag = novamap;
    auto map = make_map(regions, 40);
    std::vector<std::uint8_t> out(map.size(), 0xcc);
    std::uint32_t count = 7;
    assign_runtime_virtual_addresses_in(map.data(), map.size(), 40, out.data(), out.size(),
                                        &count);
    // The marker must survive with either setting of the flag.
    EXPECT_EQ(desc_virtual_start(map.data()), 0x1111222233334444ull);
    if (novamap) {
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(desc_virtual_start(map.data() + 40), 0x90000000u);
      // With the flag set the address is the physical one and not a byte of the copy is written.
      EXPECT_EQ(out, std::vector<std::uint8_t>(map.size(), 0xcc));
    } else {
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(desc_virtual_start(map.data() + 40), 0x20000000u);
    }
  }
}

TEST_F(RuntimeMapTest, CopyStopsAtTheRoomOfTheBuffer) {
  // Three runtime regions, room for two: the third stays identity-mapped and is not copied.
  auto map = make_map({{0x80000000, 1, rt}, {0x90000000, 1, rt}, {0xa0000000, 1, rt}}, 48);
  // One byte short of a third descriptor, so a check that only looked for some room left would
  // overrun the buffer.
  std::vector<std::uint8_t> out(2 * 48 + 47, 0xcc);
  std::uint32_t count = 0;
  assign_runtime_virtual_addresses_in(map.data(), map.size(), 48, out.data(), 2 * 48 + 47,
                                      &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(desc_virtual_start(map.data() + 48), 0x20010000u);
  EXPECT_EQ(desc_virtual_start(map.data() + 96), 0xa0000000u);
  // Everything after the two copies must still be filler, the unused 47 bytes included.
  for (std::size_t i = 96; i < out.size(); ++i) ASSERT_EQ(out[i], 0xcc) << i;

  // The two-argument form takes the room recorded by the buffer's allocation.
  runtime_desc_capacity = 48;
  map = make_map({{0x80000000, 1, rt}, {0x90000000, 1, rt}}, 48);
  // The vector has room for both descriptors, yet only one is placed: the recorded 48 bytes
  // decide, not the real size.
  assign_runtime_virtual_addresses(map.data(), map.size(), 48, out.data(), &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(desc_virtual_start(map.data() + 48), 0x90000000u);
  // Reset because the capacity is a global that outlives this test.
  runtime_desc_capacity = 0;
}

TEST_F(RuntimeMapTest, SecondCallStartsOver) {
  auto map = make_map({{0x80000000, 1, rt}}, 40);
  std::vector<std::uint8_t> out(40);
  std::uint32_t count = 0;
  // In the second round the map already holds the assigned address. The result is the same,
  // because placement reads only the physical start and begins at the base again, and the count is
  // 1, not 2.
  for (int i = 0; i < 2; ++i) {
    assign_runtime_virtual_addresses_in(map.data(), map.size(), 40, out.data(), 40, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(desc_virtual_start(map.data()), 0x20000000u);
  }
}

}  // namespace
}  // namespace orvel::efi
