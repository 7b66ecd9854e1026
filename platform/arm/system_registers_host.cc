// Host build of the register accessors: a table of values that tests set and inspect.
#include <stddef.h>

#include "platform/arm/fake_registers.h"

namespace orvel::arm {
namespace {

constexpr size_t kCount = static_cast<size_t>(Reg::count);
// Slots are 64 bits wide for 32-bit and 64-bit registers alike, so both accessor families share
// one table indexed by Reg.
uint64_t values[kCount];
// Raised by the write_ accessors alone: fake::set stores a value without counting, so a test can
// prepare state first.
unsigned writes[kCount];

size_t index(Reg reg) { return static_cast<size_t>(reg); }

}  // namespace

namespace fake {
// Both tables live as long as the process, so values and counts carry over between tests unless
// this runs.
void reset() {
  for (size_t i = 0; i < kCount; ++i) {
    values[i] = 0;
    writes[i] = 0;
  }
}
void set(Reg reg, uint64_t value) { values[index(reg)] = value; }
uint64_t get(Reg reg) { return values[index(reg)]; }
unsigned write_count(Reg reg) { return writes[index(reg)]; }
}  // namespace fake

// The cast keeps the low bits: a slot set to 0x100000005 reads as 5 through a 32-bit accessor.
#define ORVEL_ARM_FAKE_RO(name, bits) \
  uint##bits##_t read_##name() { return static_cast<uint##bits##_t>(values[index(Reg::name)]); }
#define ORVEL_ARM_FAKE_WO(name, bits)             \
  void write_##name(uint##bits##_t value) { \
    values[index(Reg::name)] = value;            \
    ++writes[index(Reg::name)];                  \
  }
#define ORVEL_ARM_FAKE_RW(name, bits) ORVEL_ARM_FAKE_RO(name, bits) ORVEL_ARM_FAKE_WO(name, bits)
#define ORVEL_ARM_FAKE32(name, access, ...) ORVEL_ARM_FAKE_##access(name, 32)
#define ORVEL_ARM_FAKE64(name, access, ...) ORVEL_ARM_FAKE_##access(name, 64)
ORVEL_ARM_CP15_REGISTERS(ORVEL_ARM_FAKE32)
ORVEL_ARM_CP15_REGISTERS_64(ORVEL_ARM_FAKE64)

uint32_t read_cpsr() { return static_cast<uint32_t>(values[index(Reg::cpsr)]); }

}  // namespace orvel::arm
