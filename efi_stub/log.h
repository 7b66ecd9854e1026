// Leveled log lines and the firmware text console.
//
// A log line is an 8-bit format string beginning with the byte 0x01 and a level character;
// lines with a numbered level below log_threshold are printed after "EFI stub: ".
#pragma once

#include <stdint.h>

#include "platform/uefi/efi_base.h"

#define LOG_ERROR "\x01" "3"
#define LOG_WARNING "\x01" "4"
#define LOG_INFO "\x01" "6"
#define LOG_DEBUG "\x01" "7"
#define LOG_CONTINUE "\x01" "c"

namespace orvel::efi {

// Lines whose level is not below this are dropped: 7 at load, 4 after "quiet", 10 after
// the "efi" item "debug".
extern int32_t log_threshold;

// Returns 0 for a dropped line, -1 for a line cut at 255 bytes, else the formatted length.
int32_t log_message(const char* format, ...);

// Writes UTF-8 text to the console as UTF-16, with a carriage return before each line feed.
void console_write_text(const char* text);

// One OutputString call on the system table's ConOut.
uefi::EFI_STATUS console_write_utf16(const char16_t* text);

}  // namespace orvel::efi
