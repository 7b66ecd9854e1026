// Registers the decompressor keeps from the entry to the hand-over, for its assembly files.
// Every routine called on the way (HYP stub, processor-table operations, the C++ driver by the
// procedure-call standard) leaves these intact; everything else may change across a call.
//   KDEST    kernel destination; bit 0 is the caches-deferred flag (the destination itself is
//            a multiple of 32 KiB)
//   MACHINE  machine type, handed to the kernel in r1
//   BOOTARGS boot-parameter address (device tree or ATAGs), handed to the kernel in r2
//   COPYDIST distance between the self-copy and its source, kept across the clean that
//            follows the copy
// The HYP stub's setup routine may change only KDEST and MACHINE (and the flags): the entry
// calls it before it fills them.
//
// Input sections that fix the order of the cache and hand-over code in the image:
//   .text.cpu_1_cache_on    enable_caches_by_cpu, cache-on routines, build_section_table,
//                           load_ttb_and_enable
//   .text.cpu_2_cache_ops   run_cpu_cache_op, cpu_cache_table, disable_caches_by_cpu with the
//                           off routines, clean_caches_by_cpu with the clean routines
//   .text.cpu_3_handover    final_hyp_vectors, handover_jump, hyp_mmu_off_then_jump
//   .text.cpu_4_stub_entry  stub_handover_entry
#ifndef ORVEL_DECOMPRESSOR_BOOT_PATH_REGISTERS_H
#define ORVEL_DECOMPRESSOR_BOOT_PATH_REGISTERS_H

#define KDEST r4
#define COPYDIST r6
#define MACHINE r7
#define BOOTARGS r8

#define CACHES_DEFERRED 1

#endif
