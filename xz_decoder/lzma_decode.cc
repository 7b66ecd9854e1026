#include <stddef.h>

#include "xz_decoder/lzma2_state.h"

namespace {

// The range decoder's registers, kept in locals for the length of a run.
struct range_regs {
  uint32_t range;
  uint32_t code;
  const uint8_t* ip;
};

constexpr uint32_t range_top = 1u << 24;

[[gnu::always_inline]] inline void normalize(range_regs& r) {
  if (r.range < range_top) {
    r.range <<= 8;
    r.code = (r.code << 8) | *r.ip++;
  }
}

// One bit with an adaptive probability: the bound splits the range in the ratio p : 2048 - p.
[[gnu::always_inline]] inline uint32_t decode_bit(range_regs& r, uint16_t* p) {
  normalize(r);
  const uint32_t prob = *p;
  const uint32_t bound = (r.range >> 11) * prob;
  if (r.code < bound) {
    r.range = bound;
    *p = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
    return 0;
  }
  r.range -= bound;
  r.code -= bound;
  *p = static_cast<uint16_t>(prob - (prob >> 5));
  return 1;
}

// The same bit without a branch on its value: literal bits are hard to predict, so masking
// both outcomes costs less than a mispredicted jump.
[[gnu::always_inline]] inline uint32_t decode_literal_bit(range_regs& r, uint16_t* p) {
  normalize(r);
  const uint32_t prob = *p;
  const uint32_t bound = (r.range >> 11) * prob;
  const uint32_t mask = 0u - static_cast<uint32_t>(r.code >= bound);
  r.range = bound ^ ((bound ^ (r.range - bound)) & mask);
  r.code -= bound & mask;
  *p = static_cast<uint16_t>(prob + (((2048 - prob) >> 5) & ~mask) - ((prob >> 5) & mask));
  return mask & 1;
}

// Bit tree, most significant bit first; entry 0 of the array is never used.
[[gnu::always_inline]] inline uint32_t decode_tree(range_regs& r, uint16_t* t, uint32_t bits) {
  uint32_t node = 1;
  for (uint32_t i = 0; i < bits; ++i) node = (node << 1) + decode_bit(r, t + node);
  return node - (1u << bits);
}

// Reverse bit tree, least significant bit first; node 1 is entry base + 1 (base may be the
// 32-bit form of -1, so that node 1 is entry 0).
[[gnu::always_inline]] inline uint32_t decode_reverse(range_regs& r, uint16_t* t, uint32_t base,
                                                      uint32_t bits) {
  uint32_t node = 1;
  uint32_t value = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t b = decode_bit(r, &t[base + node]);
    node = (node << 1) + b;
    value |= b << i;
  }
  return value;
}

// A bit with probability one half, taken straight from the code value.
[[gnu::always_inline]] inline uint32_t decode_direct(range_regs& r) {
  normalize(r);
  r.range >>= 1;
  r.code -= r.range;
  const uint32_t negative = 0u - (r.code >> 31);
  r.code += r.range & negative;
  return negative + 1;
}

[[gnu::always_inline]] inline uint32_t read_match_length(range_regs& r, length_coder& c,
                                                         uint32_t pos_state) {
  if (decode_bit(r, &c.choice) == 0) return 2 + decode_tree(r, c.low[pos_state], 3);
  if (decode_bit(r, &c.choice2) == 0) return 10 + decode_tree(r, c.mid[pos_state], 3);
  return 18 + decode_tree(r, c.high, 8);
}

// Eight-byte moves pay only where the processor loads and stores unaligned words; an ARM
// core without that (ARMv5TE) would make each one a call of the byte-wise memcpy.
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
constexpr bool wide_moves = false;
#else
constexpr bool wide_moves = true;
#endif

// Copies n bytes from dist bytes back; slack is how many bytes past n may be written
// (they lie before the window limit and are decoded over later). Byte order matters when
// dist < n: the copy repeats the bytes it has just written, so wider moves are used only
// where a move's source lies wholly before its destination.
[[gnu::always_inline]] inline void copy_back(uint8_t* dst, uint32_t dist, uint32_t n,
                                             uint32_t slack) {
  const uint8_t* src = dst - dist;
  if (!wide_moves) {
    for (; n > 0; --n) *dst++ = *src++;
    return;
  }
  if (dist >= 8) {
    if (slack >= 7) {
      for (uint32_t i = 0; i < n; i += 8) __builtin_memcpy(dst + i, src + i, 8);
      return;
    }
    for (; n >= 8; n -= 8, dst += 8, src += 8) __builtin_memcpy(dst, src, 8);
  } else if (dist == 1) {
    const uint8_t v = *src;
    if (slack >= 7) {
      for (uint32_t i = 0; i < n; i += 8) __builtin_memset(dst + i, v, 8);
      return;
    }
    for (; n >= 8; n -= 8, dst += 8) __builtin_memset(dst, v, 8);
    for (; n > 0; --n) *dst++ = v;
    return;
  }
  for (; n > 0; --n) *dst++ = *src++;
}

}  // namespace

void lzma_state_reset(lzma2_state* s) {
  s->state = 0;
  s->rep0 = s->rep1 = s->rep2 = s->rep3 = 0;
  s->pending_length = 0;
  uint16_t* p = reinterpret_cast<uint16_t*>(&s->probs);
  for (size_t i = 0; i < sizeof(s->probs) / sizeof(uint16_t); ++i) p[i] = 1024;
  s->range = 0xFFFFFFFF;
  s->code = 0;
  s->init_left = 5;
}

int lzma_decode_run(lzma2_state* s) {
  range_regs r{s->range, s->code, s->rc_input + s->rc_pos};
  const uint8_t* const stop = s->rc_input + s->rc_stop;
  uint8_t* const win = s->window_base;
  const uint32_t limit = s->window_limit;
  const uint32_t dict = s->window_size;
  const uint32_t lc = s->lc;
  const uint32_t lp_mask = s->lp_mask;
  const uint32_t pb_mask = s->pb_mask;
  lzma_probabilities& p = s->probs;
  // In single-call decoding the window never wraps: its history is exactly the window_pos
  // bytes written since the dictionary reset (window_filled equals window_pos).
  uint32_t pos = s->window_pos;
  uint32_t state = s->state;
  uint32_t rep0 = s->rep0, rep1 = s->rep1, rep2 = s->rep2, rep3 = s->rep3;
  uint32_t len = s->pending_length;
  int result = 1;

  // Copies min(limit - pos, len) bytes of the match at distance rep0 + 1 (rep0 < pos).
  auto copy_match = [&]() __attribute__((always_inline)) {
    uint32_t n = limit - pos;
    if (len < n) n = len;
    len -= n;
    copy_back(win + pos, rep0 + 1, n, limit - pos - n);
    pos += n;
  };

  if (pos >= limit) goto finish;
  if (len > 0 && rep0 < pos && rep0 < dict) {
    copy_match();
    if (pos >= limit) goto finish;
  }

  while (r.ip <= stop) {
    const uint32_t pos_state = pos & pb_mask;
    if (decode_bit(r, &p.match_flag[state][pos_state]) == 0) {
      const uint32_t prev = pos != 0 ? win[pos - 1] : 0;
      uint16_t* coder = p.literal_coders[(prev >> (8 - lc)) + ((pos & lp_mask) << lc)];
      uint32_t sym = 1;
      if (state < 7) {
        do {
          sym = (sym << 1) + decode_literal_bit(r, coder + sym);
        } while (sym < 0x100);
      } else {
        // Matched literal: the byte at distance rep0 + 1 steers the coder until the first
        // bit that differs from it.
        uint32_t m = win[pos - rep0 - 1];
        uint32_t offset = 0x100;
        do {
          m <<= 1;
          const uint32_t match_bit = m & offset;
          const uint32_t b = decode_literal_bit(r, coder + offset + match_bit + sym);
          sym = (sym << 1) + b;
          offset &= b ? match_bit : ~match_bit;
        } while (sym < 0x100);
      }
      win[pos++] = static_cast<uint8_t>(sym);
      state = state <= 3 ? 0 : (state <= 9 ? state - 3 : state - 6);
      if (pos >= limit) break;
      continue;
    }

    if (decode_bit(r, &p.rep_flag[state]) == 0) {
      state = state < 7 ? 7 : 10;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      len = read_match_length(r, p.match_len_coder, pos_state);
      const uint32_t len_state = (len < 5 ? len : 5) - 2;
      const uint32_t slot = decode_tree(r, p.dist_slot_tree[len_state], 6);
      if (slot < 4) {
        rep0 = slot;
      } else {
        const uint32_t bits = (slot >> 1) - 1;
        rep0 = (2 | (slot & 1)) << bits;
        if (slot < 14) {
          rep0 += decode_reverse(r, p.dist_mid_bits, rep0 - slot - 1, bits);
        } else {
          uint32_t v = 2 | (slot & 1);
          for (uint32_t i = 0; i < bits - 4; ++i) v = (v << 1) | decode_direct(r);
          rep0 = (v << 4) + decode_reverse(r, p.dist_align_bits, 0, 4);
        }
      }
    } else if (decode_bit(r, &p.rep0_flag[state]) == 0) {
      if (decode_bit(r, &p.rep0_long_flag[state][pos_state]) == 0) {
        state = state < 7 ? 9 : 11;
        len = 1;
      } else {
        state = state < 7 ? 8 : 11;
        len = read_match_length(r, p.rep_len_coder, pos_state);
      }
    } else {
      uint32_t dist;
      if (decode_bit(r, &p.rep1_flag[state]) == 0) {
        dist = rep1;
      } else {
        if (decode_bit(r, &p.rep2_flag[state]) == 0) {
          dist = rep2;
        } else {
          dist = rep3;
          rep3 = rep2;
        }
        rep2 = rep1;
      }
      rep1 = rep0;
      rep0 = dist;
      state = state < 7 ? 8 : 11;
      len = read_match_length(r, p.rep_len_coder, pos_state);
    }

    // A distance may reach back neither past the first byte written since the dictionary
    // reset nor past the dictionary size of the block.
    if (rep0 >= pos || rep0 >= dict) {
      result = 0;
      goto out;
    }
    copy_match();
    if (pos >= limit) break;
  }

finish:
  normalize(r);
out:
  s->range = r.range;
  s->code = r.code;
  s->rc_pos = static_cast<uint32_t>(r.ip - s->rc_input);
  s->window_pos = pos;
  if (s->window_filled < pos) s->window_filled = pos;
  s->state = state;
  s->rep0 = rep0;
  s->rep1 = rep1;
  s->rep2 = rep2;
  s->rep3 = rep3;
  s->pending_length = len;
  return result;
}
