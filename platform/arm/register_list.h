// ARM system registers and maintenance operations, each named once with its encoding.
// A line is X(name, access, opc1, CRn, CRm, opc2) for 32-bit CP15 registers, reached with
// MRC/MCR, or X64(name, access, opc1, CRm) for 64-bit ones, reached with MRRC/MCRR.
// access is RO (read only), RW or WO (write only: maintenance operations whose written
// value is an address, a set/way or ignored). This file is included by C++ and assembly.
#ifndef ORVEL_PLATFORM_ARM_REGISTER_LIST_H
#define ORVEL_PLATFORM_ARM_REGISTER_LIST_H

// The includer passes a macro as X, which is expanded once per line. In assembly, access is pasted
// into a helper macro's name, so it must be exactly RO, RW or WO, and midr yields read_midr with
// "mrc p15, 0, rX, c0, c0, 0" but no write_midr. Names must be unique, while encodings may repeat:
// ttbr0 and pu_dcache_bits share one, as do cp15dsb and drain_write_buffer, and the name tells
// which meaning is intended. The test_clean entries are RO because they are issued with MRC. Keep
// comments here in the block form: after line joining, a // comment would swallow the remaining
// entries.
#define ORVEL_ARM_CP15_REGISTERS(X)                                          \
  /* Identification */                                                       \
  X(midr, RO, 0, c0, c0, 0)                                                  \
  X(ctr, RO, 0, c0, c0, 1)                                                   \
  X(tcmtr, RO, 0, c0, c0, 2)                                                 \
  X(tlbtr, RO, 0, c0, c0, 3)                                                 \
  X(mpuir, RO, 0, c0, c0, 4)                                                 \
  X(mpidr, RO, 0, c0, c0, 5)                                                 \
  X(id_pfr0, RO, 0, c0, c1, 0)                                               \
  X(id_pfr1, RO, 0, c0, c1, 1)                                               \
  X(id_dfr0, RO, 0, c0, c1, 2)                                               \
  X(id_mmfr0, RO, 0, c0, c1, 4)                                              \
  X(id_mmfr1, RO, 0, c0, c1, 5)                                              \
  X(id_mmfr2, RO, 0, c0, c1, 6)                                              \
  X(id_mmfr3, RO, 0, c0, c1, 7)                                              \
  X(id_isar0, RO, 0, c0, c2, 0)                                              \
  X(id_isar1, RO, 0, c0, c2, 1)                                              \
  X(id_isar2, RO, 0, c0, c2, 2)                                              \
  X(id_isar3, RO, 0, c0, c2, 3)                                              \
  X(id_isar4, RO, 0, c0, c2, 4)                                              \
  X(ccsidr, RO, 1, c0, c0, 0)                                                \
  X(clidr, RO, 1, c0, c0, 1)                                                 \
  X(csselr, RW, 2, c0, c0, 0)                                                \
  /* System control (PL1) */                                                 \
  X(sctlr, RW, 0, c1, c0, 0)                                                 \
  X(actlr, RW, 0, c1, c0, 1)                                                 \
  X(cpacr, RW, 0, c1, c0, 2)                                                 \
  /* Translation table and domains (VMSA) */                                 \
  X(ttbr0, RW, 0, c2, c0, 0)                                                 \
  X(ttbr1, RW, 0, c2, c0, 1)                                                 \
  X(ttbcr, RW, 0, c2, c0, 2)                                                 \
  X(dacr, RW, 0, c3, c0, 0)                                                  \
  /* Protection unit (ARMv4/v5 PMSA): cacheable, bufferable, access bits */  \
  X(pu_dcache_bits, RW, 0, c2, c0, 0)                                        \
  X(pu_icache_bits, RW, 0, c2, c0, 1)                                        \
  X(pu_write_buffer_bits, RW, 0, c3, c0, 0)                                  \
  X(pu_data_access, RW, 0, c5, c0, 0)                                        \
  X(pu_inst_access, RW, 0, c5, c0, 1)                                        \
  X(pu_data_access_ext, RW, 0, c5, c0, 2)                                    \
  X(pu_inst_access_ext, RW, 0, c5, c0, 3)                                    \
  X(pu_region7, RW, 0, c6, c7, 0)                                            \
  X(pu_region7_inst, RW, 0, c6, c7, 1)                                       \
  /* Faults */                                                               \
  X(dfsr, RW, 0, c5, c0, 0)                                                  \
  X(ifsr, RW, 0, c5, c0, 1)                                                  \
  X(dfar, RW, 0, c6, c0, 0)                                                  \
  X(ifar, RW, 0, c6, c0, 2)                                                  \
  /* Cache, branch predictor and barrier operations */                      \
  X(unified_cache_invalidate, WO, 0, c7, c0, 0)                              \
  X(iciallu, WO, 0, c7, c5, 0)                                               \
  X(icimvau, WO, 0, c7, c5, 1)                                               \
  X(cp15isb, WO, 0, c7, c5, 4)                                               \
  X(bpiall, WO, 0, c7, c5, 6)                                                \
  X(dciall, WO, 0, c7, c6, 0)                                                \
  X(dcimvac, WO, 0, c7, c6, 1)                                               \
  X(dcisw, WO, 0, c7, c6, 2)                                                 \
  X(iciall_dciall, WO, 0, c7, c7, 0)                                         \
  X(dccall, WO, 0, c7, c10, 0)                                               \
  X(dccmvac, WO, 0, c7, c10, 1)                                              \
  X(dccsw, WO, 0, c7, c10, 2)                                                \
  X(test_clean_dcache, RO, 0, c7, c10, 3)                                    \
  X(cp15dsb, WO, 0, c7, c10, 4)                                              \
  X(drain_write_buffer, WO, 0, c7, c10, 4)                                   \
  X(cp15dmb, WO, 0, c7, c10, 5)                                              \
  X(dccmvau, WO, 0, c7, c11, 1)                                              \
  X(dcciall, WO, 0, c7, c14, 0)                                              \
  X(dccimvac, WO, 0, c7, c14, 1)                                             \
  X(dccisw, WO, 0, c7, c14, 2)                                               \
  X(test_clean_inv_dcache, RO, 0, c7, c14, 3)                                \
  X(unified_cciall, WO, 0, c7, c15, 0)                                       \
  /* TLB operations */                                                       \
  X(tlbiall, WO, 0, c8, c7, 0)                                               \
  X(itlbiall, WO, 0, c8, c5, 0)                                              \
  X(dtlbiall, WO, 0, c8, c6, 0)                                              \
  /* Exception vectors */                                                    \
  X(vbar, RW, 0, c12, c0, 0)                                                 \
  /* Generic timer */                                                        \
  X(cntfrq, RW, 0, c14, c0, 0)                                               \
  X(cntkctl, RW, 0, c14, c1, 0)                                              \
  /* HYP mode (virtualization extensions) */                                 \
  X(vpidr, RW, 4, c0, c0, 0)                                                 \
  X(vmpidr, RW, 4, c0, c0, 5)                                                \
  X(hsctlr, RW, 4, c1, c0, 0)                                                \
  X(hactlr, RW, 4, c1, c0, 1)                                                \
  X(hcr, RW, 4, c1, c1, 0)                                                   \
  X(hdcr, RW, 4, c1, c1, 1)                                                  \
  X(hcptr, RW, 4, c1, c1, 2)                                                 \
  X(hstr, RW, 4, c1, c1, 3)                                                  \
  X(htcr, RW, 4, c2, c0, 2)                                                  \
  X(hmair0, RW, 4, c10, c2, 0)                                               \
  X(hmair1, RW, 4, c10, c2, 1)                                               \
  X(hvbar, RW, 4, c12, c0, 0)                                                \
  X(icc_hsre, RW, 4, c12, c9, 5)                                             \
  X(ich_hcr, RW, 4, c12, c11, 0)                                             \
  X(cnthctl, RW, 4, c14, c1, 0)                                              \
  X(tlbiallh, WO, 4, c8, c7, 0)

// A separate list because MRRC and MCRR encode no CRn or opc2, so X64 takes four arguments where X
// takes six. Entries that share a CRm are told apart by opc1: on c2, 0 is ttbr0_64, 1 is ttbr1_64
// and 4 is httbr. In assembly, ttbr1_64 yields read_ttbr1_64 with "mrrc p15, 1, rLo, rHi, c2", low
// word first, and a matching write. Both lists feed the same read_ and write_ names, so the _64
// suffix keeps these entries from clashing with the 32-bit ttbr0 and ttbr1. cntpct and cntvct are
// RO and get no write macro.
#define ORVEL_ARM_CP15_REGISTERS_64(X64)                                     \
  X64(ttbr0_64, RW, 0, c2)                                                   \
  X64(ttbr1_64, RW, 1, c2)                                                   \
  X64(httbr, RW, 4, c2)                                                      \
  X64(cntpct, RO, 0, c14)                                                    \
  X64(cntvct, RO, 1, c14)                                                    \
  X64(cntvoff, RW, 4, c14)

#endif
