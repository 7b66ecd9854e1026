// Files named in the load options after an option text ("dtb=", "initrd="), read whole and
// concatenated into one run of pages.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_device_path.h"
#include "platform/uefi/efi_loaded_image.h"

namespace orvel::efi {

// The option texts, UTF-16 without a terminator in their lengths (a NUL unit follows).
extern const uefi::CHAR16 dtb_option_text[5];
extern const uefi::CHAR16 initrd_option_text[8];
inline constexpr std::int32_t dtb_option_bytes = 8;
inline constexpr std::int32_t initrd_option_bytes = 14;

// The text-to-device-path protocol once found; stays for the rest of the run.
extern uefi::EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* devpath_text_protocol_cache;

// Loads every file named after the option. EFI_SUCCESS with the block and its total size,
// EFI_NOT_READY (address 0, size 0) when nothing was named or all files were empty,
// EFI_INVALID_PARAMETER for a missing output, or the failing step's status with nothing
// left allocated and the outputs untouched.
uefi::EFI_STATUS load_files_from_option(uefi::EFI_LOADED_IMAGE_PROTOCOL* image,
                                        const uefi::CHAR16* option, std::int32_t option_bytes,
                                        std::uint32_t soft_limit, std::uint32_t hard_limit,
                                        std::uint32_t* address_out, std::uint32_t* size_out);

// Sees the working copies of the load options before they are searched; changes nothing.
void load_options_hook(void** options, std::uint32_t* options_size);

}  // namespace orvel::efi
