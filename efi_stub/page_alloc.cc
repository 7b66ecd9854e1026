/*
 * Hands out and takes back loader pages through the firmware's boot services. The lowest-fit
 * search walks the memory map and asks for one exact address at a time, so the firmware still
 * decides on each candidate, while the below-a-limit form leaves the choice of address to the
 * firmware. Sizes are rounded to pages with pages_for on both sides, so memory has to be given
 * back with the byte size it was requested with.
 */
#include "efi_stub/page_alloc.h"

#include "efi_stub/firmware.h"
#include "efi_stub/memory_descriptor.h"
#include "efi_stub/memory_map.h"

namespace orvel::efi {

using namespace uefi;

EFI_STATUS alloc_pages_lowest(std::uint32_t size, std::uint32_t alignment, std::uint32_t* out,
                              std::uint32_t minimum) {
  memmap_record* map = nullptr;
  EFI_STATUS status = fetch_memory_map(&map, false);
  if (efi_error(status)) return status;
  if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
  const std::uint32_t pages = pages_for(size);
  const std::uint64_t rounded = std::uint64_t{pages} * EFI_PAGE_SIZE;
  // Rounding with a mask needs alignment to be a power of two: with 0x200000, a start of
  // 0x80001000 becomes 0x80200000.
  const std::uint64_t align_mask = std::uint64_t{alignment} - 1;
  // The walk steps by the size the map reports, which may exceed the descriptor structure; a
  // stride of 0 gives no entries and so EFI_NOT_FOUND.
  const std::uint32_t stride = map->descriptor_size;
  const std::uint32_t count = stride ? map->memory_map_size / stride : 0;
  status = EFI_NOT_FOUND;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* d = memmap_descriptors(map) + std::uint64_t{i} * stride;
    if (desc_type(d) != EfiConventionalMemory) continue;
    if (desc_attribute(d) & EFI_MEMORY_HOT_PLUGGABLE) continue;
    const std::uint64_t region_pages = desc_number_of_pages(d);
    if (region_pages < pages) continue;
    const std::uint64_t region_start = desc_physical_start(d);
    std::uint64_t start = region_start > minimum ? region_start : minimum;
    start = (start + align_mask) & ~align_mask;
    // Checked after aligning, because rounding up can push the run past the end of a region that
    // has enough pages.
    if (start + rounded > region_start + region_pages * EFI_PAGE_SIZE) continue;
    // The caller holds the address in 32 bits: the whole run must lie below 4 GiB.
    if (start + rounded > 0x100000000ull) continue;
    EFI_PHYSICAL_ADDRESS address = start;
    // A refusal moves on to the next region; higher addresses in the same region are not tried.
    if (efi_error(boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages,
                                                 &address)))
      continue;
    *out = static_cast<std::uint32_t>(start);
    status = EFI_SUCCESS;
    break;
  }
  boot_services()->FreePool(map);
  return status;
}

EFI_STATUS alloc_pages_below(std::uint32_t size, std::uint32_t* out, std::uint32_t maximum) {
  // Last byte of the last whole page that ends at or below maximum: 0x12345678 gives 0x12344fff,
  // and 0xffffffff wraps through 0 back to itself.
  const std::uint32_t limit = ((maximum + 1) & ~std::uint32_t{0xfff}) - 1;
  EFI_PHYSICAL_ADDRESS address = limit;
  const EFI_STATUS status = boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData,
                                                           pages_for(size), &address);
  if (!efi_error(status)) *out = static_cast<std::uint32_t>(address);
  return status;
}

void free_page_range(std::uint32_t size, std::uint32_t address) {
  if (size == 0) return;
  boot_services()->FreePages(address, pages_for(size));
}

}  // namespace orvel::efi
