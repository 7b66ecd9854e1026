#include "efi_stub/exit_boot.h"

#include <libfdt.h>

#include "efi_stub/fdt_cells.h"
#include "efi_stub/firmware.h"
#include "efi_stub/option_flags.h"
#include "efi_stub/pci_dma.h"
#include "efi_stub/run_ledger.h"
#include "efi_stub/runtime_map.h"
#include "platform/uefi/uefi.h"

namespace orvel::efi {

namespace {

// Refills an existing record without allocating. On entry memory_map_size must hold the buffer's
// capacity; on return it holds what the firmware reported, even on failure.
uefi::EFI_STATUS get_map_into(memmap_record* r) {
  uefi::UINTN size = r->memory_map_size;
  uefi::UINTN key = 0;
  uefi::UINTN descriptor_size = 0;
  std::uint32_t version = 0;
  uefi::EFI_STATUS status = boot_services()->GetMemoryMap(
      &size, reinterpret_cast<uefi::EFI_MEMORY_DESCRIPTOR*>(memmap_descriptors(r)), &key,
      &descriptor_size, &version);
  r->memory_map_size = static_cast<std::uint32_t>(size);
  r->memory_map_key = static_cast<std::uint32_t>(key);
  r->descriptor_size = static_cast<std::uint32_t>(descriptor_size);
  r->descriptor_version = version;
  return status;
}

// The in-place setter neither adds nor resizes a property, so the name must already exist with a
// 4-byte value.
int set_be32(void* fdt, int node, const char* name, std::uint32_t value) {
  const fdt_cell cell = be_cell(value);
  return fdt_setprop_inplace(fdt, node, name, &cell, sizeof cell);
}

}  // namespace

uefi::EFI_STATUS leave_boot_services(uefi::EFI_HANDLE image_handle, exit_boot_context* context,
                                     exit_boot_callback callback) {
  if (disable_early_pci_dma_flag) pci_bridges_stop_dma();

  memmap_record* map = nullptr;
  uefi::EFI_STATUS status = fetch_memory_map(&map, true);
  if (status != uefi::EFI_SUCCESS) return status;

  status = callback(map, context);
  if (status != uefi::EFI_SUCCESS) {
    boot_services()->InstallConfigurationTable(&uefi::ORVEL_EFI_MEMORY_MAP_CONFIG_GUID, nullptr);
    boot_services()->FreePool(map);
    return status;
  }

  ledger_exit_attempted();
  status = boot_services()->ExitBootServices(image_handle, map->memory_map_key);
  if (status != uefi::EFI_INVALID_PARAMETER) return status;

  // The key went stale between the fetch and the exit: read the map again into the same
  // record, where only GetMemoryMap and ExitBootServices may be called from now on.
  map->memory_map_size = map->buffer_size;
  status = get_map_into(map);
  if (status != uefi::EFI_SUCCESS) return status;
  status = callback(map, context);
  if (status != uefi::EFI_SUCCESS) return status;
  return boot_services()->ExitBootServices(image_handle, map->memory_map_key);
}

uefi::EFI_STATUS patch_memmap_properties(memmap_record* map, exit_boot_context* context) {
  context->final_map = map;
  assign_runtime_virtual_addresses(memmap_descriptors(map), map->memory_map_size,
                                   map->descriptor_size, context->runtime_desc_copy,
                                   &context->runtime_desc_count);

  void* fdt = context->kernel_fdt;
  int chosen = fdt_path_offset(fdt, "/chosen");
  if (chosen < 0) return uefi::EFI_LOAD_ERROR;

  std::uint64_t start = reinterpret_cast<std::uintptr_t>(memmap_descriptors(map));
  // Two cells on every platform: 0x7e001000 is stored as 00 00 00 00 7e 00 10 00.
  const fdt_cell_pair start_cells = be_cells(start);
  if (fdt_setprop_inplace(fdt, chosen, "orvel,uefi-mmap-start", &start_cells,
                          sizeof start_cells) != 0 ||
      set_be32(fdt, chosen, "orvel,uefi-mmap-size", map->memory_map_size) != 0 ||
      set_be32(fdt, chosen, "orvel,uefi-mmap-desc-size", map->descriptor_size) != 0 ||
      set_be32(fdt, chosen, "orvel,uefi-mmap-desc-ver", map->descriptor_version) != 0) {
    return uefi::EFI_LOAD_ERROR;
  }
  return uefi::EFI_SUCCESS;
}

}  // namespace orvel::efi
