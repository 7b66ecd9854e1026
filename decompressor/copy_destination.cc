#include "decompressor/copy_destination.h"

#include "decompressor/fatal_stops.h"
#include "decompressor/fdt_structure.h"

#include <libfdt.h>

extern "C" uint32_t copy_destination_clear_of(uint32_t destination, uint32_t span,
                                              uint32_t tree, uint32_t tree_bytes) {
  const uint64_t tree_end = uint64_t{tree} + tree_bytes;
  const uint64_t end = uint64_t{destination} + span;
  if (tree_bytes == 0 || end <= tree || destination >= tree_end) return destination;
  const uint64_t above = (tree_end + 0xff) & ~uint64_t{0xff};
  if (above + span > 0xffffffff) return 0;
  return static_cast<uint32_t>(above);
}

extern "C" uint32_t choose_copy_destination(uint32_t destination, uint32_t span, uintptr_t fdt) {
  const void* tree = reinterpret_cast<const void*>(fdt);
  // A header claiming more than the bound is no tree: its size would send the copy far up.
  if (fdt == 0 || !fdt_header_trusted(tree)) return destination;
  uint32_t moved = copy_destination_clear_of(destination, span, static_cast<uint32_t>(fdt),
                                             fdt_totalsize(tree));
  if (moved == 0) halt_with_message("no room for the self-copy above the device tree");
  return moved;
}
