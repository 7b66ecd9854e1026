// Reads arbitrary text as the requests after "efifb:": the walk ends at the text's NUL and
// only the known request kinds are recorded.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "efi_stub/video_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  using namespace orvel::efi;
  std::vector<char> text(data, data + n);
  text.push_back(0);
  gfx_request = {};
  parse_efifb_options(text.data());
  uint32_t kind = gfx_request.request_kind;
  if (kind > gfx_request_list) __builtin_trap();
  if (kind == gfx_request_resolution && gfx_request.requested_format != -1 &&
      gfx_request.requested_format != 0 && gfx_request.requested_format != 1) {
    __builtin_trap();
  }
  if (n == 0 && kind != gfx_request_none) __builtin_trap();
  return 0;
}
