// The payload's bounds in the image, from the builder's payload object. The length runs to
// the byte after uncompressed_size_word: the stream and its size word.
#include "decompressor/unpack_kernel_image.h"

extern "C" const uint8_t payload_start[];
extern "C" const uint8_t payload_end[];

payload_span kernel_payload() {
  return {payload_start, static_cast<uint32_t>(payload_end - payload_start)};
}
