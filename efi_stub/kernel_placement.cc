/*
 * Reserves memory for the decompressed kernel, copies an image to a new allocation and sets access
 * rights on an image's code and data. place_kernel_image sizes its region with
 * kernel_reserve_bytes, allocates 2 MiB more than that and trims both ends once the aligned base
 * is known. The region it keeps stays allocated and passes to the caller through the outputs.
 * move_image_to and protect_image_regions work independently of it, and the latter only logs its
 * failures.
 */
#include "efi_stub/kernel_placement.h"

#include "efi_stub/firmware.h"
#include "efi_stub/image_memory.h"
#include "efi_stub/log.h"
#include "efi_stub/page_alloc.h"
#include "platform/uefi/efi_misc_protocols.h"

namespace orvel::efi {

using namespace uefi;

namespace {

// Bytes of the region kept from kernel_base + 0x3000: the translation table below
// kernel_dest and the kernel with its BSS from there, in whole pages, at least 32 MiB. 0 when
// that region and the 2 MiB of slack taken with it do not fit in 32 bits.
std::uint32_t kernel_reserve_bytes(std::uint64_t kernel_memory_bytes) {
  // Computed in 64 bits so that a large size cannot wrap. The offsets add 0x5000 for the part
  // below the kernel: 0x2400001 bytes give 0x2405001, rounded up to 0x2406000, while anything
  // below 0x2000000 is raised to that minimum.
  const std::uint64_t needed =
      (kernel_dest_offset - reserve_offset + kernel_memory_bytes + EFI_PAGE_SIZE - 1) &
      ~std::uint64_t{EFI_PAGE_SIZE - 1};
  const std::uint64_t reserve = needed > min_reserve_size ? needed : min_reserve_size;
  // The caller adds the 2 MiB in 32 bits, so the sum has to fit, not just the region.
  if (reserve + kernel_base_alignment > 0xffffffffu) return 0;
  return static_cast<std::uint32_t>(reserve);
}

}  // namespace

EFI_STATUS place_kernel_image(std::uint32_t* kernel_dest, std::uint32_t* moved_image_size,
                              std::uint32_t* reserve_addr, std::uint32_t* reserve_bytes,
                              void* /*loaded_image*/, EFI_HANDLE /*image_handle*/) {
  const std::uint32_t region_bytes = kernel_reserve_bytes(kernel_memory_bytes());
  // The block leaves room to move kernel_base up to the next 2 MiB boundary.
  const std::uint32_t block_bytes = region_bytes + kernel_base_alignment;
  std::uint32_t block = 0;
  // A region of 0 means the size does not fit; without this test only the 2 MiB of slack would be
  // requested.
  const EFI_STATUS status = region_bytes == 0
                                ? EFI_OUT_OF_RESOURCES
                                : alloc_pages_lowest(block_bytes, EFI_PAGE_SIZE, &block, 0);
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }
  const std::uint32_t unit_mask = kernel_base_alignment - 1;
  std::uint32_t kernel_base;
  // A block at 0x40001000 keeps base 0x40000000, as the region starts at 0x40003000, inside the
  // block. One at 0x40004000 would start too late for that and moves up to 0x40200000.
  if ((block & unit_mask) <= reserve_offset) {
    // Up to 0x3000 bytes below the block are never touched: the kept region starts above.
    kernel_base = block & ~unit_mask;
  } else {
    kernel_base = (block + unit_mask) & ~unit_mask;
    log_message(LOG_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n",
                static_cast<unsigned long>(block), static_cast<unsigned long>(kernel_base));
  }
  const std::uint32_t reserve = kernel_base + reserve_offset;
  EFI_BOOT_SERVICES* bs = boot_services();
  // At an offset of exactly 0x3000 the region begins with the block and there is nothing to free
  // in front.
  if (reserve > block) bs->FreePages(block, (reserve - block) / EFI_PAGE_SIZE);
  // Never zero pages. For a block at 0x40001000 and a 32 MiB region, 2 pages go in front and 510
  // here; at 0x40004000 it is 511 and 1. Together they are always the 2 MiB of slack.
  bs->FreePages(reserve + region_bytes,
                (block + block_bytes - reserve - region_bytes) / EFI_PAGE_SIZE);
  *kernel_dest = kernel_base + kernel_dest_offset;
  *moved_image_size = 0;
  *reserve_addr = reserve;
  *reserve_bytes = region_bytes;
  log_message(LOG_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n",
              static_cast<unsigned long>(*kernel_dest), static_cast<unsigned long>(reserve));
  return EFI_SUCCESS;
}

EFI_STATUS move_image_to(std::uint32_t* image_addr, std::uint32_t image_size,
                         std::uint32_t alloc_size, std::uint32_t preferred_addr,
                         std::uint32_t alignment, std::uint32_t minimum) {
  // An image larger than its allocation would be copied past the end; this also rules out an
  // alloc_size of 0.
  if (image_addr == nullptr || image_size == 0 || image_size > alloc_size)
    return EFI_INVALID_PARAMETER;
  EFI_PHYSICAL_ADDRESS preferred = preferred_addr;
  std::uint32_t new_addr = preferred_addr;
  // The alignment and minimum reach only the fallback, so a preferred address has to suit the
  // caller as it is.
  if (efi_error(boot_services()->AllocatePages(AllocateAddress, EfiLoaderData,
                                               pages_for(alloc_size), &preferred))) {
    const EFI_STATUS status = alloc_pages_lowest(alloc_size, alignment, &new_addr, minimum);
    if (efi_error(status)) {
      log_message(LOG_ERROR "ERROR: Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  // The source address is read from *image_addr, so it is updated only after the copy. The old
  // memory is not freed here.
  __builtin_memcpy(reinterpret_cast<void*>(std::uintptr_t{new_addr}),
                   reinterpret_cast<const void*>(std::uintptr_t{*image_addr}), image_size);
  *image_addr = new_addr;
  return EFI_SUCCESS;
}

void protect_image_regions(std::uint32_t base, std::uint32_t size, std::uint32_t code_size) {
  void* interface = nullptr;
  // The protocol is optional; without it the mappings stay as the firmware made them.
  if (efi_error(boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr,
                                                &interface)) ||
      interface == nullptr)
    return;
  auto* memory = static_cast<EFI_MEMORY_ATTRIBUTE_PROTOCOL*>(interface);
  std::uint64_t attributes = 0;
  EFI_STATUS status = memory->GetMemoryAttributes(memory, base, size, &attributes);
  if (efi_error(status)) {
    log_message(LOG_WARNING "WARNING: Failed to retrieve memory attributes for image region: 0x%lx\n",
                static_cast<unsigned long>(status));
    return;
  }
  // Read-only comes first, so the code is not made executable below while it is still writable.
  if (efi_error(memory->SetMemoryAttributes(memory, base, code_size, EFI_MEMORY_RO))) {
    log_message(LOG_WARNING "WARNING: Failed to remap code region read-only\n");
    return;
  }
  // Firmware that maps the whole image non-executable already protects the data part.
  if (attributes & EFI_MEMORY_XP) {
    if (efi_error(memory->ClearMemoryAttributes(memory, base, code_size, EFI_MEMORY_XP)))
      log_message(LOG_WARNING "WARNING: Failed to remap code region executable\n");
    return;
  }
  // The data part starts at base + code_size, so code_size must not exceed size, or the length
  // would wrap. With base 0x40000000, size 0x300000 and code_size 0x200000 it covers 0x100000
  // bytes from 0x40200000.
  if (efi_error(memory->SetMemoryAttributes(memory, std::uint64_t{base} + code_size,
                                            size - code_size, EFI_MEMORY_XP)))
    log_message(LOG_WARNING "WARNING: Failed to remap data region non-executable\n");
}

}  // namespace orvel::efi
