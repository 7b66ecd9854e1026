// Virtual addresses for the firmware's runtime regions, handed to SetVirtualAddressMap.
#pragma once

#include <cstdint>

namespace orvel::efi {

// First virtual address given to a runtime region.
inline constexpr std::uint64_t runtime_virtual_base = 0x20000000;

// Bytes of room in the buffer that alloc_runtime_map_buffer made last; the copy in
// assign_runtime_virtual_addresses never writes past it.
extern std::uint32_t runtime_desc_capacity;

// Gives every runtime descriptor of the map its virtual address and copies the runtime
// descriptors, packed, into out. Uses the room recorded by alloc_runtime_map_buffer.
void assign_runtime_virtual_addresses(void* descriptors, std::uint32_t map_size,
                                      std::uint32_t descriptor_size, void* out,
                                      std::uint32_t* count);

// The same with the room of out given in bytes. A runtime descriptor that does not fit in
// out any more keeps VirtualStart = PhysicalStart and is neither copied nor counted, so the
// firmware and the kernel both see that region at its physical address.
void assign_runtime_virtual_addresses_in(void* descriptors, std::uint32_t map_size,
                                         std::uint32_t descriptor_size, void* out,
                                         std::uint32_t out_capacity, std::uint32_t* count);

}  // namespace orvel::efi
