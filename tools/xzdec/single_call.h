// The decoder's single-call run, as xz_unpack_buffer makes it, with the two positions that
// xz_unpack_buffer does not return.
#pragma once
#include <cstdint>

struct SingleCallRun {
  uint32_t result;    // an xz_result; xz_end when the stream decoded to its footer
  uint32_t consumed;  // input bytes up to the end of the Stream Footer, on success
  uint32_t produced;  // bytes decoded, on success
};

// Decodes the one stream at input into output, which must have room for all of it. The boot
// heap globals must be set.
SingleCallRun run_single_call(const uint8_t* input, uint32_t input_length, uint8_t* output);
