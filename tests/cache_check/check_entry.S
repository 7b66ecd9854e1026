@ Entry of the cache-routine check program and the call shim that gives the routines their
@ register contract: r4 = kernel destination, canaries in the other kept registers.
#include "decompressor/kept_registers.h"

	.syntax unified
	.arch armv5te
	.arm

	.section .text.check_entry, "ax", %progbits
	.global check_start
	.type check_start, %function
check_start:
	msr	cpsr_c, #0xd3		@ SVC, IRQ and FIQ masked
	@ On boards with RAM at 0, an exception lands in QEMU's boot code there, which enters
	@ this program again: a second entry means some routine took an exception.
	ldr	r0, entered
	cmp	r0, #0
	bne	2f
	mov	r0, #1
	str	r0, entered
	adr	r0, check_start
	mov	sp, r0
	bl	check_main
1:	b	1b
2:	mov	r0, #0x04		@ SYS_WRITE0
	adr	r1, reentered_text
	svc	0x123456
	mov	r0, #0x18		@ SYS_EXIT, run-time error
	ldr	r1, =0x20023
	svc	0x123456
	b	1b
	.ltorg
entered:
	.word	0
reentered_text:
	.asciz	"cache_check: FAIL entered again: an exception was taken\n"
	.balign 4
	.size check_start, . - check_start

#define CANARY_DISTANCE 0x5a5a5a5a
#define CANARY_MACHINE 0x7a7a7a7a
#define CANARY_PARAMS 0x8a8a8a8a

@ uint32_t cache_call(op, kernel_dest, start, end): op 0 enable, 1 disable, 2 clean, 3 the
@ ARMv4 clean entered as on a core without a cache type register (the dispatcher's MIDR in
@ r9 equal to what CTR reads).
@ Returns a bit per kept register that came back changed: 1 r4, 2 r5, 4 r7, 8 r8.
	.text
	.global cache_call
	.type cache_call, %function
cache_call:
	push	{r0-r11, lr}
	ldr	KERNEL_DEST, [sp, #4]
	ldr	COPY_DISTANCE, =CANARY_DISTANCE
	ldr	MACHINE_TYPE, =CANARY_MACHINE
	ldr	BOOT_PARAMS, =CANARY_PARAMS
	ldr	r0, [sp, #8]
	ldr	r1, [sp, #12]
	ldr	r2, [sp]
	cmp	r2, #1
	blo	1f
	beq	2f
	cmp	r2, #3
	beq	4f
	bl	clean_caches_by_cpu
	b	3f
4:	mrc	p15, 0, r9, c0, c0, 1	@ CTR
	bl	cpu_clean_v4
	b	3f
1:	bl	enable_caches_by_cpu
	b	3f
2:	bl	disable_caches_by_cpu
3:	mov	r0, #0
	ldr	r1, [sp, #4]
	cmp	KERNEL_DEST, r1
	orrne	r0, r0, #1
	ldr	r1, =CANARY_DISTANCE
	cmp	COPY_DISTANCE, r1
	orrne	r0, r0, #2
	ldr	r1, =CANARY_MACHINE
	cmp	MACHINE_TYPE, r1
	orrne	r0, r0, #4
	ldr	r1, =CANARY_PARAMS
	cmp	BOOT_PARAMS, r1
	orrne	r0, r0, #8
	add	sp, sp, #16
	pop	{r4-r11, pc}
	.ltorg
	.size cache_call, . - cache_call

	.section .note.GNU-stack, "", %progbits
