#include "xz_decoder/arm_branch_filter.h"

#include <gtest/gtest.h>

#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

struct filter_case {
  const char* name;
  uint32_t offset;
  bytes in;
  bytes out;
  uint32_t processed;
};

TEST(ArmBranchFilter, ConvertsBlWordsOnly) {
  const filter_case cases[] = {
      {"empty", 0, {}, {}, 0},
      {"three_bytes", 0, {0x00, 0x00, 0xEB}, {0x00, 0x00, 0xEB}, 0},
      {"bl_at_0", 0, {0x00, 0x00, 0x00, 0xEB}, {0xFE, 0xFF, 0xFF, 0xEB}, 4},
      {"bl_at_0x100", 0x100, {0x12, 0x34, 0x56, 0xEB}, {0xD0, 0x33, 0x56, 0xEB}, 4},
      {"other_conditions_untouched", 0, {0x12, 0x34, 0x56, 0x0B, 0x12, 0x34, 0x56, 0xFA},
       {0x12, 0x34, 0x56, 0x0B, 0x12, 0x34, 0x56, 0xFA}, 8},
      {"0xeb_off_the_word_end", 0, {0xEB, 0xEB, 0xEB, 0x00, 0x00}, {0xEB, 0xEB, 0xEB, 0x00, 0x00}, 4},
      {"tail_of_4n_plus_3_left_alone", 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEB},
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEB}, 4},
      {"second_word_relative_to_its_position", 0, {0, 0, 0, 0, 0x03, 0x00, 0x00, 0xEB},
       {0, 0, 0, 0, 0x00, 0x00, 0x00, 0xEB}, 8},
  };
  for (const filter_case& c : cases) {
    branch_filter_state f{};
    f.offset = c.offset;
    bytes buf = c.in;
    EXPECT_EQ(arm_branch_filter_decode(&f, buf.data(), buf.size()), c.processed) << c.name;
    EXPECT_TRUE(buf == c.out) << c.name;
  }
}

// liblzma's ARM encoder (through xz) and this decoder undo each other; each block starts
// its positions at its own first byte.
TEST(ArmBranchFilter, UndoesTheEncoderInEveryBlock) {
  const bytes raw = concat({arm_code(10001), arm_code(3)});
  for (const char* opts : {"--check=crc32 --arm --lzma2=preset=6",
                           "--check=crc32 --arm --lzma2=preset=6 --block-size=2999"}) {
    const decode_result r = unpack(xz_compress(raw, opts), raw.size());
    EXPECT_EQ(r.rc, 0) << r.message;
    EXPECT_TRUE(r.output == raw) << opts;
  }
}

// Blocks of every length mod 4, several per stream: each has a BL in its last complete word
// (counted from the block's first byte), 0xEB bytes off its word grid and one in its trailing
// 1 to 3 bytes. The encoder and the decoder must agree on where each block's words end.
TEST(ArmBranchFilter, ConvertsEachBlockUpToItsLastCompleteWord) {
  const std::vector<size_t> sizes = {4000, 4001, 4002, 4003, 8, 9, 10, 11, 1, 2, 3, 4, 12};
  size_t total = 0;
  std::string list;
  for (size_t n : sizes) {
    total += n;
    list += (list.empty() ? "" : ",") + std::to_string(n);
  }
  bytes raw = arm_code(total);
  ASSERT_EQ(raw.size(), total);
  size_t o = 0;
  for (size_t n : sizes) {
    if (n >= 8) raw[o + 1] = raw[o + 2] = raw[o + 4] = 0xEB;
    if (n >= 4) {
      const size_t last = o + n / 4 * 4 - 4;
      raw[last] = 0x12, raw[last + 1] = 0x34, raw[last + 2] = 0x56, raw[last + 3] = 0xEB;
    }
    if (n % 4 != 0) raw[o + n - 1] = 0xEB;
    o += n;
  }
  for (const char* opts : {"--check=crc32 --arm --lzma2=preset=6", "--check=none --arm --lzma2=preset=0"}) {
    const bytes packed = xz_compress(raw, std::string(opts) + " --block-list=" + list);
    ASSERT_FALSE(packed.empty());
    const decode_result r = unpack(packed, raw.size());
    EXPECT_EQ(r.rc, 0) << r.message;
    EXPECT_TRUE(r.output == raw) << opts;
  }
}

TEST(ArmBranchFilter, FailedBlockStaysUnconverted) {
  // A block cut inside its LZMA2 data: the output written so far is left as decoded.
  const bytes code = arm_code(20000);
  const bytes packed = xz_compress(code, "--check=crc32 --arm --lzma2=preset=6");
  const bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
  const decode_result r = unpack_unsized(cut, code.size());
  EXPECT_EQ(r.rc, -1);
  size_t differing = 0, bl_words = 0;
  for (size_t i = 0; i + 4 <= code.size(); i += 4) {
    if (r.output[i + 3] == 0xEB) ++bl_words;
    if (r.output[i + 3] == 0xEB && !std::equal(code.begin() + i, code.begin() + i + 4, r.output.begin() + i))
      ++differing;
  }
  // Decoded BL words keep their absolute (filtered) targets.
  EXPECT_GT(bl_words, 0u);
  EXPECT_GT(differing, 0u);
}

}  // namespace
