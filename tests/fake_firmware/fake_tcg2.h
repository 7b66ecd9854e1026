// A fake TCG2 protocol: an event log per format for GetEventLog, and a record of every
// HashLogExtendEvent call (its arguments, the event bytes and the data it was asked to hash).
#pragma once

#include <stdint.h>

#include <vector>

#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::fake {

struct fake_tcg2 {
  u::EFI_TCG2_PROTOCOL protocol{};  // first member: This points at the whole record

  struct event_log {
    bool offered = false;  // GetEventLog fails with EFI_INVALID_PARAMETER for this format
    u::EFI_PHYSICAL_ADDRESS location = 0;
    u::EFI_PHYSICAL_ADDRESS last_entry = 0;
    u::BOOLEAN truncated = 0;
  };
  event_log tcg_1_2;  // EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
  event_log tcg_2;    // EFI_TCG2_EVENT_LOG_FORMAT_TCG_2

  struct measurement {
    uint64_t flags;
    uint64_t data_address;
    uint64_t data_length;
    std::vector<uint8_t> event;  // Size bytes of the EFI_TCG2_EVENT
    std::vector<uint8_t> data;   // the bytes at data_address
  };
  std::vector<measurement> measurements;
  u::EFI_STATUS hash_status = u::EFI_SUCCESS;  // what a valid HashLogExtendEvent returns

  fake_tcg2();
  // Installs the protocol on a new handle of the firmware.
  u::EFI_HANDLE install(fake_firmware& fw);
};

}  // namespace orvel::fake
