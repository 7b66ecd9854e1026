/*
 * Frames a message and sends it out before stopping; emit_char and stop_forever come from the host
 * or the target source linked in.
 */
#include "decompressor/fatal_stops.h"

extern "C" {

void put_text(const char* text) {
  while (*text) emit_char(*text++);
}

void halt_with_message(const char* message) {
  put_text("\n\n");
  put_text(message);
  put_text("\n\n -- System halted");
  stop_forever();
}

void report_div_by_zero() { halt_with_message("Attempting division by 0!"); }

void overflow_trap(const char*) { halt_with_message("detected buffer overflow"); }
}
