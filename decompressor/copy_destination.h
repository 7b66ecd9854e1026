#pragma once
// Where the boot-loader way's self-copy goes: the destination rule's address (above the
// kernel's end), moved up past the device tree that the boot loader passed in r2 when the
// copy would cover any of it. Runs before the global offset table is fixed up: no global
// data, only libfdt's header check.
#include <stdint.h>

// The lowest 256-byte-aligned address at or above destination from which span bytes avoid
// [tree, tree + tree_bytes); 0 when no such span ends below 4 GiB.
extern "C" uint32_t copy_destination_clear_of(uint32_t destination, uint32_t span,
                                              uint32_t tree, uint32_t tree_bytes);

// destination as the rule gives it, span the bytes the copy uses from there (code and data,
// BSS, stack and boot heap), fdt the boot loader's r2. Without a device tree there (a header
// that libfdt accepts) the destination stands. Halts when no place clear of the tree is left.
extern "C" uint32_t choose_copy_destination(uint32_t destination, uint32_t span, uintptr_t fdt);
