// Page allocation on 32-bit addresses: first fit in the memory map, anywhere below a limit,
// and giving pages back. All pages are EfiLoaderData.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// Whole 4 KiB pages covering size bytes; a size within 4 KiB of 4 GiB gives 0x100000.
inline std::uint32_t pages_for(std::uint32_t size) {
  return (size >> 12) + ((size & 0xfff) != 0 ? 1 : 0);
}

// Allocates pages for size bytes at the lowest fitting address in memory-map order that is
// a multiple of alignment (at least 4096) and not below minimum. Regions that are not
// conventional memory, are hot-pluggable, are refused by the firmware, or would reach past
// 4 GiB are passed over. EFI_NOT_FOUND when none fits.
uefi::EFI_STATUS alloc_pages_lowest(std::uint32_t size, std::uint32_t alignment,
                                    std::uint32_t* out, std::uint32_t minimum);

// Allocates pages for size bytes anywhere, with the last byte at or below maximum.
uefi::EFI_STATUS alloc_pages_below(std::uint32_t size, std::uint32_t* out,
                                   std::uint32_t maximum);

// Gives back the pages covering size bytes from address; size 0 does nothing.
void free_page_range(std::uint32_t size, std::uint32_t address);

}  // namespace orvel::efi
