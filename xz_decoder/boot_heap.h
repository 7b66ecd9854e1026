// Bump allocator over the boot heap; the whole heap comes back when the live count drops to 0.
#pragma once
#include <stdint.h>

// An 8-byte-aligned block of size bytes, or null (negative size or heap exhausted).
void* boot_heap_take(int32_t size);
void boot_heap_give_back(void* block);
