#include "efi_stub/boot_heap_reserve.h"

#include "efi_stub/firmware.h"
#include "efi_stub/image_memory.h"
#include "efi_stub/page_alloc.h"
#include "platform/uefi/uefi.h"

namespace orvel::efi {

decompressor_copy_range decompressor_copy ORVEL_STUB_DATA = {0, 0, 0};

namespace {

constexpr std::uint32_t page_bytes = 4096;
constexpr std::uint32_t max_pages = 32;

// The image and its heap in fresh loader-code pages (executable under the firmware's
// translation), below 4 GiB.
uefi::EFI_STATUS copy_image(const uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                            boot_heap_pages* pages) {
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(loaded_image->ImageBase);
  const std::uint32_t bytes = static_cast<std::uint32_t>(image_memory_end() - base);
  uefi::EFI_PHYSICAL_ADDRESS copy = 0xffffffffu;
  uefi::EFI_STATUS status = boot_services()->AllocatePages(
      uefi::AllocateMaxAddress, uefi::EfiLoaderCode, pages_for(bytes), &copy);
  if (status != uefi::EFI_SUCCESS) return status;
  __builtin_memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(copy)),
                   loaded_image->ImageBase, static_cast<std::size_t>(loaded_image->ImageSize));
  pages->copy_base = static_cast<std::uint32_t>(copy);
  pages->copy_bytes = bytes;
  decompressor_copy = {static_cast<std::uintptr_t>(copy) - base, pages->copy_base, bytes};
  return uefi::EFI_SUCCESS;
}

}  // namespace

uefi::EFI_STATUS reserve_boot_heap(const uefi::EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                   boot_heap_pages* pages) {
  const std::uint64_t loaded_end =
      reinterpret_cast<std::uintptr_t>(loaded_image->ImageBase) + loaded_image->ImageSize;
  const std::uint64_t first = (loaded_end + page_bytes - 1) & ~std::uint64_t{page_bytes - 1};
  const std::uint64_t end = (image_memory_end() + page_bytes - 1) & ~std::uint64_t{page_bytes - 1};
  *pages = {static_cast<std::uint32_t>(first), 0, 0, 0};
  decompressor_copy = {0, 0, 0};
  if (end <= first) return uefi::EFI_SUCCESS;
  const std::uint64_t count = (end - first) / page_bytes;
  if (count > max_pages) return uefi::EFI_BAD_BUFFER_SIZE;

  // Only pages the firmware grants are free of its data. A page in use may hold anything it
  // still needs, its translation tables included, which the decompressor keeps running under
  // when it keeps the firmware's MMU on: then the image goes to a copy instead.
  for (std::uint32_t i = 0; i < count; ++i) {
    uefi::EFI_PHYSICAL_ADDRESS page = first + std::uint64_t{i} * page_bytes;
    if (boot_services()->AllocatePages(uefi::AllocateAddress, uefi::EfiLoaderData, 1, &page) !=
        uefi::EFI_SUCCESS) {
      release_boot_heap(*pages);
      pages->held = 0;
      return copy_image(loaded_image, pages);
    }
    pages->held |= 1u << i;
  }
  return uefi::EFI_SUCCESS;
}

void release_boot_heap(const boot_heap_pages& pages) {
  for (std::uint32_t i = 0; i < max_pages; ++i) {
    if ((pages.held & (1u << i)) != 0) {
      boot_services()->FreePages(pages.first + std::uint64_t{i} * page_bytes, 1);
    }
  }
  if (pages.copy_bytes != 0) {
    boot_services()->FreePages(pages.copy_base, pages_for(pages.copy_bytes));
    decompressor_copy = {0, 0, 0};
  }
}

}  // namespace orvel::efi
