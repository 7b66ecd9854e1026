/*
 * Builds a list of address ranges by looking up configuration tables by GUID, sizing each from its
 * own record, then adding the system table and two tables it points to. All ranges pass through
 * one helper that skips null or empty ones, so an absent table leaves no entry.
 */
#include "efi_stub/handover_ranges.h"

#include <cstddef>

#include "efi_stub/config_table.h"
#include "efi_stub/cpu_state.h"
#include "efi_stub/display_info.h"
#include "efi_stub/entropy_seed.h"
#include "efi_stub/firmware.h"
#include "efi_stub/initrd.h"
#include "efi_stub/memory_map.h"
#include "efi_stub/tpm_log_copy.h"
#include "efi_stub/uefi_entry.h"
#include "platform/uefi/uefi.h"

namespace orvel::efi {

namespace {

void add(handover_ranges* out, const void* start, std::uintptr_t bytes) {
  // A full list drops further ranges silently. The calls below add at most eleven: seven tables,
  // the initrd's bytes and three system ranges. Recheck the capacity when adding more.
  if (start == nullptr || bytes == 0 || out->count == handover_ranges::capacity) return;
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  out->range[out->count++] = {at, at + bytes};
}

// The installed table under guid, with the bytes its format gives it (by default the
// record's fixed size).
template <typename Record, typename Bytes>
const Record* add_table(handover_ranges* out, const uefi::EFI_GUID& guid, Bytes bytes) {
  // The record is returned so that the caller can follow addresses inside it; bytes runs only when
  // the table exists.
  const auto* record = static_cast<const Record*>(lookup_config_table(guid));
  if (record != nullptr) add(out, record, bytes(*record));
  return record;
}
template <typename Record>
const Record* add_table(handover_ranges* out, const uefi::EFI_GUID& guid) {
  return add_table<Record>(out, guid, [](const Record&) { return sizeof(Record); });
}

}  // namespace

void collect_handover_ranges(handover_ranges* out) {
  // The caller need not initialise the list, and a second call starts afresh.
  out->count = 0;
  add_table<memmap_record>(out, uefi::ORVEL_EFI_MEMORY_MAP_CONFIG_GUID, [](const memmap_record& r) {
    return sizeof(memmap_record) + r.buffer_size;
  });
  add_table<cpu_state_record>(out, uefi::ORVEL_EFI_CPU_STATE_CONFIG_GUID);
  add_table<memreserve_record>(out, uefi::ORVEL_EFI_MEMRESERVE_CONFIG_GUID);
  if (const auto* initrd = add_table<initrd_record>(out, uefi::ORVEL_EFI_INITRD_MEDIA_GUID)) {
    // The record only locates the initrd, so its contents need a range of their own.
    add(out, reinterpret_cast<const void*>(std::uintptr_t{initrd->initrd_start_addr}),
        initrd->initrd_length);
  }
  add_table<seed_record>(out, uefi::ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, [](const seed_record& r) {
    // Counts from the start of the seed bytes, so a seed of 32 bytes adds exactly 32 to the
    // header's size.
    return offsetof(seed_record, seed_bytes) + std::uintptr_t{r.seed_length};
  });
  add_table<display_info_record>(out, uefi::ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID);
  add_table<tpm_log_record>(out, uefi::ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID, [](const tpm_log_record& r) {
    return tpm_log_record_overhead + std::uintptr_t{r.log_length};
  });

  const uefi::EFI_SYSTEM_TABLE* st = system_table_ptr;
  add(out, st, sizeof(*st));
  add(out, st->ConfigurationTable, st->NumberOfTableEntries * sizeof(uefi::EFI_CONFIGURATION_TABLE));
  add(out, st->RuntimeServices, sizeof(*st->RuntimeServices));
}

}  // namespace orvel::efi
