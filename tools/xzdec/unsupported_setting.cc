#include "tools/xzdec/unsupported_setting.h"

#include <cstdio>

namespace {

constexpr const char* kMakeCheck = " (make the stream with xz --check=crc32 or xz --check=none)";
constexpr const char* kMakeFilters =
    " (make the stream with xz --check=crc32 --arm --lzma2 or xz --check=crc32 --lzma2)";

constexpr uint64_t kArm = 0x07, kLzma2 = 0x21;

// Reads a variable-length integer of a Block Header (7 bits a byte, low bits first).
bool read_number(const uint8_t* p, size_t end, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 63 && at < end; shift += 7) {
    const uint8_t b = p[at++];
    value |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

const char* filter_name(uint64_t id) {
  switch (id) {
    case 0x03: return "the Delta filter";
    case 0x04: return "the x86 filter";
    case 0x05: return "the PowerPC filter";
    case 0x06: return "the IA-64 filter";
    case 0x08: return "the ARM-Thumb filter";
    case 0x09: return "the SPARC filter";
    case 0x0A: return "the ARM64 filter";
    case 0x0B: return "the RISC-V filter";
    default: return nullptr;
  }
}

}  // namespace

std::string unsupported_setting(const uint8_t* s, size_t size) {
  // Stream Header: magic (6 bytes), Stream Flags (2: the check ID in the low bits of the second),
  // CRC32; the first Block Header follows.
  if (size < 12 || s[6] != 0 || s[7] > 15) return "";
  switch (s[7]) {
    case 0x00:
    case 0x01: break;
    case 0x04: return std::string("the CRC64 check") + kMakeCheck;
    case 0x0A: return std::string("the SHA-256 check") + kMakeCheck;
    default: return "check ID " + std::to_string(s[7]) + kMakeCheck;
  }
  // Block Header: its size / 4 - 1, flags (filter count - 1 in the low two bits, then whether the
  // compressed and uncompressed sizes follow), the sizes, then each filter's ID, property size and
  // properties.
  size_t at = 12;
  if (size < at + 2 || s[at] == 0) return "";
  const size_t end = at + (size_t{s[at]} + 1) * 4 - 4;
  if (end > size) return "";
  const uint8_t flags = s[at + 1];
  at += 2;
  uint64_t value;
  if ((flags & 0x40) && !read_number(s, end, at, value)) return "";
  if ((flags & 0x80) && !read_number(s, end, at, value)) return "";
  const int filters = (flags & 3) + 1;
  for (int i = 0; i < filters; ++i) {
    uint64_t id, props;
    if (!read_number(s, end, at, id) || !read_number(s, end, at, props) || props > end - at) return "";
    if (id == kArm && props == 4) {
      const uint32_t start = s[at] | (uint32_t{s[at + 1]} << 8) | (uint32_t{s[at + 2]} << 16) | (uint32_t{s[at + 3]} << 24);
      return "the ARM filter with start offset " + std::to_string(start) + kMakeFilters;
    }
    if (id != kArm && id != kLzma2) {
      const char* name = filter_name(id);
      char unknown[48];
      std::snprintf(unknown, sizeof unknown, "the filter of ID 0x%llx", static_cast<unsigned long long>(id));
      return std::string(name ? name : unknown) + kMakeFilters;
    }
    at += props;
  }
  return "";
}
