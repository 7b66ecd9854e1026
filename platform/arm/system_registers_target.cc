// Each accessor is one coprocessor or status-register instruction.
#include "platform/arm/system_registers.h"

namespace orvel::arm {

// Turns an operand into a string literal that the compiler joins with its neighbours: opc1 0, crn
// c1, crm c0, opc2 0 gives "mrc p15, 0, %0, c1, c0, 0".
#define ORVEL_ARM_STR(x) #x
#define ORVEL_ARM_MRC(opc1, crn, crm, opc2) \
  "mrc p15, " ORVEL_ARM_STR(opc1) ", %0, " ORVEL_ARM_STR(crn) ", " ORVEL_ARM_STR(crm) ", " ORVEL_ARM_STR(opc2)
#define ORVEL_ARM_MCR(opc1, crn, crm, opc2) \
  "mcr p15, " ORVEL_ARM_STR(opc1) ", %0, " ORVEL_ARM_STR(crn) ", " ORVEL_ARM_STR(crm) ", " ORVEL_ARM_STR(opc2)

// Without volatile the compiler could merge two reads or drop one, although the hardware can
// change a register between them.
#define ORVEL_ARM_IMPL32_RO(name, opc1, crn, crm, opc2)                 \
  uint32_t read_##name() {                                        \
    uint32_t v;                                                   \
    asm volatile(ORVEL_ARM_MRC(opc1, crn, crm, opc2) : "=r"(v));       \
    return v;                                                          \
  }
// The "memory" clobber stops the compiler from moving memory accesses across the write. It emits
// no barrier instruction, so any ISB or DSB that a register needs is up to the caller.
#define ORVEL_ARM_IMPL32_WO(name, opc1, crn, crm, opc2)                 \
  void write_##name(uint32_t v) {                                 \
    asm volatile(ORVEL_ARM_MCR(opc1, crn, crm, opc2) : : "r"(v) : "memory"); \
  }
#define ORVEL_ARM_IMPL32_RW(name, opc1, crn, crm, opc2) \
  ORVEL_ARM_IMPL32_RO(name, opc1, crn, crm, opc2) ORVEL_ARM_IMPL32_WO(name, opc1, crn, crm, opc2)
// The access column (RO, WO or RW) is pasted into the macro name, so a register gets just the
// accessors that the header declares for it.
#define ORVEL_ARM_IMPL32(name, access, opc1, crn, crm, opc2) \
  ORVEL_ARM_IMPL32_##access(name, opc1, crn, crm, opc2)
// The 64-bit family below works the same way with mrrc and mcrr, which move two words, low word
// first: lo 2 and hi 1 read as 0x100000002.
ORVEL_ARM_CP15_REGISTERS(ORVEL_ARM_IMPL32)

#define ORVEL_ARM_IMPL64_RO(name, opc1, crm)                                        \
  uint64_t read_##name() {                                                    \
    uint32_t lo, hi;                                                          \
    asm volatile("mrrc p15, " ORVEL_ARM_STR(opc1) ", %0, %1, " ORVEL_ARM_STR(crm)   \
                 : "=r"(lo), "=r"(hi));                                            \
    return (uint64_t{hi} << 32) | lo;                                         \
  }
#define ORVEL_ARM_IMPL64_WO(name, opc1, crm)                                        \
  void write_##name(uint64_t v) {                                             \
    asm volatile("mcrr p15, " ORVEL_ARM_STR(opc1) ", %0, %1, " ORVEL_ARM_STR(crm)   \
                 : : "r"(static_cast<uint32_t>(v)),                           \
                   "r"(static_cast<uint32_t>(v >> 32)) : "memory");           \
  }
#define ORVEL_ARM_IMPL64_RW(name, opc1, crm) \
  ORVEL_ARM_IMPL64_RO(name, opc1, crm) ORVEL_ARM_IMPL64_WO(name, opc1, crm)
#define ORVEL_ARM_IMPL64(name, access, opc1, crm) ORVEL_ARM_IMPL64_##access(name, opc1, crm)
ORVEL_ARM_CP15_REGISTERS_64(ORVEL_ARM_IMPL64)

uint32_t read_cpsr() {
  uint32_t v;
  // The CPSR is not a coprocessor register, so it is read with mrs and written out by hand.
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

}  // namespace orvel::arm
