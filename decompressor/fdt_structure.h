#pragma once
// Checks of a device tree's structure block before anything looks into it. Run before the
// global offset table is fixed up (no global data), on both ways in.
#include <stdint.h>

// The largest total size a device tree's header is trusted with. On the boot-loader way nothing
// says where RAM ends before the tree in r2 is read, so a header claiming more is no tree and
// nothing past this many bytes from its start is read. Real trees are tens of kilobytes, and
// ARM kernels map at most 2 MiB of the tree they are handed, so no tree a boot loader hands
// over reaches it.
inline constexpr uint32_t fdt_trusted_total_size = 0x200000;

// True when the header passes libfdt's check and claims no more than the bound above. Reads
// the header only.
extern "C" bool fdt_header_trusted(const void* tree);

// True when the tree, as far as its header's total size, is sound as a whole: every step of
// libfdt's walk moves forward to the end token, and nesting, names and property lengths pass
// libfdt's full check. The header must already have passed fdt_check_header, and the whole of
// its total size must be readable: for a tree nothing else bounds, fdt_header_trusted first.
extern "C" bool fdt_structure_sound(const void* tree);
