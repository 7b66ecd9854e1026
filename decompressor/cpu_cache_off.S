@ Cache-off routines: MMU or protection unit and data cache off before the hand-over. None
@ cleans (the caller has), none touches the I bit. Same register rules as the cache-on side.
#include "platform/arm/asm_registers.h"

	.syntax unified
	.arch armv5te
	.arm
	.section .text.cpu_2_cache_ops.2_off, "ax", %progbits
	.balign 32

@ Turn the MMU or protection unit and the data cache off as the processor's row says.
func disable_caches_by_cpu
	mov	r3, #12
	b	run_cpu_cache_op
endfunc disable_caches_by_cpu

@ Protection unit, separate caches: unit, data cache and write buffer off, both invalidated.
func cpu_off_hpu
	read_sctlr r0
	bic	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	write_drain_write_buffer r0
	write_dciall r0
	write_iciallu r0
	mov	pc, lr
endfunc cpu_off_hpu

@ Protection unit, unified cache.
func cpu_off_upu
	read_sctlr r0
	bic	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	write_unified_cache_invalidate r0
	mov	pc, lr
endfunc cpu_off_upu

@ ARMv4 to ARMv6 MMU cores and the FA526: caches and TLBs invalidated after the MMU is off.
func cpu_off_v4mmu
	read_sctlr r0
	bic	r0, r0, #0xd
	write_sctlr r0
	mov	r0, #0
	write_iciall_dciall r0
	write_tlbiall r0
	mov	pc, lr
endfunc cpu_off_v4mmu

@ ARMv7: MMU and data cache off, TLBs and branch predictor invalidated, then barriers.
func cpu_off_v7
	read_sctlr r0
	bic	r0, r0, #0x5
	write_sctlr r0
	mov	r0, #0
	write_tlbiall r0
	write_bpiall r0
	write_cp15dsb r0
	write_cp15isb r0
	mov	pc, lr
endfunc cpu_off_v7

	.balign 32

	.section .note.GNU-stack, "", %progbits
