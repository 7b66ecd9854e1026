// Fuzzes the LZMA2 chunk parser and the LZMA decoder on raw LZMA2 data, without the CRCs
// that shield them in a stream; the output room lies between guard pages.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xz_decoder/crc32.h"
#include "xz_decoder/fuzz_support.h"
#include "xz_decoder/xz_decoder.h"
#include "xz_decoder/xz_decoder_new.h"

using fuzz_support::room;

// The first byte picks the dictionary size (as a Block Header's property would) and the
// output room; the rest is the block's LZMA2 data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFFFFFFu) return 0;
  fuzz_support::reset_boot_heap();
  xz_stream_state* st = xz_decoder_new(0, 0);
  if (st == nullptr) std::abort();
  lzma2_state* s = st->lzma2_state_ptr;
  const uint32_t p = data[0] % 40;
  const uint32_t dict = (2u + (p & 1)) << (p / 2 + 11);
  lzma2_begin_block(s, dict);
  const uint32_t out_room = (data[0] & 0x80) ? room : room / 64;
  uint8_t* out = fuzz_support::output_ending_after(out_room);
  xz_buffers b{data + 1, 0, static_cast<uint32_t>(size - 1), out, 0, out_room};
  const xz_result r = lzma2_decode_chunks(s, &b);
  xz_decoder_free(st);
  if (r != xz_more && r != xz_end && r != xz_corrupt) std::abort();
  if (b.input_pos > size - 1 || b.output_pos > out_room) std::abort();

  // Data that ends within the room decodes the same way without an output bound, as in the
  // image, into an area that ends right after the bytes the bounded run produced.
  if (r == xz_end) {
    const uint32_t produced = b.output_pos;
    static uint8_t first[room];
    std::memcpy(first, out, produced);
    fuzz_support::reset_boot_heap();
    st = xz_decoder_new(0, 0);
    if (st == nullptr) std::abort();
    lzma2_begin_block(st->lzma2_state_ptr, dict);
    uint8_t* exact = fuzz_support::output_ending_after(produced);
    xz_buffers u{data + 1, 0, static_cast<uint32_t>(size - 1), exact, 0, 0xFFFFFFFF};
    const xz_result again = lzma2_decode_chunks(st->lzma2_state_ptr, &u);
    xz_decoder_free(st);
    if (again != xz_end || u.input_pos != b.input_pos || u.output_pos != produced) std::abort();
    if (std::memcmp(first, exact, produced) != 0) std::abort();
  }
  return 0;
}
