// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320), as the .xz format uses it.
#pragma once
#include <stdint.h>

void crc32_build_lookup();
// Continues the CRC-32 given as seed over count bytes; seed 0 starts a new CRC.
uint32_t crc32_feed(uint32_t seed, const uint8_t* bytes, uint32_t count);
