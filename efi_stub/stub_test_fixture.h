// A fake firmware behind system_table_ptr and the stub's option globals at their load values.
#pragma once

#include <gtest/gtest.h>

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/option_flags.h"
#include "efi_stub/video_options.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::efi {

inline void reset_stub_globals() {
  log_threshold = 7;
  noinitrd_flag = 0;
  novamap_flag = 0;
  disable_early_pci_dma_flag = 0;
  nokaslr_flag = 1;
  nochunk_flag = 0;
  dormant_efi_flag = 0;
  gfx_request = {};
}

class StubTest : public ::testing::Test {
 protected:
  StubTest() {
    reset_stub_globals();
    system_table_ptr = fw.system_table();
  }
  ~StubTest() override {
    system_table_ptr = nullptr;
    reset_stub_globals();
  }
  // Everything the stub allocated was given back.
  void expect_no_leaks() {
    EXPECT_EQ(fw.live_pool_count(), 0u);
    EXPECT_EQ(fw.live_page_count(), 0u);
    EXPECT_TRUE(fw.violations.empty());
  }

  fake::fake_firmware fw;
};

}  // namespace orvel::efi
