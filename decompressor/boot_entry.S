@ The boot-loader way in: reached from the branch at offset 0x20 with r1 = machine type and
@ r2 = boot parameters, in any mode. It drops to SVC with IRQ and FIQ masked, chooses the
@ kernel destination, turns the caches on or defers them, moves the image out of the kernel's
@ way by one self-copy if needed (clear of the boot loader's device tree, with the caches off
@ until the copy's common path), and continues in fixup_and_decompress, the common tail that
@ the EFI-way entry (stub_handover_entry) also joins by a jump, with sp at the running stack
@ end, r4/r7/r8 kept as kept_registers.h says and entry_cpu_mode in the current SPSR.
@ Nothing before fixup_and_decompress may use the global offset table or BSS.
#include "decompressor/kept_registers.h"
#include "platform/arm/asm_registers.h"

	.syntax unified
	.arch armv5te

@ load_le32 dst, addr, tmp: the little-endian word at addr, assembled from its four bytes, so
@ that it may lie at any alignment (the size word follows the payload directly).
	.macro	load_le32 dst, addr, tmp
	ldrb	\dst, [\addr]
	ldrb	\tmp, [\addr, #1]
	orr	\dst, \dst, \tmp, lsl #8
	ldrb	\tmp, [\addr, #2]
	orr	\dst, \dst, \tmp, lsl #16
	ldrb	\tmp, [\addr, #3]
	orr	\dst, \dst, \tmp, lsl #24
	.endm
	.arm
	.section .text.boot_entry, "ax", %progbits

	.global image_entry
	.type image_entry, %function
image_entry:
	@ FIQ mode has its own r8-r12: until SVC mode is reached, the boot CPSR and r2 stay in
	@ registers that no mode banks.
	mrs	r6, cpsr			@ the boot CPSR
	bl	hyp_stub_setup			@ acts only in HYP; leaves r0-r3 and r6 alone
	mov	MACHINE_TYPE, r1
	@ User mode (the only mode with both low bits 0): semihosting "enter supervisor mode".
	tst	r6, #3
	bne	1f
	mov	r0, #0x17
	svc	0x123456
1:	@ SVC with IRQ and FIQ masked; from HYP also asynchronous aborts, by exception return.
	mrs	r0, cpsr
	and	r1, r0, #MODE_MASK
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC | 0xc0
	cmp	r1, #MODE_HYP
	bne	2f
	orr	r0, r0, #0x100
	msr	spsr_cxsf, r0			@ in HYP mode this is SPSR_hyp
	adr	r1, 3f
	@ Reached only in HYP mode: the virtualization extensions are there.
	.arch	armv7-a
	.arch_extension virt
	msr	elr_hyp, r1
	eret
	.arch	armv5te
2:	msr	cpsr_c, r0
3:	msr	spsr_cxsf, r6			@ entry_cpu_mode
	mov	BOOT_PARAMS, r2
	@ RAM guess: the running address rounded down to 128 MiB.
	mov	r10, pc
	and	r10, r10, #0xf8000000
	adr	r0, link_offsets_ref
	ldr	r1, [r0]
	add	r0, r0, r1			@ the running link_offsets
	ldr	r1, [r0]
	add	sp, r0, r1			@ the running stack end
	@ libfdt reads its stack-protector guard through the GOT: while it runs, the table holds
	@ running addresses; the common path finds the link-time values again.
	mov	r0, #1
	bl	got_shift
	mov	r0, r10
	mov	r1, BOOT_PARAMS
	bl	choose_memory_start
	mov	r10, r0
	mov	r0, #0
	bl	got_shift
	add	KERNEL_DEST, r10, #0x8000

	@ Cache decision. The bounds are the program counter as two instructions read it: L by the
	@ first comparison, U by the addition plus the stored headroom. Nothing below L runs once
	@ the translation table may have been written there: the decision is straight-line code.
	cmp	KERNEL_DEST, pc			@ L = this instruction + 8
	movls	r0, #0				@ not above L: no upper bound can hold
	ldrhi	r0, cache_headroom
	addhi	r0, r0, pc			@ U = this instruction + 8 + headroom
	cmp	KERNEL_DEST, r0
	orrlo	KERNEL_DEST, KERNEL_DEST, #CACHES_DEFERRED
	blhs	enable_caches_by_cpu

@ Restart point, in the loaded image and once more in the copy.
	.global recheck_placement
	.type recheck_placement, %function
recheck_placement:
	adr	r0, link_offsets_ref
	ldr	r1, [r0]
	add	r0, r0, r1			@ the running link_offsets
	ldr	r1, [r0]
	add	sp, r0, r1			@ running stack end
	ldr	r1, [r0, #4]
	add	r11, r0, r1			@ running end of the initialised data
	add	r0, r0, #12
	ldr	r1, [r0]
	add	r0, r0, r1			@ uncompressed_size_word, any alignment
	load_le32 r9, r0, r1			@ uncompressed size
	@ No overlap when the kernel, its table and the heap stay clear of the image ...
	bic	r2, KERNEL_DEST, #CACHES_DEFERRED
	add	r1, sp, #0x14000
	cmp	r2, r1
	bhs	fixup_and_decompress
	@ ... or when the kernel ends below the common path.
	add	r1, r2, r9
	adr	r3, fixup_and_decompress
	cmp	r1, r3
	bls	fixup_and_decompress
	@ Self-copy: D above the kernel's end, S the restart point, 32-byte blocks.
	add	r1, r1, #0x900
	bic	r10, r1, #0xff			@ D by the rule
	adr	r12, recheck_placement
	bic	r12, r12, #31			@ S
	sub	r3, r11, r12
	add	r3, r3, #31
	bic	r9, r3, #31			@ length
	@ D moves up past a device tree in r2 until the copy, up to its boot heap's end, leaves
	@ the tree whole. libfdt runs here too: the GOT holds running addresses meanwhile.
	mov	r0, #1
	bl	got_shift
	adr	r0, recheck_placement
	bic	r0, r0, #31			@ S
	add	r1, sp, #0x10000		@ running boot heap end
	sub	r1, r1, r0			@ the copy's span
	mov	r0, r10
	mov	r2, BOOT_PARAMS
	bl	choose_copy_destination
	mov	r10, r0				@ D
	mov	r0, #0
	bl	got_shift
	adr	r12, recheck_placement
	bic	r12, r12, #31			@ S
	mov	r11, r9				@ length
	@ From HYP, the stub's vectors move to their place in the copy before any byte moves.
	mrs	r0, spsr
	and	r0, r0, #MODE_MASK
	cmp	r0, #MODE_HYP
	bne	1f
	adr	r0, hyp_stub_table_ref
	ldr	r1, [r0]
	add	r0, r0, r1			@ running hyp_stub_table
	sub	r0, r0, r12
	add	r0, r0, r10
	bl	hyp_vectors_set			@ changes only r0 and r1
1:	add	r0, r12, r11			@ source end
	add	r1, r10, r11			@ destination end
	@ Top down: D lies above S, so an overlapping copy is safe in this direction.
2:	ldmdb	r0!, {r2, r3, r5, r6, r9, r10, r11, lr}
	stmdb	r1!, {r2, r3, r5, r6, r9, r10, r11, lr}
	cmp	r0, r12
	bhi	2b
	sub	COPY_DISTANCE, r1, r0
	mov	r0, r1				@ D
	add	r1, sp, COPY_DISTANCE		@ the copy's stack end
	bl	clean_caches_by_cpu
	@ The section map holds the loaded image's code, and the copy may lie outside its RAM
	@ window, where nothing executes: caches off, and the copy's common path turns them on
	@ again with a map built for the copy.
	tst	KERNEL_DEST, #CACHES_DEFERRED
	bleq	disable_caches_by_cpu
	orr	KERNEL_DEST, KERNEL_DEST, #CACHES_DEFERRED
	adr	r0, recheck_placement
	add	pc, r0, COPY_DISTANCE
	.size recheck_placement, . - recheck_placement

@ got_shift(r0 = 1: add the load offset to every GOT word, 0: take it off again). Changes
@ r0-r3, r11, r12 only.
	.type got_shift, %function
got_shift:
	adr	r12, link_anchor_ref
	ldr	r1, [r12]
	add	r12, r12, r1			@ running link_anchor_block
	ldr	r1, [r12]
	sub	r11, r12, r1			@ load offset
	cmp	r0, #0
	rsbeq	r11, r11, #0
	ldr	r2, [r12, #12]
	ldr	r3, [r12, #16]
	add	r2, r2, r12
	sub	r2, r2, r1			@ running GOT start
	add	r3, r3, r12
	sub	r3, r3, r1			@ running GOT end
1:	cmp	r2, r3
	ldrlo	r0, [r2]
	addlo	r0, r0, r11
	strlo	r0, [r2], #4
	blo	1b
	bx	lr
	.size got_shift, . - got_shift

link_offsets_ref:
	.word	link_offsets - link_offsets_ref
link_anchor_ref:
	.word	link_anchor_block - link_anchor_ref
hyp_stub_table_ref:
	.word	hyp_stub_table - hyp_stub_table_ref

@ The common path of both ways in. Makes the image's data usable at its running address,
@ clears BSS, turns deferred caches on, decompresses the kernel, cleans it to memory, turns
@ the caches off and enters the kernel, through final_hyp_vectors when entered in HYP.
	.global fixup_and_decompress
	.type fixup_and_decompress, %function
	.balign 4
fixup_and_decompress:
	adr	r0, link_anchor_block_here
	ldmia	r0, {r1, r2, r3, r10, r11}
	subs	r0, r0, r1			@ load offset
	beq	2f
	add	r2, r2, r0			@ BSS start
	add	r3, r3, r0			@ BSS end
	add	r10, r10, r0			@ GOT start
	add	r11, r11, r0			@ GOT end
1:	cmp	r10, r11
	ldrlo	r1, [r10]
	addlo	r1, r1, r0
	strlo	r1, [r10], #4
	blo	1b
2:	@ Four zero words per step; the last may reach up to 12 bytes into the empty stack.
	mov	r0, #0
	mov	r1, #0
	mov	r10, #0
	mov	r11, #0
3:	cmp	r2, r3
	stmialo	r2!, {r0, r1, r10, r11}
	blo	3b
	tst	KERNEL_DEST, #CACHES_DEFERRED
	beq	4f
	bic	KERNEL_DEST, KERNEL_DEST, #CACHES_DEFERRED
	bl	enable_caches_by_cpu
4:	mov	r0, KERNEL_DEST
	mov	r1, sp				@ heap start: the stack end
	add	r2, sp, #0x10000		@ heap end
	mov	r3, MACHINE_TYPE
	bl	unpack_kernel_image
	@ The kernel's size, read again from the image.
	adr	r0, size_word_here
	ldr	r1, [r0]
	add	r0, r0, r1
	load_le32 r1, r0, r2
	mov	r0, KERNEL_DEST
	add	r1, r0, r1
	bl	clean_caches_by_cpu
	bl	disable_caches_by_cpu
	mrs	r0, spsr			@ entry_cpu_mode
	and	r0, r0, #MODE_MASK
	cmp	r0, #MODE_HYP
	bne	handover_jump
	adr	r0, final_hyp_vectors_ref
	ldr	r1, [r0]
	add	r0, r0, r1
	bl	hyp_vectors_set
	.arch	armv7-a
	.arch_extension virt
	hvc	#0				@ traps to final_hyp_vectors + 0x14
	.arch	armv5te
5:	b	5b
	.size fixup_and_decompress, . - fixup_and_decompress

@ The only absolute words besides the GOT: link addresses, from which the load offset and the
@ running bounds follow.
	.balign 4
	.global link_anchor_block
	.type link_anchor_block, %object
link_anchor_block:
link_anchor_block_here:
	.word	link_anchor_block
	.word	__bss_start
	.word	__bss_end
	.word	__got_start
	.word	__got_end
	.size link_anchor_block, . - link_anchor_block
@ Link-time distances, each from the word named: the stack end and the end of the
@ initialised data from link_offsets, the size word from the word that holds it.
link_offsets:
	.word	__stack_end - link_offsets
	.word	__bss_start - link_offsets
cache_headroom:
	@ (BSS end - restart point) + 16 KiB + 1 MiB, added to the program counter 8 bytes
	@ before recheck_placement.
	.word	__bss_end - recheck_placement + 0x4000 + 0x100000
size_word_here:
	.word	__size_word - size_word_here
@ Read by the common path after decompression: it lies behind the common path's first
@ instruction, where the kernel may end (everything below that may hold kernel bytes by then).
final_hyp_vectors_ref:
	.word	final_hyp_vectors - final_hyp_vectors_ref

	.section .note.GNU-stack, "", %progbits
