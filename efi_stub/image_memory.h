// Where the running image's memory lies, beyond what the firmware loaded, and the global
// offset table's window for code that runs before the decompressor's fix-up.
#pragma once

#include <cstdint>

namespace orvel::efi {

// Running address of the end of the memory the decompressor uses: BSS, stack and boot heap
// follow the file, and the heap runs past SizeOfImage.
std::uintptr_t image_memory_end();

// Bytes the decompressed kernel needs from its first byte: its size (the size word behind the
// payload) plus its BSS (the extension table's kernel_bss_bytes), summed in 64 bits.
std::uint64_t kernel_memory_bytes();

// Adds delta to every word of the global offset table. The stub's libfdt calls load the
// stack-protector guard through it, so it must hold running addresses while they run;
// adding the negated delta gives the link-time words back for the decompressor's fix-up.
void got_add_offset(std::uintptr_t delta);

}  // namespace orvel::efi
