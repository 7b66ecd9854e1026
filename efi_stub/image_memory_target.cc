#include "efi_stub/image_memory.h"

// Linker symbols: hidden, so their addresses are formed relative to the program counter.
extern "C" {
__attribute__((visibility("hidden"))) extern std::uint32_t __got_start[];
__attribute__((visibility("hidden"))) extern std::uint32_t __got_end[];
__attribute__((visibility("hidden"))) extern char __boot_heap_end[];
__attribute__((visibility("hidden"))) extern const std::uint8_t __size_word[];
__attribute__((visibility("hidden"))) extern const std::uint32_t extension_table[];
}

namespace orvel::efi {

std::uintptr_t image_memory_end() { return reinterpret_cast<std::uintptr_t>(__boot_heap_end); }

std::uint64_t kernel_memory_bytes() {
  // The size word follows the XZ stream and need not be aligned: read it byte by byte.
  const volatile std::uint8_t* size = __size_word;
  const std::uint32_t kernel_size = size[0] | (std::uint32_t{size[1]} << 8) |
                                    (std::uint32_t{size[2]} << 16) |
                                    (std::uint32_t{size[3]} << 24);
  constexpr int kernel_bss_word = 3;  // entry length, tag, size-word offset, then the BSS
  return std::uint64_t{kernel_size} + extension_table[kernel_bss_word];
}

void got_add_offset(std::uintptr_t delta) {
  for (volatile std::uint32_t* slot = __got_start; slot < __got_end; ++slot) *slot = *slot + delta;
}

}  // namespace orvel::efi
