#include "efi_stub/firmware.h"
#include "efi_stub/log.h"

namespace orvel::efi {
namespace {

// A chunk goes to the firmware once this many units are pending; with a line feed's carriage
// return or a surrogate pair a chunk reaches 127 units and its NUL.
constexpr uint32_t chunk_units = 126;

uint32_t leading_ones(uint8_t b) {
  uint32_t n = 0;
  while (n < 8 && (b & (0x80u >> n)) != 0) ++n;
  return n;
}

// Decodes the shortest-form UTF-8 sequence of n bytes at p (a scalar value, not a
// surrogate), or returns false.
bool decode_sequence(const uint8_t* p, uint32_t n, uint32_t* value) {
  uint32_t v = p[0] & (0xffu >> n);
  for (uint32_t i = 1; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xbf) return false;
    v = (v << 6) | (p[i] & 0x3f);
  }
  if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return false;
  uint32_t thresholds = (v >= 0x80) + (v >= 0x800) + (v >= 0x10000);
  if (n - 1 != thresholds) return false;
  *value = v;
  return true;
}

}  // namespace

uefi::EFI_STATUS console_write_utf16(const char16_t* text) {
  uefi::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = system_table_ptr->ConOut;
  return out->OutputString(out, text);
}

void console_write_text(const char* text) {
  char16_t units[130];
  uint32_t pending = 0;
  auto* p = reinterpret_cast<const uint8_t*>(text);
  while (*p != 0) {
    if (*p == '\n') units[pending++] = u'\r';
    uint32_t n = leading_ones(*p);
    uint32_t value;
    if (n >= 2 && n <= 4 && decode_sequence(p, n, &value)) {
      if (value < 0x10000) {
        units[pending++] = static_cast<char16_t>(value);
      } else {
        units[pending++] = static_cast<char16_t>(0xd800 + ((value - 0x10000) >> 10));
        units[pending++] = static_cast<char16_t>(0xdc00 + (value & 0x3ff));
      }
      p += n;
    } else {
      // Not valid UTF-8 here: the byte stands for the Latin-1 character of its value.
      units[pending++] = *p++;
    }
    if (pending >= chunk_units || *p == 0) {
      units[pending] = 0;
      console_write_utf16(units);
      pending = 0;
    }
  }
}

}  // namespace orvel::efi
