// The graphics output protocol: mode queries, mode changes and the current mode record.
#pragma once

#include "platform/uefi/efi_base.h"

namespace orvel::uefi {

// EFI_GRAPHICS_PIXEL_FORMAT values.
enum : uint32_t {
  // The name gives the byte order in memory: here red is at the lowest address, in the next format
  // blue is.
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  // PixelInformation holds valid masks for this format alone.
  PixelBitMask = 2,
  // No linear frame buffer exists in this format, so FrameBufferBase must not be used.
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

struct EFI_PIXEL_BITMASK {
  uint32_t RedMask;
  uint32_t GreenMask;
  uint32_t BlueMask;
  uint32_t ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  uint32_t Version;
  uint32_t HorizontalResolution;
  uint32_t VerticalResolution;
  uint32_t PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // Row stride in pixels, which may exceed HorizontalResolution: with 1376 per line and 4-byte
  // pixels, row 2 starts at byte 2 * 1376 * 4 = 11008.
  uint32_t PixelsPerScanLine;
};
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  uint32_t MaxMode;
  uint32_t Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  // The firmware allocates *Info; the caller releases it with FreePool.
  EFI_STATUS (*QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, uint32_t ModeNumber,
                          UINTN* SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
  EFI_STATUS (*SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, uint32_t ModeNumber);
  EFI_UNUSED_SERVICE Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

}  // namespace orvel::uefi
