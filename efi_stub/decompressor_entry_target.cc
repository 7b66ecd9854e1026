#include "efi_stub/decompressor_entry.h"

extern "C" [[noreturn]] void stub_handover_entry(std::uint32_t kernel_dest, std::uint32_t fdt,
                                                 std::uint32_t fdt_size);

namespace orvel::efi {

void enter_decompressor(std::uint32_t kernel_dest, std::uintptr_t fdt, std::uint32_t fdt_size) {
  stub_handover_entry(kernel_dest, static_cast<std::uint32_t>(fdt), fdt_size);
}

}  // namespace orvel::efi
