// Single LZMA symbols: the symbol writer makes chunks with chosen literals, matches and
// repeats; liblzma's raw decoder judges each chunk, and the decoder must agree.
#include <gtest/gtest.h>

#include <cstring>

#include "xz_decoder/crc32.h"
#include "xz_decoder/lzma2_state.h"
#include "xz_decoder/lzma_symbol_writer.h"
#include "xz_decoder/xz_decoder_new.h"
#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

struct symbol_case {
  const char* name;
  void (*write)(symbol_writer&);
  uint32_t dict;
  bool valid;
};

void literals(symbol_writer& w, const char* s) {
  for (; *s; ++s) w.literal(static_cast<uint8_t>(*s));
}

const symbol_case symbol_cases[] = {
    {"literals_only", [](symbol_writer& w) { literals(w, "ARM boot image"); }, 1u << 20, true},
    {"distance_to_first_byte", [](symbol_writer& w) { literals(w, "abcdef"); w.match(5, 4); },
     1u << 20, true},
    {"distance_before_first_byte", [](symbol_writer& w) { literals(w, "abcdef"); w.match(6, 4); },
     1u << 20, false},
    {"distance_1_length_273", [](symbol_writer& w) { literals(w, "xy"); w.match(0, 273); }, 1u << 20, true},
    {"lengths_2_10_18", [](symbol_writer& w) {
       literals(w, "0123456789abcdefghij");
       w.match(19, 2); w.match(7, 10); w.match(30, 18); w.literal('!'); }, 1u << 20, true},
    {"short_rep_and_matched_literal", [](symbol_writer& w) {
       literals(w, "hello world");
       w.match(5, 3); w.short_rep(); w.literal('q'); w.short_rep(); }, 1u << 20, true},
    {"rep1_rep2_rep3", [](symbol_writer& w) {
       literals(w, "the quick brown fox jumps over");
       w.match(3, 2); w.match(9, 3); w.match(20, 4); w.match(1, 2);
       w.rep(3, 5); w.rep(2, 6); w.rep(1, 7); w.rep(0, 8); }, 1u << 20, true},
    {"reps_start_at_distance_1", [](symbol_writer& w) { literals(w, "ab"); w.rep(0, 3); w.rep(2, 4); },
     1u << 20, true},
    {"middle_and_far_slots", [](symbol_writer& w) {
       for (int i = 0; i < 6000; ++i) w.literal(static_cast<uint8_t>(i * 37 + (i >> 5)));
       w.match(4, 5); w.match(13, 5); w.match(100, 5); w.match(127, 5); w.match(5000, 30); }, 1u << 20, true},
    {"dict_4k_distance_4096", [](symbol_writer& w) {
       for (int i = 0; i < 5000; ++i) w.literal(static_cast<uint8_t>(i * 13));
       w.match(4095, 3); w.match(4096, 3); }, 4096, false},
    {"dict_4k_distance_4095", [](symbol_writer& w) {
       for (int i = 0; i < 5000; ++i) w.literal(static_cast<uint8_t>(i * 13));
       w.match(4095, 3); w.match(4094, 3); }, 4096, true},
    // Wide copies may write past a match only up to the window limit: at the end of the
    // data nothing lies behind the limit that belongs to the output.
    {"match_ends_6_before_the_end", [](symbol_writer& w) {
       literals(w, "0123456789"); w.match(9, 17); literals(w, "uvwxyz"); }, 1u << 20, true},
    {"distance_1_match_ends_6_before_the_end", [](symbol_writer& w) {
       literals(w, "0123456789"); w.match(0, 25); literals(w, "uvwxyz"); }, 1u << 20, true},
    {"match_ends_at_the_end", [](symbol_writer& w) {
       literals(w, "0123456789"); w.match(9, 9); w.match(0, 17); }, 1u << 20, true},
    {"slot_63_all_ones", [](symbol_writer& w) { literals(w, "abcd"); w.match(0xFFFFFFFF, 2); }, 1u << 20, false},
};

// The chunk run through the LZMA2 parser, with a block's dictionary size, into an area that
// ends right after the `size` bytes the writer produced (an invalid chunk stops earlier).
std::optional<bytes> decode_chunk(const bytes& data, uint32_t dict, size_t size) {
  boot_heap heap;
  crc32_build_lookup();
  xz_stream_state* st = xz_decoder_new(0, 0);
  lzma2_state* s = st->lzma2_state_ptr;
  lzma2_begin_block(s, dict);
  guarded_area out(size);
  xz_buffers b{data.data(), 0, static_cast<uint32_t>(data.size()), out.data(), 0, 0xFFFFFFFF};
  const xz_result r = lzma2_decode_chunks(s, &b);
  xz_decoder_free(st);
  if (r != xz_end) return std::nullopt;
  return bytes(out.data(), out.data() + b.output_pos);
}

class LzmaSymbols : public testing::TestWithParam<symbol_case> {};

TEST_P(LzmaSymbols, DecoderAndLiblzmaAgree) {
  const symbol_case& c = GetParam();
  symbol_writer w;
  c.write(w);
  const bytes data = w.chunk();
  const auto oracle = lzma2_raw_decode(data, 1 << 16, c.dict);
  ASSERT_EQ(oracle.has_value(), c.valid);
  if (c.valid) ASSERT_TRUE(*oracle == w.output());
  const auto ours = decode_chunk(data, c.dict, w.output().size());
  EXPECT_EQ(ours.has_value(), c.valid);
  if (c.valid && ours) EXPECT_TRUE(*ours == w.output());
}

INSTANTIATE_TEST_SUITE_P(Cases, LzmaSymbols, testing::ValuesIn(symbol_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
