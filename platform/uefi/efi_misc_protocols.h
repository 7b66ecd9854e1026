// Smaller protocols: random numbers, PCI I/O (configuration space and location) and the
// memory-attribute protocol.
#pragma once

#include "platform/uefi/efi_base.h"

namespace orvel::uefi {

struct EFI_RNG_PROTOCOL {
  // RNGAlgorithmListSize is in bytes, not entries. On EFI_BUFFER_TOO_SMALL it holds the size
  // needed for a second call.
  EFI_STATUS (*GetInfo)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                        EFI_GUID* RNGAlgorithmList);
  // A null RNGAlgorithm selects the firmware's default generator.
  EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL* This, const EFI_GUID* RNGAlgorithm, UINTN RNGValueLength,
                       uint8_t* RNGValue);
};

// EFI_PCI_IO_PROTOCOL_WIDTH values.
enum : uint32_t {
  // Each value is the base-2 logarithm of the access size: 2 means 1 << 2 = 4 bytes.
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
};

// Declared ahead because the configuration accessors take a pointer to the protocol that contains
// them.
struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_UNUSED_SERVICE Read;
  EFI_UNUSED_SERVICE Write;
};

// Count is in elements of Width, not bytes: EfiPciIoWidthUint16 with Count 4 fills 8 bytes of
// Buffer.
struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_STATUS (*Read)(EFI_PCI_IO_PROTOCOL* This, uint32_t Width, uint32_t Offset,
                     UINTN Count, void* Buffer);
  EFI_STATUS (*Write)(EFI_PCI_IO_PROTOCOL* This, uint32_t Width, uint32_t Offset,
                      UINTN Count, void* Buffer);
};

// The layout is fixed by the firmware. Mem and Io take two pointers each, so Pci sits after six
// pointers, at offset 24 on 32-bit ARM.
struct EFI_PCI_IO_PROTOCOL {
  EFI_UNUSED_SERVICE PollMem;
  EFI_UNUSED_SERVICE PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_UNUSED_SERVICE CopyMem;
  EFI_UNUSED_SERVICE Map;
  EFI_UNUSED_SERVICE Unmap;
  EFI_UNUSED_SERVICE AllocateBuffer;
  EFI_UNUSED_SERVICE FreeBuffer;
  EFI_UNUSED_SERVICE Flush;
  EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                            UINTN* DeviceNumber, UINTN* FunctionNumber);
  EFI_UNUSED_SERVICE Attributes;
  EFI_UNUSED_SERVICE GetBarAttributes;
  EFI_UNUSED_SERVICE SetBarAttributes;
  uint64_t RomSize;
  void* RomImage;
};

// Set adds the given bits and Clear removes them; neither replaces the whole set. Making writable,
// non-executable pages read-only and executable therefore takes two calls: set EFI_MEMORY_RO and
// clear EFI_MEMORY_XP. Addresses and lengths must be multiples of EFI_PAGE_SIZE.
struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_STATUS (*GetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                    EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length,
                                    uint64_t* Attributes);
  EFI_STATUS (*SetMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                    EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length,
                                    uint64_t Attributes);
  EFI_STATUS (*ClearMemoryAttributes)(EFI_MEMORY_ATTRIBUTE_PROTOCOL* This,
                                      EFI_PHYSICAL_ADDRESS BaseAddress, uint64_t Length,
                                      uint64_t Attributes);
};

}  // namespace orvel::uefi
