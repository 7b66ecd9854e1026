#include "efi_stub/handover_ranges.h"

#include "efi_stub/cpu_state.h"
#include "efi_stub/file_loading.h"
#include "efi_stub/initrd.h"
#include "efi_stub/road_test_support.h"
#include "efi_stub/stub_test_fixture.h"
#include "efi_stub/uefi_entry.h"

namespace orvel::efi::testing {
namespace {

// The whole road over a firmware with a graphics console, an initrd offer and an RNG: at the
// jump into the decompressor, everything handed to the kernel besides its tree must have been
// cleaned.
class HandoverCleanTest : public RoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    reset_stub_globals();
    devpath_text_protocol_cache = nullptr;
    cpu_state_record_ptr = nullptr;
    fake_cleaned_ranges = {};
    fw.loaded_image.ImageBase = reinterpret_cast<void*>(fw.conventional_base + 0x100000);
    fw.set_load_options(u"console=ttyAMA0");
    fake::add_gop({fake::gop_mode(800, 600, u::PixelBlueGreenRedReserved8BitPerColor)}, 0,
                  0x80000000, true);
    fake::add_initrd_load_file2(std::vector<std::uint8_t>(0x2345, 0x5a));
    fake::add_rng();
  }
  void TearDown() override {
    RoadTest::TearDown();
    reset_stub_globals();
  }

  // Whether [start, start + bytes) lies in the union of the cleaned ranges.
  static bool cleaned(const void* start, std::uintptr_t bytes) {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t end = at + bytes;
    for (bool moved = true; at < end && moved;) {
      moved = false;
      for (std::uint32_t i = 0; i < fake_cleaned_ranges.count; ++i) {
        const memory_range& r = fake_cleaned_ranges.range[i];
        if (r.start <= at && at < r.end) {
          at = r.end;
          moved = true;
        }
      }
    }
    return at >= end;
  }
};

TEST_F(HandoverCleanTest, EveryObjectHandedOverIsCleaned) {
  auto h = run_road([&] { return uefi_app_entry(fw.image_handle, fw.system_table()); });
  ASSERT_TRUE(h) << fw.console_text();
  ASSERT_TRUE(h->boot_services_exited);

  // Each table the stub published lives in a pool block of its own: all of that block.
  int records = 0;
  for (const auto& t : fw.config_tables) {
    auto block = fw.pool.find(t.VendorTable);
    if (block == fw.pool.end()) continue;  // the firmware's own tables
    ++records;
    EXPECT_TRUE(cleaned(t.VendorTable, block->second.size))
        << "table " << records << " of " << block->second.size << " bytes";
  }
  EXPECT_EQ(records, 6);  // CPU state, display, initrd, seed, memory reservation, memory map

  const auto* initrd =
      static_cast<const initrd_record*>(fw.find_config_table(u::ORVEL_EFI_INITRD_MEDIA_GUID));
  ASSERT_NE(initrd, nullptr);
  EXPECT_TRUE(cleaned(reinterpret_cast<const void*>(std::uintptr_t{initrd->initrd_start_addr}),
                      initrd->initrd_length));

  const u::EFI_SYSTEM_TABLE& st = fw.st;
  EXPECT_TRUE(cleaned(&st, sizeof st));
  EXPECT_TRUE(cleaned(st.ConfigurationTable, st.NumberOfTableEntries * sizeof(u::EFI_CONFIGURATION_TABLE)));
  EXPECT_TRUE(cleaned(st.RuntimeServices, sizeof(u::EFI_RUNTIME_SERVICES)));
}

}  // namespace
}  // namespace orvel::efi::testing
