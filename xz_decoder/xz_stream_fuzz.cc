// Fuzzes the container and everything below it with a bounded output area between guard
// pages: the decoder must never read outside the input nor write outside the output room.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xz_decoder/crc32.h"
#include "xz_decoder/fuzz_support.h"
#include "xz_decoder/xz_decoder.h"
#include "xz_decoder/xz_decoder_new.h"

namespace {

using fuzz_support::guarded_output;
using fuzz_support::room;

int error_calls;
void count_error(const char*) { ++error_calls; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  uint8_t* out = guarded_output();
  fuzz_support::reset_boot_heap();
  crc32_build_lookup();
  xz_stream_state* st = xz_decoder_new(0, 0);
  if (st == nullptr) std::abort();
  xz_buffers b{data, 0, static_cast<uint32_t>(size), out, 0, static_cast<uint32_t>(room)};
  const xz_result r = xz_stream_advance(st, &b);
  xz_decoder_free(st);
  if (boot_heap_live != 0) std::abort();
  switch (r) {
    case xz_end:
      if (b.input_pos > size || b.output_pos > room) std::abort();
      break;
    case xz_not_xz:
    case xz_unsupported:
    case xz_corrupt:
    case xz_stalled:
      if (b.input_pos != 0 || b.output_pos != 0) std::abort();
      break;
    default:
      std::abort();
  }

  // A stream that fits the room decodes the same way through the unbounded entry, into an
  // area that ends right after the bytes the bounded run produced.
  if (r == xz_end && b.output_pos < room) {
    const uint32_t produced = b.output_pos;
    uint8_t* first = static_cast<uint8_t*>(std::malloc(produced + 1));
    std::memcpy(first, out, produced);
    fuzz_support::reset_boot_heap();
    error_calls = 0;
    uint8_t* exact = fuzz_support::output_ending_after(produced);
    if (xz_unpack_buffer(data, static_cast<uint32_t>(size), exact, count_error) != 0) std::abort();
    if (error_calls != 0 || std::memcmp(first, exact, produced) != 0) std::abort();
    std::free(first);
  }
  return 0;
}
