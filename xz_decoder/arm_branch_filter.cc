#include "xz_decoder/arm_branch_filter.h"

uint32_t arm_branch_filter_decode(const branch_filter_state* f, uint8_t* buf, uint32_t size) {
  uint32_t i = 0;
  for (; size - i >= 4; i += 4) {
    // 0xEB in the top byte of a little-endian word: BL with the condition "always".
    if (buf[i + 3] != 0xEB) continue;
    const uint32_t field = buf[i] | (uint32_t{buf[i + 1]} << 8) | (uint32_t{buf[i + 2]} << 16);
    // ARM branch offsets count from the instruction's address plus 8.
    const uint32_t v = (field << 2) - (f->offset + i + 8);
    buf[i] = static_cast<uint8_t>(v >> 2);
    buf[i + 1] = static_cast<uint8_t>(v >> 10);
    buf[i + 2] = static_cast<uint8_t>(v >> 18);
  }
  return i;
}

xz_result branch_filter_run(branch_filter_state* f, lzma2_state* s, xz_buffers* b) {
  const uint32_t p0 = b->output_pos;
  const xz_result r = lzma2_decode_chunks(s, b);
  f->last_result = r;
  if (r != xz_end) return r;
  f->offset += arm_branch_filter_decode(f, b->output + p0, b->output_pos - p0);
  return xz_end;
}
