@ First instructions of the probe kernel. They record the processor state exactly as the
@ decompressor left it, then set up a stack past the padded kernel file, fix up the probe's own
@ global offset table and call probe_main with the record.
	.syntax unified
	.arch armv5te
	.arm

#define PROBE_MAGIC 0x31425250	@ "PRB1"

	.section .text.probe_entry, "ax", %progbits
	.global probe_start
	.type probe_start, %function
probe_start:
	b	1f
	@ Header read by the padding tool and by the probe itself.
	.word	PROBE_MAGIC
	.global probe_total_length
probe_total_length:
	.word	0		@ length of the padded kernel file, filled in after the link
	.global probe_checksum_word
probe_checksum_word:
	.word	0		@ CRC-32 of the file with this word as zero, filled in after the link
	.word	probe_code_end	@ end of the probe's own code and data (link address = offset)

1:	mov	r9, r0
	mov	r10, r1
	mov	r11, r2
	mrs	r12, cpsr
	mrc	p15, 0, r3, c1, c0, 0		@ SCTLR
	@ HSCTLR exists only in HYP mode (and is only readable there).
	mov	r5, #0
	and	r0, r12, #0x1f
	cmp	r0, #0x1a
	bne	2f
	.inst	0xee915f10			@ mrc p15, 4, r5, c1, c0, 0: HSCTLR
2:	@ The generic-timer count, on CPUID-scheme cores whose ID_PFR1 shows the timer.
	mov	r6, #0
	mov	r7, #0
	mov	r4, #0				@ bit 0: a timer count was read
	mrc	p15, 0, r0, c0, c0, 0		@ MIDR
	and	r0, r0, #0x000f0000
	cmp	r0, #0x000f0000
	bne	3f
	mrc	p15, 0, r0, c0, c1, 1		@ ID_PFR1
	tst	r0, #0x000f0000
	beq	3f
	.inst	0xec516f1e			@ mrrc p15, 1, r6, r1, c14: CNTVCT
	mov	r7, r1
	mov	r4, #1
3:	@ Stack: 64 KiB above the end of the padded file, 16-byte aligned.
	adr	r0, probe_start
	ldr	r1, probe_total_length
	add	r1, r0, r1
	add	r1, r1, #0x10000
	add	r1, r1, #15
	bic	sp, r1, #15
	@ The record handed to probe_main (struct probe_entry_state).
	push	{r3, r5, r6, r7}		@ sctlr, hsctlr, timer low, timer high
	push	{r0, r4, r9, r10, r11, r12}	@ base, timer valid, r0, r1, r2, cpsr
	mov	r8, sp
	@ The checksum is taken before the global offset table changes.
	mov	r0, r8
	bl	probe_compute_checksum
	mov	r5, r0
	@ The probe is linked at 0: the load offset is its running base.
	adr	r0, probe_start
	ldr	r1, got_start_rel
	adr	r2, got_start_rel
	add	r1, r1, r2
	ldr	r3, got_end_rel
	adr	r2, got_end_rel
	add	r3, r3, r2
4:	cmp	r1, r3
	ldrlo	r2, [r1]
	addlo	r2, r2, r0
	strlo	r2, [r1], #4
	blo	4b
	mov	r0, r8
	mov	r1, r5
	bl	probe_main
5:	b	5b
got_start_rel:
	.word	probe_got_start - got_start_rel
got_end_rel:
	.word	probe_got_end - got_end_rel
	.size probe_start, . - probe_start

	.section .note.GNU-stack, "", %progbits
