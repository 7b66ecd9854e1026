/*
 * Decodes the LZMA2 data of one block as a state machine that can stop at any input byte and
 * resume in a later call. lzma2_begin_block must run first; lzma2_decode_chunks then reads each
 * chunk's control byte, sizes and properties one byte at a time and hands the data to
 * decode_lzma_data or copy_uncompressed. Both write straight into the output buffer, which also
 * serves as the dictionary window. The current step and the bytes still due live in lzma2_state,
 * the buffer positions in xz_buffers.
 */
#include "xz_decoder/lzma2_state.h"

namespace {

// An LZMA chunk passes through steps 1 to 4, then 5 if it carries properties, then 6 and 7. An
// uncompressed chunk enters at 3, since its only size is read into packed, and goes on to 8.
// lzma2_begin_block relies on step_control being 0.
enum chunk_step : uint32_t {
  step_control = 0,
  step_unpacked_high = 1,
  step_unpacked_low = 2,
  step_packed_high = 3,
  step_packed_low = 4,
  step_properties = 5,
  step_range_start = 6,
  step_lzma_data = 7,
  step_copy = 8,
};

inline uint32_t min2(uint32_t a, uint32_t b) { return a < b ? a : b; }

// A dictionary reset: the window starts at the next output byte, with no history.
void reset_window(lzma2_state* s, const xz_buffers* b) {
  s->window_reset_due = 0;
  // After a dictionary reset, LZMA chunks are refused until one brings properties, even if
  // uncompressed chunks come between.
  s->props_due = 1;
  s->window_base = b->output + b->output_pos;
  s->window_end = b->output_size - b->output_pos;
  s->window_flushed = 0;
  s->window_pos = 0;
  s->window_limit = 0;
  s->window_filled = 0;
}

// Control byte of a chunk; the byte is already consumed.
xz_result take_control(lzma2_state* s, const xz_buffers* b, uint32_t c) {
  if (c == 0x00) return xz_end;
  if (c == 0x01 || c >= 0xE0) {
    reset_window(s, b);
  } else if (s->window_reset_due) {
    return xz_corrupt;
  }
  if (c < 0x80) {
    if (c > 0x02) return xz_corrupt;
    s->next_step = step_copy;
    s->step = step_packed_high;
    return xz_more;
  }
  // Bits 16 to 20 of the unpacked size minus one. Control 0xE1 with size bytes 00 02 gives 0x10000
  // + 2 + 1 = 65,539.
  s->unpacked = (c & 0x1F) << 16;
  s->step = step_unpacked_high;
  if (c >= 0xC0) {
    s->props_due = 0;
    s->next_step = step_properties;
  } else if (s->props_due) {
    return xz_corrupt;
  } else {
    s->next_step = step_range_start;
    // 0xA0 to 0xBF reset the LZMA state but keep the properties; 0x80 to 0x9F continue with both.
    // From 0xC0 up, take_properties does the reset.
    if (c >= 0xA0) lzma_state_reset(s);
  }
  return xz_more;
}

// lc, lp and pb packed as (pb * 5 + lp) * 9 + lc.
xz_result take_properties(lzma2_state* s, uint32_t byte) {
  // 224 is (4 * 5 + 4) * 9 + 8, the largest packed value. 0x5D, or 93, splits into pb 2, lp 0 and
  // lc 3.
  if (byte > 224) return xz_corrupt;
  const uint32_t pb = byte / 45;
  const uint32_t lp = (byte % 45) / 9;
  const uint32_t lc = (byte % 45) % 9;
  if (lc + lp > 4) return xz_corrupt;
  s->lc = lc;
  s->lp_mask = (1u << lp) - 1;
  s->pb_mask = (1u << pb) - 1;
  lzma_state_reset(s);
  s->step = step_range_start;
  if (s->packed < 5) return xz_corrupt;
  return xz_more;
}

// Compressed data of an LZMA chunk, decoded in passes. The range decoder reads without bounds
// tests, so every pass stops new symbols lzma_input_margin bytes before the end of what it
// reads from; the last bytes of the input are decoded from staging with zero bytes behind them.
xz_result decode_lzma_data(lzma2_state* s, xz_buffers* b) {
  constexpr uint32_t margin = lzma_input_margin;
  constexpr uint32_t staged_max = 2 * lzma_input_margin;
  for (;;) {
    const uint32_t room = b->output_size - b->output_pos;
    s->window_limit =
        s->window_pos + min2(min2(room, s->unpacked), s->window_end - s->window_pos);

    bool direct = false;
    bool tail = false;
    // Staged bytes precede those at input_pos, so they go first. With packed at 0 there may still
    // be output to produce, and the pass then runs on zero bytes alone.
    if (s->staging_size > 0 || s->packed == 0) {
      const uint32_t old = s->staging_size;
      const uint32_t left = b->input_size - b->input_pos;
      // packed still counts the staged bytes, although input_pos has already moved past them;
      // hence the subtraction of old.
      const uint32_t n = min2(min2(staged_max - old, left), s->packed - old);
      __builtin_memcpy(s->staging + old, b->input + b->input_pos, n);
      const uint32_t total = old + n;
      bool run = true;
      if (total == s->packed) {
        __builtin_memset(s->staging + total, 0, lzma2_staging_bytes - total);
        s->rc_stop = total;
      } else if (total <= margin - 1) {
        s->staging_size = total;
        b->input_pos += n;
        run = false;
      } else {
        s->rc_stop = total - margin;
      }
      if (run) {
        s->rc_input = s->staging;
        s->rc_pos = 0;
        if (!lzma_decode_run(s)) return xz_corrupt;
        // The decoder read into the zero padding, so the chunk's data is too short for its
        // unpacked size.
        if (s->rc_pos > total) return xz_corrupt;
        s->packed -= s->rc_pos;
        if (s->rc_pos < old) {
          // The appended bytes stay in the input; the next staged pass appends them again.
          __builtin_memmove(s->staging, s->staging + s->rc_pos, old - s->rc_pos);
          s->staging_size = old - s->rc_pos;
        } else {
          // Only the appended bytes that were used count as new input: with 10 staged before and
          // rc_pos at 14, input_pos moves by 4.
          b->input_pos += s->rc_pos - old;
          s->staging_size = 0;
          direct = b->input_size - b->input_pos > margin - 1;
          tail = !direct;
        }
      }
    } else if (b->input_size - b->input_pos > margin - 1) {
      direct = true;
    } else {
      tail = true;
    }

    if (direct) {
      const uint32_t left = b->input_size - b->input_pos;
      s->rc_input = b->input;
      s->rc_pos = b->input_pos;
      // If the input reaches at least margin bytes beyond the chunk, those bytes serve as the
      // margin and decoding can run to the chunk's end. Otherwise it stops margin bytes short;
      // left is at least margin here, so this cannot wrap.
      s->rc_stop = s->packed + margin <= left ? b->input_pos + s->packed : b->input_size - margin;
      if (!lzma_decode_run(s)) return xz_corrupt;
      const uint32_t consumed = s->rc_pos - b->input_pos;
      if (consumed > s->packed) return xz_corrupt;
      s->packed -= consumed;
      b->input_pos = s->rc_pos;
      tail = b->input_size - b->input_pos <= margin - 1;
    }
    if (tail) {
      const uint32_t n = min2(b->input_size - b->input_pos, s->packed);
      __builtin_memcpy(s->staging, b->input + b->input_pos, n);
      s->staging_size = n;
      b->input_pos += n;
    }

    // In single-call mode the window is the output: flushing only counts the new bytes.
    const uint32_t d = s->window_pos - s->window_flushed;
    b->output_pos += d;
    s->unpacked -= d;
    s->window_flushed = s->window_pos;
    if (s->unpacked > 0) {
      if (b->output_pos == b->output_size) return xz_more;
      // If staging already holds the whole rest of the chunk, no more input is needed and another
      // pass runs.
      if (b->input_pos == b->input_size && s->staging_size < s->packed) return xz_more;
      continue;
    }
    // A chunk must end with its compressed bytes used up, no copy pending and code at 0. The next
    // chunk's start bytes are then shifted into a code that is already 0.
    if (s->packed > 0 || s->pending_length > 0 || s->code != 0) return xz_corrupt;
    s->step = step_control;
    s->range = 0xFFFFFFFF;
    s->init_left = 5;
    return xz_more;
  }
}

// Data of an uncompressed chunk, copied into the window.
xz_result copy_uncompressed(lzma2_state* s, xz_buffers* b) {
  while (s->packed > 0) {
    if (b->output_pos == b->output_size) return xz_more;
    uint32_t n = min2(s->window_end - s->window_pos, b->output_size - b->output_pos);
    n = min2(min2(n, s->packed), b->input_size - b->input_pos);
    if (n == 0) return xz_more;
    s->packed -= n;
    __builtin_memmove(s->window_base + s->window_pos, b->input + b->input_pos, n);
    s->window_pos += n;
    if (s->window_filled < s->window_pos) s->window_filled = s->window_pos;
    // Keeps these bytes out of the count of a following LZMA chunk that goes on in the same
    // window.
    s->window_flushed = s->window_pos;
    b->output_pos += n;
    b->input_pos += n;
  }
  s->step = step_control;
  return xz_more;
}

}  // namespace

void lzma2_begin_block(lzma2_state* s, uint32_t dict_bytes) {
  s->window_size = dict_bytes;
  s->step = 0;
  // Makes any first chunk that does not reset the dictionary corrupt; a lone end byte is still
  // accepted.
  s->window_reset_due = 1;
  s->staging_size = 0;
}

xz_result lzma2_decode_chunks(lzma2_state* s, xz_buffers* b) {
  for (;;) {
    // LZMA data is exempt because staged bytes or pending output can let it go on without new
    // input.
    if (b->input_pos >= b->input_size && s->step != step_lzma_data) return xz_more;
    xz_result r = xz_more;
    switch (s->step) {
      case step_control:
        r = take_control(s, b, b->input[b->input_pos++]);
        if (r != xz_more) return r;
        break;
      case step_unpacked_high:
        s->unpacked += static_cast<uint32_t>(b->input[b->input_pos++]) << 8;
        s->step = step_unpacked_low;
        break;
      case step_unpacked_low:
        s->unpacked += static_cast<uint32_t>(b->input[b->input_pos++]) + 1;
        s->step = step_packed_high;
        break;
      case step_packed_high:
        s->packed = static_cast<uint32_t>(b->input[b->input_pos++]) << 8;
        s->step = step_packed_low;
        break;
      case step_packed_low:
        s->packed += static_cast<uint32_t>(b->input[b->input_pos++]) + 1;
        s->step = s->next_step;
        break;
      case step_properties:
        r = take_properties(s, b->input[b->input_pos++]);
        if (r != xz_more) return r;
        break;
      case step_range_start:
        if (s->packed < 5) return xz_corrupt;
        while (s->init_left > 0) {
          if (b->input_pos == b->input_size) return xz_more;
          s->code = (s->code << 8) + b->input[b->input_pos++];
          s->init_left -= 1;
        }
        // Done once, after the fifth start byte, so a call resumed among them still tests the full
        // packed size.
        s->packed -= 5;
        s->step = step_lzma_data;
        [[fallthrough]];
      case step_lzma_data: {
        const uint32_t before = s->step;
        r = decode_lzma_data(s, b);
        if (r != xz_more) return r;
        // Still in the chunk: the input or the output room is used up.
        if (s->step == before) return xz_more;
        break;
      }
      case step_copy:
        r = copy_uncompressed(s, b);
        if (r != xz_more) return r;
        // xz_more also reports a finished chunk, so the unchanged step is what shows that input or
        // room ran out.
        if (s->step == step_copy) return xz_more;
        break;
      default:
        return xz_corrupt;
    }
  }
}
