// The kernel's device tree, the exit from boot services and the jump into the decompressor.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_base.h"
#include "platform/uefi/efi_loaded_image.h"

namespace orvel::efi {

// Room of the buffer that receives the kernel's tree.
inline constexpr std::uint32_t new_fdt_capacity = 0x200000;

// Builds the kernel's tree from a "dtb=" file, the firmware's tree or an empty one, leaves
// boot services, sets the runtime virtual map and enters the decompressor. Returns only on
// failure, with what it allocated freed.
uefi::EFI_STATUS build_fdt_and_hand_over(uefi::EFI_HANDLE image_handle,
                                         uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                         std::uint32_t kernel_dest, const char* command_line);

// The firmware's device-tree configuration table when its header is valid; *size gets the
// header's total size.
void* find_fdt_config_table(std::uint32_t* size);

}  // namespace orvel::efi
