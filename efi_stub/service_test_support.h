// Test fixture for the stub's services: a fresh fake firmware that the stub reaches through
// system_table_ptr, and the checks every service test ends with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "efi_stub/firmware.h"
#include "tests/fake_firmware/fake_devices.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::efi {

struct ServiceTest : ::testing::Test {
  fake::fake_firmware fw;
  ServiceTest() { system_table_ptr = fw.system_table(); }
  ~ServiceTest() override { system_table_ptr = nullptr; }

  // Console output with the carriage returns before line feeds taken out.
  std::string console() const {
    std::string out;
    for (char c : fw.console_text())
      if (c != '\r') out += c;
    return out;
  }
  // Nothing left allocated but the given number of pool blocks; no misuse seen.
  void expect_clean(std::size_t pool_blocks = 0, std::uint64_t pages = 0) const {
    EXPECT_EQ(fw.live_pool_count(), pool_blocks);
    EXPECT_EQ(fw.live_page_count(), pages);
    EXPECT_TRUE(fw.violations.empty()) << (fw.violations.empty() ? "" : fw.violations[0]);
  }
  void* table(const uefi::EFI_GUID& guid) const { return fw.find_config_table(guid); }
};

// The memory-map descriptor a test adds to the fake's base map.
inline uefi::EFI_MEMORY_DESCRIPTOR region(std::uint32_t type, std::uint64_t start,
                                          std::uint64_t pages, std::uint64_t attribute = 0) {
  return {type, 0, start, 0, pages, attribute};
}

}  // namespace orvel::efi
