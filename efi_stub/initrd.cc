/*
 * Puts the initrd into memory and tells the kernel where it lies through a configuration table.
 * The boot loader's LoadFile2 offer is tried first, and only EFI_NOT_FOUND from it leads on to the
 * "initrd=" files; another error ends the attempt. Both routes yield an address, a size and the
 * byte count the pages are held under. Until the table is installed, a failing step frees those
 * pages itself; afterwards the run ledger is told of them and of the table.
 */
#include "efi_stub/initrd.h"

#include "efi_stub/config_table.h"
#include "efi_stub/file_loading.h"
#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/option_flags.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/run_ledger.h"
#include "efi_stub/tpm_measure.h"
#include "platform/uefi/efi_file.h"

namespace orvel::efi {

using namespace uefi;

// Node lengths are little-endian byte pairs that include the 4-byte header: 4 + 16 for the GUID
// gives {20, 0}, and the bare end node is {4, 0}, 24 bytes in all.
const initrd_device_path initrd_media_device_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}}, ORVEL_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

namespace {

// Loads the offer into pages below the hard limit. EFI_NOT_FOUND means no usable offer.
EFI_STATUS load_from_media_path(std::uint32_t hard_limit, std::uint32_t* address,
                                std::uint32_t* size, std::uint32_t* held) {
  EFI_BOOT_SERVICES* bs = boot_services();
  auto* path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(&initrd_media_device_path.vendor.Header);
  EFI_HANDLE handle = nullptr;
  // Moves the local path pointer past the part that matched, here to the end node; LoadFile below
  // is given that remainder.
  EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
  if (efi_error(status)) return status;
  void* interface = nullptr;
  status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface);
  if (efi_error(status)) return status;
  auto* load_file2 = static_cast<EFI_LOAD_FILE2_PROTOCOL*>(interface);
  UINTN probed = 0;
  // With no buffer, EFI_BUFFER_TOO_SMALL is the answer that carries the size, so even a success
  // counts as a failed load here.
  if (load_file2->LoadFile(load_file2, path, 0, &probed, nullptr) != EFI_BUFFER_TOO_SMALL)
    return EFI_LOAD_ERROR;
  // The initrd is held in 32-bit sizes; a larger offer cannot be placed.
  if (probed > 0xffffffffu) return EFI_LOAD_ERROR;
  const std::uint32_t length = static_cast<std::uint32_t>(probed);
  std::uint32_t pages = 0;
  status = alloc_pages_below(length, &pages, hard_limit);
  if (efi_error(status)) return status;
  // Goes in as the buffer's capacity and comes back as the bytes written. The pages stay accounted
  // under length: 0x2345 bytes take three 4 KiB pages, while a shorter load of 0x1800 would cover
  // only two.
  UINTN loaded = length;
  status = load_file2->LoadFile(load_file2, path, 0, &loaded,
                                reinterpret_cast<void*>(static_cast<std::uintptr_t>(pages)));
  if (efi_error(status) || loaded > length) {
    // Give back what was allocated, whatever size the failed call wrote back.
    free_page_range(length, pages);
    return EFI_LOAD_ERROR;
  }
  log_message(LOG_INFO "Loaded initrd from ORVEL_EFI_INITRD_MEDIA_GUID device path\n");
  *address = pages;
  *size = static_cast<std::uint32_t>(loaded);
  *held = length;
  // A failed measurement does not fail the load; only the log line is left out.
  if (*size != 0 && tpm_measure_tagged_data(pages, *size, initrd_measurement_event) == EFI_SUCCESS)
    log_message(LOG_INFO "Measured initrd data into PCR 9\n");
  return EFI_SUCCESS;
}

EFI_STATUS fail(EFI_STATUS status) {
  log_message(LOG_ERROR "ERROR: Failed to load initrd: 0x%lx\n",
              static_cast<unsigned long>(status));
  return status;
}

}  // namespace

EFI_STATUS load_and_publish_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, std::uint32_t soft_limit,
                                   std::uint32_t hard_limit, initrd_record** record_out) {
  if (noinitrd_flag) return EFI_SUCCESS;
  std::uint32_t address = 0, size = 0, held = 0;
  EFI_STATUS status = load_from_media_path(hard_limit, &address, &size, &held);
  if (status == EFI_NOT_FOUND) {
    if (image == nullptr) return EFI_SUCCESS;
    status = load_files_from_option(image, initrd_option_text, initrd_option_bytes, soft_limit,
                                    hard_limit, &address, &size);
    // No usable "initrd=" option is a success without a record, and *record_out keeps its earlier
    // value.
    if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
    if (efi_error(status)) return fail(status);
    log_message(LOG_INFO "Loaded initrd from command line option\n");
    held = size;
  } else if (efi_error(status)) {
    return fail(status);
  }
  EFI_BOOT_SERVICES* bs = boot_services();
  void* pool = nullptr;
  status = bs->AllocatePool(EfiLoaderData, sizeof(initrd_record), &pool);
  if (efi_error(status)) {
    free_page_range(held, address);
    return fail(status);
  }
  auto* record = static_cast<initrd_record*>(pool);
  record->initrd_start_addr = address;
  record->initrd_length = size;
  // Must be read before the install, which replaces the entry under the same GUID; the ledger
  // needs the old pointer.
  void* previous = lookup_config_table(ORVEL_EFI_INITRD_MEDIA_GUID);
  status = bs->InstallConfigurationTable(&ORVEL_EFI_INITRD_MEDIA_GUID, record);
  if (efi_error(status)) {
    bs->FreePool(record);
    free_page_range(held, address);
    return fail(status);
  }
  // Noted only once the install has succeeded, so the ledger never lists pages that the error
  // paths above have freed.
  ledger_note_pages(address, held);
  ledger_note_table(ORVEL_EFI_INITRD_MEDIA_GUID, record, previous);
  if (record_out) *record_out = record;
  return EFI_SUCCESS;
}

}  // namespace orvel::efi
