// The firmware's memory map read into a pool record, and the buffer for the runtime map.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// Pool record holding one memory map; also the body of the memory-map configuration table,
// so its 24-byte header is a fixed little-endian layout. The descriptors follow the header.
struct memmap_record {
  std::uint32_t memory_map_size;     // in: room for descriptors; out: bytes written
  std::uint32_t descriptor_size;     // the firmware's stride between descriptors
  std::uint32_t descriptor_version;
  std::uint32_t memory_map_key;
  std::uint32_t buffer_size;         // room for descriptors in bytes
  std::uint8_t reserved[4];
};
static_assert(sizeof(memmap_record) == 24);
static_assert(offsetof(memmap_record, memory_map_key) == 12);
static_assert(offsetof(memmap_record, buffer_size) == 16);

inline std::uint8_t* memmap_descriptors(memmap_record* record) {
  return reinterpret_cast<std::uint8_t*>(record) + sizeof(memmap_record);
}

// Extra descriptors of room beyond what the probe reported.
inline constexpr std::uint32_t memmap_slack_descriptors = 32;

// Reads the whole map into a new record: EfiACPIReclaimMemory and installed as the
// memory-map configuration table when install is set (before the map is read), else a
// private EfiLoaderData record. On failure *out is not written and nothing is left behind.
uefi::EFI_STATUS fetch_memory_map(memmap_record** out, bool install);

// Allocates the buffer for the runtime descriptors, exactly as large as the map is now,
// and reports the firmware's descriptor size and version.
uefi::EFI_STATUS alloc_runtime_map_buffer(void** buffer, std::uint32_t* descriptor_size,
                                          std::uint32_t* descriptor_version);

}  // namespace orvel::efi
