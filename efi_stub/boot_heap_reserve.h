// The decompressor's boot heap runs past the image's memory as the firmware loaded it
// (SizeOfImage), where nothing reserves it. The stub makes sure those bytes hold nothing
// the firmware still needs or the kernel is handed.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_base.h"
#include "platform/uefi/efi_loaded_image.h"

namespace orvel::efi {

// What the stub holds for the heap: single pages past the loaded image (bit i of held stands
// for first + i pages), or a whole copy of the image with room for its heap.
struct boot_heap_pages {
  std::uint32_t first;
  std::uint32_t held;
  std::uint32_t copy_base;   // 0 when the decompressor runs in the loaded image
  std::uint32_t copy_bytes;
};

// The copy the decompressor is entered in: its distance from the loaded image (0: none) and
// the range written.
struct decompressor_copy_range {
  std::uintptr_t offset;
  std::uint32_t base;
  std::uint32_t bytes;
};
extern decompressor_copy_range decompressor_copy;

// Takes every page between the end of the loaded image and the end of the boot heap as
// EfiLoaderData, before anything is allocated for the kernel. When the firmware already uses
// any of them, whatever for, the heap must not overwrite it: then the pages are given back,
// the image is copied into fresh pages that hold its heap too, and the decompressor is
// entered there.
uefi::EFI_STATUS reserve_boot_heap(const uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                   boot_heap_pages* pages);

// Gives back what reserve_boot_heap took.
void release_boot_heap(const boot_heap_pages& pages);

}  // namespace orvel::efi
