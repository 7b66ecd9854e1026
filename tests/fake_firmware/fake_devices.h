// Devices of the fake firmware that the stub's services use: RNG,
// PCI I/O functions, file-system volumes with files and text device paths, a LoadFile2
// initrd offer and graphics output. Each object carries the protocol table first, so the
// protocol functions find their object from the This pointer. Install with the add_*
// functions; objects live as long as the fake_firmware.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::fake {

struct fake_rng {
  u::EFI_RNG_PROTOCOL proto{};
  bool raw_supported = true;
  uint8_t next_byte = 0x10;  // bytes handed out count up from here
  std::vector<bool> raw_requests;  // one entry per GetRNG call: was it the RAW algorithm
};
fake_rng* add_rng();

struct fake_pci_function {
  u::EFI_PCI_IO_PROTOCOL proto{};
  u::EFI_HANDLE handle = nullptr;
  uint32_t bus = 0;
  uint16_t class_code = 0;  // base class << 8 | sub-class
  uint16_t command = 0;
  int command_writes = 0;
  bool location_fails = false;
  bool class_read_fails = false;
  bool command_read_fails = false;
  bool command_write_fails = false;
};
fake_pci_function* add_pci_function(uint32_t bus, uint16_t class_code, uint16_t command);

// A file-system volume. A file's reads hand out at most read_chunk bytes per call; a file
// marked short_read reports success with 0 bytes once this many bytes were read. FileSize may
// be reported larger than the bytes held (a file of 4 GiB or more).
//
// A directory opens like a file; its Read hands out one EFI_FILE_INFO record per call for
// each of its entries (EFI_BUFFER_TOO_SMALL with the size needed when the buffer cannot hold
// the next one, 0 bytes after the last), as the FAT driver does. The driver writes those
// records with 64-bit stores: a buffer that is not 8-byte aligned takes a data abort on ARM,
// recorded here as a violation. The empty name opens the volume's root directory.
struct fake_file_data {
  std::vector<uint8_t> bytes;
  uint64_t reported_size = ~0ull;  // FileSize in GetInfo; ~0 = bytes.size() (4096 for a directory)
  size_t read_chunk = ~size_t(0);
  size_t short_read_at = ~size_t(0);
  bool directory = false;
  std::vector<std::u16string> entries;  // a directory's entry names
};
struct fake_volume {
  u::EFI_SIMPLE_FILE_SYSTEM_PROTOCOL proto{};
  u::EFI_HANDLE handle = nullptr;
  std::map<std::u16string, fake_file_data> files;  // names with '\' separators
  fake_file_data root;                             // the root directory, opened by the empty name
  std::vector<std::u16string> opened;              // names passed to Open, in order
  int open_handles = 0;                            // volume roots and files not closed
};
// A volume on a new handle with the given device path (a path to its device, no end node;
// an end node is appended), or on the image's device when path is empty.
fake_volume* add_volume(const std::vector<uint8_t>& device_path = {});

// Text device paths: ConvertTextToDevicePath returns a pool copy of the path registered for
// the text (end node appended), or NULL for any other text.
struct fake_text_paths {
  u::EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL proto{};
  std::map<std::u16string, std::vector<uint8_t>> paths;
  std::vector<std::u16string> converted;
};
fake_text_paths* add_text_paths();

// Device-path node helpers.
std::vector<uint8_t> vendor_node(const u::EFI_GUID& guid);
std::vector<uint8_t> file_path_node(const std::u16string& name);
std::vector<uint8_t> node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& body);

// LoadFile2 on the initrd media device path.
struct fake_load_file2 {
  u::EFI_LOAD_FILE2_PROTOCOL proto{};
  u::EFI_HANDLE handle = nullptr;
  std::vector<uint8_t> bytes;
  bool probe_succeeds = false;  // answers the size probe with EFI_SUCCESS
  u::UINTN size_written_on_failure = 0;  // what a failed load writes back as the size
  u::UINTN size_loaded = ~u::UINTN(0);   // what a successful load reports; ~0 = bytes.size()
};
fake_load_file2* add_initrd_load_file2(const std::vector<uint8_t>& bytes);

// Graphics output with a list of modes; QueryMode hands out pool copies.
struct fake_gop {
  u::EFI_GRAPHICS_OUTPUT_PROTOCOL proto{};
  u::EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current_info{};
  std::vector<u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
  std::vector<uint32_t> failing_queries;  // mode numbers whose QueryMode fails
  std::vector<uint32_t> set_modes;        // SetMode calls, in order
  u::EFI_HANDLE handle = nullptr;
  void select(uint32_t number);  // makes a mode current without a SetMode call
};
u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gop_mode(uint32_t width, uint32_t height,
                                                 uint32_t format, uint32_t red = 0,
                                                 uint32_t green = 0, uint32_t blue = 0,
                                                 uint32_t reserved = 0,
                                                 uint32_t pixels_per_line = 0);
fake_gop* add_gop(const std::vector<u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>& modes,
                  uint32_t current, uint64_t frame_buffer = 0x80000000, bool console = false);

}  // namespace orvel::fake
