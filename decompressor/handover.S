@ The hand-over to the kernel: the HYP vectors used only for the final jump, the jump itself
@ with the ARM boot registers, and the HYP MMU-off path for an entry that stayed in HYP.
#include "decompressor/code_order.h"
#include "decompressor/kept_registers.h"
#include "platform/arm/asm_registers.h"

	.syntax unified
	.arch armv7-a
	.arch_extension virt
	.arm
	SECTION_HANDOVER

@ HVBAR ignores its low five bits: the table starts on a 32-byte boundary.
	.balign 32, 0xe1a00000
	.global final_hyp_vectors
	.type final_hyp_vectors, %object
final_hyp_vectors:
	b	.			@ 0x00: reset
	b	.			@ 0x04: undefined instruction
	b	hyp_mmu_off_then_jump	@ 0x08: HVC taken in HYP mode
	b	.			@ 0x0c: prefetch abort
	b	.			@ 0x10: data abort
	b	handover_jump		@ 0x14: HYP trap (HVC from SVC)
	b	.			@ 0x18: IRQ
	b	.			@ 0x1c: FIQ
	.size final_hyp_vectors, . - final_hyp_vectors

@ r0 = 0, r1 = machine type, r2 = boot parameters, then the kernel's first byte in ARM state.
	.global handover_jump
	.type handover_jump, %function
handover_jump:
	mov	r0, #0
	mov	r1, MACHINE_TYPE
	mov	r2, BOOT_PARAMS
	bic	r3, KERNEL_DEST, #CACHES_DEFERRED
	mov	pc, r3
	.size handover_jump, . - handover_jump

@ HYP MMU (M) and data cache (C) off, other HSCTLR bits as they are, then the jump.
	.global hyp_mmu_off_then_jump
	.type hyp_mmu_off_then_jump, %function
hyp_mmu_off_then_jump:
	read_hsctlr r0
	bic	r0, r0, #0x5
	write_hsctlr r0
	isb
	b	handover_jump
	.size hyp_mmu_off_then_jump, . - hyp_mmu_off_then_jump

	.section .note.GNU-stack, "", %progbits
