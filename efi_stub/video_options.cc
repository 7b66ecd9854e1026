/*
 * Walks the comma-separated text of a video option and turns each item it recognises into the
 * shared gfx_request record. The item forms are tried in turn at the current position, and each
 * checks the item up to its comma or NUL before it writes a field, so a rejected item leaves the
 * earlier request as it was. An accepted item writes just the fields its form uses. Nothing here
 * clears the record, so fields that no item wrote keep what they held before the call.
 */
#include "efi_stub/video_options.h"

#include <stddef.h>

#include "efi_stub/firmware.h"
#include "efi_stub/string_helpers.h"

extern "C" size_t strlen(const char* s) noexcept;

namespace orvel::efi {

gfx_request_record gfx_request ORVEL_STUB_DATA = {};

namespace {

// NUL counts as an end too, so the last item needs no comma and a scan for the end stops inside
// the text.
bool ends_item(char c) { return c == 0 || c == ','; }

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// Each form returns the position after the accepted item, or NULL when it rejects it.
const char* match_mode(const char* p) {
  if (!prefix_matches(p, "mode=")) return nullptr;
  const char* end;
  // Base 0 lets the digits choose the radix: 0x1f gives 31 and 010 gives 8. For 08 the octal scan
  // stops at the 8, which is no item end, so the item is rejected. With no digits, as in "mode=",
  // the value is 0 and the item is accepted.
  uint32_t mode = static_cast<uint32_t>(str_to_u64(p + 5, &end, 0));
  if (!ends_item(*end)) return nullptr;
  gfx_request.mode_or_width = mode;
  gfx_request.request_kind = gfx_request_mode;
  return end;
}

const char* match_resolution(const char* p) {
  if (!is_decimal(*p)) return nullptr;
  const char* end;
  uint32_t width = static_cast<uint32_t>(str_to_u64(p, &end, 10));
  // end[1] is read only once end[0] is known to be x, so a text that stops after the width is not
  // read past its NUL. The digit test keeps "800x" from passing with a height of 0.
  if (end[0] != 'x' || !is_decimal(end[1])) return nullptr;
  uint32_t height = static_cast<uint32_t>(str_to_u64(end + 1, &end, 10));
  // These defaults stand when there is no suffix. A suffix changes one of the two: "-bgr" gives
  // format 1 and leaves depth 0, "-16" gives depth 16 and leaves format -1.
  int32_t format = -1;
  uint32_t depth = 0;
  if (*end == '-') {
    ++end;
    if (prefix_matches(end, "rgb")) {
      format = 0;
      end += 3;
    } else if (prefix_matches(end, "bgr")) {
      format = 1;
      end += 3;
    } else if (is_decimal(*end)) {
      depth = static_cast<uint32_t>(str_to_u64(end, &end, 10));
    } else {
      return nullptr;
    }
  }
  // Catches leftovers after a suffix or height, such as the last x in "800x600-rgbx"; the record
  // is written only below this point.
  if (!ends_item(*end)) return nullptr;
  gfx_request.request_kind = gfx_request_resolution;
  gfx_request.mode_or_width = width;
  gfx_request.requested_height = height;
  gfx_request.requested_format = format;
  gfx_request.requested_depth = static_cast<uint8_t>(depth);
  return end;
}

const char* match_word(const char* p, const char* word, uint32_t kind) {
  if (!prefix_matches(p, word)) return nullptr;
  const char* end = p + strlen(word);
  // Without this test "autox" and "listing" would be taken as "auto" and "list".
  if (!ends_item(*end)) return nullptr;
  gfx_request.request_kind = kind;
  return end;
}

}  // namespace

int prefix_matches(const char* text, const char* prefix) {
  return strncmp(text, prefix, static_cast<uint32_t>(strlen(prefix))) == 0 ? 1 : 0;
}

void parse_efifb_options(const char* text) {
  const char* p = text;
  while (*p != 0) {
    const char* end = match_mode(p);
    // A later form runs only while end is still null. The forms begin with different characters,
    // so no item fits two of them and their order does not change the result.
    if (end == nullptr) end = match_resolution(p);
    if (end == nullptr) end = match_word(p, "auto", gfx_request_auto);
    if (end == nullptr) end = match_word(p, "list", gfx_request_list);
    if (end == nullptr) {
      // Not a request: skip the item.
      end = p;
      while (!ends_item(*end)) ++end;
    }
    // Steps over the comma, or stays on the NUL and so ends the loop. An empty item, as in
    // "foo,,list", leaves end equal to p, and this step still moves on by one.
    p = *end == ',' ? end + 1 : end;
  }
}

}  // namespace orvel::efi
