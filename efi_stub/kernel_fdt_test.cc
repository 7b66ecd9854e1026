#include "efi_stub/kernel_fdt.h"

#include <algorithm>

#include <unistd.h>

#include "efi_stub/cpu_state.h"
#include "efi_stub/exit_boot.h"
#include "efi_stub/handed_on_test_support.h"
#include "efi_stub/memory_descriptor.h"
#include "efi_stub/road_test_support.h"
#include "tests/host_trees/broken_structure_trees.h"
#include "tests/host_trees/walk_and_bound_trees.h"

namespace orvel::efi::testing {
namespace {

using strings = std::vector<std::string>;

const char* const kClosing = "EFI stub: ERROR: Failed to update FDT and exit boot services";
const char* const kConstruct = "EFI stub: ERROR: Unable to construct new device tree.";

class KernelFdtTest : public RoadTest {
 public:
  void SetUp() override {
    RoadTest::SetUp();
    cpu_state_record_ptr = &cpu_record;  // published earlier on the road
    // Taken after the base set-up, so that expect_nothing_left sees only what came later. A test
    // that adds firmware objects of its own has to take both counts again before the run, as the
    // failure test does.
    baseline_pool = fw.live_pool_count();
    baseline_pages = fw.live_page_count();
  }

  // Builds the tree and hands over; a hand-over must leave allocated only what it hands
  // on: the tables, the runtime map, the tree and a "dtb=" source block.
  std::optional<handed_over> build(const char* command_line, u::EFI_STATUS* status = nullptr) {
    // Must be taken before the run: a test may build several times on one firmware, and blocks
    // left by an earlier hand-over are not this one's.
    const allocation_snapshot before(fw);
    auto h = run_road(
        [&] {
          return build_fdt_and_hand_over(fw.image_handle, &fw.loaded_image, 0x48008000,
                                         command_line);
        },
        status);
    if (h) {
      handed_on_memory handed;
      // The whole 2 MiB buffer counts as handed on, not just the fdt_totalsize bytes in use,
      // because the buffer is allocated at that fixed size.
      handed.pages.push_back({h->fdt, h->fdt + new_fdt_capacity, "the device tree"});
      // The loaded file is found by its content. A zero end means no such block, as when no file
      // was offered or the stub ignored it.
      const auto source = pages_starting_with(fw, dtb_file);
      if (source.second != 0) {
        handed.pages.push_back({source.first, source.second, "the dtb= source"});
      }
      EXPECT_EQ(not_handed_on(fw, before, handed), strings{});
    }
    return h;
  }

  // A new firmware in place of the fixture's, for the rows of a table.
  void fresh_firmware() {
    TearDown();
    fw.~fake_firmware();
    new (&fw) fake::fake_firmware();
    SetUp();
    dtb_file.clear();
  }

  // A "dtb=" file on the image's device, named in the load options.
  void offer_dtb_file(const std::vector<std::uint8_t>& bytes) {
    fake::fake_volume* volume = fake::add_volume();
    volume->files[u"board.dtb"].bytes = bytes;
    fw.set_load_options(u"dtb=board.dtb");
    // Kept so that build() can recognise the loaded block by these bytes.
    dtb_file = bytes;
  }

  // Every page and pool block given back, except the published map record where an exit
  // was attempted.
  void expect_nothing_left(bool map_record_stays) {
    EXPECT_EQ(fw.live_page_count(), baseline_pages);
    EXPECT_EQ(fw.live_pool_count(), baseline_pool + (map_record_stays ? 1 : 0));
    EXPECT_EQ(published_map() != nullptr, map_record_stays);
    EXPECT_EQ(fake_got_offset, 0u);
    EXPECT_FALSE(fw.boot_services_exited);
  }

  cpu_state_record cpu_record{};
  std::vector<std::uint8_t> dtb_file;  // the first "dtb=" file offered
  std::size_t baseline_pool = 0;
  std::uint64_t baseline_pages = 0;
};

TEST_F(KernelFdtTest, EmptyTreeCarriesChosenPropertiesAndTheFinalMap) {
  add_runtime_regions();
  auto h = build("console=ttyAMA0 root=/dev/vda");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->boot_services_exited);
  EXPECT_EQ(h->got_offset, 0u);
  EXPECT_EQ(h->kernel_dest, 0x48008000u);
  const void* fdt = reinterpret_cast<const void*>(h->fdt);
  ASSERT_EQ(fdt_check_header(fdt), 0);
  EXPECT_EQ(h->fdt_size, fdt_totalsize(fdt));
  EXPECT_EQ(*prop_cells(fdt, "/", "#address-cells"), 2u);
  EXPECT_EQ(*prop_cells(fdt, "/", "#size-cells"), 2u);
  // The text has 29 characters; the explicit length of 30 takes in the terminating NUL, which is
  // part of a string property's value. The other expected strings count it the same way.
  EXPECT_EQ(prop_string(fdt, "/chosen", "bootargs"), std::string("console=ttyAMA0 root=/dev/vda", 30));
  int length = 0;
  // Addresses are stored in two cells, hence the length of 8, whereas orvel,uefi-mmap-size takes a
  // single cell, as the next test checks.
  EXPECT_EQ(*prop_cells(fdt, "/chosen", "orvel,uefi-system-table", &length),
            reinterpret_cast<std::uintptr_t>(fw.system_table()));
  EXPECT_EQ(length, 8);

  memmap_record* map = published_map();
  ASSERT_NE(map, nullptr);
  // The property has to point at the first descriptor, not at the record itself: the descriptors
  // begin 24 bytes into the record, after its own fields.
  EXPECT_EQ(*prop_cells(fdt, "/chosen", "orvel,uefi-mmap-start", &length),
            reinterpret_cast<std::uintptr_t>(map) + 24);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(*prop_cells(fdt, "/chosen", "orvel,uefi-mmap-size"), map->memory_map_size);
  EXPECT_EQ(*prop_cells(fdt, "/chosen", "orvel,uefi-mmap-desc-size"), map->descriptor_size);
  EXPECT_EQ(*prop_cells(fdt, "/chosen", "orvel,uefi-mmap-desc-ver"), map->descriptor_version);
  // The stride is larger than the 40 bytes of the UEFI descriptor structure, so code that stepped
  // by sizeof instead of descriptor_size would misread the second entry. This holds for the loop
  // below too.
  EXPECT_EQ(map->descriptor_size, 48u);

  // Runtime regions got their virtual addresses from 0x20000000 in the published map, and
  // the firmware was told the same.
  std::vector<std::uint64_t> virtual_starts;
  for (std::uint32_t at = 0; at < map->memory_map_size; at += map->descriptor_size) {
    const std::uint8_t* d = memmap_descriptors(map) + at;
    if (desc_attribute(d) & memory_runtime) virtual_starts.push_back(desc_virtual_start(d));
  }
  EXPECT_EQ(virtual_starts, (std::vector<std::uint64_t>{0x20000000ull, 0x20205000ull}));
  EXPECT_EQ(fw.virtual_map_calls, 1);
  // Only the two runtime descriptors are passed to the firmware, still at its own stride of 48
  // bytes, which gives 96 bytes.
  EXPECT_EQ(fw.virtual_map.size(), 2 * 48u);

  // The tree sits in its own 2 MiB below 4 GiB, and nothing but SetVirtualAddressMap ran
  // after the exit; the last line printed is the exit announcement.
  EXPECT_LE(h->fdt + new_fdt_capacity - 1, 0xffffffffu);
  // Once boot services are gone, a call to one of them would be an error on real firmware, so the
  // fake records such calls separately.
  EXPECT_TRUE(fw.calls_after_exit.empty());
  std::string text = fw.console_text();
  EXPECT_NE(text.find("EFI stub: Generating empty DTB\r\n"), std::string::npos);
  const std::string last = "EFI stub: Exiting boot services...\r\n";
  ASSERT_GE(text.size(), last.size());
  // Comparing the tail rather than searching shows that nothing was printed after the
  // announcement.
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  EXPECT_TRUE(error_lines().empty());
}

// Feeds a firmware tree with two reservations, an old /chosen and unrelated nodes through two
// builds. The stub has to drop the reservations, overwrite its own properties and leave the rest
// as it was.
TEST_F(KernelFdtTest, FirmwareTreeIsCopiedWithoutReservationsAndWithChosenReplaced) {
  std::vector<std::uint8_t> source = make_tree([](void* t) {
    fdt_add_mem_rsv(t, 0x40000000, 0x1000);
    fdt_add_mem_rsv(t, 0x41000000, 0x2000);
    // Only #address-cells is set, so that the missing #size-cells below proves the stub adds
    // neither to a tree it was given; it writes them only into an empty tree it generates.
    fdt_setprop_u32(t, 0, "#address-cells", 2);
    int soc = fdt_add_subnode(t, 0, "soc");
    fdt_setprop_string(t, soc, "compatible", "simple-bus");
    int chosen = fdt_add_subnode(t, 0, "chosen");
    fdt_setprop_string(t, chosen, "bootargs", "from firmware");
    // This old value is 6 bytes long with its NUL. The length of 4 checked below therefore shows
    // that the property was replaced and not merely overwritten at its start.
    fdt_setprop_string(t, chosen, "orvel,uefi-mmap-size", "stale");
    fdt_setprop_string(t, chosen, "stdout-path", "/pl011");
  });
  fw.install_config_table(u::EFI_DTB_TABLE_GUID, fw.low_copy(source.data(), source.size()));

  // Both passes read the same installed table, so the second would also notice if the first had
  // changed the source.
  for (const char* line : {"", "quiet"}) {
    SCOPED_TRACE(line);
    // The first pass left boot services; the fake has to be back in the earlier state before the
    // stub can run again.
    fw.boot_services_exited = false;
    auto h = build(line);
    ASSERT_TRUE(h);
    const void* fdt = reinterpret_cast<const void*>(h->fdt);
    EXPECT_EQ(fdt_num_mem_rsv(fdt), 0);
    EXPECT_EQ(prop_string(fdt, "/soc", "compatible"), std::string("simple-bus", 11));
    EXPECT_EQ(prop_string(fdt, "/chosen", "stdout-path"), std::string("/pl011", 7));
    // An empty command line leaves the firmware's bootargs.
    EXPECT_EQ(prop_string(fdt, "/chosen", "bootargs"),
              *line ? std::string("quiet", 6) : std::string("from firmware", 14));
    int length = 0;
    EXPECT_TRUE(prop_cells(fdt, "/chosen", "orvel,uefi-mmap-size", &length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(*prop_cells(fdt, "/", "#address-cells"), 2u);
    EXPECT_FALSE(prop_cells(fdt, "/", "#size-cells"));
  }
  EXPECT_NE(fw.console_text().find("EFI stub: Using DTB from configuration table\r\n"),
            std::string::npos);
  // The firmware's own tree is untouched.
  EXPECT_EQ(fdt_num_mem_rsv(fw.find_config_table(u::EFI_DTB_TABLE_GUID)), 2);
}

TEST_F(KernelFdtTest, FirmwareTreeWithBadHeaderGivesAnEmptyTree) {
  // The first word reads 0x5a5a5a5a instead of the device-tree magic 0xd00dfeed, so the header
  // check rejects the table before any other field matters.
  std::vector<std::uint8_t> junk(64, 0x5a);
  fw.install_config_table(u::EFI_DTB_TABLE_GUID, fw.low_copy(junk.data(), junk.size()));
  auto h = build("");
  ASSERT_TRUE(h);
  // A #size-cells of 2 marks the generated tree, since the junk table could not have supplied it.
  // A bad firmware table is thus reported but does not stop the boot.
  EXPECT_EQ(*prop_cells(reinterpret_cast<const void*>(h->fdt), "/", "#size-cells"), 2u);
  std::string text = fw.console_text();
  std::size_t bad = text.find(
      "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\r\n");
  ASSERT_NE(bad, std::string::npos);
  EXPECT_GT(text.find("EFI stub: Generating empty DTB\r\n"), bad);
}

// Trees whose header is sound and whose structure is not: a "dtb=" file is refused as a bad
// header is, the firmware's tree is ignored for an empty one.
TEST_F(KernelFdtTest, TreesWithBrokenStructureAreRefused) {
  for (const auto& tree : test_trees::broken_structure_trees()) {
    SCOPED_TRACE(tree.name);
    {
      SCOPED_TRACE("dtb= file");
      fresh_firmware();
      offer_dtb_file(tree.blob);
      baseline_pool = fw.live_pool_count();
      baseline_pages = fw.live_page_count();
      u::EFI_STATUS status = u::EFI_SUCCESS;
      EXPECT_FALSE(build("root=/dev/vda", &status));
      EXPECT_EQ(status, u::EFI_LOAD_ERROR);
      EXPECT_EQ(error_lines(),
                (strings{"EFI stub: ERROR: Device Tree header not valid!", kConstruct, kClosing}));
      expect_nothing_left(false);
    }
    {
      SCOPED_TRACE("firmware tree");
      fresh_firmware();
      fw.install_config_table(u::EFI_DTB_TABLE_GUID, fw.low_copy(tree.blob.data(), tree.blob.size()));
      auto h = build("");
      ASSERT_TRUE(h);
      EXPECT_EQ(error_lines(),
                strings{"EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ..."});
      EXPECT_NE(fw.console_text().find("EFI stub: Generating empty DTB\r\n"), std::string::npos);
      EXPECT_LT(fdt_path_offset(reinterpret_cast<const void*>(h->fdt), "/m"), 0);
    }
  }
}

// The firmware's own tree is checked as the tree in r2 is on the boot-loader way: walked as
// libfdt walks it, and trusted only up to the same total size. One it does not take is
// ignored with its line; every walk ends.
TEST_F(KernelFdtTest, FirmwareTreeIsTakenOnlyWhenSoundAndWithinTheBound) {
  for (const auto& row : test_trees::walk_and_bound_trees()) {
    SCOPED_TRACE(row.name);
    fresh_firmware();
    // Room behind the blob for a header that claims more than the blob holds.
    std::vector<std::uint8_t> padded = row.blob;
    padded.resize(row.blob.size() + 0x1000, 0);
    fw.install_config_table(u::EFI_DTB_TABLE_GUID, fw.low_copy(padded.data(), padded.size()));
    alarm(10);  // a walk that never ends fails the test instead of stalling it
    build("");
    alarm(0);
    const bool ignored =
        fw.console_text().find("EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, "
                               "ignoring ...\r\n") != std::string::npos;
    EXPECT_EQ(ignored, !row.taken);
  }
}

// An empty "dtb=" file is named in an error line; the firmware's tree is used as without it.
TEST_F(KernelFdtTest, EmptyDtbFileIsReportedAndTheFirmwareTreeUsed) {
  std::vector<std::uint8_t> firmware_tree =
      make_tree([](void* t) { fdt_setprop_string(t, 0, "model", "firmware"); });
  fw.install_config_table(u::EFI_DTB_TABLE_GUID,
                          fw.low_copy(firmware_tree.data(), firmware_tree.size()));
  offer_dtb_file({});
  auto h = build("");
  ASSERT_TRUE(h);
  EXPECT_EQ(prop_string(reinterpret_cast<const void*>(h->fdt), "/", "model"),
            std::string("firmware", 9));
  const std::string text = fw.console_text();
  const std::size_t empty = text.find("EFI stub: ERROR: File is empty: board.dtb\r\n");
  ASSERT_NE(empty, std::string::npos) << text;
  EXPECT_GT(text.find("EFI stub: Using DTB from configuration table\r\n"), empty);
  EXPECT_EQ(error_lines(), strings{"EFI stub: ERROR: File is empty: board.dtb"});
}

// A firmware tree and a file are both on offer, each with its own model string, so the model in
// the result tells which one was used. A refused file falls back to the firmware's tree rather
// than failing the boot.
TEST_F(KernelFdtTest, DtbFileIsUsedOnlyWithSecureBootDisabled) {
  std::vector<std::uint8_t> firmware_tree = make_tree([](void* t) {
    fdt_setprop_string(t, 0, "model", "firmware");
  });
  fw.install_config_table(u::EFI_DTB_TABLE_GUID,
                          fw.low_copy(firmware_tree.data(), firmware_tree.size()));
  offer_dtb_file(make_tree([](void* t) { fdt_setprop_string(t, 0, "model", "from file"); }));

  struct row {
    std::vector<std::uint8_t> secure_boot;  // the variable's bytes; none: no variable
    const char* model;
    const char* line;
  };
  const char* const ignored = "EFI stub: ERROR: Ignoring DTB from command line.\r\n";
  for (const row& r : {row{{}, "from file", "EFI stub: Using DTB from command line\r\n"},
                       row{{0}, "from file", "EFI stub: Using DTB from command line\r\n"},
                       row{{1}, "firmware", ignored},
                       // Two bytes cannot be read into one: the state is undetermined.
                       row{{0, 0}, "firmware", ignored}}) {
    SCOPED_TRACE(r.secure_boot.size());
    // Each row starts without the variable of the row before; the first row depends on its
    // absence.
    fw.variables.clear();
    if (!r.secure_boot.empty()) {
      fw.set_variable(u"SecureBoot", u::EFI_GLOBAL_VARIABLE, 6, r.secure_boot);
    }
    fw.boot_services_exited = false;
    // Two rows in a row expect the same line, so text from an earlier pass must not satisfy the
    // search.
    fw.clear_console();
    auto h = build("dtb=board.dtb");
    ASSERT_TRUE(h);
    EXPECT_EQ(prop_string(reinterpret_cast<const void*>(h->fdt), "/", "model"),
              std::string(r.model) + '\0');
    EXPECT_NE(fw.console_text().find(r.line), std::string::npos);
  }
}

// With two files named, the tree is taken from the start of the loaded block, so the first file
// decides. The second is 100 bytes of 0xee, which is no tree: the build succeeds only if it is not
// parsed.
TEST_F(KernelFdtTest, SeveralDtbFilesAreReadFromTheBlockStart) {
  fake::fake_volume* volume = fake::add_volume();
  std::vector<std::uint8_t> first = make_tree([](void* t) { fdt_setprop_string(t, 0, "model", "a"); });
  volume->files[u"a.dtb"].bytes = first;
  // Only the first file's bytes are needed here, because build() finds the block by how it starts.
  dtb_file = first;
  volume->files[u"b.dtb"].bytes = std::vector<std::uint8_t>(100, 0xee);
  fw.set_load_options(u"dtb=a.dtb dtb=b.dtb");
  auto h = build("");
  ASSERT_TRUE(h) << fw.console_text();
  EXPECT_EQ(prop_string(reinterpret_cast<const void*>(h->fdt), "/", "model"), std::string("a", 2));
}

// One failure row: how to make it happen, the error lines, the status, and whether the
// published map record stays (it does once ExitBootServices has been called).
struct failure_row {
  const char* name;
  // Runs against the fixture after SetUp and before the build. It is a plain function pointer, so
  // the lambdas in the table cannot capture anything.
  void (*arrange)(KernelFdtTest& t);
  // Compared as a whole and in order, so an additional error line fails the row as well.
  std::vector<std::string> lines;
  u::EFI_STATUS status;
  bool map_record_stays;
};

class KernelFdtFailureTest : public KernelFdtTest,
                             public ::testing::WithParamInterface<failure_row> {};

std::vector<std::uint8_t> truncated_tree() {
  std::vector<std::uint8_t> tree = make_tree([](void* t) { fdt_setprop_u32(t, 0, "x", 1); });
  tree.erase(tree.end() - 8, tree.end());
  return tree;
}

// A property whose length brings libfdt's step to the next tag back onto the property itself.
std::vector<std::uint8_t> looping_tree() {
  std::vector<std::uint8_t> tree = make_tree([](void* t) { fdt_setprop_u32(t, 0, "x", 1); });
  const int prop = fdt_first_property_offset(tree.data(), 0);
  const std::uint32_t len = 0xfffffff4;  // offset + 12 + len wraps to the property's offset
  // A property starts with a 4-byte tag followed by its length, so the extra 4 lands on the length
  // field. Its offset is relative to the structure block, hence fdt_off_dt_struct.
  std::uint8_t* p = tree.data() + fdt_off_dt_struct(tree.data()) + prop + 4;
  // Device-tree numbers are big-endian: the shifts 24, 16, 8 and 0 write ff, ff, ff, f4.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
  return tree;
}

// The blob alone fills the 2 MiB buffer, so header and structure push the tree past it. The tree
// itself is valid, which is why its row expects no header message; the additional 0x10000 bytes
// are the room needed to build it here.
std::vector<std::uint8_t> oversized_tree() {
  return make_tree(
      [](void* t) {
        std::vector<std::uint8_t> blob(new_fdt_capacity);
        fdt_setprop(t, 0, "blob", blob.data(), static_cast<int>(blob.size()));
      },
      new_fdt_capacity + 0x10000);
}

// Runs one row: arrange the failure, build, then compare status, error lines and leftovers. An
// empty result from build() means the function returned instead of entering the decompressor.
TEST_P(KernelFdtFailureTest, PrintsItsLinesAndFreesWhatItHeld) {
  const failure_row& r = GetParam();
  r.arrange(*this);
  // Counted after the arrangement: a "dtb=" volume and its files are the firmware's.
  baseline_pool = fw.live_pool_count();
  baseline_pages = fw.live_page_count();
  u::EFI_STATUS status = u::EFI_SUCCESS;
  EXPECT_FALSE(build("root=/dev/vda", &status));
  EXPECT_EQ(status, r.status);
  EXPECT_EQ(error_lines(), r.lines);
  expect_nothing_left(r.map_record_stays);
}

// Rows follow the order of the road. GetMemoryMap call 1 belongs to the runtime map, 2 and 3 are
// the size probe and the read of the final map, and 4 is the read on the retry; AllocatePool call
// 1 is the runtime map and 2 the final one. The firmware's own error code is passed on only when
// the runtime map's pool allocation fails; the other rows end in EFI_LOAD_ERROR.
const failure_row kFailureRows[] = {
    {"runtime_map_probe", [](KernelFdtTest& t) { t.fw.fail("GetMemoryMap", 1, u::EFI_DEVICE_ERROR); },
     {"EFI stub: ERROR: Unable to retrieve UEFI memory map.", kClosing}, u::EFI_LOAD_ERROR, false},
    {"runtime_map_pool", [](KernelFdtTest& t) { t.fw.fail("AllocatePool", 1, u::EFI_OUT_OF_RESOURCES); },
     {"EFI stub: ERROR: Unable to retrieve UEFI memory map.", kClosing}, u::EFI_OUT_OF_RESOURCES, false},
    {"dtb_load", [](KernelFdtTest& t) {
       // With a file on offer, the first AllocatePages is the one for its block, so the load fails
       // before the contents matter. Without a file, as in the next row, the first call is the new
       // tree's buffer.
       t.offer_dtb_file({1, 2, 3});
       t.fw.fail("AllocatePages", 1, u::EFI_OUT_OF_RESOURCES);
     },
     {"EFI stub: ERROR: Failed to allocate memory for files",
      "EFI stub: ERROR: Failed to load device tree!", kClosing}, u::EFI_LOAD_ERROR, false},
    {"new_tree_pages", [](KernelFdtTest& t) { t.fw.fail("AllocatePages", 1, u::EFI_OUT_OF_RESOURCES); },
     {"EFI stub: ERROR: Unable to allocate memory for new device tree.", kClosing}, u::EFI_LOAD_ERROR, false},
    {"dtb_not_a_tree", [](KernelFdtTest& t) { t.offer_dtb_file(std::vector<std::uint8_t>(64, 0x11)); },
     {"EFI stub: ERROR: Device Tree header not valid!", kConstruct, kClosing}, u::EFI_LOAD_ERROR, false},
    {"dtb_truncated", [](KernelFdtTest& t) { t.offer_dtb_file(truncated_tree()); },
     {"EFI stub: ERROR: Truncated device tree! foo!", kConstruct, kClosing}, u::EFI_LOAD_ERROR, false},
    {"dtb_looping_property", [](KernelFdtTest& t) { t.offer_dtb_file(looping_tree()); },
     {"EFI stub: ERROR: Device Tree header not valid!", kConstruct, kClosing}, u::EFI_LOAD_ERROR, false},
    {"dtb_over_2_mib", [](KernelFdtTest& t) { t.offer_dtb_file(oversized_tree()); },
     {kConstruct, kClosing}, u::EFI_LOAD_ERROR, false},
    {"final_map_probe", [](KernelFdtTest& t) { t.fw.fail("GetMemoryMap", 2, u::EFI_DEVICE_ERROR); },
     {"EFI stub: ERROR: Exit boot services failed.", kClosing}, u::EFI_LOAD_ERROR, false},
    {"final_map_pool", [](KernelFdtTest& t) { t.fw.fail("AllocatePool", 2, u::EFI_OUT_OF_RESOURCES); },
     {"EFI stub: ERROR: Exit boot services failed.", kClosing}, u::EFI_LOAD_ERROR, false},
    {"final_map_read", [](KernelFdtTest& t) { t.fw.fail("GetMemoryMap", 3, u::EFI_DEVICE_ERROR); },
     {"EFI stub: ERROR: Exit boot services failed.", kClosing}, u::EFI_LOAD_ERROR, false},
    {"exit_refused", [](KernelFdtTest& t) { t.fw.fail("ExitBootServices", 1, u::EFI_UNSUPPORTED); },
     {"EFI stub: ERROR: Exit boot services failed.", kClosing}, u::EFI_LOAD_ERROR, true},
    {"retry_map_read", [](KernelFdtTest& t) {
       // EFI_INVALID_PARAMETER is what starts the retry. In exit_refused above, EFI_UNSUPPORTED
       // fails the first call only, so a second attempt would have succeeded: that row shows that
       // other errors are not retried. In retry_exit below, position 0 has to cover both attempts.
       t.fw.fail("ExitBootServices", 1, u::EFI_INVALID_PARAMETER);
       t.fw.fail("GetMemoryMap", 4, u::EFI_DEVICE_ERROR);
     },
     {"EFI stub: ERROR: Exit boot services failed.", kClosing}, u::EFI_LOAD_ERROR, true},
    {"retry_exit", [](KernelFdtTest& t) { t.fw.fail("ExitBootServices", 0, u::EFI_INVALID_PARAMETER); },
     {"EFI stub: ERROR: Exit boot services failed.", kClosing}, u::EFI_LOAD_ERROR, true},
};

// The row name becomes the test's suffix, so names must be unique and use only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Rows, KernelFdtFailureTest, ::testing::ValuesIn(kFailureRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelFdtTest, StaleMapKeyIsRetriedOnceWithTheMapReadAgain) {
  // The key goes stale either by the firmware's say-so or because a before-exit notify
  // function really allocated: then only a map read again, with its fresh key, lets the
  // exit through, and the published map shows the notify function's pages.
  for (bool map_changed : {false, true}) {
    SCOPED_TRACE(map_changed ? "map changed by a notify function" : "stale key reported");
    // Rebuilds the fake in place, so that fw keeps its address but starts with fresh calls, map
    // and memory. SetUp has to follow, because the baseline counts belonged to the destroyed
    // object.
    fw.~fake_firmware();
    new (&fw) fake::fake_firmware();
    SetUp();
    add_runtime_regions();
    u::EFI_PHYSICAL_ADDRESS taken = 0;
    if (map_changed) {
      fw.before_exit = [&] {
        // Allocates on the first exit attempt only. Allocating again on the retry would make the
        // new key stale too, and the exit would never succeed.
        if (taken == 0) taken = fw.firmware_pages(u::EfiBootServicesData, 1);
      };
    } else {
      fw.fail("ExitBootServices", 1, u::EFI_INVALID_PARAMETER);
    }
    auto h = build("");
    ASSERT_TRUE(h) << fw.console_text();
    EXPECT_TRUE(fw.boot_services_exited);
    // Calls before the first exit attempt are left out; the comparison covers everything from
    // there to the end.
    const auto exit_at = std::find(fw.calls.begin(), fw.calls.end(), "ExitBootServices");
    // From the first exit attempt on, only the map and the exit are asked for.
    EXPECT_EQ(strings(exit_at, fw.calls.end()),
              (strings{"ExitBootServices", "GetMemoryMap", "ExitBootServices",
                       "SetVirtualAddressMap"}));
    memmap_record* map = published_map();
    ASSERT_NE(map, nullptr);
    // The key must be the one of the latest read, and the size a whole number of descriptors, or
    // the walk below would run past the last entry.
    EXPECT_EQ(map->memory_map_key, fw.map_key);
    EXPECT_EQ(map->memory_map_size % map->descriptor_size, 0u);
    bool shows_taken = false;
    for (std::uint32_t at = 0; at < map->memory_map_size; at += map->descriptor_size) {
      const std::uint8_t* d = memmap_descriptors(map) + at;
      shows_taken = shows_taken || (desc_physical_start(d) == taken &&
                                    desc_type(d) == u::EfiBootServicesData);
    }
    // When nothing was allocated, taken is still 0 and no boot-services data region may match it.
    EXPECT_EQ(shows_taken, map_changed);
    const void* fdt = reinterpret_cast<const void*>(h->fdt);
    // The tree was filled in from the first map, so the stub has to update the property after the
    // retry; a kernel given the old size could miss or overread descriptors.
    EXPECT_EQ(*prop_cells(fdt, "/chosen", "orvel,uefi-mmap-size"), map->memory_map_size);
    EXPECT_EQ(fw.virtual_map.size(), 2 * 48u);
  }
}

// The exit callback refusing a map: before any exit attempt the published record is taken
// back and freed; on the retry it stays published, and only the map and the exit are asked
// for from the first exit attempt on.
int callback_calls = 0;
int callback_fails_at = 0;
// Calls are counted from 1, so a callback_fails_at of 2 accepts the first map and refuses the one
// read on the retry. Both counters have to be set again before each run.
u::EFI_STATUS refusing_callback(memmap_record*, exit_boot_context*) {
  return ++callback_calls == callback_fails_at ? u::EFI_LOAD_ERROR : u::EFI_SUCCESS;
}

TEST_F(KernelFdtTest, ExitCallbackFailureWithdrawsTheMapOnlyBeforeAnExitAttempt) {
  struct row {
    int fails_at;
    bool stale_key;  // the first ExitBootServices finds the key stale
    std::vector<std::string> calls;
    bool record_stays;
  };
  // In the first row the second InstallConfigurationTable takes the published record back, and
  // only then is its memory freed, so no table entry points at freed pool. In the second row the
  // list stops after the retry's map read: the refusal is followed by no further firmware call.
  // That row comes last because it leaves the record published.
  for (const row& r : {row{1, false, {"GetMemoryMap", "AllocatePool", "InstallConfigurationTable",
                                      "GetMemoryMap", "InstallConfigurationTable", "FreePool"},
                           false},
                       row{2, true, {"GetMemoryMap", "AllocatePool", "InstallConfigurationTable",
                                     "GetMemoryMap", "ExitBootServices", "GetMemoryMap"},
                           true}}) {
    SCOPED_TRACE(r.fails_at);
    // The whole list is compared, so calls from the set-up or the previous row must be gone.
    fw.calls.clear();
    fw.boot_services_exited = false;
    if (r.stale_key) fw.fail("ExitBootServices", 1, u::EFI_INVALID_PARAMETER);
    callback_calls = 0;
    callback_fails_at = r.fails_at;
    const std::size_t pool_before = fw.live_pool_count();
    exit_boot_context context{};
    EXPECT_EQ(leave_boot_services(fw.image_handle, &context, refusing_callback),
              u::EFI_LOAD_ERROR);
    // The callback is not called again once it has refused.
    EXPECT_EQ(callback_calls, r.fails_at);
    EXPECT_EQ(fw.calls, r.calls);
    EXPECT_EQ(published_map() != nullptr, r.record_stays);
    EXPECT_EQ(fw.live_pool_count(), pool_before + (r.record_stays ? 1 : 0));
    EXPECT_FALSE(fw.boot_services_exited);
  }
}

TEST_F(KernelFdtTest, FailedVirtualMapMarksEveryRuntimeRegionUnmapped) {
  add_runtime_regions();
  // This call comes after the exit, when there is no way back to the firmware, so its failure must
  // not stop the hand-over. The kernel learns of it from the map alone.
  fw.fail("SetVirtualAddressMap", 1, u::EFI_UNSUPPORTED);
  auto h = build("");
  ASSERT_TRUE(h);
  memmap_record* map = published_map();
  int runtime = 0;
  for (std::uint32_t at = 0; at < map->memory_map_size; at += map->descriptor_size) {
    const std::uint8_t* d = memmap_descriptors(map) + at;
    if (desc_attribute(d) & memory_runtime) {
      ++runtime;
      // All bits set marks a runtime region without a virtual mapping; regions that are not
      // runtime keep 0, so the two remain distinguishable.
      EXPECT_EQ(desc_virtual_start(d), ~0ull);
    } else {
      EXPECT_EQ(desc_virtual_start(d), 0u);
    }
  }
  // Guards against a map without runtime regions, for which the loop above would pass without
  // checking a marker.
  EXPECT_EQ(runtime, 2);
  EXPECT_TRUE(error_lines().empty());
}

// With novamap the runtime map is neither allocated nor sent to the firmware, and the published
// descriptors show each runtime region at its physical address.
TEST_F(KernelFdtTest, NovamapKeepsPhysicalAddressesAndSkipsTheVirtualMap) {
  add_runtime_regions();
  novamap_flag = 1;
  auto h = build("");
  ASSERT_TRUE(h);
  EXPECT_EQ(fw.count("SetVirtualAddressMap"), 0);
  EXPECT_EQ(fw.count("AllocatePool"), 1);  // the published map only
  memmap_record* map = published_map();
  for (std::uint32_t at = 0; at < map->memory_map_size; at += map->descriptor_size) {
    const std::uint8_t* d = memmap_descriptors(map) + at;
    if (desc_attribute(d) & memory_runtime) EXPECT_EQ(desc_virtual_start(d), desc_physical_start(d));
  }
}

}  // namespace
}  // namespace orvel::efi::testing
