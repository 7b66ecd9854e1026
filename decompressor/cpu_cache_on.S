@ Cache-on routines of the processor table. Each is entered from its table slot by a plain
@ branch and returns straight to the caller of enable_caches_by_cpu. No stack, no data: they
@ keep r4, r5, r7, r8 and sp and may change every other register.
#include "platform/arm/asm_registers.h"
#include "decompressor/code_order.h"
#include "decompressor/cp15_barrier_enable.h"
#include "decompressor/kept_registers.h"

	.syntax unified
	.arch armv5te
	.arm
	SECTION_CACHE_ON
	.balign 32

@ Turn the caches on as the running processor's row says.
func enable_caches_by_cpu
	mov	r3, #8
	b	run_cpu_cache_op
endfunc enable_caches_by_cpu

@ Protection unit with separate instruction and data sides (ARM940/946): region 7 covers
@ all 4 GiB, cacheable, bufferable and fully accessible; then both caches on.
func cpu_on_hpu
	mov	r0, #0x3f
	write_pu_region7 r0
	write_pu_region7_inst r0
	mov	r0, #0x80
	write_pu_dcache_bits r0
	write_pu_icache_bits r0
	write_pu_write_buffer_bits r0
	mov	r0, #0xc000
	write_pu_inst_access r0
	write_pu_data_access r0
	mov	r0, #0
	write_drain_write_buffer r0
	write_iciallu r0
	write_dciall r0
	read_sctlr r0
	orr	r0, r0, #0x2d
	orr	r0, r0, #0x1000
	write_sctlr r0
	mov	r0, #0
	write_iciallu r0
	write_dciall r0
	mov	pc, lr
endfunc cpu_on_hpu

@ Protection unit with one unified cache (ARM740): the same region 7, one cache.
func cpu_on_upu
	mov	r0, #0x3f
	write_pu_region7 r0
	mov	r0, #0x80
	write_pu_dcache_bits r0
	write_pu_write_buffer_bits r0
	mov	r0, #0xc000
	write_pu_data_access r0
	mov	r0, #0
	write_unified_cache_invalidate r0
	read_sctlr r0
	orr	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	write_unified_cache_invalidate r0
	mov	pc, lr
endfunc cpu_on_upu

@ ARMv6: the unaligned access model on and alignment faults off, then as ARMv4/v5.
func cpu_on_v6mmu
	read_sctlr r0
	bic	r0, r0, #0x2
	orr	r0, r0, #0x400000
	write_sctlr r0
	@ falls through into cpu_on_v4mmu
endfunc cpu_on_v6mmu

@ ARMv4/v5 MMU: flat section map below the kernel destination, caches, write buffer and
@ round-robin replacement on.
func cpu_on_v4mmu
	mov	r10, lr
	mov	r0, #0x1e
	bl	build_section_table
	mov	r1, r0
	mov	r0, #0
	write_drain_write_buffer r0
	write_tlbiall r0
	read_sctlr r0
	orr	r0, r0, #0x5000
	orr	r0, r0, #0x30
	bl	load_ttb_and_enable
	mov	r0, #0
	write_tlbiall r0
	mov	pc, r10
endfunc cpu_on_v4mmu

@ Faraday FA526: both caches invalidated before the MMU comes on; only I added by hand.
func cpu_on_fa526
	mov	r10, lr
	mov	r0, #0x1e
	bl	build_section_table
	mov	r1, r0
	mov	r0, #0
	write_iciall_dciall r0
	write_drain_write_buffer r0
	write_tlbiall r0
	read_sctlr r0
	orr	r0, r0, #0x1000
	bl	load_ttb_and_enable
	mov	r0, #0
	write_tlbiall r0
	mov	pc, r10
endfunc cpu_on_fa526

@ ARMv7 (CPUID scheme). With a VMSA: the flat map with normal write-back RAM, domain 0 as
@ client so XN applies to the uncached sections, short descriptors through TTBR0 only.
@ Without one (ARMv7-R): the caches on with no translation.
func cpu_on_v7
	mov	r10, lr
	ensure_cp15_barriers r0
	read_id_mmfr0 r6
	ands	r6, r6, #0xf
	beq	2f
	mov	r0, #0x0e
	bl	build_section_table
	mov	r11, r0
	@ build_section_table changes r6: read the VMSA field again.
	read_id_mmfr0 r6
	and	r6, r6, #0xf
2:	mov	r0, #0
	write_cp15dsb r0
	cmp	r6, #0
	beq	3f
	write_tlbiall r0
	@ TEX remap off, I and RR on, C, bits 3-4 and CP15BEN on, A off, U on.
3:	read_sctlr r0
	bic	r0, r0, #0x10000000
	orr	r0, r0, #0x5000
	orr	r0, r0, #0x3c
	bic	r0, r0, #0x2
	orr	r0, r0, #0x400000
	cmp	r6, #0
	beq	4f
	orr	r0, r0, #0x1
	write_ttbr0 r11
	mvn	r1, #0x2
	write_dacr r1
	read_ttbcr r1
	bic	r1, r1, #0x80000000
	bic	r1, r1, #0x17
	write_ttbcr r1
4:	mov	r1, #0
	write_cp15isb r1
	write_sctlr r0
	read_sctlr r0
	write_cp15isb r1
	mov	pc, r10
endfunc cpu_on_v7

	.balign 32

	.section .note.GNU-stack, "", %progbits
