#include "efi_stub/uefi_entry.h"

#include "efi_stub/boot_heap_reserve.h"
#include "efi_stub/command_line.h"
#include "efi_stub/config_table.h"
#include "efi_stub/cpu_state.h"
#include "efi_stub/display_info.h"
#include "efi_stub/entropy_seed.h"
#include "efi_stub/firmware.h"
#include "efi_stub/initrd.h"
#include "efi_stub/kernel_fdt.h"
#include "efi_stub/kernel_placement.h"
#include "efi_stub/log.h"
#include "efi_stub/option_flags.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/run_ledger.h"
#include "efi_stub/tpm_log_copy.h"
#include "platform/uefi/uefi.h"

namespace orvel::efi {

namespace {

// Bits 0 to 13; whatever a firmware table sets above them is ignored.
constexpr std::uint32_t all_runtime_services = 0x3fff;
constexpr std::uint32_t initrd_soft_limit = 0xffffffffu;

void install_memreserve_table() {
  void* record = nullptr;
  if (boot_services()->AllocatePool(uefi::EfiLoaderData, sizeof(memreserve_record), &record) !=
      uefi::EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  __builtin_memset(record, 0, sizeof(memreserve_record));
  void* previous = lookup_config_table(uefi::ORVEL_EFI_MEMRESERVE_CONFIG_GUID);
  if (boot_services()->InstallConfigurationTable(&uefi::ORVEL_EFI_MEMRESERVE_CONFIG_GUID,
                                                 record) != uefi::EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to install memreserve config table!\n");
    boot_services()->FreePool(record);
    return;
  }
  ledger_note_table(uefi::ORVEL_EFI_MEMRESERVE_CONFIG_GUID, record, previous);
}

}  // namespace

std::uint32_t initrd_hard_limit(std::uint32_t kernel_dest) {
  // Added in 64 bits because the sum can pass 4 GiB: 0xe0008000 gives 0xe0000000 + 0x20000000 =
  // 0x100000000, which would wrap to 0, and is cut to 0xffffffff. 0x40408000 gives 0x60400000.
  const std::uint64_t limit = std::uint64_t{kernel_dest & ~0x3fffffu} + 0x20000000u;
  return limit > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(limit);
}

uefi::EFI_STATUS prepare_boot_environment(uefi::EFI_HANDLE image_handle,
                                          uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                          std::uint32_t kernel_dest, const char* command_line) {
  uefi::EFI_STATUS status = check_cpu_and_publish_state();
  if (status != uefi::EFI_SUCCESS) return status;

  display_info_record* display = nullptr;
  uefi::UINTN handles_size = 0;
  // Asked with no buffer, so "too small" is the answer that means handles exist, and it leaves the
  // bytes needed in handles_size. Any other answer, success included, skips graphics.
  if (boot_services()->LocateHandle(uefi::ByProtocol, &uefi::EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                    nullptr, &handles_size,
                                    nullptr) == uefi::EFI_BUFFER_TOO_SMALL) {
    display = alloc_display_info_forwarder();
    if (display != nullptr &&
        configure_gop_display(display, &uefi::EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                              handles_size) != 0) {
      free_display_info(display);
      // Reset so that the cleanup at the end does not free the same record again.
      display = nullptr;
    }
  }

  // No result of these three steps is looked at: a boot without a TPM log, an initrd or a seed
  // still goes on.
  install_tpm_log_copy();
  load_and_publish_initrd(loaded_image, initrd_soft_limit, initrd_hard_limit(kernel_dest),
                          nullptr);
  install_entropy_seed();

  const auto* rt_properties = static_cast<const uefi::EFI_RT_PROPERTIES_TABLE*>(
      lookup_config_table(uefi::EFI_RT_PROPERTIES_TABLE_GUID));
  // Without the table every runtime service counts as supported.
  const std::uint32_t supported = rt_properties != nullptr
                                      ? rt_properties->RuntimeServicesSupported & all_runtime_services
                                      : all_runtime_services;
  // The flag is only ever set here, so a novamap from the command line stays in force. A mask of
  // 0x3f7f lacks bit 0x80 and sets it.
  if ((supported & uefi::EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) novamap_flag = 1;

  // Has to come before the hand-over, which ends the boot services that allocation and
  // installation depend on.
  install_memreserve_table();

  status = build_fdt_and_hand_over(image_handle, loaded_image, kernel_dest, command_line);
  // Reached only when the hand-over failed; until then the display record must stay valid for the
  // kernel.
  free_display_info(display);
  return status;
}

}  // namespace orvel::efi

using namespace orvel;

extern "C" uefi::EFI_STATUS uefi_app_entry(uefi::EFI_HANDLE image_handle,
                                           uefi::EFI_SYSTEM_TABLE* system_table) {
  efi::system_table_ptr = system_table;
  efi::ledger_reset();
  if (system_table->Hdr.Signature != uefi::EFI_SYSTEM_TABLE_SIGNATURE) {
    return uefi::EFI_INVALID_PARAMETER;
  }

  uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  uefi::EFI_STATUS status = efi::boot_services()->HandleProtocol(
      image_handle, &uefi::EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<void**>(&loaded_image));
  if (status != uefi::EFI_SUCCESS) {
    efi::log_message(LOG_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }

  efi::boot_heap_pages heap{};
  status = efi::reserve_boot_heap(loaded_image, &heap);
  if (status != uefi::EFI_SUCCESS) {
    efi::log_message(LOG_ERROR "ERROR: Memory for the boot heap is in use\n");
    return status;
  }

  char* command_line = nullptr;
  status = efi::fetch_command_line(loaded_image, &command_line);
  if (status != uefi::EFI_SUCCESS) {
    efi::release_boot_heap(heap);
    return status;
  }
  efi::ledger_note_pool(command_line);

  efi::log_message(LOG_INFO "Booting Orvel Kernel...\n");
  if (heap.copy_bytes != 0) {
    efi::log_message(LOG_DEBUG "DEBUG: boot heap memory in use, decompressor copied to 0x%lx\n",
                     static_cast<unsigned long>(heap.copy_base));
  }

  std::uint32_t kernel_dest = 0;
  std::uint32_t moved_image_size = 0;
  std::uint32_t reserve_addr = 0;
  std::uint32_t reserve_bytes = 0;
  status = efi::place_kernel_image(&kernel_dest, &moved_image_size, &reserve_addr,
                                   &reserve_bytes, loaded_image, image_handle);
  if (status != uefi::EFI_SUCCESS) {
    efi::log_message(LOG_ERROR "ERROR: Failed to relocate kernel\n");
    efi::ledger_undo_run();
    efi::release_boot_heap(heap);
    return status;
  }

  status = efi::prepare_boot_environment(image_handle, loaded_image, kernel_dest, command_line);
  efi::free_page_range(moved_image_size, kernel_dest);
  efi::free_page_range(reserve_bytes, reserve_addr);
  efi::ledger_undo_run();
  efi::release_boot_heap(heap);
  return status;
}
