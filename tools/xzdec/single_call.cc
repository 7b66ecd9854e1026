/*
 * Builds the CRC32 table before the decoder is created, decodes in one call, then frees the
 * decoder and returns both buffer positions.
 */
#include "tools/xzdec/single_call.h"

#include "xz_decoder/crc32.h"
#include "xz_decoder/xz_decoder_new.h"

SingleCallRun run_single_call(const uint8_t* input, uint32_t input_length, uint8_t* output) {
  crc32_build_lookup();
  xz_stream_state* st = xz_decoder_new(0, 0);
  if (st == nullptr) return {xz_no_memory, 0, 0};
  xz_buffers b{input, 0, input_length, output, 0, 0xFFFFFFFF};
  const uint32_t r = xz_stream_advance(st, &b);
  xz_decoder_free(st);
  return {r, b.input_pos, b.output_pos};
}
