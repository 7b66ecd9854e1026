// Named accessors for the ARM system registers of register_list.h, plus the CPSR.
// On the target they are single MRC/MCR/MRRC/MCRR/MRS instructions; in the host build they
// read and write a settable fake (fake_registers.h), so logic above them can be tested.
#pragma once

#include <stdint.h>

#include "platform/arm/register_list.h"

namespace orvel::arm {

// One enumerator per register, for the host fake.
enum class Reg : unsigned {
#define ORVEL_ARM_ENUM(name, ...) name,
  ORVEL_ARM_CP15_REGISTERS(ORVEL_ARM_ENUM)
  ORVEL_ARM_CP15_REGISTERS_64(ORVEL_ARM_ENUM)
#undef ORVEL_ARM_ENUM
  cpsr,
  count
};

#define ORVEL_ARM_DECL_RO(name, bits) uint##bits##_t read_##name();
#define ORVEL_ARM_DECL_WO(name, bits) void write_##name(uint##bits##_t value);
#define ORVEL_ARM_DECL_RW(name, bits) ORVEL_ARM_DECL_RO(name, bits) ORVEL_ARM_DECL_WO(name, bits)
#define ORVEL_ARM_DECL32(name, access, ...) ORVEL_ARM_DECL_##access(name, 32)
#define ORVEL_ARM_DECL64(name, access, ...) ORVEL_ARM_DECL_##access(name, 64)
ORVEL_ARM_CP15_REGISTERS(ORVEL_ARM_DECL32)
ORVEL_ARM_CP15_REGISTERS_64(ORVEL_ARM_DECL64)
#undef ORVEL_ARM_DECL32
#undef ORVEL_ARM_DECL64
#undef ORVEL_ARM_DECL_RW
#undef ORVEL_ARM_DECL_WO
#undef ORVEL_ARM_DECL_RO

// Current program status register (mode in bits 4:0, A/I/F masks in bits 8:6).
uint32_t read_cpsr();

inline constexpr uint32_t kModeMask = 0x1f;
inline constexpr uint32_t kModeUser = 0x10;
inline constexpr uint32_t kModeSvc = 0x13;
inline constexpr uint32_t kModeHyp = 0x1a;

}  // namespace orvel::arm
