// Sizes of events in a TPM event log (TCG PC Client formats, little-endian).
#pragma once

#include <cstdint>

namespace orvel::efi {

// Size of a TCG 1.2 TCG_PCR_EVENT: 32 header bytes plus its EventSize.
std::uint32_t tcg12_event_size(const std::uint8_t* event);

// Size of a crypto-agile TCG_PCR_EVENT2, judged against the log's first event, which must be
// a valid Spec ID header naming the digest algorithms and their sizes. 0 when the header or
// the event does not qualify, or when the event is empty (EventType and EventSize both 0).
std::uint32_t crypto_agile_event_size(const std::uint8_t* event, const std::uint8_t* header);

}  // namespace orvel::efi
