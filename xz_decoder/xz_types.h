// Results and the buffer record shared by every decoding step.
#pragma once
#include <stdint.h>

// Result of every decoding step; xz_unpack_buffer turns it into a message.
enum xz_result : uint32_t {
  xz_more = 0,               // needs more input or more output room
  xz_end = 1,                // stream (or a block's LZMA2 data) decoded to its end
  xz_check_unsupported = 2,  // never produced by this decoder
  xz_no_memory = 3,          // a boot-heap take failed
  xz_dict_over_limit = 4,    // never produced in single-call mode
  xz_not_xz = 5,             // Stream Header magic bytes differ
  xz_unsupported = 6,        // options this decoder does not take
  xz_corrupt = 7,            // corrupt or truncated data
  xz_stalled = 8,            // no progress possible although input is left
};

// Input and output of a decoding run; steps read at input + input_pos and write at
// output + output_pos, and neither position ever passes its size.
struct xz_buffers {
  const uint8_t* input;
  uint32_t input_pos;
  uint32_t input_size;
  uint8_t* output;
  uint32_t output_pos;
  uint32_t output_size;
};

// The message that the entry hands to its error callback for a result.
const char* xz_result_message(uint32_t result);
