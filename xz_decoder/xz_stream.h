// The .xz container: Stream Header, Blocks, Index and Stream Footer of one stream.
#pragma once
#include <stdint.h>

#include "xz_decoder/arm_branch_filter.h"
#include "xz_decoder/lzma2_state.h"
#include "xz_decoder/xz_types.h"

// Running summary of a list of blocks; the blocks as decoded and the Index records must give
// the same 24 bytes.
struct block_digest {
  uint64_t unpadded_sum;
  uint64_t uncompressed_sum;
  uint32_t digest_crc;
  uint32_t digest_pad;
};
static_assert(sizeof(block_digest) == 24);

enum stream_phase : uint32_t {
  stream_header = 0,
  block_start = 1,
  block_header = 2,
  block_data = 3,
  block_padding = 4,
  block_check = 5,
  index_records = 6,
  index_padding = 7,
  index_crc = 8,
  stream_footer = 9,
};

constexpr uint32_t xz_scratch_bytes = 1024;

struct xz_stream_state {
  uint32_t phase;
  uint32_t bit_pos;
  uint64_t int_value;
  uint32_t input_mark;
  uint32_t output_mark;
  uint32_t crc;
  uint32_t check_id;
  uint32_t call_mode;
  uint64_t hdr_compressed;
  uint64_t hdr_uncompressed;
  uint32_t hdr_size;
  uint64_t blk_compressed;
  uint64_t blk_uncompressed;
  uint64_t blk_count;
  block_digest decoded_blocks_digest;
  uint32_t idx_phase;
  uint64_t idx_size;
  uint64_t idx_remaining;
  block_digest index_records_digest;
  uint32_t scratch_pos;
  uint32_t scratch_size;
  uint8_t scratch[xz_scratch_bytes];
  lzma2_state* lzma2_state_ptr;
  branch_filter_state* filter_state_ptr;
  uint8_t filter_on;
};

// Decodes one whole stream from input_pos in a single call. Returns xz_end after a valid
// Stream Footer; any other result restores both buffer positions.
xz_result xz_stream_advance(xz_stream_state* st, xz_buffers* b);

// Sets the stream record to the start of a stream.
void xz_stream_reset(xz_stream_state* st);

// One .xz multibyte integer from bytes[*pos .. size): 1 complete (in int_value), 0 bytes
// ran out (resumable), 7 invalid encoding.
uint32_t xz_read_multibyte_int(xz_stream_state* st, const uint8_t* bytes, uint32_t* pos,
                               uint32_t size);
