// Host fake behind system_registers.h: tests set what a read returns and see what was written.
#pragma once

#include <stdint.h>

#include "platform/arm/system_registers.h"

namespace orvel::arm::fake {

// Every register back to 0 with no writes recorded.
void reset();
// The value the next reads return (a write also changes it).
void set(Reg reg, uint64_t value);
uint64_t get(Reg reg);
// How many times write_<reg>() was called since the last reset().
unsigned write_count(Reg reg);

}  // namespace orvel::arm::fake
