#include "decompressor/fdt_structure.h"

#include <libfdt.h>

namespace {

// Walks the structure block with libfdt's own step, so that every token is read where
// libfdt's lookups read it (before version 16 an 8-byte value is aligned by its offset in the
// block, not in the blob). libfdt steps from a property to the next by adding its length in 32
// bits; a length near 2^32 brings the step back onto the same token, and from there every
// walk of libfdt's comes back for ever. A step that does not move forward is therefore refused,
// which bounds the walk by the block's size. Sets *root to the first node's offset, -1 when
// there is none.
bool walk_ends(const void* tree, int* root) {
  *root = -1;
  int offset = 0;
  for (;;) {
    int next = 0;
    const uint32_t tag = fdt_next_tag(tree, offset, &next);
    if (next < 0) return false;
    if (tag == FDT_END) return true;
    if (tag == FDT_BEGIN_NODE && *root < 0) *root = offset;
    if (next <= offset) return false;
    offset = next;
  }
}

}  // namespace

extern "C" bool fdt_header_trusted(const void* tree) {
  return fdt_check_header(tree) == 0 && fdt_totalsize(tree) <= fdt_trusted_total_size;
}

// libfdt's full check has two blind spots, covered first: it never ends on a step that does
// not move forward (the walk above refuses it), and it reads through a null pointer when the
// root's name is unreadable (a tree before version 16 whose root name is no path).
extern "C" bool fdt_structure_sound(const void* tree) {
  int root = -1;
  return walk_ends(tree, &root) && (root < 0 || fdt_get_name(tree, root, nullptr) != nullptr) &&
         fdt_check_full(tree, fdt_totalsize(tree)) == 0;
}
