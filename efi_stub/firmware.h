// The firmware's system table, as the PE entry received it, and typed shortcuts to the
// service tables behind it.
#pragma once

#include "platform/uefi/uefi.h"

// Stub globals must survive the decompressor's BSS clear: they live in initialised data.
#define ORVEL_STUB_DATA __attribute__((section(".data")))

namespace orvel::efi {

extern uefi::EFI_SYSTEM_TABLE* system_table_ptr;

inline uefi::EFI_BOOT_SERVICES* boot_services() { return system_table_ptr->BootServices; }
inline uefi::EFI_RUNTIME_SERVICES* runtime_services() {
  return system_table_ptr->RuntimeServices;
}

}  // namespace orvel::efi
