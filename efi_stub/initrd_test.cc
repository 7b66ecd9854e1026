/*
 * Drives load_and_publish_initrd with an offer on the media device path, files on a fake volume,
 * or both, and checks the published table, the console text and what remains allocated. A typical
 * test prepares the fake firmware, calls run() and reads the outcome back through record(). The
 * table-driven tests share one fixture across their cases, so each case first clears the tables,
 * memory, console and offers the previous one left behind.
 */
#include "efi_stub/initrd.h"

#include <cstring>

#include "efi_stub/file_loading.h"
#include "efi_stub/option_flags.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/service_test_support.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace orvel::efi {
namespace {

using namespace uefi;
using bytes = std::vector<std::uint8_t>;

struct InitrdTest : ServiceTest {
  fake::fake_volume* image_volume = nullptr;
  // The protocol cache and the noinitrd flag are globals that outlive a test's firmware. Resetting
  // them before and after keeps a stale pointer or a set flag from reaching another test.
  void SetUp() override {
    devpath_text_protocol_cache = nullptr;
    noinitrd_flag = 0;
    image_volume = fake::add_volume();
  }
  void TearDown() override {
    devpath_text_protocol_cache = nullptr;
    noinitrd_flag = 0;
  }
  initrd_record* record() const {
    return static_cast<initrd_record*>(table(ORVEL_EFI_INITRD_MEDIA_GUID));
  }
  // Reads the bytes directly at the published address and dereferences record() unchecked, so a
  // test must first assert that a table exists.
  bytes loaded() const {
    const initrd_record* r = record();
    const auto* p = reinterpret_cast<const std::uint8_t*>(std::uintptr_t{r->initrd_start_addr});
    return bytes(p, p + r->initrd_length);
  }
  EFI_STATUS run(std::uint32_t hard = 0xffffffff, initrd_record** out = nullptr) {
    return load_and_publish_initrd(&fw.loaded_image, 0xffffffff, hard, out);
  }
};

const char* const media_line = "EFI stub: Loaded initrd from ORVEL_EFI_INITRD_MEDIA_GUID device path\n";
const char* const measured_line = "EFI stub: Measured initrd data into PCR 9\n";
const char* const files_line = "EFI stub: Loaded initrd from command line option\n";

// Device paths are matched by content, so a wrong length, stray padding or a changed GUID would
// hide a boot loader's offer. Hence the comparison of the whole structure, byte by byte.
TEST(InitrdPathTest, MediaDevicePathBytes) {
  const bytes expected = {0x04, 0x03, 20, 0, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                          0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4, 0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(&initrd_media_device_path);
  EXPECT_EQ(bytes(p, p + sizeof initrd_media_device_path), expected);
}

TEST_F(InitrdTest, OfferIsLoadedMeasuredAndPublished) {
  fake::fake_tcg2 tcg2;
  tcg2.install(fw);
  const bytes data(5000, 0x42);
  fake::add_initrd_load_file2(data);
  fw.set_load_options(u"initrd=a");  // the offer takes precedence over files
  initrd_record* out = nullptr;
  ASSERT_EQ(run(0x7fffffff, &out), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(out, record());
  EXPECT_EQ(loaded(), data);
  EXPECT_EQ(fw.pool.at(record()).type, EfiLoaderData);
  EXPECT_EQ(fw.pages.at(record()->initrd_start_addr).type, EfiLoaderData);
  EXPECT_EQ(console(), std::string(media_line) + measured_line);
  EXPECT_TRUE(image_volume->opened.empty());
  ASSERT_EQ(tcg2.measurements.size(), 1u);
  EXPECT_EQ(tcg2.measurements[0].data, data);
  EXPECT_EQ(tcg2.measurements[0].event.size(), 39u);
  // One pool block, the record, and two pages may remain, since 5000 bytes do not fit in one
  // 4096-byte page. The pool block used for the measurement must be gone by now.
  expect_clean(1, 2);
}

// Only an initrd that holds bytes is measured. An offer whose load comes back with 0 bytes is
// published empty; one that is empty from the start gets no pages (0 pages cannot be
// allocated) and is refused.
TEST_F(InitrdTest, EmptyOffersAreNotMeasured) {
  fake::fake_tcg2 tcg2;
  tcg2.install(fw);
  fake::fake_load_file2* offer = fake::add_initrd_load_file2(bytes(4, 7));
  // The probe still announces 4 bytes, so a page is allocated, but the load itself delivers none.
  offer->size_loaded = 0;
  ASSERT_EQ(run(), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->initrd_length, 0u);
  EXPECT_EQ(console(), media_line);
  EXPECT_TRUE(tcg2.measurements.empty());
  expect_clean(1, 1);

  fw.config_tables.clear();
  fw.pool.clear();
  fw.pages.clear();
  fw.clear_console();
  offer->bytes.clear();
  offer->size_loaded = ~UINTN(0);
  EXPECT_EQ(run(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(record(), nullptr);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to load initrd: 0x80000002\n");
  EXPECT_TRUE(tcg2.measurements.empty());
  expect_clean();
}

TEST_F(InitrdTest, RoutesAndPrecedence) {
  struct Case {
    const char* what;
    bool noinitrd, offer, files;
    const char* lines;
    std::size_t length;  // of the published initrd, 0 for none
  };
  const Case cases[] = {
      {"noinitrd with an offer", true, true, true, "", 0},
      {"no offer, no option", false, false, false, "", 0},
      {"offer without a TPM", false, true, false, media_line, 300},
      {"files only", false, false, true, files_line, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.config_tables.clear();
    // Starts the case with a null table pointer, so record() stays null unless the run publishes
    // something.
    fw.install_config_table(ORVEL_EFI_INITRD_MEDIA_GUID, nullptr);
    fw.pool.clear();
    fw.pages.clear();
    fw.clear_console();
    // A leftover offer would win over the files: the one from the first case would make the
    // second, which expects no initrd, publish 300 bytes.
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_LOAD_FILE2_PROTOCOL_GUID);
    noinitrd_flag = c.noinitrd;
    if (c.offer) fake::add_initrd_load_file2(bytes(300, 1));
    image_volume->files[u"a"].bytes = bytes(10, 2);
    image_volume->files[u"b"].bytes = bytes(20, 3);
    // Both files end up in one initrd, so 10 + 20 bytes give the length of 30 expected for the
    // files-only case. The other option text holds no "initrd=" at all.
    fw.set_load_options(c.files ? u"initrd=a initrd=b" : u"quiet");
    EXPECT_EQ(run(), EFI_SUCCESS);
    EXPECT_EQ(console(), c.lines);
    if (c.length) {
      ASSERT_NE(record(), nullptr);
      EXPECT_EQ(record()->initrd_length, c.length);
    } else {
      EXPECT_EQ(record(), nullptr);
      EXPECT_TRUE(fw.pool.empty());
      EXPECT_TRUE(fw.pages.empty());
    }
  }
}

TEST_F(InitrdTest, NoLoadedImageSkipsTheFiles) {
  fw.set_load_options(u"initrd=a");
  image_volume->files[u"a"].bytes = bytes(10, 2);
  EXPECT_EQ(load_and_publish_initrd(nullptr, 0xffffffff, 0xffffffff, nullptr), EFI_SUCCESS);
  EXPECT_EQ(record(), nullptr);
  // The option names a file that exists, so the untouched volume shows that the null image alone
  // kept the files from being tried.
  EXPECT_TRUE(image_volume->opened.empty());
}

TEST_F(InitrdTest, OfferWhoseProbeSucceedsIsALoadError) {
  auto* offer = fake::add_initrd_load_file2({});
  offer->probe_succeeds = true;
  fw.set_load_options(u"initrd=a");
  image_volume->files[u"a"].bytes = bytes(10, 2);
  EXPECT_EQ(run(), EFI_LOAD_ERROR);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to load initrd: 0x80000001\n");
  // A broken offer yields EFI_LOAD_ERROR rather than EFI_NOT_FOUND, so the file is not used as a
  // substitute even though it is there.
  EXPECT_TRUE(image_volume->opened.empty());
  expect_clean();
}

TEST_F(InitrdTest, FailedLoadGivesBackThePagesItAllocated) {
  auto* offer = fake::add_initrd_load_file2(bytes(3 * 4096, 1));
  // The failed call claims 64 pages where 3 were allocated. Cleanup that relied on the
  // written-back size would free pages the stub never owned.
  offer->size_written_on_failure = 64 * 4096;  // a firmware writing back nonsense
  // The first LoadFile call is the size probe; the second is the one that fills the pages.
  fw.fail("LoadFile", 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(run(), EFI_LOAD_ERROR);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to load initrd: 0x80000001\n");
  expect_clean();
}

TEST_F(InitrdTest, EveryFirmwareCallFailingOnce) {
  fake::fake_tcg2 tcg2;
  tcg2.install(fw);
  struct Case {
    const char* service;
    int occurrence;
    EFI_STATUS status;
    EFI_STATUS expected;
    const char* lines;
    bool published;
  };
  const std::string fail_dev = "EFI stub: ERROR: Failed to load initrd: 0x80000007\n";
  const std::string fail_load = "EFI stub: ERROR: Failed to load initrd: 0x80000001\n";
  const std::string fail_oom = "EFI stub: ERROR: Failed to load initrd: 0x80000009\n";
  const std::string loaded = media_line;
  // The status, not the service, decides what happens: EFI_NOT_FOUND from any of the first three
  // services listed with it leads to the files, while other errors there end the run. The
  // AllocatePages fault hits only the offer's allocation, so the later one for the file succeeds.
  // Faults in the measurement still let the initrd be published, but a failure to allocate or
  // install the record undoes everything.
  const Case cases[] = {
      {"LocateDevicePath", 1, EFI_NOT_FOUND, EFI_SUCCESS, files_line, true},
      {"LocateDevicePath", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, fail_dev.c_str(), false},
      {"HandleProtocol", 1, EFI_NOT_FOUND, EFI_SUCCESS, files_line, true},
      {"HandleProtocol", 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, fail_dev.c_str(), false},
      {"LoadFile", 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, fail_load.c_str(), false},
      {"AllocatePages", 1, EFI_NOT_FOUND, EFI_SUCCESS, files_line, true},
      {"AllocatePages", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, fail_oom.c_str(), false},
      {"LoadFile", 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, fail_load.c_str(), false},
      {"HashLogExtendEvent", 1, EFI_DEVICE_ERROR, EFI_SUCCESS, nullptr, true},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, nullptr, true},  // the measurement's event
      {"AllocatePool", 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, nullptr, false},
      {"InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_INITRD_MEDIA_GUID, nullptr);
    fw.faults.clear();
    // Occurrences must start at 1 again for each case; otherwise the second case's
    // LocateDevicePath would already be call 2, and its fault would not fire.
    fw.call_counts.clear();
    fw.pool.clear();
    fw.pages.clear();
    fw.clear_console();
    devpath_text_protocol_cache = nullptr;
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_LOAD_FILE2_PROTOCOL_GUID);
    fake::add_initrd_load_file2(bytes(300, 1));
    image_volume->files[u"a"].bytes = bytes(10, 2);
    fw.set_load_options(u"initrd=a");
    fw.fail(c.service, c.occurrence, c.status);
    EXPECT_EQ(run(), c.expected);
    // A null lines skips the exact comparison. Unpublished cases among these are still checked for
    // the error line further down.
    if (c.lines) EXPECT_EQ(console(), c.lines);
    if (c.published) {
      ASSERT_NE(record(), nullptr);
    } else {
      EXPECT_EQ(record(), nullptr);
      EXPECT_TRUE(fw.pool.empty());
      // Whether the fault came before or after the load, no pages may stay allocated when nothing
      // was published.
      EXPECT_EQ(fw.live_page_count(), 0u);
      EXPECT_NE(console().find("ERROR: Failed to load initrd: 0x"), std::string::npos);
    }
    EXPECT_TRUE(fw.violations.empty());
  }
}

}  // namespace
}  // namespace orvel::efi
