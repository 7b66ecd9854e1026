/*
 * Runs one whole .xz stream through the container decoder in a single call, with all state in
 * three boot-heap records: stream, branch filter and LZMA2. The entry builds the CRC table, takes
 * and links the records, decodes, and gives the records back before it looks at the result.
 * Success returns 0; failure makes one error callback and returns -1.
 */
#include "xz_decoder/boot_heap.h"
#include "xz_decoder/crc32.h"
#include "xz_decoder/xz_decoder.h"
#include "xz_decoder/xz_decoder_new.h"

// The three records, each rounded up to 8 bytes, stay well inside the 64 KiB boot heap.
static_assert(sizeof(xz_stream_state) + sizeof(branch_filter_state) + sizeof(lzma2_state) + 24 <
              30 * 1024);

xz_stream_state* xz_decoder_new(uint32_t call_mode, uint32_t window_size_max) {
  auto* st = static_cast<xz_stream_state*>(boot_heap_take(sizeof(xz_stream_state)));
  if (st == nullptr) return nullptr;
  st->call_mode = call_mode;
  auto* f = static_cast<branch_filter_state*>(boot_heap_take(sizeof(branch_filter_state)));
  // Each failed take gives back what was taken before it, newest first, so a null return leaves
  // nothing held.
  if (f == nullptr) {
    boot_heap_give_back(st);
    return nullptr;
  }
  f->one_shot = call_mode == 0;
  st->filter_state_ptr = f;
  auto* s = static_cast<lzma2_state*>(boot_heap_take(sizeof(lzma2_state)));
  if (s == nullptr) {
    boot_heap_give_back(f);
    boot_heap_give_back(st);
    return nullptr;
  }
  s->window_size_max = window_size_max;
  s->window_mode = call_mode;
  st->lzma2_state_ptr = s;
  xz_stream_reset(st);
  return st;
}

void xz_decoder_free(xz_stream_state* st) {
  // The stream record goes last because the other two pointers are read from it.
  boot_heap_give_back(st->lzma2_state_ptr);
  boot_heap_give_back(st->filter_state_ptr);
  boot_heap_give_back(st);
}

const char* xz_result_message(uint32_t result) {
  switch (result) {
    case xz_no_memory:
      return "XZ decompressor ran out of memory";
    case xz_not_xz:
      return "Input is not in the XZ format (wrong magic bytes)";
    case xz_unsupported:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case xz_corrupt:
    case xz_stalled:
      return "XZ-compressed data is corrupt";
    // Also covers xz_more, which has no message of its own.
    default:
      return "Bug in the XZ decompressor";
  }
}

extern "C" int xz_unpack_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                                void (*error_fn)(const char* message)) {
  crc32_build_lookup();
  xz_stream_state* st = xz_decoder_new(0, 0);
  if (st == nullptr) {
    error_fn(xz_result_message(xz_no_memory));
    return -1;
  }
  // The entry receives no output size, so this limit is only the largest 32-bit value; the
  // caller's area must hold the whole decoded stream.
  xz_buffers b{input, 0, input_length, output, 0, 0xFFFFFFFF};
  const uint32_t r = xz_stream_advance(st, &b);
  xz_decoder_free(st);
  if (r == xz_end) return 0;
  error_fn(xz_result_message(r));
  return -1;
}
