@ clean_range_for_stub(start, end): the processor's clean routine called from C. The cache
@ routines keep only their own kept registers, so the caller's callee-saved ones are saved
@ here; the kernel-destination register is 0, so caches_deferred is clear and the clean is
@ done in full.
#include "platform/arm/asm_registers.h"
#include "decompressor/kept_registers.h"

	.syntax unified
	.arch armv5te
	.arm
	.text

func clean_range_for_stub
	push	{r4-r11, lr}
	mov	KERNEL_DEST, #0
	bl	clean_caches_by_cpu
	pop	{r4-r11, pc}
endfunc clean_range_for_stub

	.section .note.GNU-stack, "", %progbits
