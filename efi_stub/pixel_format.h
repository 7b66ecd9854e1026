// Pixel layouts of graphics output modes.
#pragma once

#include <cstdint>

namespace orvel::efi {

inline constexpr std::uint32_t pixel_rgb_reserved_8 = 0;  // PixelRedGreenBlueReserved8BitPerColor
inline constexpr std::uint32_t pixel_bgr_reserved_8 = 1;  // PixelBlueGreenRedReserved8BitPerColor
inline constexpr std::uint32_t pixel_bit_mask = 2;        // PixelBitMask
inline constexpr std::uint32_t pixel_blt_only = 3;        // PixelBltOnly: no framebuffer

// A mode can be described to the kernel only when it has a linear framebuffer layout.
inline bool pixel_format_usable(std::uint32_t format) { return format <= pixel_bit_mask; }

// Bits from the lowest to the highest bit the masks cover: 32 for the 8-bit formats.
std::uint8_t pixel_bit_span(std::uint32_t format, std::uint32_t red, std::uint32_t green,
                            std::uint32_t blue, std::uint32_t reserved);

// Lowest set bit and span (highest set bit + 1 - lowest) of one channel mask; 0 and 0 for 0.
void mask_to_shift_and_width(std::uint32_t mask, std::uint8_t* shift, std::uint8_t* width);

}  // namespace orvel::efi
