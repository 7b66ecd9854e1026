// Host stand-in for the decompressor's entry: tests install a routine that takes the three
// values and leaves by throwing, since the real entry never returns.
#pragma once

#include <cstdint>

#include "efi_stub/handover_ranges.h"

namespace orvel::efi {

// The ranges the last hand-over would have cleaned.
extern handover_ranges fake_cleaned_ranges;

extern void (*fake_decompressor_entry)(std::uint32_t kernel_dest, std::uintptr_t fdt,
                                       std::uint32_t fdt_size);

}  // namespace orvel::efi
