// The UEFI application's entry point and the driver that runs the stub's steps in order.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_base.h"
#include "platform/uefi/efi_loaded_image.h"
#include "platform/uefi/efi_tables.h"

// The PE entry point: the firmware passes the image handle and the system table. Returns
// only on failure, with the status the firmware gets back.
extern "C" orvel::uefi::EFI_STATUS uefi_app_entry(orvel::uefi::EFI_HANDLE image_handle,
                                                  orvel::uefi::EFI_SYSTEM_TABLE* system_table);

namespace orvel::efi {

// Body of the memory-reservation configuration table, written once as zeros.
struct memreserve_record {
  std::uint32_t first;
  std::uint32_t second;
  std::uint64_t third;
};
static_assert(sizeof(memreserve_record) == 16);

// Publishes the CPU state, display information, TPM log, initrd, seed and memory
// reservations, then builds the tree and hands over. Returns only on failure.
uefi::EFI_STATUS prepare_boot_environment(uefi::EFI_HANDLE image_handle,
                                          uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                          std::uint32_t kernel_dest, const char* command_line);

// The initrd may lie up to 512 MiB above the 4 MiB unit of the kernel destination; where
// that reaches 4 GiB the limit is the last 32-bit address.
std::uint32_t initrd_hard_limit(std::uint32_t kernel_dest);

}  // namespace orvel::efi
