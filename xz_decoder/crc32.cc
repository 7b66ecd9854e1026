#include "xz_decoder/crc32.h"

#include "xz_decoder/xz_decoder.h"

extern "C" {
uint32_t crc32_lookup[256];
}

void crc32_build_lookup() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
    crc32_lookup[i] = c;
  }
}

uint32_t crc32_feed(uint32_t seed, const uint8_t* bytes, uint32_t count) {
  uint32_t c = ~seed;
  for (uint32_t i = 0; i < count; ++i) c = crc32_lookup[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
