// The decompression driver: turns the payload into the kernel at output, with the boot heap
// at [heap_start, heap_end). Returns only when the whole kernel has been written; any failure
// ends in halt_with_message. Runs after the GOT fix-up and the BSS clear.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
void unpack_kernel_image(uintptr_t output, uintptr_t heap_start, uintptr_t heap_end, uint32_t machine_type);

// Stored by the driver and read by nothing: the hand-over keeps its own copies.
extern uintptr_t output_base;
extern uint32_t machine_type;
}

// The payload: the XZ stream followed by the four bytes of uncompressed_size_word.
struct payload_span {
  const uint8_t* start;
  uint32_t length;
};
payload_span kernel_payload();
