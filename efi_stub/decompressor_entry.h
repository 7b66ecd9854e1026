// The jump from the EFI stub into the decompressor.
#pragma once

#include <cstdint>

namespace orvel::efi {

// Calls the decompressor's EFI-way entry with the kernel destination, the new device tree
// and its size. Boot services must have been left; it does not return.
[[noreturn]] void enter_decompressor(std::uint32_t kernel_dest, std::uintptr_t fdt,
                                     std::uint32_t fdt_size);

}  // namespace orvel::efi
