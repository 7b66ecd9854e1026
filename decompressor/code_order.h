// Input sections that fix the order of the cache and hand-over code in the image. The EFI-way
// entry cleans the stretch from run_cpu_cache_op to its own end as one range, so these parts
// must lie together in this order (the linker script places .text.cpu_* by name, right after
// the boot-loader entry code in .text.boot_entry):
//   .text.cpu_1_cache_on    enable_caches_by_cpu, cache-on routines, build_section_table,
//                           load_ttb_and_enable
//   .text.cpu_2_cache_ops   run_cpu_cache_op, cpu_cache_table, disable_caches_by_cpu with the
//                           off routines, clean_caches_by_cpu with the clean routines
//   .text.cpu_3_handover    final_hyp_vectors, handover_jump, hyp_mmu_off_then_jump
//   .text.cpu_4_stub_entry  stub_handover_entry
// The registers kept across all of it are named in kept_registers.h.
#ifndef ORVEL_DECOMPRESSOR_CODE_ORDER_H
#define ORVEL_DECOMPRESSOR_CODE_ORDER_H

#define SECTION_CACHE_ON .section .text.cpu_1_cache_on, "ax", %progbits
#define SECTION_CACHE_OPS .section .text.cpu_2_cache_ops, "ax", %progbits
#define SECTION_HANDOVER .section .text.cpu_3_handover, "ax", %progbits
#define SECTION_STUB_ENTRY .section .text.cpu_4_stub_entry, "ax", %progbits

#endif
