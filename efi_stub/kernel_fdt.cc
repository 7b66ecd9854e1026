#include "efi_stub/kernel_fdt.h"

#include <libfdt.h>

#include "decompressor/fdt_structure.h"
#include "efi_stub/config_table.h"
#include "efi_stub/cpu_state.h"
#include "efi_stub/decompressor_entry.h"
#include "efi_stub/exit_boot.h"
#include "efi_stub/fdt_cells.h"
#include "efi_stub/file_loading.h"
#include "efi_stub/firmware.h"
#include "efi_stub/handover_ranges.h"
#include "efi_stub/image_memory.h"
#include "efi_stub/log.h"
#include "efi_stub/memory_descriptor.h"
#include "efi_stub/memory_map.h"
#include "efi_stub/option_flags.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/secure_boot.h"
#include "efi_stub/string_helpers.h"
#include "platform/uefi/uefi.h"

namespace orvel::efi {

namespace {

template <typename T>
void* as_pointer(T address) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
}

// A 64-bit property value: two big-endian words, high word first.
int setprop_u64(void* fdt, int node, const char* name, std::uint64_t value) {
  const fdt_cell_pair cells = be_cells(value);
  return fdt_setprop(fdt, node, name, &cells, sizeof cells);
}

// Opens the source (or an empty tree) into the new buffer and fills "/chosen" with the
// command line, the system table and placeholders of the memory-map properties' final
// lengths, so that the exit callback can write them in place. Returns false on failure,
// after its own error line where there is one.
bool construct_new_tree(void* fdt, const void* source, std::uint32_t source_size,
                        const char* command_line) {
  if (source != nullptr) {
    if (fdt_check_header(source) != 0) {
      log_message(LOG_ERROR "ERROR: Device Tree header not valid!\n");
      return false;
    }
    if (source_size != 0 && source_size < fdt_totalsize(source)) {
      log_message(LOG_ERROR "ERROR: Truncated device tree! foo!\n");
      return false;
    }
    if (!fdt_structure_sound(source)) {
      log_message(LOG_ERROR "ERROR: Device Tree header not valid!\n");
      return false;
    }
    if (fdt_open_into(source, fdt, new_fdt_capacity) != 0) return false;
  } else {
    if (fdt_create_empty_tree(fdt, new_fdt_capacity) != 0) return false;
    int root = fdt_path_offset(fdt, "/");
    const fdt_cell two = be_cell(2);
    fdt_setprop(fdt, root, "#address-cells", &two, sizeof two);
    fdt_setprop(fdt, root, "#size-cells", &two, sizeof two);
  }

  for (int i = fdt_num_mem_rsv(fdt) - 1; i >= 0; --i) fdt_del_mem_rsv(fdt, i);

  int chosen = fdt_subnode_offset(fdt, 0, "chosen");
  if (chosen < 0) {
    chosen = fdt_add_subnode(fdt, 0, "chosen");
    if (chosen < 0) return false;
  }
  if (command_line[0] != '\0' &&
      fdt_setprop(fdt, chosen, "bootargs", command_line, __builtin_strlen(command_line) + 1) !=
          0) {
    return false;
  }
  chosen = fdt_subnode_offset(fdt, 0, "chosen");

  const fdt32_t all_ones = 0xffffffffu;
  if (setprop_u64(fdt, chosen, "orvel,uefi-system-table",
                  reinterpret_cast<std::uintptr_t>(system_table_ptr)) != 0 ||
      setprop_u64(fdt, chosen, "orvel,uefi-mmap-start", ~std::uint64_t{0}) != 0 ||
      fdt_setprop(fdt, chosen, "orvel,uefi-mmap-size", &all_ones, sizeof all_ones) != 0 ||
      fdt_setprop(fdt, chosen, "orvel,uefi-mmap-desc-size", &all_ones, sizeof all_ones) != 0 ||
      fdt_setprop(fdt, chosen, "orvel,uefi-mmap-desc-ver", &all_ones, sizeof all_ones) != 0) {
    return false;
  }
  fdt_pack(fdt);
  return true;
}

// The firmware could not switch to the virtual map: the kernel must not trust any virtual
// address of the published map.
void mark_runtime_unmapped(memmap_record* map) {
  std::uint8_t* descriptors = memmap_descriptors(map);
  for (std::uint32_t offset = 0; offset < map->memory_map_size; offset += map->descriptor_size) {
    std::uint8_t* d = descriptors + offset;
    if ((desc_attribute(d) & memory_runtime) != 0) set_desc_virtual_start(d, ~std::uint64_t{0});
  }
}

}  // namespace

void* find_fdt_config_table(std::uint32_t* size) {
  void* fdt = lookup_config_table(uefi::EFI_DTB_TABLE_GUID);
  if (fdt == nullptr) return nullptr;
  if (!fdt_header_trusted(fdt) || !fdt_structure_sound(fdt)) {
    log_message(LOG_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size = fdt_totalsize(fdt);
  return fdt;
}

uefi::EFI_STATUS build_fdt_and_hand_over(uefi::EFI_HANDLE image_handle,
                                         uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                         std::uint32_t kernel_dest, const char* command_line) {
  exit_boot_context context{};
  std::uint32_t descriptor_size = 0;
  std::uint32_t descriptor_version = 0;

  if (!novamap_flag) {
    uefi::EFI_STATUS status =
        alloc_runtime_map_buffer(&context.runtime_desc_copy, &descriptor_size, &descriptor_version);
    if (status != uefi::EFI_SUCCESS) {
      log_message(LOG_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
      log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
      return status;
    }
  }

  // libfdt reads its stack-protector guard through the global offset table, whose words
  // hold link-time addresses until the decompressor fixes them up: make them running
  // addresses while the tree is built, and give the link-time words back before leaving.
  const std::uintptr_t load_offset = reinterpret_cast<std::uintptr_t>(loaded_image->ImageBase);
  got_add_offset(load_offset);

  std::uint32_t source_addr = 0;
  std::uint32_t source_size = 0;
  bool source_from_files = false;
  std::uint32_t new_fdt = 0;
  const char* failure_line = LOG_ERROR "ERROR: Unable to construct new device tree.\n";

  if (query_secure_boot_state() == secure_boot_state_disabled) {
    uefi::EFI_STATUS status =
        load_files_from_option(loaded_image, dtb_option_text, dtb_option_bytes, 0xffffffffu,
                               0xffffffffu, &source_addr, &source_size);
    if (status != uefi::EFI_SUCCESS && status != uefi::EFI_NOT_READY) {
      log_message(LOG_ERROR "ERROR: Failed to load device tree!\n");
      goto short_exit;
    }
    source_from_files = source_addr != 0;
  } else if (strstr(command_line, "dtb=") != nullptr) {
    log_message(LOG_ERROR "ERROR: Ignoring DTB from command line.\n");
  }

  {
    const void* source = as_pointer(source_addr);
    if (source != nullptr) {
      log_message(LOG_INFO "Using DTB from command line\n");
    } else {
      source = find_fdt_config_table(&source_size);
      if (source != nullptr) {
        log_message(LOG_INFO "Using DTB from configuration table\n");
      } else {
        source_size = 0;
        log_message(LOG_INFO "Generating empty DTB\n");
      }
    }

    log_message(LOG_INFO "Exiting boot services...\n");

    if (alloc_pages_below(new_fdt_capacity, &new_fdt, 0xffffffffu) != uefi::EFI_SUCCESS) {
      log_message(LOG_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
      goto short_exit;
    }
    void* fdt = as_pointer(new_fdt);

    if (!construct_new_tree(fdt, source, source_size, command_line)) goto long_exit;

    context.kernel_fdt = fdt;
    if (leave_boot_services(image_handle, &context, patch_memmap_properties) !=
        uefi::EFI_SUCCESS) {
      failure_line = LOG_ERROR "ERROR: Exit boot services failed.\n";
      goto long_exit;
    }

    // Boot services are gone: from here on nothing is printed or allocated. What the kernel
    // is handed is taken while the system table's pointers are still physical.
    handover_ranges handed_over;
    collect_handover_ranges(&handed_over);
    if (!novamap_flag) {
      uefi::EFI_STATUS status = runtime_services()->SetVirtualAddressMap(
          context.runtime_desc_count * descriptor_size, descriptor_size, descriptor_version,
          static_cast<uefi::EFI_MEMORY_DESCRIPTOR*>(context.runtime_desc_copy));
      if (status != uefi::EFI_SUCCESS) mark_runtime_unmapped(context.final_map);
    }

    record_cpu_state_at_handover();
    const std::uint32_t fdt_size = fdt_totalsize(fdt);
    got_add_offset(0 - load_offset);
    enter_decompressor(kernel_dest, reinterpret_cast<std::uintptr_t>(fdt), fdt_size, handed_over);
  }

long_exit:
  log_message(failure_line);
  free_page_range(new_fdt_capacity, new_fdt);

short_exit:
  if (source_from_files) free_page_range(source_size, source_addr);
  if (!novamap_flag) boot_services()->FreePool(context.runtime_desc_copy);
  got_add_offset(0 - load_offset);
  log_message(LOG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
  return uefi::EFI_LOAD_ERROR;
}

}  // namespace orvel::efi
