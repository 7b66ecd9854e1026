// What the decoder's fuzz targets share: an output room with an inaccessible page on either
// side, so a write outside it faults, and a fresh 64 KiB boot heap for every input.
#ifndef ORVEL_XZ_DECODER_FUZZ_SUPPORT_H
#define ORVEL_XZ_DECODER_FUZZ_SUPPORT_H

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "xz_decoder/xz_decoder.h"

namespace fuzz_support {

constexpr size_t page = 4096;
constexpr size_t room = 1u << 20;

inline uint8_t* guarded_output() {
  static uint8_t* out = [] {
    auto* p = static_cast<uint8_t*>(mmap(nullptr, room + 2 * page, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (p == MAP_FAILED) std::abort();
    mprotect(p, page, PROT_NONE);
    mprotect(p + page + room, page, PROT_NONE);
    return p + page;
  }();
  return out;
}

// The last `size` bytes of the room: output placed there ends at the guard page, so a write
// past what a stream decodes to faults (in the image, what follows the kernel may be live).
inline uint8_t* output_ending_after(size_t size) { return guarded_output() + room - size; }

inline void reset_boot_heap() {
  alignas(8) static uint8_t heap[64 * 1024];
  boot_heap_start = reinterpret_cast<uintptr_t>(heap);
  boot_heap_end = boot_heap_start + sizeof heap;
  boot_heap_next = 0;
  boot_heap_live = 0;
}

}  // namespace fuzz_support

#endif
