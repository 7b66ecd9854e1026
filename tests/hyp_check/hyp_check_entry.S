@ Entry and helpers of the HYP stub check program, entered in HYP mode by QEMU.
#include "platform/arm/asm_registers.h"

	.syntax unified
	.arch armv7-a
	.arch_extension virt
	.arm

	.section .text.hyp_check_entry, "ax", %progbits
	.global hyp_check_start
hyp_check_start:
	ldr	sp, =hyp_stack_top
	bl	hyp_check_main
1:	b	1b

@ call_setup(regs[13]): calls hyp_stub_setup with known values in r0-r12 and stores
@ the registers as it left them.
	.global call_setup
	.type call_setup, %function
call_setup:
	push	{r4-r11, lr}
	push	{r0}
	ldr	r0, =0x10000000
	add	r1, r0, #1
	add	r2, r0, #2
	add	r3, r0, #3
	add	r4, r0, #4
	add	r5, r0, #5
	add	r6, r0, #6
	add	r7, r0, #7
	add	r8, r0, #8
	add	r9, r0, #9
	add	r10, r0, #10
	add	r11, r0, #11
	add	r12, r0, #12
	bl	hyp_stub_setup
	push	{r0}
	ldr	r0, [sp, #4]
	stmib	r0, {r1-r12}
	pop	{r1}
	str	r1, [r0]
	add	sp, sp, #4
	pop	{r4-r11, pc}
	.size call_setup, . - call_setup

@ drop_to_svc(): from HYP to SVC with IRQ, FIQ and aborts masked, on the same stack. HYP mode
@ has no banked LR or SP of SVC's, so both are carried across in r2 and r3.
	.global drop_to_svc
	.type drop_to_svc, %function
drop_to_svc:
	mov	r2, lr
	mov	r3, sp
	mrs	r0, cpsr
	bic	r0, r0, #0x1f
	orr	r0, r0, #0x1c0
	orr	r0, r0, #0x13
	msr	spsr_cxsf, r0
	adr	r1, 1f
	msr	elr_hyp, r1
	eret
1:	mov	sp, r3
	bx	r2
	.size drop_to_svc, . - drop_to_svc

@ hvc_call(r0, r1, &r1_after) -> r0 after HVC #0.
	.global hvc_call
	.type hvc_call, %function
hvc_call:
	push	{r2, lr}
	hvc	#0
	pop	{r2, lr}
	str	r1, [r2]
	bx	lr
	.size hvc_call, . - hvc_call

@ A HYP vector table whose trap vector returns HVBAR in r0 and sets HVBAR = r1.
	.balign 32
	.global readback_vectors
readback_vectors:
	.rept 5
	b	.
	.endr
	read_hvbar r0
	write_hvbar r1
	eret

@ Where HVC function 1 continues: in HYP mode, with the caller's r0 and r1.
	.global jump_target
	.type jump_target, %function
jump_target:
	ldr	sp, =hyp_stack_top
	mrs	r2, cpsr
	b	hyp_check_after_jump
	.size jump_target, . - jump_target
	.ltorg

	.section .note.GNU-stack, "", %progbits
