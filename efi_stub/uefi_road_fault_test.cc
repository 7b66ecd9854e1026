// Every firmware call of the whole UEFI road failed once, in turn: the stub either still
// hands over or returns an error status, calls nothing after a successful exit, and leaves
// nothing allocated but what it hands on. A run that fails before it first calls
// ExitBootServices hands on nothing: the next image started from the same shell must find
// the firmware's tables and memory as they were.
#include <algorithm>
#include <sstream>

#include "efi_stub/boot_heap_reserve.h"
#include "efi_stub/cpu_state.h"
#include "efi_stub/file_loading.h"
#include "efi_stub/handed_on_test_support.h"
#include "efi_stub/initrd.h"
#include "efi_stub/road_test_support.h"
#include "efi_stub/stub_test_fixture.h"
#include "efi_stub/uefi_entry.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace orvel::efi::testing {
namespace {

const char kCommandLine[] = "console=ttyAMA0 root=/dev/vda";

// A TCG 1.2 event log of one event, which the stub copies into a table of its own.
void add_tpm_log(fake::fake_firmware& fw) {
  auto* tcg2 = fw.own(std::make_shared<fake::fake_tcg2>());
  std::vector<std::uint8_t> event(32 + 8, 0x44);
  event[28] = 8, event[29] = event[30] = event[31] = 0;  // EventSize
  const auto at = reinterpret_cast<std::uintptr_t>(fw.low_copy(event.data(), event.size()));
  tcg2->tcg_1_2 = {true, at, at, 0};
  tcg2->install(fw);
}

void arrange(fake::fake_firmware& fw, bool initrd_offer = true) {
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
  if (initrd_offer) fake::add_initrd_load_file2(std::vector<std::uint8_t>(0x1800, 0x33));
  fake::add_rng();
  add_tpm_log(fw);
}

std::optional<handed_over> boot(fake::fake_firmware& fw, u::EFI_STATUS* status) {
  return run_road([&] { return uefi_app_entry(fw.image_handle, fw.system_table()); }, status);
}

// The configuration tables as GUID and table address, in the system table's order.
std::vector<std::string> tables_of(const fake::fake_firmware& fw) {
  std::vector<std::string> tables;
  for (const auto& t : fw.config_tables) {
    std::ostringstream line;
    line << fake::guid_key(t.VendorGuid) << " at " << t.VendorTable;
    tables.push_back(line.str());
  }
  return tables;
}

// The seed records installed since the first `from` table installs that were given back
// still holding a nonzero byte: freed pool keeps its bytes for whatever runs next.
std::vector<std::string> freed_seeds_not_wiped(const fake::fake_firmware& fw, std::size_t from) {
  std::vector<std::string> lines;
  for (std::size_t i = from; i < fw.table_installs.size(); ++i) {
    const auto& t = fw.table_installs[i];
    if (!u::guid_equal(t.VendorGuid, u::ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID) ||
        fw.pool.count(t.VendorTable) != 0) {
      continue;
    }
    const std::vector<std::uint8_t> bytes = fw.freed_bytes(t.VendorTable);
    const auto left = std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b; });
    if (left != 0) {
      std::ostringstream line;
      line << "freed seed record at " << t.VendorTable << ": " << left << " of " << bytes.size()
           << " bytes not zero";
      lines.push_back(line.str());
    }
  }
  return lines;
}

// Runs the road; whether it hands over or fails, nothing stays allocated but what it hands
// on. After a hand-over that is the tables, the initrd they name, the command line, the
// runtime map, the tree, the kernel reservation and the heap; after a failed exit the tables,
// the initrd and the command line; after a failure before any exit nothing at all, and the
// seed it made is wiped.
std::optional<handed_over> boot_and_audit(fake::fake_firmware& fw, u::EFI_STATUS* status) {
  const allocation_snapshot before(fw);
  const std::vector<std::string> tables_before = tables_of(fw);
  const std::size_t installs_before = fw.table_installs.size();
  auto h = boot(fw, status);
  handed_on_memory handed;
  if (h) {
    handed = road_handed_on(fw, *h);
  } else if (fw.count("ExitBootServices") == 0) {
    EXPECT_EQ(tables_of(fw), tables_before);
    EXPECT_EQ(freed_seeds_not_wiped(fw, installs_before), std::vector<std::string>{});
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

// Runs that fail on their input or on the processor, with initrd= files loaded before the
// device tree is refused, and a CPU-state table and a seed table (too long to be merged) of
// an earlier boot stage in place.
TEST(UefiRoadFaults, RunsFailedOnTheirInputGiveBackWhatTheyMade) {
  struct row {
    const char* name;
    const char16_t* options;
    std::uint32_t id_mmfr0;
    u::EFI_STATUS status;
    bool initrd_loaded;
    std::vector<std::string> lines;
  };
  const row rows[] = {
      {"tree with a bad header", u"initrd=\\rd.img dtb=\\bad.dtb", 0x10201105, u::EFI_LOAD_ERROR,
       true,
       {"EFI stub: ERROR: Device Tree header not valid!",
        "EFI stub: ERROR: Unable to construct new device tree.",
        "EFI stub: ERROR: Failed to update FDT and exit boot services"}},
      {"missing tree file", u"initrd=\\rd.img dtb=\\none.dtb", 0x10201105, u::EFI_LOAD_ERROR, true,
       {"EFI stub: ERROR: Failed to open file: none.dtb",
        "EFI stub: ERROR: Failed to load device tree!",
        "EFI stub: ERROR: Failed to update FDT and exit boot services"}},
      {"processor without LPAE", u"initrd=\\rd.img", 0x10201103, u::EFI_UNSUPPORTED, false,
       {"EFI stub: ERROR: This LPAE kernel is not supported by your CPU"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fake::fake_firmware fw;
    arrange(fw, false);
    arm::fake::set(arm::Reg::id_mmfr0, r.id_mmfr0);
    fw.set_load_options(r.options);
    fake::fake_volume* volume = fake::add_volume();
    volume->files[u"rd.img"].bytes = std::vector<std::uint8_t>(300000, 0x5a);
    std::vector<std::uint8_t> bad(4096);
    for (std::size_t i = 0; i < bad.size(); ++i) bad[i] = static_cast<std::uint8_t>(i * 131 + 7);
    volume->files[u"bad.dtb"].bytes = bad;
    std::vector<std::uint8_t> earlier_seed(4 + 600, 0x77);
    earlier_seed[0] = 600 & 0xff, earlier_seed[1] = 600 >> 8, earlier_seed[2] = earlier_seed[3] = 0;
    fw.install_config_table(u::ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID,
                            fw.low_copy(earlier_seed.data(), earlier_seed.size()));
    const cpu_state_record earlier_cpu_state = {0x600001d3, 0x00c5187d, 0, 0};
    fw.install_config_table(u::ORVEL_EFI_CPU_STATE_CONFIG_GUID,
                            fw.low_copy(&earlier_cpu_state, 1));

    u::EFI_STATUS status = u::EFI_SUCCESS;
    EXPECT_FALSE(boot_and_audit(fw, &status));
    EXPECT_EQ(status, r.status);
    std::vector<std::string> errors;
    std::istringstream text(fw.console_text());
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find("ERROR: ") != std::string::npos) errors.push_back(line);
    }
    EXPECT_EQ(errors, r.lines);
    EXPECT_EQ(fw.console_text().find("Loaded initrd from command line option") != std::string::npos,
              r.initrd_loaded);
    EXPECT_TRUE(fw.violations.empty());
  }
  fake_decompressor_entry = nullptr;
  system_table_ptr = nullptr;
  reset_stub_globals();
}

}  // namespace
}  // namespace orvel::efi::testing
