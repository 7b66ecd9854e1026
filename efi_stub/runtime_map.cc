/*
 * Places the firmware's runtime regions one after another in virtual memory, starting at
 * runtime_virtual_base. Addresses are written into the map in place, and each placed descriptor is
 * also packed into out. The shorter form only adds runtime_desc_capacity, which must already
 * describe the buffer passed as out.
 */
#include "efi_stub/runtime_map.h"

#include "efi_stub/firmware.h"
#include "efi_stub/memory_descriptor.h"
#include "efi_stub/option_flags.h"

namespace orvel::efi {

// While this is 0, no descriptor fits, so the shorter form leaves every runtime region at its
// physical address.
std::uint32_t runtime_desc_capacity ORVEL_STUB_DATA = 0;

void assign_runtime_virtual_addresses(void* descriptors, std::uint32_t map_size,
                                      std::uint32_t descriptor_size, void* out,
                                      std::uint32_t* count) {
  assign_runtime_virtual_addresses_in(descriptors, map_size, descriptor_size, out,
                                      runtime_desc_capacity, count);
}

void assign_runtime_virtual_addresses_in(void* descriptors, std::uint32_t map_size,
                                         std::uint32_t descriptor_size, void* out,
                                         std::uint32_t out_capacity, std::uint32_t* count) {
  constexpr std::uint64_t granule = 0x10000;    // 64 KiB
  constexpr std::uint64_t section = 0x200000;   // 2 MiB
  *count = 0;
  if (descriptor_size == 0) return;
  std::uint64_t next_virtual = runtime_virtual_base;
  std::uint32_t written = 0;
  auto* base = static_cast<std::uint8_t*>(descriptors);
  auto* copy = static_cast<std::uint8_t*>(out);
  for (std::uint32_t offset = 0; offset < map_size; offset += descriptor_size) {
    std::uint8_t* d = base + offset;
    if (!(desc_attribute(d) & memory_runtime)) continue;
    const std::uint64_t start = desc_physical_start(d);
    // Set first, so that both early exits below leave a valid identity address.
    set_desc_virtual_start(d, start);
    if (novamap_flag) continue;
    // A region that does not fit in the copy stays identity-mapped for both readers.
    if (out_capacity < descriptor_size || written > out_capacity - descriptor_size) continue;
    // Counted from the 64 KiB boundary at or below start: 3 pages at 0x8f345000 take 0x5000 +
    // 0x3000 = 0x8000 bytes.
    const std::uint64_t size = start + desc_number_of_pages(d) * 4096 - (start & ~(granule - 1));
    // 2 MiB alignment is only worth its gap when the physical start is aligned too and the region
    // fills at least one such block.
    const std::uint64_t align = ((start & (section - 1)) == 0 && size >= section) ? section : granule;
    next_virtual = (next_virtual + align - 1) & ~(align - 1);
    // Puts back the offset within 64 KiB: with next_virtual at 0x20200000, the region at
    // 0x8f345000 gets 0x20205000.
    set_desc_virtual_start(d, next_virtual + (start & (granule - 1)));
    next_virtual += size;
    // Copied after the address is set, so the copy carries it.
    __builtin_memcpy(copy + written, d, descriptor_size);
    written += descriptor_size;
    ++*count;
  }
}

}  // namespace orvel::efi
