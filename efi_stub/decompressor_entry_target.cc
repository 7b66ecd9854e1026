#include "efi_stub/decompressor_entry.h"

#include "efi_stub/boot_heap_reserve.h"

extern "C" {
[[noreturn]] void stub_handover_entry(std::uint32_t kernel_dest, std::uint32_t fdt,
                                      std::uint32_t fdt_size);
// Cleans [start, end) to memory and invalidates the instruction side, by processor.
void clean_range_for_stub(std::uint32_t start, std::uint32_t end);
}

namespace orvel::efi {

void enter_decompressor(std::uint32_t kernel_dest, std::uintptr_t fdt, std::uint32_t fdt_size,
                        const handover_ranges& handed_over) {
  for (std::uint32_t i = 0; i < handed_over.count; ++i) {
    clean_range_for_stub(handed_over.range[i].start, handed_over.range[i].end);
  }
  auto* entry = &stub_handover_entry;
  if (decompressor_copy.offset != 0) {
    // The copy was written through the data cache: make all of it reach memory and the
    // instruction side before it runs.
    clean_range_for_stub(decompressor_copy.base, decompressor_copy.base + decompressor_copy.bytes);
    entry = reinterpret_cast<decltype(entry)>(reinterpret_cast<std::uintptr_t>(entry) +
                                              decompressor_copy.offset);
  }
  entry(kernel_dest, static_cast<std::uint32_t>(fdt), fdt_size);
  // A pointer to the entry loses its no-return attribute; the decompressor never comes back.
  for (;;) {
  }
}

}  // namespace orvel::efi
