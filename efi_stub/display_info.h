// The framebuffer description handed to the kernel, and the choice of graphics device and
// mode that fills it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/uefi/efi_console.h"
#include "platform/uefi/efi_graphics.h"

namespace orvel::efi {

// Body of the display-information configuration table: 64 bytes, packed, little-endian.
struct __attribute__((packed)) display_info_record {
  std::uint8_t reserved0[15];
  std::uint8_t display_kind;  // 0x70: linear framebuffer set up by the firmware
  std::uint8_t reserved1[2];
  std::uint16_t screen_width;
  std::uint16_t screen_height;
  std::uint16_t bits_per_pixel;
  std::uint32_t fb_base;
  std::uint32_t fb_size;
  std::uint8_t reserved2[4];
  std::uint16_t line_length;
  std::uint8_t red_width;
  std::uint8_t red_shift;
  std::uint8_t green_width;
  std::uint8_t green_shift;
  std::uint8_t blue_width;
  std::uint8_t blue_shift;
  std::uint8_t reserved_width;
  std::uint8_t reserved_shift;
  std::uint8_t reserved3[4];
  std::uint16_t fb_page_count;
  std::uint8_t reserved4[2];
  std::uint32_t display_capabilities;  // bit 0 always; bit 1 framebuffer at or above 4 GiB
  std::uint32_t fb_base_high;
  std::uint8_t reserved5[2];
};
static_assert(sizeof(display_info_record) == 64);
static_assert(offsetof(display_info_record, display_kind) == 0x0f);
static_assert(offsetof(display_info_record, screen_width) == 0x12);
static_assert(offsetof(display_info_record, fb_base) == 0x18);
static_assert(offsetof(display_info_record, line_length) == 0x24);
static_assert(offsetof(display_info_record, reserved_shift) == 0x2d);
static_assert(offsetof(display_info_record, fb_page_count) == 0x32);
static_assert(offsetof(display_info_record, display_capabilities) == 0x36);
static_assert(offsetof(display_info_record, fb_base_high) == 0x3a);

inline constexpr std::uint8_t display_kind_firmware_framebuffer = 0x70;

// A zeroed record, installed as the display-information table, or NULL.
display_info_record* alloc_display_info();
display_info_record* alloc_display_info_forwarder();
// Removes the table and frees the record; NULL does nothing.
void free_display_info(display_info_record* record);

// Chooses the graphics device, applies the requested mode change and fills the record.
uefi::EFI_STATUS configure_gop_display(display_info_record* record, const uefi::EFI_GUID* gop_guid,
                                       uefi::UINTN handles_size);

// Waits for a key or the timeout: EFI_SUCCESS with the key, EFI_TIMEOUT, or a failure.
uefi::EFI_STATUS wait_key_with_timeout(std::uint64_t microseconds, uefi::EFI_INPUT_KEY* key);

// Target mode for a request against the device's modes; prints the mode list for "list".
std::uint32_t choose_gop_mode(uefi::EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);

}  // namespace orvel::efi
