/*
 * Compares crc32_feed with liblzma's lzma_crc32 over lengths on both sides of the four-lane
 * switch, then checks that a CRC can be continued across split input. Both tests build the lookup
 * table first, since it holds only zeros until then.
 */
#include "xz_decoder/crc32.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

TEST(Crc32, MatchesLiblzmaForShortAndLaneSplitLengths) {
  crc32_build_lookup();
  const bytes data = random_bytes(20000, 11);
  // Around the switch to four lanes, and lengths whose quarters are uneven.
  const uint32_t lengths[] = {0, 1, 3, 255, 4095, 4096, 4097, 4099, 10001, 20000};
  const uint32_t seeds[] = {0, 0xCBF43926, 0xFFFFFFFF};
  for (uint32_t n : lengths) {
    for (uint32_t seed : seeds) {
      EXPECT_EQ(crc32_feed(seed, data.data(), n), lzma_crc32(data.data(), n, seed))
          << n << " bytes, seed " << seed;
    }
  }
}

TEST(Crc32, ChainsAcrossSplitInput) {
  crc32_build_lookup();
  const uint8_t check[] = "123456789";
  EXPECT_EQ(crc32_feed(0, check, 9), 0xCBF43926u);
  EXPECT_EQ(crc32_feed(crc32_feed(0, check, 4), check + 4, 5), 0xCBF43926u);
  // With no bytes the seed's two inversions cancel out.
  EXPECT_EQ(crc32_feed(0x1234, check, 0), 0x1234u);
}

}  // namespace
