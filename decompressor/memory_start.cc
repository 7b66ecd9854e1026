#include "decompressor/memory_start.h"

#include "decompressor/fdt_structure.h"

#include <libfdt.h>

namespace {

// Device-tree cells are big-endian and read a byte at a time: with the MMU off an unaligned
// word load faults on ARMv6/v7, and r2 may point anywhere.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A value of 1 or 2 cells.
uint64_t read_cells_u64(const uint8_t* cells, uint32_t count) {
  if (count == 2) return (uint64_t{be32(cells)} << 32) | be32(cells + 4);
  return be32(cells);
}

// The root's "#address-cells" or "#size-cells"; 1 when absent or shorter than a cell.
uint32_t root_cells_count(const void* fdt, const char* name) {
  int root = fdt_path_offset(fdt, "/");
  if (root < 0) return 1;
  int len;
  const void* v = fdt_getprop(fdt, root, name, &len);
  if (v == nullptr || len <= 3) return 1;
  return be32(static_cast<const uint8_t*>(v));
}

// base + size, held at the top instead of wrapping for a size near 2^64.
uint64_t range_end(uint32_t base, uint64_t size) {
  uint64_t end = base + size;
  return end < size ? ~uint64_t{0} : end;
}

constexpr uint32_t kNone = 0xffffffff;
constexpr uint32_t kAlign = 0x200000;

}  // namespace

extern "C" uint32_t choose_memory_start(uint32_t guess, uintptr_t fdt_address) {
  const auto* blob = reinterpret_cast<const uint8_t*>(fdt_address);
  if (blob == nullptr || be32(blob) != 0xd00dfeed) return guess;
  // The whole blob, as far as its header's total size, must be a sound tree: libfdt's lookups
  // trust the nesting and the property lengths they step over. Nothing says where RAM ends, so
  // a header claiming more than the bound is no tree, and nothing past it is read.
  if (!fdt_header_trusted(blob) || !fdt_structure_sound(blob))
    return guess;
  const void* fdt = blob;

  // Entries with no address or no size cell are not a layout this walk can read.
  uint32_t ac = root_cells_count(fdt, "#address-cells");
  uint32_t sc = root_cells_count(fdt, "#size-cells");
  if (ac > 2 || sc > 2 || ac == 0 || sc == 0) return guess;
  uint32_t n = ac + sc;

  // The first entry of "/chosen" "orvel,usable-memory-range", when it holds a whole one.
  bool have_range = false;
  uint32_t ubase = 0;
  uint64_t uend = 0;
  int chosen = fdt_path_offset(fdt, "/chosen");
  if (chosen >= 0) {
    int len;
    const auto* p = static_cast<const uint8_t*>(
        fdt_getprop(fdt, chosen, "orvel,usable-memory-range", &len));
    if (p != nullptr && len >= static_cast<int>(4 * n)) {
      uint64_t usize = read_cells_u64(p + 4 * ac, sc);
      if (usize == 0) return guess;
      if (ac == 2 && be32(p) != 0) return guess;
      ubase = be32(p + 4 * (ac - 1));
      uend = range_end(ubase, usize);
      have_range = true;
    }
  }

  int node = fdt_next_node(fdt, -1, nullptr);
  if (node < 0) return guess;
  uint32_t best = kNone;
  for (; node >= 0; node = fdt_next_node(fdt, node, nullptr)) {
    const auto* type = static_cast<const char*>(fdt_getprop(fdt, node, "device_type", nullptr));
    if (type == nullptr || strcmp(type, "memory") != 0) continue;

    // A node's own usable list replaces its "reg" whole.
    int len;
    const void* prop = fdt_getprop(fdt, node, "orvel,usable-memory", &len);
    if (prop == nullptr) prop = fdt_getprop(fdt, node, "reg", &len);
    if (prop == nullptr) continue;
    const auto* q = static_cast<const uint8_t*>(prop);
    int cells = len / 4;

    for (int i = 0; i + static_cast<int>(n) <= cells; i += static_cast<int>(n)) {
      const uint8_t* e = q + 4 * i;
      uint64_t size = read_cells_u64(e + 4 * ac, sc);
      if (size == 0) continue;
      if (ac == 2 && be32(e) != 0) continue;  // at or above 4 GiB
      uint32_t base = be32(e + 4 * (ac - 1));
      uint64_t end = range_end(base, size);
      if (have_range) {
        uint32_t lo = base > ubase ? base : ubase;
        uint64_t hi = end < uend ? end : uend;
        if (lo < hi && lo < best) best = lo;
      } else {
        if (base <= guess && guess < end) return guess;
        if (base < best) best = base;
      }
    }
  }

  // No 2 MiB boundary is left in 32 bits above 0xffe00000.
  if (best == kNone || best > 0u - kAlign) return guess;
  return ((best - 1) | (kAlign - 1)) + 1;
}
