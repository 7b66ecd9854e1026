/*
 * HeaderArea strings the ARM words, the boot header and the PE structures into one block, so that
 * code can reach each header value by field name. Packing to one byte keeps padding out, and the
 * static_asserts at the end stop the build when a changed field shifts a later one. The fields are
 * native integers, so reading them in place gives the right values only on a little-endian host.
 */
#pragma once
// On-disk layout of the boot image's header area: the ARM boot header words, the PE32
// headers and the section table, all little-endian. The offsets are those of the file.
#include <cstddef>
#include <cstdint>

namespace image_layout {

// In the file the bytes are 4d 5a 25 e2, so it begins with "MZ" and the word is still executable.
// EOR with the same constant undoes itself, so two in a row leave r5 as it was.
inline constexpr uint32_t kMzInstruction = 0xe2255a4d;  // EOR r5, r5, #0x4d000 ("MZ")
inline constexpr uint32_t kArmNop = 0xe1a00000;         // MOV r0, r0
inline constexpr uint32_t kArmHintNop = 0xe320f000;     // NOP
inline constexpr uint32_t kHeaderMagic = 0x016f2818;
// Stored as 01 02 03 04; a reader of the wrong byte order gets 0x01020304 instead.
inline constexpr uint32_t kByteOrderMark = 0x04030201;
inline constexpr uint32_t kExtensionMarker = 0x45454545;
inline constexpr uint32_t kKernelSizeTag = 0x5a534c4b;  // "KLSZ"
inline constexpr uint32_t kKernelRamOffset = 0x8000;
inline constexpr uint32_t kBootHeapBytes = 0x10000;
inline constexpr uint32_t kStackBytes = 0x1000;
inline constexpr uint32_t kHeadersEnd = 0x1000;
inline constexpr uint32_t kFileAlignment = 0x200;
inline constexpr uint32_t kSectionAlignment = 0x1000;
// The assert on pe_signature uses its own literal 0x40, so the two must be changed together.
inline constexpr uint32_t kPeOffset = 0x40;

#pragma pack(push, 1)
struct BootImageHeader {
  uint32_t header_magic;
  uint32_t image_start;
  uint32_t image_end;
  uint32_t byte_order_mark;
  uint32_t extension_marker;
  uint32_t extension_table_offset;
  // Falls at 0x24 + 24 = 0x3c, where a DOS header keeps the offset of the PE header, so PE loaders
  // find it here.
  uint32_t pe_header_offset;
};

struct CoffHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  // The section table starts this many bytes after the COFF header: 0x58 + 0x90 = 0xe8.
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};

struct DataDirectoryEntry {
  uint32_t VirtualAddress;
  uint32_t Size;
};

struct OptionalHeader32 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint32_t BaseOfData;
  uint32_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint32_t SizeOfStackReserve;
  uint32_t SizeOfStackCommit;
  uint32_t SizeOfHeapReserve;
  uint32_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  // Six entries make 96 + 6 * 8 = 0x90 bytes. Another count moves the section table and everything
  // behind it.
  DataDirectoryEntry DataDirectory[6];
};

struct SectionHeader {
  // A name of eight characters has no terminating zero, so bound any read to 8 bytes.
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};

// Offsets 0x00..0x140 of the file.
struct HeaderArea {
  uint32_t mz_words[2];
  uint32_t nops[6];
  uint32_t branch;
  BootImageHeader boot;
  uint8_t pe_signature[4];
  CoffHeader coff;
  OptionalHeader32 optional;
  SectionHeader sections[2];
  uint32_t hint_nops[2];
};
#pragma pack(pop)

static_assert(sizeof(BootImageHeader) == 28);
static_assert(sizeof(CoffHeader) == 20);
static_assert(sizeof(OptionalHeader32) == 0x90);
static_assert(sizeof(SectionHeader) == 40);
static_assert(offsetof(HeaderArea, branch) == 0x20);
static_assert(offsetof(HeaderArea, boot) == 0x24);
static_assert(offsetof(HeaderArea, pe_signature) == 0x40);
static_assert(offsetof(HeaderArea, coff) == 0x44);
static_assert(offsetof(HeaderArea, optional) == 0x58);
static_assert(offsetof(HeaderArea, sections) == 0xe8);
static_assert(offsetof(HeaderArea, hint_nops) == 0x138);
static_assert(sizeof(HeaderArea) == 0x140);

}  // namespace image_layout
