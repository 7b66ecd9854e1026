// The decompressor's fatal stops and its character output. Every failure during decompression
// ends in halt_with_message, which shows the message through put_text and stops for good.
#pragma once

extern "C" {
// The character sink: this configuration has no output device.
void emit_char(char c);
// Hands each byte of a NUL-terminated text, in order and without the NUL, to emit_char.
void put_text(const char* text);
// "\n\n", the message, "\n\n -- System halted", then a branch to itself.
[[noreturn]] void halt_with_message(const char* message);
// Called by the integer-division helpers on a divisor of 0.
[[noreturn]] void report_div_by_zero();
// Called by libfdt's consistency check on a strnlen result.
[[noreturn]] void overflow_trap(const char* routine);
// The processor's final stop: a branch to itself, masks and caches as they are.
[[noreturn]] void stop_forever();
}
