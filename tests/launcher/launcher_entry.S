@ The test launcher's entry, exception vectors and final jump. QEMU boots it as the raw
@ -kernel (r2 = QEMU's device tree with the launcher's options in "bootargs"); it first moves
@ itself to LAUNCHER_HOME, clear of every place a test puts the image, fixes up its GOT and
@ runs launcher_main.
	.syntax unified
	.arch armv7-a
	.arch_extension virt
	.arm

#define LAUNCHER_HOME 0x4f000000
#define STACK_BYTES 0x10000

	.section .text.launcher_entry, "ax", %progbits
	.global launcher_start
	.type launcher_start, %function
launcher_start:
	mov	r9, r2				@ QEMU's device tree
	mrs	r10, cpsr			@ the mode QEMU entered in
	adr	r0, launcher_start
	ldr	r1, =LAUNCHER_HOME
	ldr	r2, end_rel
	adr	r3, end_rel
	add	r2, r2, r3
	sub	r2, r2, r0			@ length
	mov	r11, r1
	cmp	r0, r1
	beq	2f
	mov	r3, #0
1:	ldr	r12, [r0, r3]
	str	r12, [r1, r3]
	add	r3, r3, #4
	cmp	r3, r2
	blo	1b
2:	add	r0, r11, r2
	add	r0, r0, #STACK_BYTES
	bic	sp, r0, #15
	adr	r0, 3f
	adr	r1, launcher_start
	sub	r0, r0, r1
	add	pc, r11, r0			@ continue at home
3:	ldr	r1, got_start_rel
	adr	r2, got_start_rel
	add	r1, r1, r2
	ldr	r3, got_end_rel
	adr	r2, got_end_rel
	add	r3, r3, r2
4:	cmp	r1, r3
	ldrlo	r2, [r1]
	addlo	r2, r2, r11
	strlo	r2, [r1], #4
	blo	4b
	mov	r0, r9
	mov	r1, r10
	bl	launcher_main
5:	b	5b
end_rel:
	.word	launcher_end - end_rel
got_start_rel:
	.word	launcher_got_start - got_start_rel
got_end_rel:
	.word	launcher_got_end - got_end_rel
	.ltorg
	.size launcher_start, . - launcher_start

@ launcher_enter(image, r0, r1, r2, mode): enters the image at its first byte with the given
@ registers, in user mode (mode 0x10, with these vectors serving the semihosting call that
@ enters SVC), in another mode (from HYP by exception return), or in the current mode (0).
@ The image's address rides in r3, which no mode banks (FIQ mode has its own r8-r12).
	.global launcher_enter
	.type launcher_enter, %function
launcher_enter:
	ldr	r12, [sp]			@ mode
	mov	r11, r0				@ image
	mov	r0, r1
	mov	r1, r2
	mov	r2, r3
	mov	r3, r11
	cmp	r12, #0x10
	beq	enter_user
	cmp	r12, #0
	beq	enter_now
	mrs	r10, cpsr
	and	r9, r10, #0x1f
	bic	r10, r10, #0x1f
	orr	r10, r10, r12
	cmp	r9, #0x1a
	bne	enter_pl1_mode
	msr	spsr_cxsf, r10
	msr	elr_hyp, r11
	eret
enter_pl1_mode:
	msr	cpsr_c, r10
enter_now:
	mov	pc, r3
enter_user:
	adr	r10, launcher_vectors
	mcr	p15, 0, r10, c12, c0, 0		@ VBAR
	isb
	mrs	r10, cpsr
	bic	r10, r10, #0x1f
	orr	r10, r10, #0x10 | 0xc0		@ user mode, IRQ and FIQ masked
	msr	cpsr_c, r10
	mov	pc, r3
	.size launcher_enter, . - launcher_enter

	.balign 32
launcher_vectors:
	b	.			@ reset
	b	.			@ undefined instruction
	b	launcher_svc		@ supervisor call
	b	.			@ prefetch abort
	b	.			@ data abort
	b	.
	b	.			@ IRQ
	b	.			@ FIQ

@ Serves SVC 0x123456 with r0 = 0x17 (enter supervisor mode) as a debugger would: it returns
@ to the instruction after the call, now in SVC mode, every register but r0 as it was.
launcher_svc:
	push	{r1-r3, r12, lr}
	ldr	r1, [lr, #-4]
	bic	r1, r1, #0xff000000
	bl	launcher_served_svc		@ (operation, svc number) -> 0 when served
	cmp	r0, #0
	pop	{r1-r3, r12, lr}
	bxeq	lr
6:	b	6b
	.ltorg

	.section .note.GNU-stack, "", %progbits
