#include "efi_stub/uefi_entry.h"

#include <map>
#include <set>

#include "efi_stub/boot_heap_reserve.h"
#include "efi_stub/cpu_state.h"
#include "efi_stub/file_loading.h"
#include "efi_stub/handover_ranges.h"
#include "efi_stub/handed_on_test_support.h"
#include "efi_stub/initrd.h"
#include "efi_stub/kernel_placement.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/road_test_support.h"
#include "efi_stub/stub_test_fixture.h"

namespace orvel::efi::testing {
namespace {

using strings = std::vector<std::string>;

// The whole road from the PE entry, over a firmware with a graphics console, an initrd
// offer and an RNG, with the boot heap reaching 12 pages past the loaded image.
class UefiEntryTest : public RoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    reset_stub_globals();
    devpath_text_protocol_cache = nullptr;
    cpu_state_record_ptr = nullptr;
    fw.loaded_image.ImageBase = reinterpret_cast<void*>(fw.conventional_base + 0x100000);
    fake_image_memory_end = fw.conventional_base + 0x100000 + 0x3000 + 12 * 4096 - 0x600;
    fw.set_load_options(u"console=ttyAMA0 root=/dev/vda");
  }
  void TearDown() override {
    RoadTest::TearDown();
    reset_stub_globals();
  }

  void add_devices() {
    fake::add_gop({fake::gop_mode(800, 600, u::PixelBlueGreenRedReserved8BitPerColor)}, 0,
                  0x80000000, true);
    initrd_bytes = std::vector<std::uint8_t>(0x2345, 0x5a);
    fake::add_initrd_load_file2(initrd_bytes);
    fake::add_rng();
  }

  // Runs the road; a boot that reaches the decompressor must hold nothing it does not hand on.
  std::optional<handed_over> boot(u::EFI_STATUS* status = nullptr) {
    const allocation_snapshot before(fw);
    auto h = run_road([&] { return uefi_app_entry(fw.image_handle, fw.system_table()); }, status);
    if (h) EXPECT_EQ(not_handed_on(fw, before, road_handed_on(fw, *h)), strings{});
    return h;
  }

  std::vector<std::string> table_order() const {
    static const std::map<std::string, std::string> names = {
        {fake::guid_key(u::ORVEL_EFI_CPU_STATE_CONFIG_GUID), "cpu"},
        {fake::guid_key(u::ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID), "display"},
        {fake::guid_key(u::ORVEL_EFI_INITRD_MEDIA_GUID), "initrd"},
        {fake::guid_key(u::ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID), "seed"},
        {fake::guid_key(u::ORVEL_EFI_MEMRESERVE_CONFIG_GUID), "memreserve"},
        {fake::guid_key(u::ORVEL_EFI_MEMORY_MAP_CONFIG_GUID), "memmap"},
        {fake::guid_key(u::EFI_RT_PROPERTIES_TABLE_GUID), "rt"}};
    std::vector<std::string> order;
    for (const auto& t : fw.config_tables) {
      auto it = names.find(fake::guid_key(t.VendorGuid));
      order.push_back(it == names.end() ? "other" : it->second);
    }
    return order;
  }

  // A new firmware in place of the fixture's, for the rows of a table (one may be active).
  void fresh_firmware() {
    TearDown();
    fw.~fake_firmware();
    new (&fw) fake::fake_firmware();
    SetUp();
  }

  std::uint64_t heap_first() const {
    return fw.conventional_base + 0x100000 + 0x3000;
  }

  std::vector<std::uint8_t> initrd_bytes;
};

TEST_F(UefiEntryTest, WrongSignatureReturnsAtOnceWithNothingPrinted) {
  fw.st.Hdr.Signature ^= 1;
  system_table_ptr = nullptr;
  u::EFI_STATUS status = u::EFI_SUCCESS;
  EXPECT_FALSE(boot(&status));
  EXPECT_EQ(status, u::EFI_INVALID_PARAMETER);
  EXPECT_EQ(system_table_ptr, fw.system_table());
  EXPECT_TRUE(fw.calls.empty());
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(UefiEntryTest, LoadedImageProtocolMissing) {
  fw.fail("HandleProtocol", 1, u::EFI_UNSUPPORTED);
  u::EFI_STATUS status = u::EFI_SUCCESS;
  EXPECT_FALSE(boot(&status));
  EXPECT_EQ(status, u::EFI_UNSUPPORTED);
  EXPECT_EQ(error_lines(), strings{"EFI stub: ERROR: Failed to get loaded image protocol"});
}

TEST_F(UefiEntryTest, RoadPublishesTablesInOrderAndHandsOver) {
  add_devices();
  auto h = boot();
  ASSERT_TRUE(h) << fw.console_text();
  EXPECT_EQ(table_order(), (strings{"cpu", "display", "initrd", "seed", "memreserve", "memmap"}));
  EXPECT_TRUE(fw.calls_after_exit.empty());
  EXPECT_TRUE(fw.violations.empty());
  EXPECT_EQ(h->got_offset, 0u);
  EXPECT_EQ(h->image_copy_offset, 0u);
  EXPECT_EQ(h->kernel_dest % 0x200000, 0x8000u);
  const void* fdt = reinterpret_cast<const void*>(h->fdt);
  EXPECT_EQ(prop_string(fdt, "/chosen", "bootargs"),
            std::string("console=ttyAMA0 root=/dev/vda", 30));

  auto* reserve = static_cast<const std::uint8_t*>(
      fw.find_config_table(u::ORVEL_EFI_MEMRESERVE_CONFIG_GUID));
  ASSERT_NE(reserve, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(reserve, reserve + 16), std::vector<std::uint8_t>(16, 0));
  EXPECT_EQ(fw.pool.at(const_cast<std::uint8_t*>(reserve)).type, u::EfiLoaderData);

  // The heap's pages past the loaded image are held, and nothing handed to the kernel lies
  // in them: tables, the tree and the initrd.
  const std::uint64_t first = heap_first(), end = first + 12 * 4096;
  for (std::uint64_t page = first; page < end; page += 4096) {
    ASSERT_TRUE(fw.pages.count(page)) << std::hex << page;
  }
  auto outside = [&](std::uint64_t start, std::uint64_t bytes) {
    return start + bytes <= first || start >= end;
  };
  for (const auto& t : fw.config_tables) {
    EXPECT_TRUE(outside(reinterpret_cast<std::uintptr_t>(t.VendorTable), 16));
  }
  auto* initrd = static_cast<const initrd_record*>(fw.find_config_table(u::ORVEL_EFI_INITRD_MEDIA_GUID));
  ASSERT_NE(initrd, nullptr);
  EXPECT_EQ(initrd->initrd_length, initrd_bytes.size());
  EXPECT_TRUE(outside(initrd->initrd_start_addr, initrd->initrd_length));
  EXPECT_TRUE(outside(h->fdt, 0x200000));
  EXPECT_TRUE(outside(h->kernel_dest - 0x5000, 0x2000000));

  std::string text = fw.console_text();
  EXPECT_EQ(text.find("EFI stub: Booting Orvel Kernel...\r\n"), 0u);
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(UefiEntryTest, QuietHidesTheAnnouncements) {
  fw.set_load_options(u"quiet");
  ASSERT_TRUE(boot());
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(UefiEntryTest, RuntimePropertiesTableCanOnlyForceNovamap) {
  struct row {
    const char16_t* options;
    std::optional<std::uint32_t> supported;  // none: no table
    bool novamap;
  };
  const row rows[] = {
      {u"", std::nullopt, false},
      {u"", 0x3fff, false},
      {u"", 0x3f7f, true},
      {u"", 0xffffc07f, true},       // bits above 13 do not count
      {u"", 0xffffc080, false},
      {u"efi=novamap", 0x3fff, true},  // the command line's item stays in force
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << (r.supported ? *r.supported : 0u));
    fresh_firmware();
    fw.set_load_options(r.options);
    if (r.supported) {
      auto* table = static_cast<u::EFI_RT_PROPERTIES_TABLE*>(fw.low_alloc(8));
      *table = {1, 8, *r.supported};
      fw.install_config_table(u::EFI_RT_PROPERTIES_TABLE_GUID, table);
    }
    ASSERT_TRUE(boot());
    EXPECT_EQ(novamap_flag, r.novamap ? 1 : 0);
    EXPECT_EQ(fw.count("SetVirtualAddressMap"), r.novamap ? 0 : 1);
  }
}

// The driver's failure rows and the memory-reservation errors: lines, status, and what is
// still held afterwards.
struct entry_failure_row {
  const char* name;
  void (*arrange)(UefiEntryTest& t);
  strings lines;
  std::optional<u::EFI_STATUS> status;  // none: the boot goes on to the hand-over
};

class UefiEntryFailureTest : public UefiEntryTest,
                             public ::testing::WithParamInterface<entry_failure_row> {};

// Fails the n-th AllocatePool of 16 bytes of loader data (the CPU state is the first,
// the memory-reservation record the second).
int pool16_to_fail = 0;
int pool16_seen = 0;
u::EFI_STATUS (*real_allocate_pool)(std::uint32_t, u::UINTN, void**) = nullptr;
u::EFI_STATUS failing_allocate_pool(std::uint32_t type, u::UINTN size, void** out) {
  if (type == u::EfiLoaderData && size == 16 && ++pool16_seen == pool16_to_fail) {
    return u::EFI_OUT_OF_RESOURCES;
  }
  return real_allocate_pool(type, size, out);
}
u::EFI_STATUS (*real_install_table)(const u::EFI_GUID*, void*) = nullptr;
u::EFI_STATUS failing_install_table(const u::EFI_GUID* guid, void* table) {
  if (u::guid_equal(*guid, u::ORVEL_EFI_MEMRESERVE_CONFIG_GUID)) return u::EFI_OUT_OF_RESOURCES;
  return real_install_table(guid, table);
}

TEST_P(UefiEntryFailureTest, ReportsAndGivesBackWhatItHeld) {
  const entry_failure_row& r = GetParam();
  add_devices();
  r.arrange(*this);
  const std::uint64_t pages_before = fw.live_page_count();  // the firmware's own, if any
  u::EFI_STATUS status = u::EFI_SUCCESS;
  auto h = boot(&status);
  EXPECT_EQ(error_lines(), r.lines);
  if (!r.status) {
    EXPECT_TRUE(h);
    return;
  }
  ASSERT_FALSE(h);
  EXPECT_EQ(status, *r.status);
  // No page stays held but the initrd's, which its table names.
  std::uint64_t initrd_pages = 0;
  if (auto* initrd = static_cast<const initrd_record*>(
          fw.find_config_table(u::ORVEL_EFI_INITRD_MEDIA_GUID))) {
    initrd_pages = (initrd->initrd_length + 4095) / 4096;
  }
  EXPECT_EQ(fw.live_page_count(), pages_before + initrd_pages);
  EXPECT_EQ(fw.find_config_table(u::ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID), nullptr);
  EXPECT_EQ(fake_got_offset, 0u);
  EXPECT_FALSE(fw.boot_services_exited);
}

const entry_failure_row kEntryFailureRows[] = {
    {"placement", [](UefiEntryTest& t) {
       // No pages anywhere (and no heap range to hold).
       fake_image_memory_end = 0;
       t.fw.fail("AllocatePages", 0, u::EFI_OUT_OF_RESOURCES);
     },
     {"EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.",
      "EFI stub: ERROR: Failed to relocate kernel"},
     u::EFI_NOT_FOUND},
    {"no_lpae", [](UefiEntryTest&) { arm::fake::set(arm::Reg::id_mmfr0, 0x10201104); },
     {"EFI stub: ERROR: This LPAE kernel is not supported by your CPU"}, u::EFI_UNSUPPORTED},
    {"exit_fails", [](UefiEntryTest& t) { t.fw.fail("ExitBootServices", 1, u::EFI_UNSUPPORTED); },
     {"EFI stub: ERROR: Exit boot services failed.",
      "EFI stub: ERROR: Failed to update FDT and exit boot services"},
     u::EFI_LOAD_ERROR},
    {"memreserve_pool", [](UefiEntryTest& t) {
       pool16_to_fail = 2;
       pool16_seen = 0;
       real_allocate_pool = t.fw.bs.AllocatePool;
       t.fw.bs.AllocatePool = failing_allocate_pool;
     },
     {"EFI stub: ERROR: Failed to allocate memreserve entry!"}, std::nullopt},
    {"memreserve_install", [](UefiEntryTest& t) {
       real_install_table = t.fw.bs.InstallConfigurationTable;
       t.fw.bs.InstallConfigurationTable = failing_install_table;
     },
     {"EFI stub: ERROR: Failed to install memreserve config table!"}, std::nullopt},
    {"heap_copy_refused", [](UefiEntryTest& t) {
       // A page of the heap range already holds loader data; the copy cannot be had either.
       u::EFI_PHYSICAL_ADDRESS page = t.heap_first() + 5 * 4096;
       t.fw.bs.AllocatePages(u::AllocateAddress, u::EfiLoaderData, 1, &page);
       t.fw.fail("AllocatePages", 8, u::EFI_OUT_OF_RESOURCES);  // the copy's
     },
     {"EFI stub: ERROR: Memory for the boot heap is in use"}, u::EFI_OUT_OF_RESOURCES},
};

INSTANTIATE_TEST_SUITE_P(Rows, UefiEntryFailureTest, ::testing::ValuesIn(kEntryFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UefiEntryTest, HeapPagesInUseByTheFirmware) {
  // Only free pages are taken: memory the firmware uses, boot-services data included (its
  // translation tables, which the decompressor runs under with the MMU on), means a copy.
  struct row {
    const char* name;
    std::optional<std::uint32_t> type;  // what holds the sixth page of the heap range
  };
  for (const row& r : {row{"free", std::nullopt},
                       row{"boot services data", u::EfiBootServicesData},
                       row{"loader data", u::EfiLoaderData},
                       row{"runtime data", u::EfiRuntimeServicesData},
                       row{"loader code", u::EfiLoaderCode}}) {
    SCOPED_TRACE(r.name);
    fresh_firmware();
    if (r.type) {
      u::EFI_PHYSICAL_ADDRESS page = heap_first() + 5 * 4096;
      ASSERT_EQ(fw.bs.AllocatePages(u::AllocateAddress, *r.type, 1, &page), u::EFI_SUCCESS);
    }
    const std::uint64_t held_before = fw.live_page_count();
    boot_heap_pages pages{};
    ASSERT_EQ(reserve_boot_heap(&fw.loaded_image, &pages), u::EFI_SUCCESS);
    if (r.type) {
      // A fresh copy of the image with room for the heap: loader code, below 4 GiB.
      EXPECT_EQ(pages.held, 0u);
      ASSERT_NE(pages.copy_base, 0u);
      EXPECT_EQ(pages.copy_bytes, fake_image_memory_end -
                                      reinterpret_cast<std::uintptr_t>(fw.loaded_image.ImageBase));
      EXPECT_EQ(fw.pages.at(pages.copy_base).type, u::EfiLoaderCode);
      EXPECT_EQ(__builtin_memcmp(reinterpret_cast<void*>(std::uintptr_t{pages.copy_base}),
                                 fw.loaded_image.ImageBase, fw.loaded_image.ImageSize), 0);
      EXPECT_EQ(decompressor_copy.offset,
                pages.copy_base - reinterpret_cast<std::uintptr_t>(fw.loaded_image.ImageBase));
      EXPECT_EQ(fw.live_page_count(), held_before + pages_for(pages.copy_bytes));
    } else {
      EXPECT_EQ(pages.held, 0xfffu);  // all twelve pages
      EXPECT_EQ(pages.copy_base, 0u);
      EXPECT_EQ(decompressor_copy.offset, 0u);
    }
    release_boot_heap(pages);
    EXPECT_EQ(fw.live_page_count(), held_before);
    EXPECT_EQ(decompressor_copy.offset, 0u);
    EXPECT_EQ(fw.live_pool_count(), 0u);
  }
}

TEST(InitrdHardLimit, FourMiBUnitPlus512MiBClampedBelow4GiB) {
  const std::pair<std::uint32_t, std::uint32_t> rows[] = {
      {0x40008000, 0x60000000}, {0x40408000, 0x60400000}, {0x403f8000, 0x60000000},
      {0xdfc08000, 0xffc00000}, {0xe0008000, 0xffffffff}, {0xfff08000, 0xffffffff}};
  for (const auto& [dest, limit] : rows) EXPECT_EQ(initrd_hard_limit(dest), limit) << std::hex << dest;
}

// LocateHandle's answer decides whether graphics is looked at; no outcome stops the boot.
u::EFI_STATUS locate_handle_success(std::uint32_t, const u::EFI_GUID*, void*, u::UINTN* size,
                                    u::EFI_HANDLE*) {
  *size = 0;
  return u::EFI_SUCCESS;
}

TEST_F(UefiEntryTest, GraphicsOnlyWhenLocateHandleAsksForRoom) {
  struct row {
    const char* name;
    void (*arrange)(UefiEntryTest& t);
    bool display;
  };
  const row rows[] = {
      {"no graphics handle", [](UefiEntryTest&) {}, false},
      {"located at once", [](UefiEntryTest& t) {
         fake::add_gop({fake::gop_mode(800, 600, 1)}, 0, 0x80000000, true);
         t.fw.bs.LocateHandle = locate_handle_success;
       }, false},
      {"display set-up fails", [](UefiEntryTest& t) {
         fake::add_gop({fake::gop_mode(800, 600, u::PixelBltOnly)}, 0, 0x80000000, true);
       }, false},
      {"graphics console", [](UefiEntryTest&) {
         fake::add_gop({fake::gop_mode(800, 600, 1)}, 0, 0x80000000, true);
       }, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fresh_firmware();
    r.arrange(*this);
    ASSERT_TRUE(boot());
    EXPECT_EQ(fw.find_config_table(u::ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID) != nullptr, r.display);
    // Without a display record nothing of it stays allocated either.
    int acpi_pool = 0;
    for (const auto& [block, info] : fw.pool) acpi_pool += info.type == u::EfiACPIReclaimMemory;
    EXPECT_EQ(acpi_pool, 1 + (r.display ? 1 : 0));  // the published memory map, the display
  }
}

TEST_F(UefiEntryTest, RoadEntersTheCopyWhenTheHeapPagesAreTaken) {
  // The firmware's boot-services data right behind the image.
  u::EFI_PHYSICAL_ADDRESS page = heap_first();
  ASSERT_EQ(fw.bs.AllocatePages(u::AllocateAddress, u::EfiBootServicesData, 1, &page), u::EFI_SUCCESS);
  auto h = boot();
  ASSERT_TRUE(h);
  EXPECT_NE(h->image_copy_offset, 0u);
}

// Whether [start, start + bytes) lies in the union of the ranges cleaned at the jump into the
// decompressor.
bool cleaned(const void* start, std::uintptr_t bytes) {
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

// With the firmware's caches on at the hand-over, everything handed to the kernel besides its
// tree and its own bytes must have been cleaned when the decompressor is entered.
TEST_F(UefiEntryTest, EveryObjectHandedOverIsCleaned) {
  add_devices();
  fake_cleaned_ranges = {};
  auto h = boot();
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
