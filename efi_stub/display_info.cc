/*
 * Describes the firmware's framebuffer to the kernel through a record published as a configuration
 * table. The record is allocated and installed first, still zeroed, and filled in place later, so
 * the table needs no second install. Filling it means finding the graphics handles, picking one
 * device, switching its mode if the request asks for another, and translating the mode then in
 * force into widths, shifts and sizes. When that fails the record stays installed, and the caller
 * has to pass it to the free routine.
 */
#include "efi_stub/display_info.h"

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/pixel_format.h"

namespace orvel::efi {

using namespace uefi;

display_info_record* alloc_display_info() {
  EFI_BOOT_SERVICES* bs = boot_services();
  void* pool = nullptr;
  if (efi_error(bs->AllocatePool(EfiACPIReclaimMemory, sizeof(display_info_record), &pool)))
    return nullptr;
  __builtin_memset(pool, 0, sizeof(display_info_record));
  if (efi_error(bs->InstallConfigurationTable(&ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, pool))) {
    // The table never took the pointer, so the memory is still owned here and has to be released
    // before NULL is returned.
    bs->FreePool(pool);
    return nullptr;
  }
  return static_cast<display_info_record*>(pool);
}

display_info_record* alloc_display_info_forwarder() { return alloc_display_info(); }

void free_display_info(display_info_record* record) {
  if (record == nullptr) return;
  // The table entry goes first, so that it never points at freed memory.
  boot_services()->InstallConfigurationTable(&ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, nullptr);
  boot_services()->FreePool(record);
}

namespace {

// The first usable device that also carries the console output, else the first usable one.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_device(const EFI_GUID* gop_guid, EFI_HANDLE* handles,
                                            UINTN count) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (efi_error(boot_services()->HandleProtocol(handles[i], gop_guid, &interface))) continue;
    auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
    // Usability is judged by the mode the device is in now; a usable mode elsewhere in its list
    // does not count.
    if (!pixel_format_usable(gop->Mode->Info->PixelFormat)) continue;
    void* console = nullptr;
    if (!efi_error(boot_services()->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID,
                                                   &console)))
      return gop;
    if (first == nullptr) first = gop;
  }
  return first;
}

// Reads the mode in force, so it has to run after any SetMode.
void fill_record(display_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = mode->Info;
  record->display_kind = display_kind_firmware_framebuffer;
  record->screen_width = static_cast<std::uint16_t>(info->HorizontalResolution);
  record->screen_height = static_cast<std::uint16_t>(info->VerticalResolution);
  // The 64-bit address is split in two: 0x100000000 gives a low half of 0 and a high half of 1.
  record->fb_base = static_cast<std::uint32_t>(mode->FrameBufferBase);
  record->fb_base_high = static_cast<std::uint32_t>(mode->FrameBufferBase >> 32);
  record->fb_page_count = 1;
  if (info->PixelFormat == pixel_bit_mask) {
    const EFI_PIXEL_BITMASK& m = info->PixelInformation;
    mask_to_shift_and_width(m.RedMask, &record->red_shift, &record->red_width);
    mask_to_shift_and_width(m.GreenMask, &record->green_shift, &record->green_width);
    mask_to_shift_and_width(m.BlueMask, &record->blue_shift, &record->blue_width);
    mask_to_shift_and_width(m.ReservedMask, &record->reserved_shift, &record->reserved_width);
    // Adds the channel widths and leaves out gaps between the masks: 0xf00, 0xf0 and 0x1 give 4 +
    // 4 + 1 = 9 bits, and 320 pixels a line then take 320 * 9 / 8 = 360 bytes.
    const std::uint32_t sum = record->red_width + record->green_width + record->blue_width +
                              record->reserved_width;
    record->line_length = static_cast<std::uint16_t>(info->PixelsPerScanLine * sum / 8);
    record->bits_per_pixel = static_cast<std::uint16_t>(sum);
  } else {
    const bool rgb = info->PixelFormat == pixel_rgb_reserved_8;
    record->red_width = record->green_width = record->blue_width = record->reserved_width = 8;
    record->red_shift = rgb ? 0 : 16;
    record->green_shift = 8;
    record->blue_shift = rgb ? 16 : 0;
    record->reserved_shift = 24;
    // Uses the scan line's pixel count, which may exceed the visible width: 832 pixels give 3328
    // bytes even when only 800 are shown.
    record->line_length = static_cast<std::uint16_t>(info->PixelsPerScanLine * 4);
    record->bits_per_pixel = 32;
  }
  record->fb_size = std::uint32_t{record->line_length} * record->screen_height;
  record->display_capabilities = 1u | (record->fb_base_high != 0 ? 2u : 0u);
}

}  // namespace

EFI_STATUS configure_gop_display(display_info_record* record, const EFI_GUID* gop_guid,
                                 UINTN handles_size) {
  EFI_BOOT_SERVICES* bs = boot_services();
  void* pool = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, handles_size, &pool);
  if (efi_error(status)) return status;
  auto* handles = static_cast<EFI_HANDLE*>(pool);
  // LocateHandle rewrites this with the bytes it filled in, and the handle count is taken from
  // that rather than from the buffer's size.
  UINTN size = handles_size;
  status = bs->LocateHandle(ByProtocol, gop_guid, nullptr, &size, handles);
  if (efi_error(status)) {
    bs->FreePool(handles);
    return status;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = choose_device(gop_guid, handles, size / sizeof(EFI_HANDLE));
  if (gop == nullptr) {
    bs->FreePool(handles);
    return EFI_NOT_FOUND;
  }
  const std::uint32_t target = choose_gop_mode(gop);
  // A failed switch is only logged: the device still has a mode, and the record below describes
  // that one.
  if (target != gop->Mode->Mode && efi_error(gop->SetMode(gop, target)))
    log_message(LOG_ERROR "ERROR: Failed to set requested mode\n");
  fill_record(record, gop->Mode);
  bs->FreePool(handles);
  return EFI_SUCCESS;
}

}  // namespace orvel::efi
