/*
 * Finds where a channel mask sits in a pixel and how many bits a set of masks spans, the latter by
 * measuring all masks joined into one.
 */
#include "efi_stub/pixel_format.h"

namespace orvel::efi {

void mask_to_shift_and_width(std::uint32_t mask, std::uint8_t* shift, std::uint8_t* width) {
  // The bit-counting builtins below are undefined for 0.
  if (mask == 0) {
    *shift = 0;
    *width = 0;
    return;
  }
  // For 0x00ff0000 low is 16 and high is 23, giving shift 16 and width 8; clear bits in between
  // would count towards the width.
  const unsigned low = static_cast<unsigned>(__builtin_ctz(mask));
  const unsigned high = 31u - static_cast<unsigned>(__builtin_clz(mask));
  *shift = static_cast<std::uint8_t>(low);
  *width = static_cast<std::uint8_t>(high + 1 - low);
}

std::uint8_t pixel_bit_span(std::uint32_t format, std::uint32_t red, std::uint32_t green,
                            std::uint32_t blue, std::uint32_t reserved) {
  if (format != pixel_bit_mask) return 32;
  std::uint8_t shift, width;
  mask_to_shift_and_width(red | green | blue | reserved, &shift, &width);
  return width;
}

}  // namespace orvel::efi
