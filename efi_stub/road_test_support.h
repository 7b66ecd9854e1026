// Shared set-up of the host tests that run the stub's road over the fake firmware up to the
// jump into the decompressor, which the fake entry turns into a caught exception.
#pragma once

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/boot_heap_reserve.h"
#include "efi_stub/decompressor_entry_fake.h"
#include "efi_stub/firmware.h"
#include "efi_stub/image_memory_fake.h"
#include "efi_stub/memory_map.h"
#include "efi_stub/option_flags.h"
#include "platform/arm/fake_registers.h"
#include "tests/fake_firmware/fake_devices.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::efi::testing {

namespace u = orvel::uefi;

// What the stub handed to the decompressor, and the state of the world at that moment.
struct handed_over {
  std::uint32_t kernel_dest;
  std::uintptr_t fdt;
  std::uint32_t fdt_size;
  std::uintptr_t got_offset;  // must be back at 0: the common path expects link-time words
  bool boot_services_exited;
  std::uintptr_t image_copy_offset;  // decompressor entered in a copy of the image
};

// Thrown by the fake decompressor entry; the real one never returns.
struct handover_taken {
  handed_over state;
};

inline void fake_entry(std::uint32_t kernel_dest, std::uintptr_t fdt, std::uint32_t fdt_size) {
  throw handover_taken{{kernel_dest, fdt, fdt_size, fake_got_offset,
                        fake::fake_firmware::current().boot_services_exited,
                        decompressor_copy.offset}};
}

// Runs f; the hand-over if it reached the decompressor, else nothing (f's status in *status).
inline std::optional<handed_over> run_road(const std::function<u::EFI_STATUS()>& f,
                                           u::EFI_STATUS* status = nullptr) {
  try {
    u::EFI_STATUS s = f();
    if (status != nullptr) *status = s;
    return std::nullopt;
  } catch (const handover_taken& h) {
    return h.state;
  }
}

// A flattened tree built with libfdt's read-write calls from a list of edits.
inline std::vector<std::uint8_t> make_tree(const std::function<void(void*)>& edit,
                                           std::size_t room = 0x4000) {
  std::vector<std::uint8_t> tree(room);
  EXPECT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(room)), 0);
  edit(tree.data());
  EXPECT_EQ(fdt_pack(tree.data()), 0);
  tree.resize(fdt_totalsize(tree.data()));
  return tree;
}

inline std::string prop_string(const void* fdt, const char* path, const char* name) {
  int node = fdt_path_offset(fdt, path);
  if (node < 0) return "<no node>";
  int len = 0;
  const char* p = static_cast<const char*>(fdt_getprop(fdt, node, name, &len));
  if (p == nullptr) return "<none>";
  return std::string(p, len);
}

// A property as big-endian cells joined into one number (one or two cells).
inline std::optional<std::uint64_t> prop_cells(const void* fdt, const char* path,
                                               const char* name, int* length = nullptr) {
  int node = fdt_path_offset(fdt, path);
  if (node < 0) return std::nullopt;
  int len = 0;
  const auto* p = static_cast<const std::uint8_t*>(fdt_getprop(fdt, node, name, &len));
  if (p == nullptr) return std::nullopt;
  if (length != nullptr) *length = len;
  std::uint64_t v = 0;
  for (int i = 0; i < len && i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

class RoadTest : public ::testing::Test {
 public:
  void SetUp() override {
    system_table_ptr = fw.system_table();
    novamap_flag = 0;
    disable_early_pci_dma_flag = 0;
    fake_got_offset = 0;
    fake_image_memory_end = 0;
    decompressor_copy = {0, 0, 0};
    fake_decompressor_entry = fake_entry;
    arm::fake::reset();
    arm::fake::set(arm::Reg::cpsr, 0x600001d3);  // SVC, IRQ/FIQ/A masked
    arm::fake::set(arm::Reg::sctlr, 0x00c5187d);  // the firmware's MMU and caches on
    arm::fake::set(arm::Reg::id_mmfr0, 0x10201105);  // VMSAv7 with LPAE
    fw.loaded_image.ImageBase = fw.low_alloc(0x3000, 0x1000);
    fw.loaded_image.ImageSize = 0x3000;
  }
  void TearDown() override { fake_decompressor_entry = nullptr; }

  // Two runtime regions in the firmware's map, one of them 2 MiB-aligned.
  void add_runtime_regions() {
    fw.base_map.push_back({u::EfiRuntimeServicesCode, 0, 0x7fc00000, 0, 0x200,
                           u::EFI_MEMORY_RUNTIME | u::EFI_MEMORY_WB});
    fw.base_map.push_back({u::EfiRuntimeServicesData, 0, 0x7fe05000, 0, 3,
                           u::EFI_MEMORY_RUNTIME | u::EFI_MEMORY_WB});
  }

  memmap_record* published_map() {
    return static_cast<memmap_record*>(fw.find_config_table(u::ORVEL_EFI_MEMORY_MAP_CONFIG_GUID));
  }

  std::vector<std::string> error_lines() const {
    std::vector<std::string> lines;
    std::string text = fw.console_text(), line;
    for (char c : text) {
      if (c == '\r') continue;
      if (c == '\n') {
        if (line.find("ERROR: ") != std::string::npos) lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }

  fake::fake_firmware fw;
};

}  // namespace orvel::efi::testing
