// State of the LZMA2 decoder: range decoder, window, chunk parser and the LZMA model.
#pragma once
#include <stdint.h>

#include "xz_decoder/xz_types.h"

// Probabilities are 11-bit (2048 = certainty); 1024 is one half.
struct length_coder {
  uint16_t choice;
  uint16_t choice2;
  uint16_t low[16][8];
  uint16_t mid[16][8];
  uint16_t high[256];
};
static_assert(sizeof(length_coder) == 514 * 2);

struct lzma_probabilities {
  uint16_t match_flag[12][16];
  uint16_t rep_flag[12];
  uint16_t rep0_flag[12];
  uint16_t rep1_flag[12];
  uint16_t rep2_flag[12];
  uint16_t rep0_long_flag[12][16];
  uint16_t dist_slot_tree[4][64];
  uint16_t dist_mid_bits[114];
  uint16_t dist_align_bits[16];
  length_coder match_len_coder;
  length_coder rep_len_coder;
  uint16_t literal_coders[16][768];
};
static_assert(sizeof(lzma_probabilities) == 14134 * 2);

// Compressed bytes that a symbol begun at rc_stop may still read (the symbol plus the
// normalisation that ends a run).
constexpr uint32_t lzma_input_margin = 21;
constexpr uint32_t lzma2_staging_bytes = 3 * lzma_input_margin;

struct lzma2_state {
  // Range decoder.
  uint32_t range;
  uint32_t code;
  uint32_t init_left;
  const uint8_t* rc_input;
  uint32_t rc_pos;
  uint32_t rc_stop;

  // Window: in single-call mode the output area itself, from the last dictionary reset on.
  uint8_t* window_base;
  uint32_t window_flushed;
  uint32_t window_pos;
  uint32_t window_filled;
  uint32_t window_limit;
  uint32_t window_end;
  uint32_t window_size;
  uint32_t window_size_max;
  uint32_t window_mode;

  // Chunk parser.
  uint32_t step;
  uint32_t next_step;
  uint32_t unpacked;
  uint32_t packed;
  uint8_t window_reset_due;
  uint8_t props_due;

  // Compressed bytes near the end of the input, decoded with zero bytes behind them.
  uint32_t staging_size;
  uint8_t staging[lzma2_staging_bytes];

  // LZMA model.
  uint32_t rep0, rep1, rep2, rep3;
  uint32_t state;
  uint32_t pending_length;
  uint32_t lc;
  uint32_t lp_mask;
  uint32_t pb_mask;
  lzma_probabilities probs;
};

// Readies the parser for a new block whose dictionary holds dict_bytes: its first chunk must
// reset the dictionary, and nothing is staged yet.
void lzma2_begin_block(lzma2_state* s, uint32_t dict_bytes);

// Decodes LZMA2 chunks of one block from the buffers into the window (the output).
xz_result lzma2_decode_chunks(lzma2_state* s, xz_buffers* b);

// Sets the LZMA model and the range decoder to their start values.
void lzma_state_reset(lzma2_state* s);

// Decodes symbols from rc_input at rc_pos while window_pos < window_limit and
// rc_pos <= rc_stop. Returns 0 when a match distance is invalid, else 1.
int lzma_decode_run(lzma2_state* s);
