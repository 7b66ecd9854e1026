// The driver's two BSS words. Defined apart from the driver so that it reaches them, like the
// payload bounds and the error callback, through the global offset table.
#include "decompressor/unpack_kernel_image.h"

uintptr_t output_base;
uint32_t machine_type;
