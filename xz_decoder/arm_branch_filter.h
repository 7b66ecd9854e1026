// ARM branch filter: BL instructions of ARM code carry absolute targets in the stream; the
// decoder turns them back into offsets relative to the instruction.
#pragma once
#include <stdint.h>

#include "xz_decoder/lzma2_state.h"
#include "xz_decoder/xz_types.h"

struct branch_filter_state {
  uint32_t filter_id;    // 7: ARM
  uint32_t last_result;  // last result of the LZMA2 step in this block
  uint8_t one_shot;      // single-call decoding
  uint32_t offset;       // block position of the next byte to convert
  uint32_t ready;        // converted bytes waiting in hold_buf (multi-call use only)
  uint32_t held;         // unconverted bytes waiting in hold_buf (multi-call use only)
  uint8_t hold_buf[16];
};

// Converts the complete 4-byte words of buf, whose first byte lies at offset in the block.
// Returns the bytes covered: size rounded down to a multiple of 4.
uint32_t arm_branch_filter_decode(const branch_filter_state* f, uint8_t* buf, uint32_t size);

// The data step of a block with the filter: decodes the block's LZMA2 data, then converts
// the block's output in place once its end is reached.
xz_result branch_filter_run(branch_filter_state* f, lzma2_state* s, xz_buffers* b);
