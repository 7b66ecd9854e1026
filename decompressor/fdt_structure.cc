#include "decompressor/fdt_structure.h"

#include <libfdt.h>

namespace {

// Big-endian, a byte at a time: the tree may lie at any alignment.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Device-tree structure tokens.
constexpr uint32_t kBeginNode = 1, kEndNode = 2, kProp = 3, kNop = 4, kEnd = 9;

}  // namespace

// libfdt steps from a property to the next by adding its length in 32 bits, so a length near
// 2^32 brings it back to the same property and its lookups never end. Walk the structure
// block once, bounded by the header's sizes, and accept the tree only when every token lies
// inside it and the walk reaches the end token.
extern "C" bool fdt_structure_walkable(const void* tree) {
  const auto* blob = static_cast<const uint8_t*>(tree);
  uint64_t total = be32(blob + 4), start = be32(blob + 8), version = be32(blob + 20);
  uint64_t end = version >= 17 ? start + be32(blob + 36) : total;
  if (start > end || end > total) return false;
  uint64_t at = start;
  for (;;) {
    if (at + 4 > end) return false;
    uint32_t token = be32(blob + at);
    at += 4;
    if (token == kBeginNode) {
      while (at < end && blob[at] != 0) ++at;
      if (at >= end) return false;
      at = (at + 1 + 3) & ~uint64_t{3};
    } else if (token == kProp) {
      if (at + 8 > end) return false;
      uint64_t len = be32(blob + at);
      at += 8;
      // Trees before version 16 align values of 8 bytes or more to 8.
      if (version < 16 && len >= 8 && at % 8 != 0) at += 4;
      if (len > end - at) return false;
      at = (at + len + 3) & ~uint64_t{3};
    } else if (token == kEnd) {
      return true;
    } else if (token != kEndNode && token != kNop) {
      return false;
    }
  }
}

// libfdt's full check has two blind spots, covered first: it never ends on a property length
// that wraps 32 bits back onto the same property (the walk bounds every token), and it reads
// through a null pointer when the root's name is unreadable (a tree before version 16 whose
// root name is no path).
extern "C" bool fdt_structure_sound(const void* tree) {
  const auto* blob = static_cast<const uint8_t*>(tree);
  return fdt_structure_walkable(tree) && fdt_get_name(tree, 0, nullptr) != nullptr &&
         fdt_check_full(tree, be32(blob + 4)) == 0;
}
