// Host stand-in for the decompressor's entry: tests install a routine that takes the three
// values and leaves by throwing, since the real entry never returns.
#pragma once

#include <cstdint>

namespace orvel::efi {

extern void (*fake_decompressor_entry)(std::uint32_t kernel_dest, std::uintptr_t fdt,
                                       std::uint32_t fdt_size);

}  // namespace orvel::efi
