// Field access to EFI_MEMORY_DESCRIPTOR entries, which the firmware lays out at its own
// stride: Type (u32) at 0, PhysicalStart at 8, VirtualStart at 16, NumberOfPages at 24
// (4 KiB pages), Attribute at 32, all little-endian.
#pragma once

#include <cstdint>

namespace orvel::efi {

inline constexpr std::uint64_t memory_runtime = 1ull << 63;
inline constexpr std::uint64_t memory_hot_pluggable = 0x100000;
inline constexpr std::uint32_t conventional_memory_type = 7;

inline std::uint64_t desc_u64(const std::uint8_t* d, unsigned offset) {
  std::uint64_t v;
  __builtin_memcpy(&v, d + offset, sizeof v);
  return v;
}
inline std::uint32_t desc_type(const std::uint8_t* d) {
  std::uint32_t v;
  __builtin_memcpy(&v, d, sizeof v);
  return v;
}
inline std::uint64_t desc_physical_start(const std::uint8_t* d) { return desc_u64(d, 8); }
inline std::uint64_t desc_virtual_start(const std::uint8_t* d) { return desc_u64(d, 16); }
inline std::uint64_t desc_number_of_pages(const std::uint8_t* d) { return desc_u64(d, 24); }
inline std::uint64_t desc_attribute(const std::uint8_t* d) { return desc_u64(d, 32); }
inline void set_desc_virtual_start(std::uint8_t* d, std::uint64_t v) {
  __builtin_memcpy(d + 16, &v, sizeof v);
}

}  // namespace orvel::efi
