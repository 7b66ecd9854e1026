// Measurement of a memory range into a PCR as a TCG PC Client tagged event.
#pragma once

#include <stdint.h>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// One entry of the tagged-event table: 64 bytes, as the event data is built from it.
struct tagged_event {
  uint32_t target_pcr;
  uint32_t tag_id;
  uint32_t description_length;  // with the NUL
  char description[52];
};
static_assert(sizeof(tagged_event) == 64);

enum : uint32_t {
  initrd_measurement_event = 0,
  load_options_measurement_event = 1,
};

extern const tagged_event tagged_event_table[2];

// Hashes size bytes at address into the entry's PCR and logs the tagged event.
// EFI_UNSUPPORTED (silently) without a TCG2 protocol.
uefi::EFI_STATUS tpm_measure_tagged_data(uint32_t address, uint32_t size, uint32_t event_index);

}  // namespace orvel::efi
