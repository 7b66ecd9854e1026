/*
 * Delimits an .xz stream without decoding its Blocks. find_xz_stream works backward from footer to
 * Index to header, and compares each size with the space left before using it as an offset.
 * Footer, Index and header must each match their CRC32, but Block contents are not examined, so ok
 * does not mean that the data decodes.
 */
#include "tools/inspect/xz_stream_bounds.h"

#include <array>

namespace {

constexpr uint8_t kHeaderMagic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Multibyte integer of the .xz format: 7 bits per byte, lowest first, at most 9 bytes.
bool read_varint(std::span<const uint8_t> b, size_t& pos, uint64_t& value) {
  value = 0;
  // Nine groups of 7 bits make 63, so the shift stops at 56 and value cannot overflow. Bytes 96 01
  // give 0x16 + (1 << 7) = 150.
  for (int i = 0; i < 9; ++i) {
    if (pos >= b.size()) return false;
    const uint8_t byte = b[pos++];
    value |= uint64_t(byte & 0x7f) << (7 * i);
    // A last byte of zero adds nothing, so 80 00 is refused as an overlong zero, while a single 00
    // is valid.
    if (!(byte & 0x80)) return !(byte == 0 && i > 0);
  }
  return false;
}

XzStreamBounds fail(const std::string& why) {
  XzStreamBounds r;
  r.error = why;
  return r;
}

}  // namespace

// The table is built on the first call. For the ASCII digits "123456789" the result is 0xcbf43926.
uint32_t xz_crc32(std::span<const uint8_t> bytes) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0xedb88320u : 0);
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xffffffff;
  for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  return ~crc;
}

XzStreamBounds find_xz_stream(std::span<const uint8_t> bytes, size_t end, size_t lowest) {
  // 32 is a 12-byte header, the smallest Index of 8 and a 12-byte footer. Testing end < lowest
  // first keeps the subtraction from wrapping.
  if (end > bytes.size() || end < lowest || end - lowest < 32) return fail("too short for a stream");
  const uint8_t* footer = bytes.data() + end - 12;
  if (footer[10] != 'Y' || footer[11] != 'Z') return fail("no Stream Footer magic \"YZ\"");
  if (xz_crc32(bytes.subspan(end - 8, 6)) != le32(footer)) return fail("Stream Footer CRC32 mismatch");
  if (footer[8] != 0 || (footer[9] & 0xf0) != 0) return fail("reserved Stream Flags bits set");
  // The footer stores the size in 4-byte units less one: 1 means 8 bytes. The sum is 64-bit
  // because 0xffffffff means 16 GiB.
  const uint64_t index_size = (uint64_t(le32(footer + 4)) + 1) * 4;
  if (index_size > end - 12 - lowest) return fail("Index larger than the space before the footer");
  const size_t index_start = end - 12 - size_t(index_size);

  // Index: indicator 0, record count, (unpadded, uncompressed) per Block, padding, CRC32.
  const auto index = bytes.subspan(index_start, size_t(index_size));
  size_t pos = 0;
  uint64_t count = 0;
  if (index[pos++] != 0) return fail("no Index indicator");
  if (!read_varint(index, pos, count)) return fail("bad Index record count");
  XzStreamBounds r;
  uint64_t blocks_bytes = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t unpadded = 0;
    uint64_t uncompressed = 0;
    // A record may not run into the Index's last 4 bytes, its CRC32. This also ends the loop early
    // when count is larger than the records present.
    if (!read_varint(index, pos, unpadded) || !read_varint(index, pos, uncompressed) ||
        pos > index.size() - 4 || unpadded < 5 || unpadded > (uint64_t(1) << 62))
      return fail("bad Index record");
    // The Index leaves out Block padding, so 61 takes up 64 bytes in the file. The 2^62 limit
    // keeps this sum from wrapping.
    blocks_bytes += (unpadded + 3) & ~uint64_t(3);
    r.uncompressed += uncompressed;
    if (blocks_bytes > bytes.size()) return fail("Blocks larger than the file");
  }
  while (pos % 4 != 0) {
    if (pos >= index.size() - 4 || index[pos++] != 0) return fail("bad Index padding");
  }
  if (pos != index.size() - 4) return fail("Index size does not match the Stream Footer");
  if (xz_crc32(index.first(pos)) != le32(index.data() + pos)) return fail("Index CRC32 mismatch");

  // The extra 12 bytes are the Stream Header; checking here keeps start from falling below lowest.
  if (blocks_bytes + 12 > index_start - lowest) return fail("Blocks reach before the allowed start");
  const size_t start = index_start - size_t(blocks_bytes) - 12;
  const uint8_t* header = bytes.data() + start;
  for (int i = 0; i < 6; ++i) {
    if (header[i] != kHeaderMagic[i]) return fail("no Stream Header where the Index puts it");
  }
  if (header[6] != footer[8] || header[7] != footer[9])
    return fail("Stream Header and Footer flags differ");
  if (xz_crc32(bytes.subspan(start + 6, 2)) != le32(header + 8)) return fail("Stream Header CRC32 mismatch");
  r.ok = true;
  r.start = start;
  r.end = end;
  r.check_type = header[7] & 0x0f;
  r.blocks = count;
  return r;
}
