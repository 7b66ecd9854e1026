#include "xz_decoder/boot_heap.h"

#include "xz_decoder/xz_decoder.h"

extern "C" {
uintptr_t boot_heap_start;
uintptr_t boot_heap_end;
uintptr_t boot_heap_next;
int32_t boot_heap_live;
}

void* boot_heap_take(int32_t size) {
  if (size < 0) return nullptr;
  uintptr_t base = boot_heap_next != 0 ? boot_heap_next : boot_heap_start;
  // The last usable byte: the heap's own last byte is never handed out, and an end of 0
  // makes the whole address space the limit.
  const uintptr_t last = boot_heap_end - 1;
  const uintptr_t max = UINTPTR_MAX;
  // A block that would wrap past the top of the address space cannot fit: leave the
  // pointer at the top so that every later take fails as well.
  if (base > max - 7) {
    boot_heap_next = max;
    return nullptr;
  }
  const uintptr_t block = (base + 7) & ~uintptr_t{7};
  if (static_cast<uintptr_t>(size) > max - block) {
    boot_heap_next = max;
    return nullptr;
  }
  boot_heap_next = block + static_cast<uintptr_t>(size);
  if (boot_heap_next > last) return nullptr;
  boot_heap_live += 1;
  return reinterpret_cast<void*>(block);
}

void boot_heap_give_back(void*) {
  boot_heap_live -= 1;
  if (boot_heap_live == 0) boot_heap_next = boot_heap_start;
}
