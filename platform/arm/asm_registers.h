// Assembler macros for the registers of register_list.h, for .S files:
//   read_<name> rX[, cond]   MRC (or MRS for the CPSR) into rX, optionally conditional
//   write_<name> rX[, cond]  MCR from rX (for operations, rX holds the address, set/way or 0)
//   read_<name> rLo, rHi / write_<name> rLo, rHi   for the 64-bit registers (MRRC/MCRR)
#ifndef ORVEL_PLATFORM_ARM_ASM_REGISTERS_H
#define ORVEL_PLATFORM_ARM_ASM_REGISTERS_H

#include "platform/arm/register_list.h"

#define ORVEL_ASM_RO32(name, opc1, crn, crm, opc2) \
  .macro read_##name reg, cond= ; mrc\cond p15, opc1, \reg, crn, crm, opc2 ; .endm ;
#define ORVEL_ASM_WO32(name, opc1, crn, crm, opc2) \
  .macro write_##name reg, cond= ; mcr\cond p15, opc1, \reg, crn, crm, opc2 ; .endm ;
#define ORVEL_ASM_RW32(name, opc1, crn, crm, opc2) \
  ORVEL_ASM_RO32(name, opc1, crn, crm, opc2) ORVEL_ASM_WO32(name, opc1, crn, crm, opc2)
#define ORVEL_ASM_REG32(name, access, opc1, crn, crm, opc2) \
  ORVEL_ASM_##access##32(name, opc1, crn, crm, opc2)

#define ORVEL_ASM_RO64(name, opc1, crm) \
  .macro read_##name lo, hi ; mrrc p15, opc1, \lo, \hi, crm ; .endm ;
#define ORVEL_ASM_WO64(name, opc1, crm) \
  .macro write_##name lo, hi ; mcrr p15, opc1, \lo, \hi, crm ; .endm ;
#define ORVEL_ASM_RW64(name, opc1, crm) ORVEL_ASM_RO64(name, opc1, crm) ORVEL_ASM_WO64(name, opc1, crm)
#define ORVEL_ASM_REG64(name, access, opc1, crm) ORVEL_ASM_##access##64(name, opc1, crm)

ORVEL_ARM_CP15_REGISTERS(ORVEL_ASM_REG32)
ORVEL_ARM_CP15_REGISTERS_64(ORVEL_ASM_REG64)

.macro read_cpsr reg
  mrs \reg, cpsr
.endm

// A routine's start: global, ARM state, word aligned, typed as a function.
.macro func name
  .global \name
  .type \name, %function
  .balign 4
\name:
.endm

.macro endfunc name
  .size \name, . - \name
.endm

#define MODE_MASK 0x1f
#define MODE_USR 0x10
#define MODE_SVC 0x13
#define MODE_HYP 0x1a

#endif
