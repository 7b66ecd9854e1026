// The jump from the EFI stub into the decompressor.
#pragma once

#include <cstdint>

#include "efi_stub/handover_ranges.h"

namespace orvel::efi {

// Cleans the ranges handed to the kernel to memory, then calls the decompressor's EFI-way
// entry with the kernel destination, the new device tree and its size. Boot services must
// have been left; it does not return.
[[noreturn]] void enter_decompressor(std::uint32_t kernel_dest, std::uintptr_t fdt,
                                     std::uint32_t fdt_size, const handover_ranges& handed_over);

}  // namespace orvel::efi
