/*
 * Filters a log line by its level, formats it into a 256-byte stack buffer and writes it to the
 * console, so no pool memory is needed.
 */
#include <stdarg.h>

#include "efi_stub/firmware.h"
#include "efi_stub/formatter.h"
#include "efi_stub/log.h"

namespace orvel::efi {

int32_t log_threshold ORVEL_STUB_DATA = 7;

int32_t log_message(const char* format, ...) {
  int32_t level = -1;
  bool header = false;
  if (format[0] == 0x01) {
    char c = format[1];
    if (c >= '0' && c <= '7') {
      level = c - '0';
      header = true;
    } else if (c == 'c') {
      // The level stays -1, so a continuation is neither dropped nor prefixed.
      header = true;
    }
  }
  if (level >= 0 && log_threshold <= level) return 0;
  if (level >= 0) console_write_text("EFI stub: ");
  const char* body = header ? format + 2 : format;

  char line[256];
  va_list args;
  va_start(args, format);
  int32_t n = format_to_buffer_va(line, sizeof line, body, args);
  va_end(args);
  console_write_text(line);
  // The unsigned cast sends a negative n here too; 255 still fits, 256 does not.
  if (static_cast<uint32_t>(n) > sizeof line - 1) {
    console_write_text("[Message truncated]\n");
    return -1;
  }
  return n;
}

}  // namespace orvel::efi
