@ Clean routines: memory holds what the processor wrote, and the instruction side sees it.
@ Entered with start in r0, end in r11 and the MIDR in r9. While caches_deferred (bit 0 of
@ the kept kernel destination) is set, they skip their data-cache work. Only the ARMv7
@ routine works on the range; the others work on the whole cache.
#include "platform/arm/asm_registers.h"
#include "decompressor/cp15_barrier_enable.h"
#include "decompressor/kept_registers.h"

	.syntax unified
	.arch armv5te
	.arm
	.section .text.cpu_2_cache_ops.3_clean, "ax", %progbits
	.balign 32

@ r0 = start, r1 = end of the half-open range [start, end), start < end.
func clean_caches_by_cpu
	mov	r11, r1
	mov	r3, #16
	b	run_cpu_cache_op
endfunc clean_caches_by_cpu

@ Protection unit, separate caches: clean and invalidate every data-cache entry by index,
@ segments 7..0, entries 63..0 (operand entry << 26 | segment << 5).
func cpu_clean_hpu
	tst	KERNEL_DEST, #CACHES_DEFERRED
	movne	pc, lr
	mov	r1, #7
1:	mov	r2, #63
2:	mov	r3, r2, lsl #26
	orr	r3, r3, r1, lsl #5
	write_dccisw r3
	subs	r2, r2, #1
	bpl	2b
	subs	r1, r1, #1
	bpl	1b
	mov	r0, #0
	write_iciallu r0
	write_drain_write_buffer r0
	mov	pc, lr
endfunc cpu_clean_hpu

@ Protection unit, unified cache: it is write-through, so invalidating is enough.
func cpu_clean_upu
	tst	KERNEL_DEST, #CACHES_DEFERRED
	movne	pc, lr
	mov	r0, #0
	write_unified_cache_invalidate r0
	mov	pc, lr
endfunc cpu_clean_upu

@ FA526: whole data cache cleaned and invalidated, instruction cache invalidated.
func cpu_clean_fa526
	tst	KERNEL_DEST, #CACHES_DEFERRED
	movne	pc, lr
	mov	r0, #0
	write_dcciall r0
	write_iciallu r0
	write_drain_write_buffer r0
	mov	pc, lr
endfunc cpu_clean_fa526

@ ARMv4 write-back caches without clean operations: displace every dirty line by reading
@ twice the data-cache size from cacheable code. Without a cache type register (CTR reads
@ as the MIDR) assume 64 KiB in 32-byte lines; else size = 1 KiB << CTR[20:18] (x1.5 when
@ CTR bit 14 is set) and step = 8 << CTR[13:12].
func cpu_clean_v4
	tst	KERNEL_DEST, #CACHES_DEFERRED
	movne	pc, lr
	mov	r1, #0x10000
	mov	r2, #32
	read_ctr r3
	teq	r3, r9
	beq	1f
	mov	r12, r3, lsr #18
	and	r12, r12, #7
	mov	r1, #0x400
	mov	r1, r1, lsl r12
	tst	r3, #0x4000
	addne	r1, r1, r1, lsr #1
	mov	r12, r3, lsr #12
	and	r12, r12, #3
	mov	r2, #8
	mov	r2, r2, lsl r12
1:	adr	r12, cpu_clean_v4
	bic	r12, r12, #63
	add	r1, r1, r12
2:	ldr	r3, [r12], r2
	cmp	r12, r1
	blo	2b
	mov	r0, #0
	write_iciallu r0
	write_dciall r0
	write_drain_write_buffer r0
	mov	pc, lr
endfunc cpu_clean_v4

@ ARMv5TEJ: test, clean and invalidate until the data cache reports clean (Z set).
func cpu_clean_v5tej
	tst	KERNEL_DEST, #CACHES_DEFERRED
	movne	pc, lr
1:	read_test_clean_inv_dcache APSR_nzcv
	bne	1b
	mov	r0, #0
	write_iciallu r0
	write_drain_write_buffer r0
	mov	pc, lr
endfunc cpu_clean_v5tej

@ ARMv6: whole data and unified cache cleaned and invalidated (not while deferred), the
@ instruction cache invalidated, then a data synchronisation barrier.
func cpu_clean_v6
	mov	r0, #0
	tst	KERNEL_DEST, #CACHES_DEFERRED
	bne	1f
	write_dcciall r0
	write_iciallu r0
	write_unified_cciall r0
	write_cp15dsb r0
	mov	pc, lr
1:	write_iciallu r0
	write_cp15dsb r0
	mov	pc, lr
endfunc cpu_clean_v6

@ ARMv7: with whole-cache maintenance of a Harvard L1 (ID_MMFR1[19:16] != 0) one clean of
@ the data cache; else clean and invalidate to the point of coherency every DminLine-sized
@ line from the one holding start to the one holding end - 1. Then the instruction side.
func cpu_clean_v7
	ensure_cp15_barriers r1
	tst	KERNEL_DEST, #CACHES_DEFERRED
	bne	3f
	read_id_mmfr1 r1
	ands	r1, r1, #0xf0000
	movne	r1, #0
	write_dcciall r1, ne
	bne	3f
	read_ctr r2
	mov	r2, r2, lsr #16
	and	r2, r2, #0xf
	mov	r3, #4
	mov	r3, r3, lsl r2
	sub	r2, r3, #1
	bic	r0, r0, r2
	sub	r11, r11, #1
	bic	r11, r11, r2
2:	write_dccimvac r0
	cmp	r0, r11
	addlo	r0, r0, r3
	blo	2b
3:	mov	r0, #0
	write_cp15dsb r0
	write_iciallu r0
	write_cp15dsb r0
	write_cp15isb r0
	mov	pc, lr
endfunc cpu_clean_v7

	.balign 32

	.section .note.GNU-stack, "", %progbits
