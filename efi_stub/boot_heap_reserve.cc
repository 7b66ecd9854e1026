#include "efi_stub/boot_heap_reserve.h"

#include "efi_stub/firmware.h"
#include "efi_stub/image_memory.h"
#include "efi_stub/memory_descriptor.h"
#include "efi_stub/memory_map.h"
#include "efi_stub/page_alloc.h"
#include "platform/uefi/uefi.h"

namespace orvel::efi {

decompressor_copy_range decompressor_copy ORVEL_STUB_DATA = {0, 0, 0};

namespace {

constexpr std::uint32_t page_bytes = 4096;
constexpr std::uint32_t max_pages = 32;

// The firmware's type of the page at address, or EfiMaxMemoryType when the map lists none.
std::uint32_t page_type(memmap_record* map, std::uint64_t address) {
  const std::uint8_t* descriptors = memmap_descriptors(map);
  for (std::uint32_t at = 0; at + map->descriptor_size <= map->memory_map_size;
       at += map->descriptor_size) {
    const std::uint8_t* d = descriptors + at;
    const std::uint64_t start = desc_physical_start(d);
    if (address >= start && address - start < desc_number_of_pages(d) * page_bytes) {
      return desc_type(d);
    }
  }
  return uefi::EfiMaxMemoryType;
}

// Boot-services data is the firmware's until the exit and free afterwards, and its mapping
// is writable. Code of any image is mapped read-only by the firmware, which the decompressor
// still runs under when it keeps the firmware's MMU on.
bool free_after_exit(std::uint32_t type) { return type == uefi::EfiBootServicesData; }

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

// A configuration table the firmware published in the page: the kernel may still look for it.
bool holds_config_table(std::uint64_t page) {
  const uefi::EFI_CONFIGURATION_TABLE* tables = system_table_ptr->ConfigurationTable;
  for (uefi::UINTN i = 0; i < system_table_ptr->NumberOfTableEntries; ++i) {
    const std::uint64_t table = reinterpret_cast<std::uintptr_t>(tables[i].VendorTable);
    if (table >= page && table - page < page_bytes) return true;
  }
  return false;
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

  memmap_record* map = nullptr;
  uefi::EFI_STATUS status = uefi::EFI_SUCCESS;
  bool in_use = false;
  for (std::uint32_t i = 0; i < count && !in_use; ++i) {
    const std::uint64_t address = first + std::uint64_t{i} * page_bytes;
    uefi::EFI_PHYSICAL_ADDRESS page = address;
    if (boot_services()->AllocatePages(uefi::AllocateAddress, uefi::EfiLoaderData, 1, &page) ==
        uefi::EFI_SUCCESS) {
      pages->held |= 1u << i;
      continue;
    }
    if (map == nullptr) {
      status = fetch_memory_map(&map, false);
      if (status != uefi::EFI_SUCCESS) break;
    }
    in_use = !free_after_exit(page_type(map, address)) || holds_config_table(address);
  }
  if (map != nullptr) boot_services()->FreePool(map);
  if (status == uefi::EFI_SUCCESS && in_use) {
    release_boot_heap(*pages);
    pages->held = 0;
    status = copy_image(loaded_image, pages);
  }
  if (status != uefi::EFI_SUCCESS) {
    release_boot_heap(*pages);
    pages->held = 0;
  }
  return status;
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
