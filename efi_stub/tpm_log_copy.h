// A copy of the firmware's TPM event log for the kernel, as a configuration table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvel::efi {

// Body of the TPM-log configuration table: the header, log_length bytes of log, 3 zero bytes.
struct __attribute__((packed)) tpm_log_record {
  std::uint32_t log_length;
  std::uint32_t final_events_bytes;  // bytes in the final-events table when the copy was made
  std::uint8_t log_format_version;   // 1 TCG 1.2, 2 crypto agile
  std::uint8_t log_bytes[1];
};
static_assert(offsetof(tpm_log_record, log_format_version) == 8);
static_assert(offsetof(tpm_log_record, log_bytes) == 9);

inline constexpr std::uint32_t tpm_log_record_overhead = 12;

void install_tpm_log_copy();

}  // namespace orvel::efi
