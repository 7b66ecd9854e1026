#include "efi_stub/tpm_log_copy.h"

#include "efi_stub/config_table.h"
#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/run_ledger.h"
#include "efi_stub/tpm_event_size.h"

namespace orvel::efi {

using namespace uefi;

namespace {

const std::uint8_t* at_address(EFI_PHYSICAL_ADDRESS address) {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

// Bytes of the events in EFI_TCG2_FINAL_EVENTS_TABLE: Version (u64), NumberOfEvents (u64),
// then crypto-agile events. An event of size 0 stops the sum, since every later step would
// read the same event again and add nothing.
std::uint32_t final_events_bytes(const std::uint8_t* log_header) {
  const auto* table =
      static_cast<const std::uint8_t*>(lookup_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  std::uint64_t events;
  __builtin_memcpy(&events, table + 8, sizeof events);
  if (events == 0) return 0;
  // The low 32 bits of the count are taken as signed: 0x1ffffffff becomes -1, the loop does not
  // run and the result is 0.
  std::int32_t remaining = static_cast<std::int32_t>(static_cast<std::uint32_t>(events));
  std::uint32_t offset = 0;
  for (; remaining > 0; --remaining) {
    const std::uint32_t size = crypto_agile_event_size(table + 16 + offset, log_header);
    if (size == 0) break;
    offset += size;
  }
  return offset;
}

}  // namespace

void install_tpm_log_copy() {
  EFI_BOOT_SERVICES* bs = boot_services();
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  if (efi_error(bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr,
                                   reinterpret_cast<void**>(&tcg2))))
    return;
  EFI_PHYSICAL_ADDRESS location = 0, last_entry = 0;
  BOOLEAN truncated = 0;
  std::uint8_t format = 2;
  EFI_STATUS status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location,
                                        &last_entry, &truncated);
  if (efi_error(status) || location == 0) {
    format = 1;
    location = last_entry = 0;
    status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last_entry,
                               &truncated);
    if (efi_error(status) || location == 0) return;
  }
  const std::uint32_t first = static_cast<std::uint32_t>(location);
  const std::uint32_t last = static_cast<std::uint32_t>(last_entry);
  const std::uint8_t* log = at_address(first);
  std::uint32_t log_size = 0;
  if (last != 0) {
    const std::uint32_t last_size = format == 1 ? tcg12_event_size(at_address(last))
                                                : crypto_agile_event_size(at_address(last), log);
    log_size = last - first + last_size;
  }
  void* pool = nullptr;
  if (efi_error(bs->AllocatePool(EfiACPIReclaimMemory, tpm_log_record_overhead + log_size,
                                 &pool))) {
    log_message(LOG_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  const std::uint32_t final_bytes = format == 2 ? final_events_bytes(log) : 0;
  auto* record = static_cast<tpm_log_record*>(pool);
  __builtin_memset(record, 0, tpm_log_record_overhead + log_size);
  record->log_length = log_size;
  record->final_events_bytes = final_bytes;
  record->log_format_version = format;
  __builtin_memcpy(record->log_bytes, log, log_size);
  void* previous = lookup_config_table(ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID);
  if (efi_error(bs->InstallConfigurationTable(&ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID, record))) {
    bs->FreePool(record);
    return;
  }
  ledger_note_table(ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID, record, previous);
}

}  // namespace orvel::efi
