#include "efi_stub/file_loading.h"

#include <cstring>

#include "efi_stub/page_alloc.h"
#include "efi_stub/service_test_support.h"

namespace orvel::efi {
namespace {

using namespace uefi;
using bytes = std::vector<std::uint8_t>;

// Bytes step by 7 modulo 256, so a shifted or swapped piece shows up: seed 1 gives 1, 8, 15 and
// seed 2 gives 2, 9, 16.
bytes content(std::size_t n, std::uint8_t seed) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

struct FileLoadingTest : ServiceTest {
  fake::fake_volume* image_volume = nullptr;
  // Markers, not valid results: failing loads must leave both as they are, while EFI_NOT_READY
  // sets both to 0.
  std::uint32_t address = 0xdead, size = 0xbeef;
  void SetUp() override {
    // The cache is a global that outlives a test, and would otherwise still point at the previous
    // test's fake protocol.
    devpath_text_protocol_cache = nullptr;
    image_volume = fake::add_volume();
  }
  void TearDown() override { devpath_text_protocol_cache = nullptr; }
  void file(fake::fake_volume* v, const std::u16string& name, bytes data) {
    // Replaces only the bytes; other settings of an existing entry, such as its reported size,
    // stay and must be reset by the test.
    v->files[name].bytes = std::move(data);
  }
  // With the default limits soft is not below hard, so the loader skips the soft attempt and each
  // growth asks for pages only once.
  EFI_STATUS load(const std::u16string& options, std::uint32_t soft = 0xffffffff,
                  std::uint32_t hard = 0xffffffff) {
    fw.set_load_options(options);
    return load_files_from_option(&fw.loaded_image, initrd_option_text, initrd_option_bytes, soft,
                                  hard, &address, &size);
  }
  bytes block() const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    return bytes(p, p + size);
  }
  // Also called after loads that found nothing, with size and address both 0.
  void release() { free_page_range(size, address); }
};

TEST_F(FileLoadingTest, FilesAreConcatenatedInTheOrderNamed) {
  file(image_volume, u"EFI\\a.img", content(100, 1));
  file(image_volume, u"b.img", content(200, 2));
  ASSERT_EQ(load(u"root=/dev/x initrd=\\EFI\\a.img quiet initrd=/b.img"), EFI_SUCCESS);
  // The leading slash or backslash is dropped while the options are parsed, so both names are
  // opened relative to the volume's root.
  EXPECT_EQ(image_volume->opened, (std::vector<std::u16string>{u"EFI\\a.img", u"b.img"}));
  EXPECT_EQ(size, 300u);
  bytes expected = content(100, 1);
  const bytes b = content(200, 2);
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(block(), expected);
  // The second file fits in the first file's page: one allocation, nothing copied.
  EXPECT_EQ(fw.count("AllocatePages"), 1);
  EXPECT_EQ(fw.pages.at(address).type, EfiLoaderData);
  EXPECT_EQ(image_volume->open_handles, 0);
  EXPECT_EQ(console(), "");
  release();
  expect_clean();
}

// 4000 bytes need one page and 9000 need three, so the second file forces a new run, a copy of the
// first 4000 bytes and the release of the old page.
TEST_F(FileLoadingTest, GrowingTheBlockMovesTheBytesLoadedSoFar) {
  file(image_volume, u"a", content(4000, 1));
  file(image_volume, u"b", content(5000, 2));
  ASSERT_EQ(load(u"initrd=a initrd=b"), EFI_SUCCESS);
  bytes expected = content(4000, 1);
  const bytes b = content(5000, 2);
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(block(), expected);
  EXPECT_EQ(fw.count("AllocatePages"), 2);
  EXPECT_EQ(fw.live_page_count(), 3u);  // the first run was given back
  release();
  expect_clean();
}

TEST_F(FileLoadingTest, NamesInTheLoadOptions) {
  struct Case {
    const char* what;
    std::u16string options;
    std::vector<std::u16string> opened;
  };
  const std::u16string long_name(300, u'x');
  // The explicit length 26 (8 + 1 + 8 + 1 + 8 units) carries the string past its embedded NUL. In
  // the 255-unit case the name stops because the buffer is full, not at a separator, so the search
  // resumes exactly at the next "initrd=". In the 300-unit case the 45 units left over contain no
  // option and are ignored.
  const Case cases[] = {
      {"no occurrence", u"root=/dev/sda quiet", {}},
      {"option at the very end", u"quiet initrd=", {}},
      {"search resumes after the name", u"initrd=ainitrd=b", {u"ainitrd=b"}},
      {"no word boundary", u"xinitrd=a", {u"a"}},
      {"tab and carriage return belong to the name", u"initrd=a\tb\rc d", {u"a\tb\rc"}},
      {"slashes become backslashes, leading ones skipped", u"initrd=//\\a/b", {u"a\\b"}},
      {"NUL and line feed end names", std::u16string(u"initrd=a\0initrd=b\ninitrd=c", 26), {u"a", u"b", u"c"}},
      {"long name: 255 units, then the search goes on",
       u"initrd=" + std::u16string(255, u'x') + u"initrd=b", {std::u16string(255, u'x'), u"b"}},
      {"300-unit name", u"initrd=" + long_name, {std::u16string(255, u'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image_volume->opened.clear();
    // Only the expected names exist, so a name parsed differently would fail to open.
    for (const auto& name : c.opened) file(image_volume, name, content(10, 3));
    const EFI_STATUS status = load(c.options);
    EXPECT_EQ(image_volume->opened, c.opened);
    EXPECT_EQ(status, c.opened.empty() ? EFI_NOT_READY : EFI_SUCCESS);
    // Every file holds 10 bytes, so three names give 30 and none gives 0.
    EXPECT_EQ(size, 10 * c.opened.size());
    if (c.opened.empty()) EXPECT_EQ(address, 0u);
    release();
    image_volume->files.clear();
  }
  expect_clean();
}

TEST_F(FileLoadingTest, OddOptionSizeAndEmptyFiles) {
  file(image_volume, u"ab", content(10, 3));
  // The last unit lies half outside the size: the name is "a".
  fw.set_load_options(u"initrd=ab", 17);
  file(image_volume, u"a", {});
  // Called directly because load() would set the options again with their full size.
  EXPECT_EQ(load_files_from_option(&fw.loaded_image, initrd_option_text, initrd_option_bytes,
                                   0xffffffff, 0xffffffff, &address, &size),
            EFI_NOT_READY);
  EXPECT_EQ(image_volume->opened, std::vector<std::u16string>{u"a"});
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  // An empty file needs no more pages than the block already has, so a total of 0 never reaches
  // the allocator.
  EXPECT_EQ(fw.count("AllocatePages"), 0);
  expect_clean();
}

// An empty tree file is never a tree, and is named in an error line; the call goes on as for
// any empty file. An empty part of an initrd is nothing to report.
TEST_F(FileLoadingTest, EmptyDtbFilesAreReported) {
  file(image_volume, u"empty.dtb", {});
  file(image_volume, u"board.dtb", content(40, 1));
  fw.set_load_options(u"dtb=empty.dtb dtb=board.dtb dtb=\\empty.dtb");
  EXPECT_EQ(load_files_from_option(&fw.loaded_image, dtb_option_text, dtb_option_bytes,
                                   0xffffffff, 0xffffffff, &address, &size),
            EFI_SUCCESS);
  EXPECT_EQ(block(), content(40, 1));
  EXPECT_EQ(console(), "EFI stub: ERROR: File is empty: empty.dtb\n"
                       "EFI stub: ERROR: File is empty: empty.dtb\n");
  free_page_range(size, address);

  fw.clear_console();
  EXPECT_EQ(load(u"initrd=empty.dtb"), EFI_NOT_READY);
  EXPECT_EQ(console(), "");
  expect_clean();
}

TEST_F(FileLoadingTest, MissingOutputsCallNothing) {
  fw.set_load_options(u"initrd=a");
  // Forget whatever the setup recorded; the outputs are checked before the load options are even
  // looked at.
  fw.calls.clear();
  EXPECT_EQ(load_files_from_option(&fw.loaded_image, initrd_option_text, initrd_option_bytes,
                                   0xffffffff, 0xffffffff, &address, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_files_from_option(&fw.loaded_image, initrd_option_text, initrd_option_bytes,
                                   0xffffffff, 0xffffffff, nullptr, &size),
            EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.calls.empty());
  EXPECT_EQ(address, 0xdeadu);
}

TEST_F(FileLoadingTest, DevicePathNames) {
  auto* paths = fake::add_text_paths();
  const auto disk = fake::node(1, 1, {0, 0, 0, 1});  // a hardware node standing for a disk
  auto* disk_volume = fake::add_volume(disk);
  file(disk_volume, u"\\boot\\a.dtb", content(50, 4));
  file(image_volume, u"b", content(20, 5));
  auto path = disk;
  // The slash inside the node is turned into a backslash before Open. The leading backslash stays,
  // since leading separators are stripped only from the option text, not from a name taken out of
  // a node.
  const auto node = fake::file_path_node(u"\\boot/a.dtb");
  path.insert(path.end(), node.begin(), node.end());
  paths->paths[u"disk:a"] = path;
  ASSERT_EQ(load(u"initrd=disk:a initrd=b"), EFI_SUCCESS);
  EXPECT_EQ(disk_volume->opened, std::vector<std::u16string>{u"\\boot\\a.dtb"});
  EXPECT_EQ(image_volume->opened, std::vector<std::u16string>{u"b"});
  EXPECT_EQ(size, 70u);
  // "b" goes through the converter too; it has no path there, and that is what sends it to the
  // volume the image was loaded from.
  EXPECT_EQ(paths->converted, (std::vector<std::u16string>{u"disk:a", u"b"}));
  // The protocol is looked up once and kept; the converted path went back to pool.
  EXPECT_EQ(fw.count("LocateProtocol"), 1);
  EXPECT_EQ(devpath_text_protocol_cache, &paths->proto);
  EXPECT_EQ(disk_volume->open_handles + image_volume->open_handles, 0);
  release();
  expect_clean();
}

TEST_F(FileLoadingTest, WithoutTheTextProtocolEveryFileTriesAgain) {
  file(image_volume, u"a", content(5, 1));
  file(image_volume, u"b", content(5, 2));
  ASSERT_EQ(load(u"initrd=a initrd=b"), EFI_SUCCESS);
  // Only a successful lookup is cached, so each of the two files asks again and then falls back to
  // the image's volume.
  EXPECT_EQ(fw.count("LocateProtocol"), 2);
  EXPECT_EQ(devpath_text_protocol_cache, nullptr);
  release();
}

// EFI_LOAD_ERROR is not one of the statuses that lead to the image's volume, so the whole call
// fails and the page already holding "a" must be given back.
TEST_F(FileLoadingTest, PathThatDoesNotEndInAFileFailsTheCall) {
  auto* paths = fake::add_text_paths();
  const auto disk = fake::node(1, 1, {0, 0, 0, 1});
  fake::add_volume(disk);
  paths->paths[u"disk:"] = disk;  // the volume itself: only the end node remains
  auto other = disk;
  const auto mac = fake::node(3, 11, bytes(32, 0));
  other.insert(other.end(), mac.begin(), mac.end());
  paths->paths[u"disk:mac"] = other;
  file(image_volume, u"a", content(5, 1));
  struct Case {
    std::u16string name;
    const char* warning;
  };
  // Type and subtype are printed in hex: the end node gives 7f and ff, and the node built with 3
  // and 11 gives 3 and b.
  for (const Case& c : {Case{u"disk:", "(7f, ff)"}, Case{u"disk:mac", "(3, b)"}}) {
    fw.clear_console();
    address = 0xdead;
    EXPECT_EQ(load(u"initrd=a initrd=" + c.name), EFI_LOAD_ERROR);
    EXPECT_EQ(console(), std::string("EFI stub: WARNING: Unexpected device path node type: ") +
                             c.warning + "\n");
    EXPECT_EQ(address, 0xdeadu);
  }
  expect_clean();
}

TEST_F(FileLoadingTest, SecondFileFailingToOpenFreesTheFirst) {
  file(image_volume, u"a", content(5, 1));
  EXPECT_EQ(load(u"initrd=a initrd=/missing/b.img"), EFI_NOT_FOUND);
  // The message shows the name as it was passed to Open, without the leading slash and with the
  // inner one turned into a backslash.
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to open file: missing\\b.img\n");
  EXPECT_EQ(address, 0xdeadu);
  EXPECT_EQ(size, 0xbeefu);
  EXPECT_EQ(image_volume->open_handles, 0);
  expect_clean();
}

// The soft limit is tried only when it lies below the hard one. With nothing free under it, that
// attempt runs out of resources and a second one uses the hard limit, hence two calls. Equal
// limits, or a hard limit below the soft one, go straight to the hard limit with one call.
TEST_F(FileLoadingTest, SoftLimitFirstThenHardLimit) {
  file(image_volume, u"a", content(5, 1));
  const auto low = static_cast<std::uint32_t>(fw.conventional_base);  // nothing free below
  struct Case {
    std::uint32_t soft, hard;
    int allocations;
  };
  for (const Case c : {Case{low, 0xffffffff, 2}, Case{0xffffffff, 0xffffffff, 1},
                       Case{0xffffffff, low + 0x10000, 1}}) {
    fw.call_counts.clear();
    ASSERT_EQ(load(u"initrd=a", c.soft, c.hard), EFI_SUCCESS);
    EXPECT_EQ(fw.count("AllocatePages"), c.allocations);
    // The limit is the last address allowed, so the page's end may be one past it. The sum is done
    // in 64 bits because 0xffffffff + 1 would wrap to 0.
    EXPECT_LE(std::uint64_t{address} + 4096, std::uint64_t{c.hard} + 1);
    release();
  }
  expect_clean();
}

TEST_F(FileLoadingTest, ReadsThatEndEarlyOrTotalsThatWrap) {
  struct Case {
    const char* what;
    // All bits set in these two fields, or in the reported size, leaves the file behaving
    // normally.
    std::size_t chunk, short_at;
    std::uint64_t reported;
    EFI_STATUS expected;
    const char* line;
  };
  // In chunks of 7 the 50 bytes arrive as seven full reads and one of a single byte. Stopping at
  // 21 gives three good reads and then an empty one, which would loop for ever if it were not
  // taken as an error. In the last row 0xffffffff fits 32 bits by itself, but not on top of the
  // 100 bytes of "a".
  const Case cases[] = {
      {"several reads", 7, ~std::size_t(0), ~0ull, EFI_SUCCESS, ""},
      {"zero bytes while bytes remain", 7, 21, ~0ull, EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\n"},
      {"total past 4 GiB", ~std::size_t(0), ~std::size_t(0), 0xffffffff, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.clear_console();
    address = 0xdead;
    file(image_volume, u"a", content(100, 1));
    file(image_volume, u"b", content(50, 2));
    auto& b = image_volume->files[u"b"];
    b.read_chunk = c.chunk;
    b.short_read_at = c.short_at;
    b.reported_size = c.reported;
    EXPECT_EQ(load(u"initrd=a initrd=b"), c.expected);
    EXPECT_EQ(console(), c.line);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(size, 150u);
      release();
    } else {
      EXPECT_EQ(address, 0xdeadu);
    }
    EXPECT_EQ(image_volume->open_handles, 0);
    expect_clean();
  }
}

// Names that open no file data: a directory (by name, by the empty name that opens the root,
// or by a device path whose first file-path node is a directory) and files whose size does
// not fit the 32-bit block. Each fails the call like a file that cannot be opened.
TEST_F(FileLoadingTest, DirectoriesAndFilesOf4GiBOrMoreAreRefused) {
  auto* paths = fake::add_text_paths();
  const auto disk = fake::node(1, 1, {0, 0, 0, 1});
  auto* disk_volume = fake::add_volume(disk);
  // The firmware splits "disk/sub/b.img" into two file-path nodes; the first one names a
  // directory.
  auto path = disk;
  for (const auto& n : {fake::file_path_node(u"sub"), fake::file_path_node(u"b.img")})
    path.insert(path.end(), n.begin(), n.end());
  paths->paths[u"disk/sub/b.img"] = path;
  auto& sub = disk_volume->files[u"sub"];
  sub.directory = true;
  sub.entries = {u".", u"..", u"b.img"};
  // This file exists, but only the first file-path node is used, so the load stops at the
  // directory "sub" and never gets here.
  disk_volume->files[u"sub\\b.img"].bytes = content(10, 9);
  auto& d = image_volume->files[u"d"];
  d.directory = true;
  d.entries = {u".", u"..", u"x.img", u"a-rather-longer-entry-name.img"};
  image_volume->root.entries = {u"a", u"d"};
  file(image_volume, u"a", content(100, 1));
  struct Case {
    const char* what;
    std::u16string second;
    std::uint64_t reported;  // FileSize of "big"
    std::u16string opened;   // the name the second Open was given
    EFI_STATUS expected;
    const char* line;
  };
  // The sizes are chosen to catch lost high bits. Cut to 32 bits, 0x100000010 becomes 16, just
  // what "big" really holds, and 0x100000000 becomes 0. The last one, 2^64 - 51, plus the 100
  // bytes of "a" would wrap to 49 in 64 bits, which is why the loader compares with the room left
  // instead of adding first.
  const Case cases[] = {
      {"directory", u"/d", 0, u"d", EFI_NOT_FOUND, "EFI stub: ERROR: File is a directory: d\n"},
      {"the root, by the empty name", u" quiet", 0, u"", EFI_NOT_FOUND,
       "EFI stub: ERROR: File is a directory: \n"},
      {"device path whose first file node is a directory", u"disk/sub/b.img", 0, u"sub",
       EFI_NOT_FOUND, "EFI stub: ERROR: File is a directory: sub\n"},
      {"4 GiB and 16 bytes", u"big", 0x100000010ull, u"big", EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\n"},
      {"exactly 4 GiB", u"big", 0x100000000ull, u"big", EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\n"},
      {"a size near 2^64", u"big", ~0ull - 50, u"big", EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    devpath_text_protocol_cache = nullptr;
    fw.clear_console();
    address = 0xdead;
    auto& big = image_volume->files[u"big"];
    big.bytes = content(16, 5);
    big.reported_size = c.reported;
    image_volume->opened.clear();
    disk_volume->opened.clear();
    EXPECT_EQ(load(u"initrd=a initrd=" + c.second), c.expected);
    EXPECT_EQ(console(), c.line);
    // The image's volume has always opened "a" first, so its last entry is the second file; any
    // entry on the disk volume means the device path was followed.
    EXPECT_EQ(disk_volume->opened.empty() ? image_volume->opened.back() : disk_volume->opened.back(),
              c.opened);
    EXPECT_EQ(address, 0xdeadu);
    EXPECT_EQ(size, 0xbeefu);
    EXPECT_EQ(image_volume->open_handles + disk_volume->open_handles, 0);
    expect_clean();
  }
}

// A file-path node's name is copied into the 256-unit name area: at most 512 bytes, and the
// last unit is always NUL, so a node longer than 516 bytes still opens its first 255 units.
TEST_F(FileLoadingTest, FilePathNodesLongerThanTheNameAreaAreCut) {
  auto* paths = fake::add_text_paths();
  const auto disk = fake::node(1, 1, {0, 0, 0, 1});
  auto* disk_volume = fake::add_volume(disk);
  struct Case {
    std::size_t units;  // name units in the node, its NUL not counted
    std::size_t opened;
  };
  // With its NUL, a 255-unit name takes 512 bytes and fits exactly. At 256 units the copy is cut
  // to 512 bytes and its last unit is overwritten with NUL, leaving 255; 300 units end the same
  // way.
  for (const Case c : {Case{254, 254}, Case{255, 255}, Case{256, 255}, Case{300, 255}}) {
    SCOPED_TRACE(c.units);
    const std::u16string name(c.units, u'n');
    auto path = disk;
    const auto n = fake::file_path_node(name);
    path.insert(path.end(), n.begin(), n.end());
    paths->paths[u"dp"] = path;
    disk_volume->opened.clear();
    disk_volume->files.clear();
    file(disk_volume, std::u16string(c.opened, u'n'), content(10, 1));
    ASSERT_EQ(load(u"initrd=dp"), EFI_SUCCESS);
    EXPECT_EQ(disk_volume->opened, std::vector<std::u16string>{std::u16string(c.opened, u'n')});
    release();
  }
  expect_clean();
}

// The first file normally comes by device path and the second from the image's volume, so
// occurrence 1 and 2 of a service mostly stand for the two routes. Failures while resolving the
// device path fall back to the image's volume, failures to free or close are ignored, and the rest
// end the call with the injected status.
TEST_F(FileLoadingTest, EveryFirmwareCallFailingOnce) {
  auto* paths = fake::add_text_paths();
  const auto disk = fake::node(1, 1, {0, 0, 0, 1});
  auto* disk_volume = fake::add_volume(disk);
  auto path = disk;
  const auto node = fake::file_path_node(u"\\a");
  path.insert(path.end(), node.begin(), node.end());
  paths->paths[u"dp:a"] = path;
  file(disk_volume, u"\\a", content(100, 1));     // the device-path route
  // The size tells the routes apart: 100 + 5000 = 5100 by device path, 30 + 5000 = 5030 after a
  // fallback.
  file(image_volume, u"dp:a", content(30, 2));    // what a fallback finds instead
  // Large enough to push the block from one page to two, without which the second AllocatePages
  // and the FreePages row would have no call to fail.
  file(image_volume, u"b", content(5000, 3));
  struct Case {
    const char* service;
    int occurrence;
    EFI_STATUS expected;  // EFI_SUCCESS: loaded anyway
    const char* line;
    std::uint32_t size;   // loaded on success
  };
  const Case cases[] = {
      {"LocateProtocol", 1, EFI_SUCCESS, "", 5030},
      {"LocateDevicePath", 1, EFI_SUCCESS, "", 5030},
      {"HandleProtocol", 1, EFI_SUCCESS, "", 5030},
      {"FreePool", 1, EFI_SUCCESS, "", 5100},
      {"OpenVolume", 1, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to open volume\n", 0},
      {"Open", 1, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to open file: \\a\n", 0},
      {"GetInfo", 1, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\n", 0},
      {"AllocatePages", 1, EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n", 0},
      {"Read", 1, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\n", 0},
      {"Close", 1, EFI_SUCCESS, "", 5100},
      {"HandleProtocol", 2, EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to handle fs_proto\n", 0},
      {"OpenVolume", 2, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to open volume\n", 0},
      {"Open", 2, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to open file: b\n", 0},
      {"GetInfo", 2, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\n", 0},
      {"AllocatePages", 2, EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n", 0},
      {"FreePages", 1, EFI_SUCCESS, "", 5100},
      {"Read", 2, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    devpath_text_protocol_cache = nullptr;
    fw.faults.clear();
    // Occurrences are counted per round, so the counts must start from zero before the new fault
    // is set.
    fw.call_counts.clear();
    fw.clear_console();
    fw.pool.clear();
    fw.pages.clear();
    address = 0xdead;
    fw.fail(c.service, c.occurrence, c.expected == EFI_SUCCESS ? EFI_DEVICE_ERROR : c.expected);
    // These two fail with EFI_NOT_FOUND in the rows that should still load. The loader would fall
    // back on another error as well, since it turns any failure of either into EFI_NOT_FOUND on
    // the device-path route.
    if (std::string(c.service) == "LocateDevicePath" || std::string(c.service) == "HandleProtocol")
      fw.faults.back().status = c.expected == EFI_SUCCESS ? EFI_NOT_FOUND : c.expected;
    EXPECT_EQ(load(u"initrd=dp:a initrd=b"), c.expected);
    EXPECT_EQ(console(), c.line);
    EXPECT_EQ(disk_volume->open_handles + image_volume->open_handles, 0);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(size, c.size);
      free_page_range(size, address);
    } else {
      EXPECT_EQ(address, 0xdeadu);
    }
    const std::string service = c.service;
    // A failed FreePool keeps the converted path; a failed FreePages keeps the first run.
    EXPECT_EQ(fw.live_pool_count(), service == "FreePool" ? 1u : 0u);
    // The page left over is the first file's old run, whose release failed after its bytes had
    // been copied; the new run was freed above.
    EXPECT_EQ(fw.live_page_count(), service == "FreePages" ? 1u : 0u);
  }
}

}  // namespace
}  // namespace orvel::efi
