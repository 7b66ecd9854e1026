/*
 * Feeds option texts to the parser and compares all five fields of the shared record with the
 * expected ones. The record is filled with marker values before each row, so a write to a field
 * that the item should leave alone shows up as a mismatch. A second test checks the prefix
 * comparison by itself.
 */
#include "efi_stub/video_options.h"

#include "efi_stub/stub_test_fixture.h"

namespace orvel::efi {
namespace {

using VideoOptions = StubTest;

TEST_F(VideoOptions, Grammar) {
  // No row expects this as a parsed number, so a stray write can be told from a field left alone;
  // -7 and 0xdd serve the same end for format and depth.
  constexpr uint32_t keep = 0xdddddddd;
  struct row {
    const char* text;
    gfx_request_record expected;
  };
  // Fields that an item does not write keep the marker the test starts with.
  const gfx_request_record untouched = {keep, keep, keep, -7, 0xdd};
  // The first number is the request kind from the header's enum. After "mode=3,auto" the kind is 3
  // for auto, while the mode number 3 from the first item stays. Numbers wider than their field
  // keep the low bits: depth 256 becomes 0, and width 4294967297, which is 2^32 + 1, becomes 1.
  const row rows[] = {
      {"list", {4, keep, keep, -7, 0xdd}},
      {"mode=3,auto", {3, 3, keep, -7, 0xdd}},
      {"auto,mode=0x1f", {1, 31, keep, -7, 0xdd}},
      {"mode=010", {1, 8, keep, -7, 0xdd}},
      {"mode=08", untouched},
      {"mode=", {1, 0, keep, -7, 0xdd}},
      {"mode=,", {1, 0, keep, -7, 0xdd}},
      {"800x600", {2, 800, 600, -1, 0}},
      {"800x600-bgr", {2, 800, 600, 1, 0}},
      {"800x600-rgb", {2, 800, 600, 0, 0}},
      {"800x600-16", {2, 800, 600, -1, 16}},
      {"800x600-256", {2, 800, 600, -1, 0}},
      {"800X600", untouched},
      {"800x", untouched},
      {"800x600-", untouched},
      {"800x600-rgbx", untouched},
      {"800x600x", untouched},
      {"autox", untouched},
      {"listing", untouched},
      {"foo,,list", {4, keep, keep, -7, 0xdd}},
      {"", untouched},
      {"list,bad", {4, keep, keep, -7, 0xdd}},
      {"1024x768-32,mode=x", {2, 1024, 768, -1, 32}},
      {"4294967297x1", {2, 1, 1, -1, 0}},
  };
  for (const auto& r : rows) {
    // Refilled for each row, since the parser does not clear the record and the previous row's
    // fields would show through.
    gfx_request = untouched;
    parse_efifb_options(r.text);
    EXPECT_EQ(gfx_request.request_kind, r.expected.request_kind) << r.text;
    EXPECT_EQ(gfx_request.mode_or_width, r.expected.mode_or_width) << r.text;
    EXPECT_EQ(gfx_request.requested_height, r.expected.requested_height) << r.text;
    EXPECT_EQ(gfx_request.requested_format, r.expected.requested_format) << r.text;
    EXPECT_EQ(gfx_request.requested_depth, r.expected.requested_depth) << r.text;
  }
}

TEST(PrefixMatches, Table) {
  EXPECT_EQ(prefix_matches("efifb:list", "efifb:"), 1);
  // The text ends before the colon, so its NUL is compared with ':' and differs.
  EXPECT_EQ(prefix_matches("efifb", "efifb:"), 0);
  EXPECT_EQ(prefix_matches("", ""), 1);
  EXPECT_EQ(prefix_matches("x", ""), 1);
}

}  // namespace
}  // namespace orvel::efi
