#pragma once
// The RAM start on the boot-loader way: the entry code's guess (its running address rounded
// down to 128 MiB), tested against the device tree that the boot loader passed in r2.
// Runs before the global offset table is fixed up: no global data, only libfdt's read-only
// calls and strcmp.
#include <stdint.h>

// fdt is the r2 value of the boot protocol: a device tree, another boot-parameter block or 0.
// Returns the RAM start; the kernel goes 0x8000 above it.
extern "C" uint32_t choose_memory_start(uint32_t guess, uintptr_t fdt);
