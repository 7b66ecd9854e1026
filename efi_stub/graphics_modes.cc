// Target graphics mode for the "video=efifb:" request, the mode list and the key wait.
#include "efi_stub/display_info.h"
#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/pixel_format.h"
#include "efi_stub/video_options.h"

namespace orvel::efi {

using namespace uefi;

namespace {

// Used both for the key timer and for the stall that replaces it, and equal to the 10 seconds
// named in the prompt.
constexpr std::uint64_t list_wait_microseconds = 10000000;

// QueryMode's copy of one mode's information, given back to pool after reading.
struct mode_info {
  // False when the firmware refused the query; the other fields are then just zeros, so callers
  // test this first.
  bool ok = false;
  std::uint32_t width = 0, height = 0, format = 0;
  std::uint8_t span = 0;
};

mode_info query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, std::uint32_t number) {
  mode_info out;
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (efi_error(gop->QueryMode(gop, number, &size, &info))) return out;
  out.ok = true;
  out.width = info->HorizontalResolution;
  out.height = info->VerticalResolution;
  out.format = info->PixelFormat;
  // A reference into the firmware's allocation, so the span has to be computed before FreePool
  // releases it.
  const EFI_PIXEL_BITMASK& m = info->PixelInformation;
  out.span = pixel_bit_span(info->PixelFormat, m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask);
  boot_services()->FreePool(info);
  return out;
}

// Reads the information the protocol keeps for the active mode. Unlike QueryMode's result, it is
// not the caller's to free.
mode_info current_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = gop->Mode->Info;
  const EFI_PIXEL_BITMASK& m = info->PixelInformation;
  return {true, info->HorizontalResolution, info->VerticalResolution, info->PixelFormat,
          pixel_bit_span(info->PixelFormat, m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask)};
}

// Each refusal logs an error and falls back to the current mode, so the result is always a number
// the firmware already uses or has just described. The current mode is accepted without checking
// its pixel format.
std::uint32_t mode_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, std::uint32_t number) {
  const std::uint32_t current = gop->Mode->Mode;
  if (number == current) return current;
  // MaxMode is a count: with 3 modes, the valid numbers are 0 to 2.
  if (number >= gop->Mode->MaxMode) {
    log_message(LOG_ERROR "ERROR: Requested mode is invalid\n");
    return current;
  }
  const mode_info m = query_mode(gop, number);
  if (!m.ok) {
    log_message(LOG_ERROR "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!pixel_format_usable(m.format)) {
    log_message(LOG_ERROR "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return number;
}

// A negative format and a depth of 0 each mean "any". mode_or_width is a width here, whereas
// mode_by_number receives it as a mode number.
bool matches_resolution(const mode_info& m) {
  return m.width == gfx_request.mode_or_width && m.height == gfx_request.requested_height &&
         (gfx_request.requested_format < 0 ||
          m.format == static_cast<std::uint32_t>(gfx_request.requested_format)) &&
         (gfx_request.requested_depth == 0 || gfx_request.requested_depth == m.span);
}

std::uint32_t mode_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const std::uint32_t current = gop->Mode->Mode;
  // The current mode wins over an equal match with a lower number, and no other mode is queried.
  if (matches_resolution(current_mode(gop))) return current;
  for (std::uint32_t i = 0; i < gop->Mode->MaxMode; ++i) {
    if (i == current) continue;
    const mode_info m = query_mode(gop, i);
    if (m.ok && pixel_format_usable(m.format) && matches_resolution(m)) return i;
  }
  log_message(LOG_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

// The largest area wins, then the larger span; ties keep the earlier choice.
std::uint32_t largest_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  // The current mode is the starting best, so it stays if the others are smaller, unusable or
  // refused.
  const std::uint32_t current = gop->Mode->Mode;
  const mode_info cur = current_mode(gop);
  std::uint32_t best = current;
  std::uint32_t best_area = cur.width * cur.height;
  std::uint8_t best_span = cur.span;
  for (std::uint32_t i = 0; i < gop->Mode->MaxMode; ++i) {
    if (i == current) continue;
    const mode_info m = query_mode(gop, i);
    if (!m.ok || !pixel_format_usable(m.format)) continue;
    const std::uint32_t area = m.width * m.height;
    // From 800x600 (480000 pixels), a 1024x768 mode (786432) takes over; a later 1024x768 replaces
    // that one only with a larger span, say 32 against 24.
    if (area > best_area || (area == best_area && m.span > best_span)) {
      best = i;
      best_area = area;
      best_span = m.span;
    }
  }
  return best;
}

// Written as conditions: a switch over constants could become a table of text addresses.
const char* format_name(std::uint32_t format) {
  if (format == pixel_rgb_reserved_8) return "rgb";
  if (format == pixel_bgr_reserved_8) return "bgr";
  // Empty because list_modes prints the bit span in place of a name for this format.
  if (format == pixel_bit_mask) return "";
  if (format == pixel_blt_only) return "blt";
  return "xxx";
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const std::uint32_t max = gop->Mode->MaxMode;
  log_message("Available graphics modes are 0-%u\n", static_cast<unsigned>(max - 1));
  console_write_text("  * = current mode\n  - = unusable mode\n");
  for (std::uint32_t i = 0; i < max; ++i) {
    const mode_info m = query_mode(gop, i);
    if (!m.ok) continue;
    // "%.0hhu" prints nothing for 0, so a named format ends as in "800x600-rgb", while a bit-mask
    // mode with a span of 16 ends in "800x600-16".
    const unsigned char depth = m.format == pixel_bit_mask ? m.span : 0;
    log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", static_cast<unsigned>(i),
                i == gop->Mode->Mode ? '*' : ' ', pixel_format_usable(m.format) ? ' ' : '-',
                static_cast<unsigned>(m.width), static_cast<unsigned>(m.height),
                format_name(m.format), depth);
  }
  console_write_text("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key;
  const EFI_STATUS status = wait_key_with_timeout(list_wait_microseconds, &key);
  // Both a key and a timeout let the boot go on. Anything else, including a missing console input,
  // means the wait may not have happened, so the stall keeps the list on screen for the same time.
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    log_message(LOG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(list_wait_microseconds);
  }
}

}  // namespace

// Only picks a number and does not switch modes. A list request prints the modes and then keeps
// the current one.
std::uint32_t choose_gop_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  switch (gfx_request.request_kind) {
    case gfx_request_mode: return mode_by_number(gop, gfx_request.mode_or_width);
    case gfx_request_resolution: return mode_by_resolution(gop);
    case gfx_request_auto: return largest_mode(gop);
    case gfx_request_list: list_modes(gop); return gop->Mode->Mode;
    default: return gop->Mode->Mode;
  }
}

// Returns EFI_TIMEOUT when the time runs out, otherwise the status of reading the key or of the
// step that failed. Read key only on EFI_SUCCESS.
EFI_STATUS wait_key_with_timeout(std::uint64_t microseconds, EFI_INPUT_KEY* key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = system_table_ptr->ConIn;
  if (con_in == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* bs = boot_services();
  EFI_EVENT timer = nullptr;
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (efi_error(status)) return status;
  // SetTimer counts in 100 ns units.
  status = bs->SetTimer(timer, TimerRelative, microseconds * 10);
  if (!efi_error(status)) {
    // WaitForEvent reports the position in this array, so index 1 means the timer fired and index
    // 0 that a key is waiting to be read.
    EFI_EVENT events[2] = {con_in->WaitForKey, timer};
    UINTN index = 0;
    status = bs->WaitForEvent(2, events, &index);
    if (!efi_error(status))
      status = index == 1 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
  }
  // Reached after a failed SetTimer or wait as well, so the event never outlives the call.
  bs->CloseEvent(timer);
  return status;
}

}  // namespace orvel::efi
