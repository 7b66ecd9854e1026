// Every firmware call of the whole UEFI road failed once, in turn: the stub either still
// hands over or returns an error status, calls nothing after a successful exit, and leaves
// nothing allocated but what it hands on.
#include "efi_stub/boot_heap_reserve.h"
#include "efi_stub/cpu_state.h"
#include "efi_stub/file_loading.h"
#include "efi_stub/handed_on_test_support.h"
#include "efi_stub/initrd.h"
#include "efi_stub/road_test_support.h"
#include "efi_stub/stub_test_fixture.h"
#include "efi_stub/uefi_entry.h"

namespace orvel::efi::testing {
namespace {

const char kCommandLine[] = "console=ttyAMA0 root=/dev/vda";

void arrange(fake::fake_firmware& fw) {
  reset_stub_globals();
  system_table_ptr = fw.system_table();
  devpath_text_protocol_cache = nullptr;
  cpu_state_record_ptr = nullptr;
  fake_got_offset = 0;
  decompressor_copy = {0, 0, 0};
  fake_decompressor_entry = fake_entry;
  arm::fake::reset();
  arm::fake::set(arm::Reg::cpsr, 0x600001d3);
  arm::fake::set(arm::Reg::sctlr, 0x00c5187d);
  arm::fake::set(arm::Reg::id_mmfr0, 0x10201105);
  fw.loaded_image.ImageBase = reinterpret_cast<void*>(fw.conventional_base + 0x100000);
  fw.loaded_image.ImageSize = 0x3000;
  fake_image_memory_end = fw.conventional_base + 0x100000 + 0x3000 + 8 * 4096;
  fw.set_load_options(u"console=ttyAMA0 root=/dev/vda");
  fw.base_map.push_back({u::EfiRuntimeServicesData, 0, 0x7fe05000, 0, 3,
                         u::EFI_MEMORY_RUNTIME | u::EFI_MEMORY_WB});
  fake::add_gop({fake::gop_mode(800, 600, u::PixelBlueGreenRedReserved8BitPerColor)}, 0,
                0x80000000, true);
  fake::add_initrd_load_file2(std::vector<std::uint8_t>(0x1800, 0x33));
  fake::add_rng();
}

std::optional<handed_over> boot(fake::fake_firmware& fw, u::EFI_STATUS* status) {
  return run_road([&] { return uefi_app_entry(fw.image_handle, fw.system_table()); }, status);
}

// Runs the road from a fresh firmware; whether it hands over or fails, nothing stays
// allocated but what it hands on: the tables, the initrd they name and the command line,
// and after a hand-over also the runtime map, the tree, the kernel reservation and the heap.
std::optional<handed_over> boot_and_audit(fake::fake_firmware& fw, u::EFI_STATUS* status) {
  const allocation_snapshot before(fw);
  auto h = boot(fw, status);
  handed_on_memory handed;
  if (h) {
    handed = road_handed_on(fw, *h);
  } else if (const void* line = pool_block_holding(fw, std::string(kCommandLine) + '\0')) {
    handed.pool.push_back({line, "the command line"});
  }
  EXPECT_EQ(not_handed_on(fw, before, handed), std::vector<std::string>{});
  return h;
}

TEST(UefiRoadFaults, EveryCallFailedOnceLeavesNothingBehind) {
  std::vector<std::string> calls;
  {
    fake::fake_firmware fw;
    arrange(fw);
    u::EFI_STATUS status = u::EFI_SUCCESS;
    ASSERT_TRUE(boot_and_audit(fw, &status)) << fw.console_text();
    calls = fw.calls;
  }
  ASSERT_GT(calls.size(), 40u);

  std::map<std::string, int> seen;
  int handed_over_runs = 0, failed_runs = 0;
  for (const std::string& service : calls) {
    const int occurrence = ++seen[service];
    // Giving memory back and printing cannot leave anything behind when they fail.
    if (service == "FreePool" || service == "FreePages" || service == "OutputString") continue;
    SCOPED_TRACE(service + " #" + std::to_string(occurrence));
    fake::fake_firmware fw;
    arrange(fw);
    fw.fail(service, occurrence, u::EFI_DEVICE_ERROR);
    u::EFI_STATUS status = u::EFI_SUCCESS;
    auto h = boot_and_audit(fw, &status);
    EXPECT_TRUE(fw.calls_after_exit.empty());
    EXPECT_TRUE(fw.violations.empty());
    EXPECT_EQ(fake_got_offset, 0u);
    if (h) {
      ++handed_over_runs;
      EXPECT_TRUE(h->boot_services_exited);
      continue;
    }
    ++failed_runs;
    EXPECT_TRUE(u::efi_error(status)) << std::hex << status;
    EXPECT_FALSE(fw.boot_services_exited);
  }
  EXPECT_GT(handed_over_runs, 0);
  EXPECT_GT(failed_runs, 0);
  fake_decompressor_entry = nullptr;
  system_table_ptr = nullptr;
  reset_stub_globals();
}

}  // namespace
}  // namespace orvel::efi::testing
