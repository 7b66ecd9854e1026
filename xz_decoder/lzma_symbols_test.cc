// Single LZMA symbols: a small LZMA encoder in the test writes chunks with chosen literals,
// matches and repeats; liblzma's raw decoder judges each chunk, and the decoder must agree.
#include <gtest/gtest.h>

#include <cstring>

#include "xz_decoder/crc32.h"
#include "xz_decoder/lzma2_state.h"
#include "xz_decoder/xz_decoder_new.h"
#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

// LZMA encoder for hand-chosen symbols, with the model of the format (lc = 3, lp = 0, pb = 2).
class symbol_writer {
 public:
  symbol_writer() {
    auto* q = reinterpret_cast<uint16_t*>(&p_);
    for (size_t i = 0; i < sizeof p_ / 2; ++i) q[i] = 1024;
  }

  void literal(uint8_t byte) {
    bit(p_.match_flag[state_][pos_state()], 0);
    const uint32_t prev = out_.empty() ? 0 : out_.back();
    uint16_t* coder = p_.literal_coders[prev >> 5];
    uint32_t sym = 1;
    if (state_ < 7) {
      for (int i = 7; i >= 0; --i) {
        const uint32_t b = (byte >> i) & 1;
        bit(coder[sym], b);
        sym = sym << 1 | b;
      }
    } else {
      uint32_t m = out_[out_.size() - rep_[0] - 1];
      uint32_t offset = 0x100;
      for (int i = 7; i >= 0; --i) {
        const uint32_t b = (byte >> i) & 1;
        m <<= 1;
        const uint32_t match_bit = m & offset;
        bit(coder[offset + match_bit + sym], b);
        sym = sym << 1 | b;
        offset &= b ? match_bit : ~match_bit;
      }
    }
    out_.push_back(byte);
    state_ = state_ <= 3 ? 0 : (state_ <= 9 ? state_ - 3 : state_ - 6);
  }

  // A new match at distance dist + 1 (dist is the stored rep0 value).
  void match(uint32_t dist, uint32_t len) {
    bit(p_.match_flag[state_][pos_state()], 1);
    bit(p_.rep_flag[state_], 0);
    length(p_.match_len_coder, len);
    state_ = state_ < 7 ? 7 : 10;
    rep_[3] = rep_[2];
    rep_[2] = rep_[1];
    rep_[1] = rep_[0];
    rep_[0] = dist;
    const uint32_t len_state = (len < 5 ? len : 5) - 2;
    uint32_t slot = dist;
    if (dist >= 4) {
      const uint32_t top = 31 - __builtin_clz(dist);
      slot = 2 * top + ((dist >> (top - 1)) & 1);
    }
    tree(p_.dist_slot_tree[len_state], 6, slot);
    if (slot >= 4) {
      const uint32_t bits = (slot >> 1) - 1;
      const uint32_t base = (2 | (slot & 1)) << bits;
      const uint32_t reduced = dist - base;
      if (slot < 14) {
        reverse(p_.dist_mid_bits, base - slot - 1, bits, reduced);
      } else {
        for (int i = static_cast<int>(bits) - 1; i >= 4; --i) direct((reduced >> i) & 1);
        reverse(p_.dist_align_bits, 0, 4, reduced & 15);
      }
    }
    copy(len);
  }

  void short_rep() {
    bit(p_.match_flag[state_][pos_state()], 1);
    bit(p_.rep_flag[state_], 1);
    bit(p_.rep0_flag[state_], 0);
    bit(p_.rep0_long_flag[state_][pos_state()], 0);
    state_ = state_ < 7 ? 9 : 11;
    copy(1);
  }

  // A repeat of rep0..rep3 (which = 0..3) with a length.
  void rep(int which, uint32_t len) {
    bit(p_.match_flag[state_][pos_state()], 1);
    bit(p_.rep_flag[state_], 1);
    if (which == 0) {
      bit(p_.rep0_flag[state_], 0);
      bit(p_.rep0_long_flag[state_][pos_state()], 1);
    } else {
      bit(p_.rep0_flag[state_], 1);
      bit(p_.rep1_flag[state_], which == 1 ? 0 : 1);
      if (which > 1) bit(p_.rep2_flag[state_], which == 2 ? 0 : 1);
      const uint32_t d = rep_[which];
      for (int i = which; i > 0; --i) rep_[i] = rep_[i - 1];
      rep_[0] = d;
    }
    length(p_.rep_len_coder, len);
    state_ = state_ < 7 ? 8 : 11;
    copy(len);
  }

  // The chunk: control 0xE0 (dictionary reset, properties 0x5D), sizes, range-coder bytes;
  // then the end of the LZMA2 data.
  bytes chunk() {
    for (int i = 0; i < 5; ++i) shift_low();
    const uint32_t u = static_cast<uint32_t>(out_.size()) - 1;
    const uint32_t c = static_cast<uint32_t>(rc_.size()) - 1;
    bytes b = {static_cast<uint8_t>(0xE0 | (u >> 16)), static_cast<uint8_t>(u >> 8),
               static_cast<uint8_t>(u), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
               0x5D};
    return concat({b, rc_, {0x00}});
  }

  const bytes& output() const { return out_; }

 private:
  uint32_t pos_state() const { return out_.size() & 3; }

  void copy(uint32_t len) {
    // Bytes from beyond the start stand in as zeros: the chunk is invalid then anyway.
    for (uint32_t i = 0; i < len; ++i) {
      const size_t at = out_.size();
      out_.push_back(rep_[0] < at ? out_[at - rep_[0] - 1] : 0);
    }
  }

  void length(length_coder& c, uint32_t len) {
    const uint32_t ps = pos_state();
    if (len < 10) {
      bit(c.choice, 0);
      tree(c.low[ps], 3, len - 2);
    } else if (len < 18) {
      bit(c.choice, 1);
      bit(c.choice2, 0);
      tree(c.mid[ps], 3, len - 10);
    } else {
      bit(c.choice, 1);
      bit(c.choice2, 1);
      tree(c.high, 8, len - 18);
    }
  }

  void tree(uint16_t* t, uint32_t bits, uint32_t value) {
    uint32_t node = 1;
    for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
      const uint32_t b = (value >> i) & 1;
      bit(t[node], b);
      node = node << 1 | b;
    }
  }

  void reverse(uint16_t* t, uint32_t base, uint32_t bits, uint32_t value) {
    uint32_t node = 1;
    for (uint32_t i = 0; i < bits; ++i) {
      const uint32_t b = (value >> i) & 1;
      bit(t[base + node], b);
      node = node << 1 | b;
    }
  }

  void bit(uint16_t& prob, uint32_t b) {
    const uint32_t bound = (range_ >> 11) * prob;
    if (b == 0) {
      range_ = bound;
      prob = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
    } else {
      low_ += bound;
      range_ -= bound;
      prob = static_cast<uint16_t>(prob - (prob >> 5));
    }
    normalize();
  }

  void direct(uint32_t b) {
    range_ >>= 1;
    if (b) low_ += range_;
    normalize();
  }

  void normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
    }
  }

  void shift_low() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t temp = cache_;
      do {
        rc_.push_back(static_cast<uint8_t>(temp + carry));
        temp = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFF) << 8;
  }

  lzma_probabilities p_;
  uint32_t state_ = 0;
  uint32_t rep_[4] = {0, 0, 0, 0};
  bytes out_;
  bytes rc_;
  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
};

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
