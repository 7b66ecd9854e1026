// The image's sink and stop, the compiler's division-by-zero hooks and the stack-protector
// pair that libfdt (built with the stack protector) uses.
#include <cstdint>

#include "decompressor/fatal_stops.h"

extern "C" {

void emit_char(char) {}

void stop_forever() {
  for (;;) asm volatile("b .");
}

// libgcc's integer-division routines call these on a divisor of 0.
void __aeabi_idiv0() { report_div_by_zero(); }
void __aeabi_ldiv0() { report_div_by_zero(); }

// libfdt reaches the guard through its GOT slot, so the slot must hold the running address
// whenever libfdt runs (the entry code sees to that before the fix-up).
__attribute__((visibility("default"))) uintptr_t __stack_chk_guard = 0x6f72766c;

void __stack_chk_fail() { halt_with_message("detected buffer overflow"); }
}
