#include "decompressor/unpack_kernel_image.h"

#include "decompressor/fatal_stops.h"
#include "xz_decoder/xz_decoder.h"

void unpack_kernel_image(uintptr_t output, uintptr_t heap_start, uintptr_t heap_end, uint32_t machine) {
  // The heap bounds must be set before the decoder takes its state records from the heap.
  output_base = output;
  boot_heap_start = heap_start;
  boot_heap_end = heap_end;
  machine_type = machine;
  put_text("Uncompressing Orvel...");
  payload_span payload = kernel_payload();
  if (xz_unpack_buffer(payload.start, payload.length, reinterpret_cast<uint8_t*>(output),
                       halt_with_message) != 0)
    halt_with_message("decompressor returned an error");
  put_text(" done, booting the kernel.\n");
}
