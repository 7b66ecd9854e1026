// The range decoder reads without bounds tests, so the chunk parser must stop new symbols
// early enough that the longest one still finds its bytes: input that ends right behind the
// longest symbol, at an inaccessible page, must never be read past, whether it comes in one
// call or in pieces.
#include <gtest/gtest.h>

#include <algorithm>

#include "xz_decoder/crc32.h"
#include "xz_decoder/lzma2_state.h"
#include "xz_decoder/lzma_symbol_writer.h"
#include "xz_decoder/xz_decoder_new.h"
#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

// The largest dictionary a Block Header can declare (property 39), and a window position
// past it: only there can a distance with the most direct bits be valid.
constexpr uint32_t dict = 3u << 30;
constexpr uint32_t deep_position = dict + 0x100;
constexpr uint32_t farthest_distance = dict - 1;  // slot 62, all direct and align bits 1

// Two chunks: a few literals, then (class 0x80, which keeps the model) filler literals and
// the longest symbol: a new match of length 273 at the farthest valid distance, each of its
// bits coded against a model that predicts the other value, so that the run's end
// normalises once more after it. Decoding reaches such a model and position only gigabytes
// into a block, so the writer and the decoder are both given them between the chunks.
struct longest_symbol {
  bytes first;
  bytes second;
  lzma_probabilities model;
  uint32_t reads;  // compressed bytes the last symbol reads, the run's end included
};

longest_symbol make_longest_symbol(uint8_t last_filler) {
  symbol_writer w;
  for (const char* s = "ARM"; *s; ++s) w.literal(static_cast<uint8_t>(*s));
  longest_symbol c;
  c.first = w.lzma_chunk(0xE0);
  uint16_t* p = reinterpret_cast<uint16_t*>(&w.model());
  for (size_t i = 0; i < sizeof(lzma_probabilities) / 2; ++i) p[i] = 2017;
  for (uint16_t& r : w.model().rep_flag) r = 31;
  w.model().dist_slot_tree[3][63] = 31;  // the last bit of slot 62 is a 0
  c.model = w.model();
  for (int i = 0; i < 6; ++i) w.literal(0xFF);
  w.literal(last_filler);
  const uint32_t mark = w.reads_mark();
  w.match(farthest_distance, 273);
  c.reads = w.reads_since(mark);
  c.second = concat({w.lzma_chunk(0x80), {0x00}});
  return c;
}

// The filler byte whose symbol leaves the range such that the longest symbol reads the most.
const longest_symbol& worst_case() {
  static const longest_symbol worst = [] {
    longest_symbol best = make_longest_symbol(0);
    for (int v = 1; v < 256; ++v) {
      longest_symbol c = make_longest_symbol(static_cast<uint8_t>(v));
      if (c.reads > best.reads) best = c;
    }
    return best;
  }();
  return worst;
}

// The decoder after the first chunk, given the writer's model and the deep window position
// (the 4 GiB output area holds it).
struct margin_run {
  boot_heap heap;
  xz_stream_state* st;
  lzma2_state* s;
  uint8_t* out = output_area();
  uint32_t output_pos;

  explicit margin_run(const longest_symbol& c) {
    crc32_build_lookup();
    st = xz_decoder_new(0, 0);
    s = st->lzma2_state_ptr;
    lzma2_begin_block(s, dict);
    guarded_area in(c.first.data(), c.first.size());
    xz_buffers b{in.data(), 0, static_cast<uint32_t>(c.first.size()), out, 0, 0xFFFFFFFF};
    EXPECT_EQ(lzma2_decode_chunks(s, &b), xz_more);
    EXPECT_EQ(b.input_pos, c.first.size());
    output_pos = b.output_pos;
    s->probs = c.model;
    s->window_pos = s->window_filled = s->window_flushed = deep_position;
  }
  ~margin_run() {
    xz_decoder_free(st);
    madvise(out, size_t{1} << 32, MADV_DONTNEED);
  }

  // Hands over the next n bytes, alone in an area that ends at an inaccessible page.
  xz_result feed(const uint8_t* bytes, uint32_t n, uint32_t* consumed) {
    guarded_area in(bytes, n);
    xz_buffers b{in.data(), 0, n, out, output_pos, 0xFFFFFFFF};
    const xz_result r = lzma2_decode_chunks(s, &b);
    output_pos = b.output_pos;
    *consumed = b.input_pos;
    return r;
  }
};

// The format's bound: a symbol and the normalisation after it read at most 21 bytes.
TEST(LzmaInputMargin, LongestSymbolReads21Bytes) { EXPECT_EQ(worst_case().reads, 21u); }

// Cut anywhere, the data is truncated and nothing is read past the cut; whole, it ends.
TEST(LzmaInputMargin, OneCallNeverReadsPastTheInput) {
  const longest_symbol& c = worst_case();
  for (uint32_t cut = 0; cut <= c.second.size(); ++cut) {
    margin_run run(c);
    uint32_t consumed = 0;
    const xz_result r = run.feed(c.second.data(), cut, &consumed);
    EXPECT_EQ(r, cut < c.second.size() ? xz_more : xz_end) << "cut at " << cut;
    EXPECT_EQ(consumed, cut) << "cut at " << cut;
  }
}

// In pieces of every size, the bytes held between calls are decoded as if they had come in
// one piece: every piece but the last is taken whole and asks for more.
TEST(LzmaInputMargin, PiecesNeverReadPastTheirBytes) {
  const longest_symbol& c = worst_case();
  const uint32_t size = static_cast<uint32_t>(c.second.size());
  for (uint32_t piece = 1; piece <= size; ++piece) {
    margin_run run(c);
    for (uint32_t at = 0; at < size; at += piece) {
      const uint32_t n = std::min(piece, size - at);
      uint32_t consumed = 0;
      const xz_result r = run.feed(c.second.data() + at, n, &consumed);
      if (at + n < size) {
        ASSERT_EQ(r, xz_more) << "pieces of " << piece << ", at " << at;
        ASSERT_EQ(consumed, n) << "pieces of " << piece << ", at " << at;
      } else {
        EXPECT_EQ(r, xz_end) << "pieces of " << piece;
      }
    }
  }
}

}  // namespace
