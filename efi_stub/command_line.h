// The kernel command line: the image's UTF-16 load options converted to UTF-8.
#pragma once

#include <stdint.h>

#include "platform/uefi/efi_base.h"
#include "platform/uefi/efi_loaded_image.h"

namespace orvel::efi {

// Options parsed before an empty command line (fixed when the image is built).
extern const char stub_default_options[];

// Measures the raw options, then converts them up to the first NUL or line feed; a line
// that reaches 1024 bytes is cut before the last blank outside double quotes. Returns the
// line (EfiLoaderData pool) and its size with the NUL, or NULL when the pool is exhausted.
char* load_options_to_cmdline(const uefi::EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size);

// Makes the line and parses the stub's options from it (the default options first when the
// line is empty).
uefi::EFI_STATUS fetch_command_line(const uefi::EFI_LOADED_IMAGE_PROTOCOL* image, char** line);

}  // namespace orvel::efi
