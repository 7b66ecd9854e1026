// The TCG2 protocol (TPM 2.0 measurements and the firmware's event log) and the packed
// records the stub reads from the log or hands to HashLogExtendEvent. All little-endian.
#pragma once

#include "platform/uefi/efi_base.h"

namespace orvel::uefi {

inline constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
inline constexpr uint32_t EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

inline constexpr uint32_t EV_NO_ACTION = 3;
inline constexpr uint32_t EV_EVENT_TAG = 6;

// EFI_TCG2_EVENT: a header, then the event data (here a PC Client tagged event).
struct __attribute__((packed)) EFI_TCG2_EVENT_HEADER {
  uint32_t HeaderSize;
  uint16_t HeaderVersion;
  uint32_t PCRIndex;
  uint32_t EventType;
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14);

struct __attribute__((packed)) EFI_TCG2_EVENT {
  uint32_t Size;
  EFI_TCG2_EVENT_HEADER Header;
  uint8_t Event[1];
};

inline constexpr uint32_t EFI_TCG2_EVENT_HEADER_VERSION = 1;

struct EFI_TCG2_PROTOCOL {
  EFI_UNUSED_SERVICE GetCapability;
  EFI_STATUS (*GetEventLog)(EFI_TCG2_PROTOCOL* This, uint32_t EventLogFormat,
                            EFI_PHYSICAL_ADDRESS* EventLogLocation,
                            EFI_PHYSICAL_ADDRESS* EventLogLastEntry, BOOLEAN* EventLogTruncated);
  EFI_STATUS (*HashLogExtendEvent)(EFI_TCG2_PROTOCOL* This, uint64_t Flags,
                                   EFI_PHYSICAL_ADDRESS DataToHash, uint64_t DataToHashLen,
                                   EFI_TCG2_EVENT* EfiTcgEvent);
  EFI_UNUSED_SERVICE SubmitCommand;
  EFI_UNUSED_SERVICE GetActivePcrBanks;
  EFI_UNUSED_SERVICE SetActivePcrBanks;
  EFI_UNUSED_SERVICE GetResultOfSetActivePcrBanks;
};

}  // namespace orvel::uefi
