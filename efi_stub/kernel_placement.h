// Where the decompressed kernel goes on the UEFI way, and the memory reserved for it.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

inline constexpr std::uint32_t kernel_base_alignment = 0x200000;   // 2 MiB
inline constexpr std::uint32_t reserve_offset = 0x3000;            // from kernel_base
inline constexpr std::uint32_t min_reserve_size = 0x2000000;       // 32 MiB kept at least
inline constexpr std::uint32_t kernel_dest_offset = 0x8000;        // from kernel_base

// Takes the region plus 2 MiB at the lowest free place, keeps the region from
// kernel_base + 0x3000 that holds the translation table and the kernel, and gives the rest
// back. The image is never moved, so *moved_image_size is 0. On failure no output is written.
uefi::EFI_STATUS place_kernel_image(std::uint32_t* kernel_dest, std::uint32_t* moved_image_size,
                                    std::uint32_t* reserve_addr, std::uint32_t* reserve_bytes,
                                    void* loaded_image, uefi::EFI_HANDLE image_handle);

// Copies an image into a fresh allocation, at the preferred address when the firmware grants
// it, else at the lowest fitting place.
uefi::EFI_STATUS move_image_to(std::uint32_t* image_addr, std::uint32_t image_size,
                               std::uint32_t alloc_size, std::uint32_t preferred_addr,
                               std::uint32_t alignment, std::uint32_t minimum);

// Maps the image's first code_size bytes read-only and executable and the rest of
// [base, base + size) non-executable, when the firmware offers the memory-attribute protocol.
void protect_image_regions(std::uint32_t base, std::uint32_t size, std::uint32_t code_size);

}  // namespace orvel::efi
