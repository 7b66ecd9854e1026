/*
 * Stands in for the jump on the host: it records the ranges, then runs the installed routine,
 * which must leave by throwing, because returning or having none aborts the process.
 */
#include "efi_stub/decompressor_entry.h"

#include <cstdlib>

#include "efi_stub/decompressor_entry_fake.h"

namespace orvel::efi {

void (*fake_decompressor_entry)(std::uint32_t, std::uintptr_t, std::uint32_t) = nullptr;
handover_ranges fake_cleaned_ranges{};

void enter_decompressor(std::uint32_t kernel_dest, std::uintptr_t fdt, std::uint32_t fdt_size,
                        const handover_ranges& handed_over) {
  fake_cleaned_ranges = handed_over;
  if (fake_decompressor_entry != nullptr) fake_decompressor_entry(kernel_dest, fdt, fdt_size);
  std::abort();
}

}  // namespace orvel::efi
