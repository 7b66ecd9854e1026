// The loaded-image protocol the firmware installs on the image handle.
#pragma once

#include "platform/uefi/efi_base.h"
#include "platform/uefi/efi_device_path.h"
#include "platform/uefi/efi_tables.h"

namespace orvel::uefi {

struct EFI_LOADED_IMAGE_PROTOCOL {
  uint32_t Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  void* Reserved;
  uint32_t LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  uint64_t ImageSize;
  uint32_t ImageCodeType;
  uint32_t ImageDataType;
  EFI_STATUS (*Unload)(EFI_HANDLE ImageHandle);
};

}  // namespace orvel::uefi
