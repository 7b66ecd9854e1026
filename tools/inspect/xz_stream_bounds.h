#pragma once
// Finds an .xz stream by its end: the Stream Footer names the Index, the Index lists every
// Block's size, and together they give the Stream Header's place, which is then checked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct XzStreamBounds {
  bool ok = false;
  std::string error;          // why the stream could not be delimited
  size_t start = 0;           // offset of the Stream Header
  size_t end = 0;             // offset just past the Stream Footer
  uint8_t check_type = 0;     // 0 none, 1 CRC32, 4 CRC64, 10 SHA-256
  uint64_t blocks = 0;
  uint64_t uncompressed = 0;  // sum of the Index's uncompressed sizes
};

// `end` is the offset just past the Stream Footer within `bytes`; nothing before `lowest` may
// belong to the stream.
XzStreamBounds find_xz_stream(std::span<const uint8_t> bytes, size_t end, size_t lowest);

uint32_t xz_crc32(std::span<const uint8_t> bytes);
