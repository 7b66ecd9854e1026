// A small LZMA encoder for hand-chosen symbols, for the decoder's tests: it writes LZMA2
// chunks with chosen literals, matches and repeats.
#pragma once
#include <cstdint>

#include "xz_decoder/lzma2_state.h"
#include "xz_decoder/xz_test_support.h"

namespace xz_test {

// The encoder, with the model of the format (lc = 3, lp = 0, pb = 2).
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
  bytes chunk() { return concat({lzma_chunk(0xE0), {0x00}}); }

  // The symbols since the last chunk as one LZMA chunk: control 0xE0 (dictionary reset and
  // properties 0x5D) or 0x80 (model and dictionary kept, only the range coder restarts).
  bytes lzma_chunk(uint8_t control) {
    for (int i = 0; i < 5; ++i) shift_low();
    const uint32_t u = static_cast<uint32_t>(out_.size() - chunk_start_) - 1;
    const uint32_t c = static_cast<uint32_t>(rc_.size()) - 1;
    bytes b = {static_cast<uint8_t>(control | (u >> 16)), static_cast<uint8_t>(u >> 8),
               static_cast<uint8_t>(u), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
    if (control >= 0xC0) b.push_back(0x5D);
    b = concat({b, rc_});
    rc_.clear();
    low_ = 0;
    range_ = 0xFFFFFFFF;
    cache_ = 0;
    cache_size_ = 1;
    chunk_start_ = out_.size();
    return b;
  }

  const bytes& output() const { return out_; }

  // The model the next symbols are coded with; a decoder must hold the same one.
  lzma_probabilities& model() { return p_; }

  // Compressed bytes a decoder reads from the start of the next symbol up to the end of the
  // run that ends after it: one per range normalisation, the first being the one the decoder
  // does before the symbol's first bit (the encoder's after the previous bit).
  uint32_t reads_mark() const { return shifts_before_last_; }
  uint32_t reads_since(uint32_t mark) const { return shifts_ - mark; }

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
    shifts_before_last_ = shifts_;
    normalize();
  }

  void direct(uint32_t b) {
    range_ >>= 1;
    if (b) low_ += range_;
    shifts_before_last_ = shifts_;
    normalize();
  }

  void normalize() {
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      ++shifts_;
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
  size_t chunk_start_ = 0;
  uint32_t shifts_ = 0;
  uint32_t shifts_before_last_ = 0;
};

}  // namespace xz_test
