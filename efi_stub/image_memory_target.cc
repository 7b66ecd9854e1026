#include "efi_stub/image_memory.h"

// Linker symbols: hidden, so their addresses are formed relative to the program counter.
extern "C" {
__attribute__((visibility("hidden"))) extern std::uint32_t __got_start[];
__attribute__((visibility("hidden"))) extern std::uint32_t __got_end[];
__attribute__((visibility("hidden"))) extern char __boot_heap_end[];
}

namespace orvel::efi {

std::uintptr_t image_memory_end() { return reinterpret_cast<std::uintptr_t>(__boot_heap_end); }

void got_add_offset(std::uintptr_t delta) {
  for (volatile std::uint32_t* slot = __got_start; slot < __got_end; ++slot) *slot = *slot + delta;
}

}  // namespace orvel::efi
