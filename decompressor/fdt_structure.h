#pragma once
// Checks of a device tree's structure block before anything looks into it. Run before the
// global offset table is fixed up (no global data), on both ways in.
#include <stdint.h>

// True when every token of the structure block lies inside the sizes the header gives and the
// walk reaches the end token. The header must already have passed fdt_check_header, and the
// whole of its total size must be readable.
extern "C" bool fdt_structure_walkable(const void* tree);

// True when the tree, as far as its header's total size, is sound as a whole: nesting, names
// and property lengths, by libfdt's full check behind the walk above. The header must already
// have passed fdt_check_header, and the whole of its total size must be readable.
extern "C" bool fdt_structure_sound(const void* tree);
