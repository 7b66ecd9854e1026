@ The flat first-level translation table (virtual = physical, 1 MiB sections) just below the
@ kernel destination, and the control-register write that turns the MMU on with it.
#include "platform/arm/asm_registers.h"
#include "decompressor/kept_registers.h"

	.syntax unified
	.arch armv5te
	.arm
	.section .text.cpu_1_cache_on.2_section_table, "ax", %progbits
	.balign 32

@ r0 = attributes of a RAM section (0x1e, or 0x0e on ARMv7). Writes 4096 section entries at
@ T = (kernel destination - 16 KiB) rounded down to 16 KiB: the 256 MiB from T rounded down
@ to 256 KiB are RAM, everything else uncached (and XN on ARMv7). The code that runs once the
@ caches are on is RAM whatever the window says. Returns T in r0.
@ Uses r1-r3, r6, r9, r11, r12.
func build_section_table
	sub	r12, KERNEL_DEST, #0x4000
	mov	r12, r12, lsr #14
	mov	r12, r12, lsl #14
	mov	r2, r12, lsr #18
	mov	r2, r2, lsl #18
	add	r6, r2, #0x10000000
	orr	r0, r0, #0xc00
	mov	r9, #0xc00
	orr	r9, r9, #0x12
	mov	r1, #0
	mov	r3, r12
	@ base in r1: RAM when W <= base < W + 256 MiB (unsigned, so a wrapped end holds none).
1:	cmp	r1, r2
	cmphs	r6, r1
	orrhi	r11, r0, r1
	orrls	r11, r9, r1
	str	r11, [r3], #4
	adds	r1, r1, #0x100000
	bne	1b
	@ The code's sections: from the one that holds the first instruction to run with the
	@ caches on through the one that holds the code's last byte, and at least up to the one
	@ above this routine's own, but never past the top of memory.
	adr	r1, build_section_table
	mov	r1, r1, lsr #20
	add	r1, r1, #1
	adr	r2, cached_code_bounds
	ldmia	r2, {r3, r6}
	add	r3, r3, r2
	mov	r3, r3, lsr #20			@ first section
	add	r6, r6, r2
	sub	r6, r6, #1
	mov	r6, r6, lsr #20			@ last section
	cmp	r6, r1
	movlo	r6, r1
	cmp	r6, #0x1000
	subeq	r6, r6, #1
2:	orr	r2, r0, r3, lsl #20
	str	r2, [r12, r3, lsl #2]
	add	r3, r3, #1
	cmp	r3, r6
	bls	2b
	mov	r0, r12
	mov	pc, lr
cached_code_bounds:
	.word	__cached_code_start - cached_code_bounds
	.word	__code_end - cached_code_bounds
endfunc build_section_table

@ r0 = control value, r1 = table address. Loads TTBR0 and DACR (every domain manager) and
@ writes SCTLR with M, C and W added. The write and the read-back share one 32-byte block,
@ and the return address depends on the read-back, so nothing runs before the new state.
func load_ttb_and_enable
	orr	r0, r0, #0xd
	write_ttbr0 r1
	mvn	r1, #0
	write_dacr r1
	b	1f
	.balign 32
1:	write_sctlr r0
	read_sctlr r0
	sub	pc, lr, r0, lsr #32
endfunc load_ttb_and_enable

	.balign 32

	.section .note.GNU-stack, "", %progbits
