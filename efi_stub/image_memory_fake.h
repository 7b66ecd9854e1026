// Host stand-ins behind image_memory.h, set and read by tests.
#pragma once

#include <cstdint>

namespace orvel::efi {

// What image_memory_end() returns.
extern std::uintptr_t fake_image_memory_end;
// What kernel_memory_bytes() returns.
extern std::uint64_t fake_kernel_memory_bytes;
// Sum of every got_add_offset() delta: 0 again once the window is closed.
extern std::uintptr_t fake_got_offset;

}  // namespace orvel::efi
