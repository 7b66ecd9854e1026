// What the probe's UEFI audits share: the configuration-table GUIDs the stub installs, the
// firmware's little-endian fields and the memory map the stub published.
#pragma once
#include <cstdint>

#include "tests/probe/probe.h"

struct uefi_guid {
  uint32_t a;
  uint16_t b, c;
  uint8_t d[8];
};

inline constexpr uefi_guid kMemoryMapGuid = {0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};
inline constexpr uefi_guid kCpuStateGuid = {0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
inline constexpr uefi_guid kMemReserveGuid = {0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
inline constexpr uefi_guid kInitrdGuid = {0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
inline constexpr uefi_guid kSeedGuid = {0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
inline constexpr uefi_guid kDisplayGuid = {0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
inline constexpr uefi_guid kTpmLogGuid = {0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

inline uint32_t le32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline uint64_t le64(const void* p) {
  return le32(p) | (uint64_t{le32(static_cast<const uint8_t*>(p) + 4)} << 32);
}

// EFI_MEMORY_DESCRIPTOR fields, at their offsets in the 32-bit firmware's layout.
inline uint32_t desc_type(const uint8_t* d) { return le32(d); }
inline uint64_t desc_start(const uint8_t* d) { return le64(d + 8); }
inline uint64_t desc_virtual(const uint8_t* d) { return le64(d + 16); }
inline uint64_t desc_bytes(const uint8_t* d) { return le64(d + 24) << 12; }
inline uint64_t desc_attribute(const uint8_t* d) { return le64(d + 32); }

// The memory map the stub published, as "/chosen" names it: descriptors and their stride
// (0 while there is none).
struct uefi_memory_map {
  const uint8_t* descriptors = nullptr;
  uint32_t size = 0;
  uint32_t stride = 0;
};
extern uefi_memory_map published_map;

// The physical address of a firmware pointer: after SetVirtualAddressMap the firmware's own
// pointers are virtual addresses of runtime regions, which the published map translates.
uint32_t physical(uint32_t address);

// A configuration table the system table names, at its physical address; nullptr if absent.
const void* config_table(uint32_t system_table, const uefi_guid& g);

// Checks that everything the stub handed over lies in memory the published map gives to the
// loader, and prints each object's range.
void audit_ownership(const probe_entry_state& s, uint32_t system_table, const void* fdt);

// Prints where the firmware loaded the boot image: the page of an EfiLoaderCode region that
// starts with "MZ" and carries the boot-image magic at 0x24.
void report_image_address();

// Prints every descriptor of the published map.
void report_memory_map();
