// The "video=efifb:" grammar and the graphics request it records.
#pragma once

#include <stdint.h>

namespace orvel::efi {

enum : uint32_t {
  gfx_request_none = 0,        // keep the current mode
  gfx_request_mode = 1,        // mode_or_width is a mode number
  gfx_request_resolution = 2,  // width, height, pixel format and depth
  gfx_request_auto = 3,
  gfx_request_list = 4,
};

struct gfx_request_record {
  uint32_t request_kind;
  uint32_t mode_or_width;
  uint32_t requested_height;
  int32_t requested_format;  // -1 any, 0 red-green-blue ("rgb"), 1 blue-green-red ("bgr")
  uint8_t requested_depth;   // bits per pixel, 0 = any
};

extern gfx_request_record gfx_request;

// Reads the comma-separated requests after "efifb:"; the last accepted one wins.
void parse_efifb_options(const char* text);

// 1 when text begins with prefix (an empty prefix always matches).
int prefix_matches(const char* text, const char* prefix);

}  // namespace orvel::efi
