// File access: the simple file-system protocol, the file protocol, the file-information
// record, and the LoadFile2 protocol through which a boot loader offers a file's bytes.
#pragma once

#include "platform/uefi/efi_base.h"
#include "platform/uefi/efi_device_path.h"

namespace orvel::uefi {

inline constexpr uint64_t EFI_FILE_MODE_READ = 0x0000000000000001ull;
inline constexpr uint64_t EFI_FILE_MODE_WRITE = 0x0000000000000002ull;
inline constexpr uint64_t EFI_FILE_MODE_CREATE = 0x8000000000000000ull;
inline constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;

struct EFI_FILE_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS (*Open)(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                     const CHAR16* FileName, uint64_t OpenMode, uint64_t Attributes);
  EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* This);
  EFI_UNUSED_SERVICE Delete;
  EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer);
  EFI_UNUSED_SERVICE Write;
  EFI_UNUSED_SERVICE GetPosition;
  EFI_UNUSED_SERVICE SetPosition;
  EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                        UINTN* BufferSize, void* Buffer);
  EFI_UNUSED_SERVICE SetInfo;
  EFI_UNUSED_SERVICE Flush;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  uint64_t Revision;
  EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* This, EFI_FILE_PROTOCOL** Root);
};

// Fixed part of the file-information record; FileName (UTF-16, NUL-terminated) follows.
struct EFI_FILE_INFO {
  uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  uint64_t Attribute;
};
static_assert(sizeof(EFI_FILE_INFO) == 80);

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                         BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);
};

}  // namespace orvel::uefi
