@ The processor table: rows of (MIDR value, MIDR mask, cache-on, cache-off, clean), where
@ each slot is one ARM instruction executed in place: a branch to the routine, or a return.
@ The first row with ((MIDR ^ value) & mask) == 0 wins; the last row matches everything.
#include "platform/arm/asm_registers.h"

	.syntax unified
	.arch armv5te
	.arm
	.section .text.cpu_2_cache_ops.1_table, "ax", %progbits
	.balign 32

@ r3 = slot offset (8 on, 12 off, 16 clean). The routine that the slot enters gets the MIDR
@ in r9 and, for a clean, start in r0 and end in r11; it returns to the operation's caller.
func run_cpu_cache_op
	read_midr r9
	adr	r12, cpu_cache_table
1:	ldr	r1, [r12]
	ldr	r2, [r12, #4]
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3
	add	r12, r12, #20
	b	1b
endfunc run_cpu_cache_op

@ A slot: a branch to the named routine, or for "none" a return to the caller.
.macro slot routine
	.ifc \routine, none
	mov	pc, lr
	.else
	b	\routine
	.endif
.endm

.macro row value, mask, on, off, clean
	.word	\value, \mask
	slot \on
	slot \off
	slot \clean
.endm

	.balign 4
	.global cpu_cache_table
	.type cpu_cache_table, %object
cpu_cache_table:
	@ ARM, pre-ARM7 identification scheme
	row 0x41000000, 0xff00f000, none, none, none
	@ ARM, ARM7 scheme, ARMv3, parts 0x700-0x71f
	row 0x41007000, 0xfff8fe00, none, none, none
	@ ARM, ARM7 scheme, ARMv4T, variant 0, parts 0x720-0x72f (ARM720T)
	row 0x41807200, 0xffffff00, cpu_on_v4mmu, cpu_off_v4mmu, none
	@ ARM, parts 0x740-0x74f: protection unit, unified cache
	row 0x41007400, 0xff00ff00, cpu_on_upu, cpu_off_upu, cpu_clean_upu
	@ ARM, parts 0x940-0x94f: protection unit, separate caches
	row 0x41009400, 0xff00ff00, cpu_on_hpu, cpu_off_hpu, cpu_clean_hpu
	@ ARM926, ARMv5TEJ, any variant and revision
	row 0x41069260, 0xff0ffff0, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v5tej
	@ every other ARM7-scheme core
	row 0x00007000, 0x0000f000, none, none, none
	@ DEC StrongARM (SA-110/SA-1100)
	row 0x4401a100, 0xffffffe0, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v4
	@ Intel SA-1110
	row 0x6901b110, 0xfffffff0, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v4
	@ Marvell, ARMv5TE, parts 0x690-0x69f
	row 0x56056900, 0xffffff00, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v4
	@ Marvell, variant 1, ARMv5TE, parts 0x800-0x8ff
	row 0x56158000, 0xfffff000, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v5tej
	@ Marvell, ARMv5TE, any other part
	row 0x56050000, 0xff0f0000, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v5tej
	@ Faraday FA526
	row 0x66015261, 0xff01fff1, cpu_on_fa526, cpu_off_v4mmu, cpu_clean_fa526
	@ any ARMv4T core
	row 0x00020000, 0x000f0000, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v4
	@ any ARMv5TE core
	row 0x00050000, 0x000f0000, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v4
	@ any ARMv5TEJ core
	row 0x00060000, 0x000f0000, cpu_on_v4mmu, cpu_off_v4mmu, cpu_clean_v5tej
	@ any ARMv6 core, parts 0xb00-0xbff
	row 0x0007b000, 0x000ff000, cpu_on_v6mmu, cpu_off_v4mmu, cpu_clean_v6
	@ CPUID identification scheme (ARMv7)
	row 0x000f0000, 0x000f0000, cpu_on_v7, cpu_off_v7, cpu_clean_v7
	@ every other processor
	row 0x00000000, 0x00000000, none, none, none
	.size cpu_cache_table, . - cpu_cache_table
	.balign 32

	.section .note.GNU-stack, "", %progbits
