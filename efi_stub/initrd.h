// The initial RAM disk: from a boot loader's LoadFile2 offer on the initrd media device path,
// else from "initrd=" files, published to the kernel as a configuration table.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_device_path.h"
#include "platform/uefi/efi_loaded_image.h"

namespace orvel::efi {

// Body of the initrd configuration table.
struct initrd_record {
  std::uint32_t initrd_start_addr;
  std::uint32_t initrd_length;
};
static_assert(sizeof(initrd_record) == 8);

// Vendor media node with the initrd GUID, then the end node.
struct __attribute__((packed)) initrd_device_path {
  uefi::VENDOR_DEVICE_PATH vendor;
  uefi::EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_device_path) == 24);
extern const initrd_device_path initrd_media_device_path;

// EFI_SUCCESS when an initrd was published or there is none; the failing step's status
// otherwise, with nothing left allocated or installed.
uefi::EFI_STATUS load_and_publish_initrd(uefi::EFI_LOADED_IMAGE_PROTOCOL* image,
                                         std::uint32_t soft_limit, std::uint32_t hard_limit,
                                         initrd_record** record_out);

}  // namespace orvel::efi
