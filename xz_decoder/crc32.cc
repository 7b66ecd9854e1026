#include "xz_decoder/crc32.h"

#include "xz_decoder/xz_decoder.h"

extern "C" {
uint32_t crc32_lookup[256];
}

namespace {

constexpr uint32_t crc32_poly = 0xEDB88320;

uint32_t crc32_bytes(uint32_t c, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) c = crc32_lookup[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c;
}

// Product of two polynomials modulo the CRC polynomial, in the reflected bit order (bit 31
// is x^0).
uint32_t multiply_mod_poly(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ crc32_poly : b >> 1;
  }
  return product;
}

// x^(8 * count) modulo the CRC polynomial: appending count bytes multiplies a CRC by it.
uint32_t byte_shift_operator(uint32_t count) {
  uint32_t result = 1u << 31;  // x^0
  uint32_t square = 1u << 23;  // x^8
  for (; count != 0; count >>= 1) {
    if (count & 1) result = multiply_mod_poly(result, square);
    square = multiply_mod_poly(square, square);
  }
  return result;
}

}  // namespace

void crc32_build_lookup() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? crc32_poly : 0);
    crc32_lookup[i] = c;
  }
}

uint32_t crc32_feed(uint32_t seed, const uint8_t* bytes, uint32_t count) {
  // Each byte costs one table lookup that depends on the previous one. Long inputs run as
  // four independent lanes over four quarters, joined at the end: the CRC of A then B is
  // the CRC of A shifted over |B| zero bytes, exclusive-or the CRC of B alone.
  if (count < 4096) return ~crc32_bytes(~seed, bytes, count);
  const uint32_t lane = count / 4;
  const uint8_t* p0 = bytes;
  const uint8_t* p1 = bytes + lane;
  const uint8_t* p2 = bytes + 2 * lane;
  const uint8_t* p3 = bytes + 3 * lane;
  uint32_t c0 = ~seed, c1 = ~0u, c2 = ~0u, c3 = ~0u;
  for (uint32_t i = 0; i < lane; ++i) {
    c0 = crc32_lookup[(c0 ^ p0[i]) & 0xFF] ^ (c0 >> 8);
    c1 = crc32_lookup[(c1 ^ p1[i]) & 0xFF] ^ (c1 >> 8);
    c2 = crc32_lookup[(c2 ^ p2[i]) & 0xFF] ^ (c2 >> 8);
    c3 = crc32_lookup[(c3 ^ p3[i]) & 0xFF] ^ (c3 >> 8);
  }
  const uint32_t last = count - 3 * lane;
  c3 = crc32_bytes(c3, p3 + lane, last - lane);
  const uint32_t shift_lane = byte_shift_operator(lane);
  uint32_t crc = ~c0;
  crc = multiply_mod_poly(crc, shift_lane) ^ ~c1;
  crc = multiply_mod_poly(crc, shift_lane) ^ ~c2;
  crc = multiply_mod_poly(crc, byte_shift_operator(last)) ^ ~c3;
  return crc;
}
