@ The HYP stub. Installed when the image is entered in HYP mode, it lets code running in SVC
@ mode come back to HYP through HVC #0: r0 = 0 sets HVBAR to r1 (result 0), r0 = 1 continues
@ at r1 in HYP mode, any other code returns 0x0badca11. The block is position independent and
@ keeps working in the relocated copy, whose placement keeps 32-byte alignment.
#include "platform/arm/asm_registers.h"

	.syntax unified
	.arch armv7-a
	.arch_extension virt
	.arm
	.section .text.hyp_stub, "ax", %progbits
	.balign 32, 0

@ Outside HYP mode it returns at once. In HYP mode it points HVBAR at the stub's table and
@ puts the HYP controls into a neutral state (no traps, HYP MMU and caches off). It uses no
@ memory and changes only r4 (and the flags): r0-r3 reach the caller unchanged.
	.global hyp_stub_setup
	.type hyp_stub_setup, %function
hyp_stub_setup:
	mrs	r4, cpsr
	and	r4, r4, #MODE_MASK
	cmp	r4, #MODE_HYP
	bxne	lr
	adr	r4, hyp_stub_table
	write_hvbar r4
	@ No virtualization, coprocessor or CP15 traps; HYP translation, caches, alignment off.
	mov	r4, #0
	write_hcr r4
	write_hcptr r4
	write_hstr r4
	write_hsctlr r4
	@ Debug and performance-monitor traps off; HPMN (bits 4:0) keeps its value.
	read_hdcr r4
	and	r4, r4, #0x1f
	write_hdcr r4
	@ PL1: CP15 barriers allowed (CP15BEN); IT and SETEND allowed; no write-implies-XN.
	read_sctlr r4
	orr	r4, r4, #0x20
	bic	r4, r4, #0x180
	bic	r4, r4, #0x180000
	write_sctlr r4
	@ SVC-mode reads of MIDR and MPIDR see the processor's own values.
	read_midr r4
	write_vpidr r4
	read_mpidr r4
	write_vmpidr r4
	@ A GIC system-register interface: let PL1 use its own, and switch the virtual one off.
	read_id_pfr1 r4
	tst	r4, #0xf0000000
	beq	1f
	read_icc_hsre r4
	orr	r4, r4, #0x9
	write_icc_hsre r4
	isb
	read_icc_hsre r4
	tst	r4, #1
	movne	r4, #0
	write_ich_hcr r4, ne			@ the virtual CPU interface off
1:	bx	lr
	.size hyp_stub_setup, . - hyp_stub_setup

@ Entered from vector 0x14 for every trap into HYP mode; each is taken as a call.
	.type hyp_stub_call_handler, %function
hyp_stub_call_handler:
	cmp	r0, #0
	bne	1f
	write_hvbar r1
	mov	r0, #0
	eret
1:	cmp	r0, #1
	bxeq	r1
	ldr	r0, hyp_stub_bad_call
	eret
	.size hyp_stub_call_handler, . - hyp_stub_call_handler

@ hyp_vectors_set(base): HVBAR = base through the stub. Changes only r0 and r1.
	.global hyp_vectors_set
	.type hyp_vectors_set, %function
hyp_vectors_set:
	mov	r1, r0
	mov	r0, #0
	hvc	#0
	bx	lr
	.size hyp_vectors_set, . - hyp_vectors_set

@ hyp_jump_to(address): continue at address in HYP mode; does not come back.
	.global hyp_jump_to
	.type hyp_jump_to, %function
hyp_jump_to:
	mov	r1, r0
	mov	r0, #1
	hvc	#0
	.size hyp_jump_to, . - hyp_jump_to

	.balign 32, 0xe1a00000
	.global hyp_stub_table
	.type hyp_stub_table, %object
hyp_stub_table:
	b	.			@ 0x00: no exception uses it
	b	.			@ 0x04: undefined instruction
	b	.			@ 0x08: HVC in HYP mode
	b	.			@ 0x0c: prefetch abort
	b	.			@ 0x10: data abort
	b	hyp_stub_call_handler	@ 0x14: trap into HYP, HVC from SVC among them
	b	.			@ 0x18: IRQ
	b	.			@ 0x1c: FIQ
	.size hyp_stub_table, . - hyp_stub_table
hyp_stub_bad_call:
	.word	0x0badca11

	.section .note.GNU-stack, "", %progbits
