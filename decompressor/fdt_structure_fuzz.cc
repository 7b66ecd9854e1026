// The structure check beside libfdt's own full check, stepped here with a limit: wherever
// libfdt's check ends, the two agree; where libfdt would walk for ever (or read its root's
// name through a null pointer), the check refuses. Any disagreement aborts.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <libfdt.h>

#include <vector>

#include "decompressor/fuzz_tree_blob.h"
#include "decompressor/fdt_structure.h"

namespace {

constexpr int kForever = 1, kNullRoot = 2;

// libfdt's full check, step by step with its own calls, stopped after step_limit tokens.
int stepped_full_check(const void* fdt, size_t size, long step_limit) {
  int err = fdt_check_header(fdt);
  if (err != 0) return err;
  if (size < fdt_totalsize(fdt)) return -FDT_ERR_TRUNCATED;
  int reservations = fdt_num_mem_rsv(fdt);
  if (reservations < 0) return reservations;
  int next = 0;
  unsigned depth = 0;
  bool expect_end = false;
  for (long step = 0; step < step_limit; ++step) {
    const int offset = next;
    const uint32_t tag = fdt_next_tag(fdt, offset, &next);
    if (next < 0) return next;
    if (expect_end && tag != FDT_END) return -FDT_ERR_BADSTRUCTURE;
    switch (tag) {
      case FDT_NOP:
        break;
      case FDT_END:
        return depth != 0 ? -FDT_ERR_BADSTRUCTURE : 0;
      case FDT_BEGIN_NODE:
        if (++depth > INT_MAX) return -FDT_ERR_BADSTRUCTURE;
        if (depth == 1) {
          int len = 0;
          const char* name = fdt_get_name(fdt, offset, &len);
          if (name == nullptr) return kNullRoot;
          if (*name != '\0' || len != 0) return -FDT_ERR_BADSTRUCTURE;
        }
        break;
      case FDT_END_NODE:
        if (depth == 0) return -FDT_ERR_BADSTRUCTURE;
        if (--depth == 0) expect_end = true;
        break;
      case FDT_PROP: {
        const char* name = nullptr;
        if (fdt_getprop_by_offset(fdt, offset, &name, &err) == nullptr) return err;
        break;
      }
      default:
        return -FDT_ERR_INTERNAL;
    }
  }
  return kForever;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 40 || size > (1u << 16)) return 0;
  std::vector<uint64_t> words = fuzz_tree_blob(data, size);
  auto* blob = reinterpret_cast<uint8_t*>(words.data());
  if (!fdt_header_trusted(blob)) return 0;
  const bool ours = fdt_structure_sound(blob);
  // Far more steps than any ending walk over this many bytes can take.
  const int libfdt = stepped_full_check(blob, size, 4 * static_cast<long>(size) + 16);
  if (libfdt == kForever || libfdt == kNullRoot) {
    if (ours) abort();
    return 0;
  }
  // The stepped check ended, so libfdt's own does: the transcription must match it.
  if (fdt_check_full(blob, size) != libfdt) abort();
  if (ours != (libfdt == 0)) abort();
  return 0;
}
