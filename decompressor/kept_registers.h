// Registers that hold the values the boot path keeps from entry to the hand-over. Every
// low-level routine (processor table, cache/MMU work, HYP stub) preserves these and sp and
// may change any other register, the argument registers and lr included.
//   r4  kernel destination; bit 0 is caches_deferred (the destination is 32 KiB-aligned)
//   r5  distance between the self-copy and its source (kept across the clean after the copy)
//   r7  machine type (r1 at entry; all ones on the EFI way)
//   r8  boot-parameter address (r2 at entry; the new device tree on the EFI way)
#ifndef ORVEL_DECOMPRESSOR_KEPT_REGISTERS_H
#define ORVEL_DECOMPRESSOR_KEPT_REGISTERS_H

#define KERNEL_DEST r4
#define COPY_DISTANCE r5
#define MACHINE_TYPE r7
#define BOOT_PARAMS r8

#define CACHES_DEFERRED 1

#endif
