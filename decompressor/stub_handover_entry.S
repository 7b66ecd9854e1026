@ The EFI stub's way into the decompressor, called after boot services are gone:
@   stub_handover_entry(kernel destination, device tree, device-tree size), never returns.
@ It adapts to the processor state the firmware left (HYP or not, MMU on or off) and joins
@ the common path at the global-offset-table fix-up with the kept registers set. There is
@ no RAM-start test, no device-tree reading and no self-copy on this way.
#include "platform/arm/asm_registers.h"
#include "decompressor/code_order.h"
#include "decompressor/kept_registers.h"

	.syntax unified
	.arch armv7-a
	.arch_extension virt
	.arm
	SECTION_STUB_ENTRY

#define TREE_SIZE r5
#define PSR_A 0x100
#define PSR_I_F_SVC 0xd3
#define HSCTLR_TE (1 << 30)
#define SCTLR_M 1

@ rd = running address of sym, from a link-time distance stored after the routine.
.macro running_address rd, distance
	ldr	\rd, \distance
	add	\rd, pc, \rd
.endm

func stub_handover_entry
	@ The kernel destination and the tree are kept values from here on; the tree's size
	@ rides in the copy-distance register, unused on this way, across the first clean.
	mov	KERNEL_DEST, r0
	mov	BOOT_PARAMS, r1
	mov	TREE_SIZE, r2

	@ The cache routines, the hand-over code and this routine may later run with the
	@ caches off: clean them to memory while the firmware's caches are still on.
	running_address r0, .Lcache_code_start
.Lcache_code_start_pc:
	running_address r1, .Lcache_code_end
.Lcache_code_end_pc:
	bl	clean_caches_by_cpu

	@ entry_cpu_mode: the state at this call, in the SPSR of the current mode.
	read_cpsr r0
	msr	spsr_cxsf, r0
	and	r1, r0, #MODE_MASK
	cmp	r1, #MODE_HYP
	bne	.Lnot_hyp

	read_hsctlr r1
	tst	r1, #SCTLR_M
	beq	.Lhyp_mmu_off

	@ HYP with its MMU on: stay in HYP on the firmware's translation; exceptions to HYP
	@ in ARM state, and the final vectors take the hand-over's hypervisor call.
	bic	r1, r1, #HSCTLR_TE
	write_hsctlr r1
	running_address r1, .Lfinal_vectors
.Lfinal_vectors_pc:
	write_hvbar r1
	isb
	b	.Lclean_tree

.Lhyp_mmu_off:
	@ HYP with its MMU off: install the HYP stub, which may change the kept kernel
	@ destination and machine-type registers (r0 to r3 survive), then drop to SVC with
	@ IRQ, FIQ and asynchronous aborts masked and the caches to be turned on later.
	mov	r2, r0
	mov	r3, KERNEL_DEST
	bl	hyp_stub_setup
	mov	KERNEL_DEST, r3
	read_cpsr r1
	bic	r1, r1, #MODE_MASK
	orr	r1, r1, #PSR_I_F_SVC
	orr	r1, r1, #PSR_A
	msr	spsr_cxsf, r1			@ in HYP mode this is SPSR_hyp
	adr	r1, .Lin_svc
	msr	elr_hyp, r1
	eret
.Lin_svc:
	msr	spsr_cxsf, r2
	orr	KERNEL_DEST, KERNEL_DEST, #CACHES_DEFERRED
	b	.Lclean_tree

.Lnot_hyp:
	@ Not HYP: mode and masks stay as the firmware left them; with the MMU off the
	@ common path builds its own section map and turns the caches on.
	read_sctlr r1
	tst	r1, #SCTLR_M
	orreq	KERNEL_DEST, KERNEL_DEST, #CACHES_DEFERRED

.Lclean_tree:
	@ The kernel reads its tree with the caches off. While caches_deferred is set the
	@ clean skips its data-cache work: nothing is cached then.
	mov	r0, BOOT_PARAMS
	add	r1, r0, TREE_SIZE
	bl	clean_caches_by_cpu

	running_address r0, .Lstack_end
.Lstack_end_pc:
	mov	sp, r0
	mvn	MACHINE_TYPE, #0
	mov	COPY_DISTANCE, #0
	b	fixup_and_decompress

	@ Link-time distances from the instruction that adds them (the PC reads 8 ahead).
.Lcache_code_start:	.word	run_cpu_cache_op - (.Lcache_code_start_pc + 8 - 4)
.Lcache_code_end:	.word	.Lstub_handover_entry_end - (.Lcache_code_end_pc + 8 - 4)
.Lfinal_vectors:	.word	final_hyp_vectors - (.Lfinal_vectors_pc + 8 - 4)
.Lstack_end:		.word	__stack_end - (.Lstack_end_pc + 8 - 4)
.Lstub_handover_entry_end:
endfunc stub_handover_entry

	.section .note.GNU-stack, "", %progbits
