// The system table, the boot and runtime services tables (every service in its standard
// slot, so the firmware's table is read at the right offsets) and configuration tables.
// The UEFI calling convention on 32-bit ARM is the standard procedure call standard, so
// plain function pointers describe the services on the target and in host fakes alike.
#pragma once

#include "platform/uefi/efi_base.h"

namespace orvel::uefi {

// Forward declarations suffice because the tables hold pointers only. efi_console.h includes this
// header, so including it here would form a cycle.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_DEVICE_PATH_PROTOCOL;

// Each value is matched against Signature in the EFI_TABLE_HEADER of its table.
inline constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;
inline constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;
inline constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;

// LocateHandle search types.
enum : uint32_t { AllHandles = 0, ByRegisterNotify = 1, ByProtocol = 2 };

// CreateEvent types and SetTimer kinds.
inline constexpr uint32_t EVT_TIMER = 0x80000000u;
// Notification bits are ORed with EVT_TIMER when a timer should also run a callback; an event that
// is merely waited for needs neither.
inline constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100u;
inline constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200u;
// TimerRelative fires once, TimerPeriodic repeats. TriggerTime counts 100 ns units, so one second
// is 10000000.
enum : uint32_t { TimerCancel = 0, TimerPeriodic = 1, TimerRelative = 2 };
using EFI_EVENT_NOTIFY = void (*)(EFI_EVENT event, void* context);

// ResetSystem kinds.
enum : uint32_t { EfiResetCold = 0, EfiResetWarm = 1, EfiResetShutdown = 2 };

// The order and size of the slots are the firmware's binary interface: adding, removing or moving
// one shifts the services after it. The table may be used until ExitBootServices succeeds.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SERVICE RaiseTPL;
  EFI_UNUSED_SERVICE RestoreTPL;
  // Memory is also an input: AllocateAddress takes the wanted address from it and
  // AllocateMaxAddress the upper limit. Pages counts 4 KiB units.
  EFI_STATUS (*AllocatePages)(uint32_t Type, uint32_t MemoryType, UINTN Pages,
                              EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS (*FreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // MemoryMapSize is the buffer size on entry and the map size on return, also on
  // EFI_BUFFER_TOO_SMALL. Allocating the buffer can itself add descriptors, so leave spare room.
  // MapKey identifies this state of the map for ExitBootServices.
  EFI_STATUS (*GetMemoryMap)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                             UINTN* MapKey, UINTN* DescriptorSize,
                             uint32_t* DescriptorVersion);
  EFI_STATUS (*AllocatePool)(uint32_t PoolType, UINTN Size, void** Buffer);
  EFI_STATUS (*FreePool)(void* Buffer);
  EFI_STATUS (*CreateEvent)(uint32_t Type, UINTN NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                            void* NotifyContext, EFI_EVENT* Event);
  EFI_STATUS (*SetTimer)(EFI_EVENT Event, uint32_t Type, uint64_t TriggerTime);
  EFI_STATUS (*WaitForEvent)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
  EFI_UNUSED_SERVICE SignalEvent;
  EFI_STATUS (*CloseEvent)(EFI_EVENT Event);
  EFI_UNUSED_SERVICE CheckEvent;
  EFI_UNUSED_SERVICE InstallProtocolInterface;
  EFI_UNUSED_SERVICE ReinstallProtocolInterface;
  EFI_UNUSED_SERVICE UninstallProtocolInterface;
  EFI_STATUS (*HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);
  void* Reserved;
  EFI_UNUSED_SERVICE RegisterProtocolNotify;
  // BufferSize is in bytes: three handles need 12 on 32-bit ARM and 24 on a 64-bit host.
  EFI_STATUS (*LocateHandle)(uint32_t SearchType, const EFI_GUID* Protocol, void* SearchKey,
                             UINTN* BufferSize, EFI_HANDLE* Buffer);
  // Advances *DevicePath to the part that the found device did not match, so pass a copy of the
  // pointer if the start is still needed.
  EFI_STATUS (*LocateDevicePath)(const EFI_GUID* Protocol, EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                 EFI_HANDLE* Device);
  // The firmware keeps the Table pointer and does not copy the contents, so the memory must
  // outlive the call. A null Table removes the entry.
  EFI_STATUS (*InstallConfigurationTable)(const EFI_GUID* Guid, void* Table);
  EFI_UNUSED_SERVICE LoadImage;
  EFI_UNUSED_SERVICE StartImage;
  EFI_UNUSED_SERVICE Exit;
  EFI_UNUSED_SERVICE UnloadImage;
  // Fails with EFI_INVALID_PARAMETER if the map changed since MapKey was obtained; the caller then
  // fetches the map again and retries with the new key.
  EFI_STATUS (*ExitBootServices)(EFI_HANDLE ImageHandle, UINTN MapKey);
  EFI_UNUSED_SERVICE GetNextMonotonicCount;
  EFI_STATUS (*Stall)(UINTN Microseconds);
  EFI_UNUSED_SERVICE SetWatchdogTimer;
  EFI_UNUSED_SERVICE ConnectController;
  // A null DriverImageHandle or ChildHandle means all drivers or all children.
  EFI_STATUS (*DisconnectController)(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                     EFI_HANDLE ChildHandle);
  EFI_UNUSED_SERVICE OpenProtocol;
  EFI_UNUSED_SERVICE CloseProtocol;
  EFI_UNUSED_SERVICE OpenProtocolInformation;
  EFI_UNUSED_SERVICE ProtocolsPerHandle;
  EFI_UNUSED_SERVICE LocateHandleBuffer;
  EFI_STATUS (*LocateProtocol)(const EFI_GUID* Protocol, void* Registration, void** Interface);
  EFI_UNUSED_SERVICE InstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_UNUSED_SERVICE CalculateCrc32;
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE SetMem;
  EFI_UNUSED_SERVICE CreateEventEx;
};

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_UNUSED_SERVICE GetTime;
  EFI_UNUSED_SERVICE SetTime;
  EFI_UNUSED_SERVICE GetWakeupTime;
  EFI_UNUSED_SERVICE SetWakeupTime;
  // Called after ExitBootServices, and once per boot. DescriptorSize is the stride of VirtualMap,
  // as returned by GetMemoryMap.
  EFI_STATUS (*SetVirtualAddressMap)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                     uint32_t DescriptorVersion,
                                     EFI_MEMORY_DESCRIPTOR* VirtualMap);
  EFI_UNUSED_SERVICE ConvertPointer;
  // DataSize is the buffer size on entry and the data size on return.
  EFI_STATUS (*GetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            uint32_t* Attributes, UINTN* DataSize, void* Data);
  EFI_UNUSED_SERVICE GetNextVariableName;
  // A DataSize of zero deletes the variable.
  EFI_STATUS (*SetVariable)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                            uint32_t Attributes, UINTN DataSize, const void* Data);
  EFI_UNUSED_SERVICE GetNextHighMonotonicCount;
  // Returns no status because it does not come back on success.
  void (*ResetSystem)(uint32_t ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                      const void* ResetData);
  EFI_UNUSED_SERVICE UpdateCapsule;
  EFI_UNUSED_SERVICE QueryCapsuleCapabilities;
  EFI_UNUSED_SERVICE QueryVariableInfo;
};

// Variable attributes.
inline constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
inline constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Must be combined with EFI_VARIABLE_BOOTSERVICE_ACCESS: 0x2 | 0x4 = 0x6, or 0x7 for a
// non-volatile variable.
inline constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// An entry takes 20 bytes on 32-bit ARM and 24 on a 64-bit host, as the pointer width differs.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void* VendorTable;
};

// ConfigurationTable points to an array of NumberOfTableEntries entries, searched by VendorGuid.
// The console pointers and BootServices must not be used after ExitBootServices.
struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  uint32_t FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  EFI_BOOT_SERVICES* BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// Body of the EFI_RT_PROPERTIES_TABLE_GUID configuration table.
struct EFI_RT_PROPERTIES_TABLE {
  uint16_t Version;
  uint16_t Length;
  // One bit per runtime service, tested with the masks below. A clear bit means the service is
  // unsupported after ExitBootServices even though its slot exists.
  uint32_t RuntimeServicesSupported;
};
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_TIME = 0x0001;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_TIME = 0x0002;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_VARIABLE = 0x0010;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_VARIABLE = 0x0040;
inline constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
inline constexpr uint32_t EFI_RT_SUPPORTED_CONVERT_POINTER = 0x0100;
inline constexpr uint32_t EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
inline constexpr uint32_t EFI_RT_SUPPORTED_RESET_SYSTEM = 0x0400;

}  // namespace orvel::uefi
