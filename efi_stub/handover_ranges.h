// What the stub hands to the kernel besides the tree and the kernel itself, as address ranges
// to clean to the point of coherency before the caches go off: a kernel that reads them with
// its caches off, or invalidates its caches first, must find them in memory.
#pragma once

#include <cstdint>

namespace orvel::efi {

struct memory_range {
  std::uintptr_t start;
  std::uintptr_t end;  // one past the last byte
};

struct handover_ranges {
  static constexpr std::uint32_t capacity = 12;
  memory_range range[capacity];
  std::uint32_t count;
};

// The records the stub installed as configuration tables (memory map, CPU state, memory
// reservation, initrd location and the initrd's bytes, seed, display, TPM log copy) and the
// system table with its configuration array and runtime-services table. Call it before
// SetVirtualAddressMap, which makes the system table's pointers virtual.
void collect_handover_ranges(handover_ranges* out);

}  // namespace orvel::efi
