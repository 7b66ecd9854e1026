// Assembler macro shared by the ARMv7-row routines: make sure SCTLR.CP15BEN (bit 5) is set,
// so that the CP15 barrier operations they use are not undefined. After turning it on, the
// write is made visible with the ISB instruction where the core has the barrier instructions
// (ID_ISAR4[19:16] != 0, ARMv7); the ARMv6 cores that identify through the CPUID scheme
// (ARM1176, ARM11 MPCore) reach this row too, lack ISB, and always allow the CP15 form.
#ifndef ORVEL_DECOMPRESSOR_CP15_BARRIER_ENABLE_H
#define ORVEL_DECOMPRESSOR_CP15_BARRIER_ENABLE_H

.macro ensure_cp15_barriers scratch
	read_sctlr \scratch
	tst	\scratch, #0x20
	bne	.Lcp15ben_done\@
	orr	\scratch, \scratch, #0x20
	write_sctlr \scratch
	read_id_isar4 \scratch
	tst	\scratch, #0xf0000
	mov	\scratch, #0
	write_cp15isb \scratch, eq
	beq	.Lcp15ben_done\@
	.arch armv7-a
	isb
	.arch armv5te
.Lcp15ben_done\@:
.endm

#endif
