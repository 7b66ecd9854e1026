// Leaving the firmware's boot services with the final memory map written into the kernel's
// device tree.
#pragma once

#include <cstdint>

#include "efi_stub/memory_map.h"
#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// Lives in the frame of build_fdt_and_hand_over and reaches the callback by address.
struct exit_boot_context {
  memmap_record* final_map;         // the map the callback saw last: the final one on success
  void* runtime_desc_copy;          // runtime descriptors for SetVirtualAddressMap (not novamap)
  std::uint32_t runtime_desc_count;
  void* kernel_fdt;                 // the kernel's new device tree
};

// Runs on every map fetched, between GetMemoryMap and ExitBootServices: it must call no
// boot service and allocate nothing, or the map key goes stale.
using exit_boot_callback = uefi::EFI_STATUS (*)(memmap_record* map, exit_boot_context* context);

// Fetches the final map (published as a configuration table), runs the callback and calls
// ExitBootServices, once more with a fresh map when the first call finds the key stale.
// EFI_SUCCESS means boot services are gone.
uefi::EFI_STATUS leave_boot_services(uefi::EFI_HANDLE image_handle, exit_boot_context* context,
                                     exit_boot_callback callback);

// The callback: gives runtime regions their virtual addresses and writes the map's place,
// size, descriptor size and version into "/chosen" of the kernel's tree, in place.
uefi::EFI_STATUS patch_memmap_properties(memmap_record* map, exit_boot_context* context);

}  // namespace orvel::efi
