// The 32-bit ARM layouts of the UEFI structures the stub shares with the firmware.
#include <stddef.h>

#include "platform/uefi/uefi.h"

namespace orvel::uefi {

// Compile-time checks only: nothing here runs, and a mismatch between a structure in the UEFI
// headers and the offsets written below stops the build. The numbers hold for 4-byte pointers,
// handles and UINTN with 64-bit fields aligned to 8, so a 64-bit host build fails at this first
// assertion. The firmware finds fields by offset alone, so a slot added, dropped or reordered in a
// header would make the stub call or read the wrong one.
static_assert(sizeof(void*) == 4 && sizeof(UINTN) == 4);
static_assert(sizeof(EFI_HANDLE) == 4);
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4);
// A 16-byte GUID plus a 4-byte pointer. This is why the GUID's alignment must stay 4: with 8 the
// entry would grow to 24, and stepping through the firmware's array would go wrong from the second
// entry on.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
// The 32-bit type is followed by 4 bytes of padding, then four 64-bit fields: 4 + 4 + 32 = 40.
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);

static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);

// Boot services: 44 slots of 4 bytes after the header.
static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
// Each slot is one pointer, so an offset is 24 + 4 * index: AllocatePages has index 2, giving 24 +
// 8 = 32.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 68);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
// The last slot, index 43: 24 + 4 * 43 = 196, and its own 4 bytes bring the table to 200.
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196);
static_assert(sizeof(EFI_BOOT_SERVICES) == 200);

// Runtime services: 14 slots after the header.
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
// ImageSize is 64 bits wide, so 4 bytes of padding follow the pointer at 32 and it starts at 40,
// not 36.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 36);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);

static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);

static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8);
// This holds only because both structures are packed: 4 + 14 = 18. With natural alignment PCRIndex
// would move from 6 to 8 in the header, and the event data would start at 20.
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4 && offsetof(EFI_TCG2_EVENT, Event) == 18);

// Two poll functions take 8 bytes, then the Mem and Io read/write pairs take 8 each, which puts
// Pci at 24.
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);

}  // namespace orvel::uefi
