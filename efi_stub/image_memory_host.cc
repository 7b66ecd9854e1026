/*
 * Puts three plain variables behind the image-memory interface, so a host test chooses the
 * addresses and sizes and can see whether the offset-table adjustments cancel out.
 */
#include "efi_stub/image_memory.h"

#include "efi_stub/image_memory_fake.h"

namespace orvel::efi {

std::uintptr_t fake_image_memory_end = 0;
std::uintptr_t fake_got_offset = 0;
std::uint64_t fake_kernel_memory_bytes = 0;

std::uintptr_t image_memory_end() { return fake_image_memory_end; }

std::uint64_t kernel_memory_bytes() { return fake_kernel_memory_bytes; }

void got_add_offset(std::uintptr_t delta) { fake_got_offset += delta; }

}  // namespace orvel::efi
