/*
 * Measures a memory range into a PCR and logs it under a fixed description. The caller picks a row
 * of the table; the row supplies the PCR, the tag and the text, from which the event is laid out
 * in a temporary pool block for the TCG2 protocol.
 */
#include "efi_stub/tpm_measure.h"

#include <stddef.h>

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"

extern "C" void* memcpy(void* dst, const void* src, size_t n) noexcept;

namespace orvel::efi {

// The order must follow the index constants in the header. Lengths include the NUL: 12 characters
// give 13, and 25 give 26.
const tagged_event tagged_event_table[2] = {
    {9, 0x8f3b22ec, 13, "Orvel initrd"},
    {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

namespace {

// EFI_TCG2_EVENT before its event data: Size, then the 14-byte header.
constexpr uint32_t tcg2_event_fixed = 18;
// The tagged event's taggedEventID and taggedEventDataSize before its data.
constexpr uint32_t tagged_event_fixed = 8;

// Copied bytewise because the event's fields from offset 10 on are not 4-byte aligned.
void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void put_u16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }

}  // namespace

uefi::EFI_STATUS tpm_measure_tagged_data(uint32_t address, uint32_t size, uint32_t event_index) {
  void* interface = nullptr;
  boot_services()->LocateProtocol(&uefi::EFI_TCG2_PROTOCOL_GUID, nullptr, &interface);
  // The pointer decides, not the call's status, which is why it starts as nullptr.
  if (interface == nullptr) return uefi::EFI_UNSUPPORTED;
  auto* tcg2 = static_cast<uefi::EFI_TCG2_PROTOCOL*>(interface);

  const tagged_event& entry = tagged_event_table[event_index];
  // The initrd event takes 18 + 8 + 13 = 39 bytes, the load options event 18 + 8 + 26 = 52.
  uint32_t event_size = tcg2_event_fixed + tagged_event_fixed + entry.description_length;
  void* block = nullptr;
  uefi::EFI_STATUS status = boot_services()->AllocatePool(uefi::EfiLoaderData, event_size, &block);
  if (status == uefi::EFI_SUCCESS) {
    auto* e = static_cast<uint8_t*>(block);
    put_u32(e + 0, event_size);
    put_u32(e + 4, 14);  // HeaderSize
    put_u16(e + 8, uefi::EFI_TCG2_EVENT_HEADER_VERSION);
    put_u32(e + 10, entry.target_pcr);
    put_u32(e + 14, uefi::EV_EVENT_TAG);
    put_u32(e + 18, entry.tag_id);
    put_u32(e + 22, entry.description_length);
    memcpy(e + 26, entry.description, entry.description_length);
    status = tcg2->HashLogExtendEvent(tcg2, 0, address, size,
                                      static_cast<uefi::EFI_TCG2_EVENT*>(block));
    // Freed whether or not the hash call succeeded; its status is kept for the warning and the
    // caller.
    boot_services()->FreePool(block);
  }
  if (status != uefi::EFI_SUCCESS) {
    log_message(LOG_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n",
                static_cast<int>(event_index), status);
  }
  return status;
}

}  // namespace orvel::efi
