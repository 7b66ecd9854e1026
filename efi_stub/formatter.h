// The stub's bounded printf-style formatter: 8-bit output into a caller's buffer, UTF-16
// arguments converted to UTF-8, and the full length returned whatever the buffer's size.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace orvel::efi {

// Stores output byte k only when k < size, and (when size > 0) a NUL at
// min(length, size - 1). Returns the length of the complete output, NUL not counted.
int32_t format_to_buffer_va(char* buffer, uint32_t size, const char* format, va_list args);
int32_t format_to_buffer(char* buffer, uint32_t size, const char* format, ...);

// A width or precision field at *cursor: decimal digits, or '*' for the next int argument.
int32_t read_int_field(const char** cursor, va_list* args);

// The four decimal digits of v (< 10000) at end - 4 .. end - 1.
void put_four_digits(char* end, uint32_t v);
// Stores v mod 10000 as four digits before end and returns v / 10000.
uint32_t put_low_four_digits(char* end, uint32_t v);

}  // namespace orvel::efi
