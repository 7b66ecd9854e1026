#include "decompressor/memory_start.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/host_trees/broken_structure_trees.h"

namespace {

// Compiles device-tree source with dtc, the reference tool, into a blob kept in memory, in
// dtc's default blob version unless another is asked for.
std::vector<uint8_t> compile_dts(const std::string& source, int version = 17) {
  // mkdtemp rewrites the XXXXXX in place, so dir must be a writable array; the fresh name keeps
  // tests running side by side apart.
  char dir[] = "/tmp/memory_start_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  std::string dts = std::string(dir) + "/t.dts";
  std::string dtb = std::string(dir) + "/t.dtb";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before dtc opens it.
  std::ofstream(dts) << "/dts-v1/;\n" << source;
  std::string cmd = "dtc -q -I dts -O dtb -V " + std::to_string(version) + " -o " + dtb + " " + dts;
  // A non-void function cannot use ASSERT, and with EXPECT the clean-up below still runs after dtc
  // fails.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << source;
  std::ifstream in(dtb, std::ios::binary);
  std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(dts.c_str());
  std::remove(dtb.c_str());
  // The directory goes last, since remove takes a directory only when it is empty.
  std::remove(dir);
  return blob;
}

// The address holds only while blob is alive and not resized.
uintptr_t address_of(const std::vector<uint8_t>& blob) {
  return reinterpret_cast<uintptr_t>(blob.data());
}

struct TreeCase {
  const char* name;
  const char* dts;
  uint32_t guess;
  uint32_t expected;
};

// Rounding example: the lowest bank 0x60100000 becomes (0x600fffff | 0x1fffff) + 1 = 0x60200000,
// and a bank at 0 wraps through 0xffffffff back to 0. A guess inside a bank is returned unrounded,
// but not once a usable range has been read, since then the lowest overlap decides. In the
// usable-memory case the guess 0 lies inside reg but outside the usable list, so a result of 0
// would show that reg was still used.
const TreeCase kTreeCases[] = {
    {"root without cell counts: one cell each",
     "/ { m { device_type = \"memory\"; reg = <0x60000000 0x1000000>; }; };", 0, 0x60000000},
    {"size cells 3: the guess whatever the banks say",
     "/ { #address-cells = <1>; #size-cells = <3>;"
     " m { device_type = \"memory\"; reg = <0x60000000 0 0 0x1000000>; }; };",
     0x10000000, 0x10000000},
    {"address cells 3: the guess",
     "/ { #address-cells = <3>; #size-cells = <1>;"
     " m { device_type = \"memory\"; reg = <0 0 0x60000000 0x1000000>; }; };",
     0x10000000, 0x10000000},
    {"address cells 0: the guess",
     "/ { #address-cells = <0>; #size-cells = <1>;"
     " m { device_type = \"memory\"; reg = <0x1000000>; }; };",
     0x18000000, 0x18000000},
    {"size cells 0: the guess",
     "/ { #address-cells = <1>; #size-cells = <0>;"
     " m { device_type = \"memory\"; reg = <0x60000000>; }; };",
     0x18000000, 0x18000000},
    {"cell count shorter than a cell counts as 1",
     "/ { #address-cells = [02]; #size-cells = [02 00];"
     " m { device_type = \"memory\"; reg = <0x60000000 0x1000000>; }; };",
     0, 0x60000000},
    {"guess inside the one bank stands",
     "/ { #address-cells = <1>; #size-cells = <1>;"
     " memory@80000000 { device_type = \"memory\"; reg = <0x80000000 0x20000000>; }; };",
     0x80000000, 0x80000000},
    {"guess outside the bank: the bank start",
     "/ { #address-cells = <1>; #size-cells = <1>;"
     " memory@80000000 { device_type = \"memory\"; reg = <0x80000000 0x20000000>; }; };",
     0x00000000, 0x80000000},
    {"guess at the bank end is outside it",
     "/ { m { device_type = \"memory\"; reg = <0x80000000 0x20000000>; }; };",
     0xa0000000, 0x80000000},
    {"lowest of several banks, rounded up to 2 MiB",
     "/ { m1 { device_type = \"memory\"; reg = <0x90000000 0x10000000>; };"
     " m0 { device_type = \"memory\"; reg = <0x60100000 0x01000000>; }; };",
     0, 0x60200000},
    {"several entries in one reg",
     "/ { m { device_type = \"memory\"; reg = <0x90000000 0x10000000 0x60100000 0x01000000>; }; };",
     0, 0x60200000},
    {"guess inside a later bank stands",
     "/ { m { device_type = \"memory\"; reg = <0x40000000 0x10000000 0x88000000 0x10000000>; }; };",
     0x90000000, 0x90000000},
    {"usable-memory replaces reg",
     "/ { m { device_type = \"memory\"; orvel,usable-memory = <0x20000000 0x10000000>;"
     " reg = <0x00000000 0x40000000>; }; };",
     0, 0x20000000},
    {"bank at 4 GiB skipped, 4 GiB long bank counts",
     "/ { #address-cells = <2>; #size-cells = <2>;"
     " hi { device_type = \"memory\"; reg = <0x1 0x00000000 0x0 0x40000000>; };"
     " lo { device_type = \"memory\"; reg = <0x0 0x80000000 0x1 0x00000000>; }; };",
     0xf8000000, 0xf8000000},
    {"bank above 4 GiB alone never becomes the start",
     "/ { #address-cells = <2>; #size-cells = <2>;"
     " hi { device_type = \"memory\"; reg = <0x1 0x00000000 0x0 0x40000000>; }; };",
     0x40000000, 0x40000000},
    {"2-cell banks: the lowest below 4 GiB",
     "/ { #address-cells = <2>; #size-cells = <2>;"
     " m { device_type = \"memory\"; reg = <0x1 0x00000000 0x0 0x40000000"
     " 0x0 0x48000000 0x0 0x08000000>; }; };",
     0, 0x48000000},
    {"usable range inside a bank, whatever the guess",
     "/ { chosen { orvel,usable-memory-range = <0x84000000 0x08000000>; };"
     " m { device_type = \"memory\"; reg = <0x80000000 0x40000000>; }; };",
     0x80000000, 0x84000000},
    {"usable range beside the only bank: the guess",
     "/ { chosen { orvel,usable-memory-range = <0x84000000 0x08000000>; };"
     " m { device_type = \"memory\"; reg = <0x90000000 0x10000000>; }; };",
     0x80000000, 0x80000000},
    {"usable range over two banks: lowest overlap, rounded",
     "/ { chosen { orvel,usable-memory-range = <0x60150000 0x40000000>; };"
     " m { device_type = \"memory\"; reg = <0x40000000 0x10000000 0x60000000 0x10000000>; }; };",
     0x60000000, 0x60200000},
    {"usable range of size 0: the guess",
     "/ { chosen { orvel,usable-memory-range = <0x84000000 0>; };"
     " m { device_type = \"memory\"; reg = <0x80000000 0x40000000>; }; };",
     0x08000000, 0x08000000},
    {"usable range above 4 GiB: the guess",
     "/ { #address-cells = <2>; #size-cells = <1>;"
     " chosen { orvel,usable-memory-range = <0x1 0x0 0x1000000>; };"
     " m { device_type = \"memory\"; reg = <0x0 0x80000000 0x40000000>; }; };",
     0x08000000, 0x08000000},
    {"usable range shorter than an entry is ignored",
     "/ { chosen { orvel,usable-memory-range = <0x84000000>; };"
     " m { device_type = \"memory\"; reg = <0x80000000 0x40000000>; }; };",
     0, 0x80000000},
    {"usable range near 2^64 long does not wrap",
     "/ { #address-cells = <1>; #size-cells = <2>;"
     " chosen { orvel,usable-memory-range = <0x80000000 0xffffffff 0xffffffff>; };"
     " m { device_type = \"memory\"; reg = <0x40000000 0x0 0x60000000>; }; };",
     0, 0x80000000},
    {"reg of 12 bytes: one entry, the tail ignored",
     "/ { m { device_type = \"memory\"; reg = <0x70000000 0x1000000 0x20000000>; }; };",
     0, 0x70000000},
    {"reg shorter than an entry yields none",
     "/ { m { device_type = \"memory\"; reg = <0x70000000>; }; };", 0x08000000, 0x08000000},
    {"memory node without reg or usable-memory is ignored",
     "/ { m0 { device_type = \"memory\"; }; m1 { device_type = \"memory\"; reg = <0x70000000 0x100000>; }; };",
     0, 0x70000000},
    {"nodes of another type and untyped nodes are ignored",
     "/ { memory { reg = <0x10000000 0x100000>; }; d { device_type = \"cpu\"; reg = <0x20000000 0x100000>; };"
     " m { device_type = \"memory\"; reg = <0x70000000 0x100000>; }; };",
     0, 0x70000000},
    {"a device_type that only starts with memory is another type",
     "/ { m0 { device_type = \"memoryx\"; reg = <0x10000000 0x100000>; };"
     " m1 { device_type = \"memory\"; reg = <0x70000000 0x100000>; }; };",
     0, 0x70000000},
    {"memory nodes nested anywhere count",
     "/ { soc { bus { m { device_type = \"memory\"; reg = <0x50000000 0x100000>; }; }; }; };", 0,
     0x50000000},
    {"bank of size 0 is skipped",
     "/ { m { device_type = \"memory\"; reg = <0x10000000 0 0x70000000 0x100000>; }; };", 0x10000000,
     0x70000000},
    {"no memory node: the guess",
     "/ { chosen { bootargs = \"x\"; }; };", 0x48000000, 0x48000000},
    {"lowest candidate 0xffffffff is none: the guess",
     "/ { m { device_type = \"memory\"; reg = <0xffffffff 0x1>; }; };", 0x08000000, 0x08000000},
    {"lowest candidate above the last 2 MiB boundary: the guess",
     "/ { m { device_type = \"memory\"; reg = <0xfff00000 0x100000>; }; };", 0x08000000, 0x08000000},
    {"lowest candidate exactly on the last 2 MiB boundary",
     "/ { m { device_type = \"memory\"; reg = <0xffe00000 0x100000>; }; };", 0x08000000, 0xffe00000},
    {"bank at 0: the start 0",
     "/ { m { device_type = \"memory\"; reg = <0x0 0x100000>; }; };", 0x08000000, 0},
};

class TreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(TreeTest, ChoosesRamStart) {
  const TreeCase& c = GetParam();
  std::vector<uint8_t> blob = compile_dts(c.dts);
  ASSERT_FALSE(blob.empty());
  EXPECT_EQ(choose_memory_start(c.guess, address_of(blob)), c.expected) << c.name;
}

// Each case is named by its description, with every run of other characters made one '_'.
std::string tree_case_name(const testing::TestParamInfo<TreeCase>& info) {
  // GoogleTest takes only letters, digits and underscores in a parameter name and wants each name
  // once, so two descriptions must still differ after folding. "reg of 12 bytes: one entry"
  // becomes reg_of_12_bytes_one_entry. Leading characters of other kinds are dropped because id is
  // still empty.
  std::string id;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    const bool word = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9');
    if (word) {
      id += *p;
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id;
}

INSTANTIATE_TEST_SUITE_P(MemoryStart, TreeTest, testing::ValuesIn(kTreeCases), tree_case_name);

TEST(MemoryStart, NotADeviceTree) {
  // Address 0 must be turned away before the magic is read through it.
  EXPECT_EQ(choose_memory_start(0x60000000, 0), 0x60000000u);
  // An ATAG list (ATAG_CORE header) where a tree was hoped for.
  const uint32_t atags[] = {5, 0x54410001, 0, 0x1000, 0, 0, 0};
  EXPECT_EQ(choose_memory_start(0x60000000, reinterpret_cast<uintptr_t>(atags)), 0x60000000u);
  // The magic read as big-endian bytes: the little-endian word d0 0d fe ed is not it.
  const uint8_t swapped[64] = {0xed, 0xfe, 0x0d, 0xd0};
  EXPECT_EQ(choose_memory_start(0x60000000, reinterpret_cast<uintptr_t>(swapped)), 0x60000000u);
}

TEST(MemoryStart, MalformedTreesGiveTheGuess) {
  std::vector<uint8_t> good = compile_dts(
      "/ { m { device_type = \"memory\"; reg = <0x70000000 0x100000>; }; };");
  // Shows that the undamaged tree yields 0x70000000, so a guess returned below comes from the
  // damage alone.
  ASSERT_EQ(choose_memory_start(0, address_of(good)), 0x70000000u);

  // The magic alone, the rest of the header zero.
  std::vector<uint8_t> magic_only(64, 0);
  // Version 0 makes the walk take the total size as its end, which is also 0; the first token
  // would need 4 bytes, so fdt_structure_walkable refuses the tree.
  magic_only[0] = 0xd0, magic_only[1] = 0x0d, magic_only[2] = 0xfe, magic_only[3] = 0xed;
  EXPECT_EQ(choose_memory_start(0x48000000, address_of(magic_only)), 0x48000000u);

  // A header whose last compatible version libfdt does not take.
  std::vector<uint8_t> bad_version = good;
  // Bytes 24 to 27 are not read by fdt_structure_walkable, so this tree passes the walk and it is
  // libfdt's own header check that refuses it; fdt_next_node then returns a negative value and the
  // guess stands.
  bad_version[24] = 0xff, bad_version[25] = 0xff, bad_version[26] = 0xff, bad_version[27] = 0xff;
  EXPECT_EQ(choose_memory_start(0x48000000, address_of(bad_version)), 0x48000000u);

  // A structure block that starts with something other than the root node.
  std::vector<uint8_t> bad_struct = good;
  // Bytes 8 to 11 hold the big-endian offset of the structure block, whose first token is 1 for a
  // node's start.
  uint32_t off = (uint32_t{good[8]} << 24) | (good[9] << 16) | (good[10] << 8) | good[11];
  // Turns the token from 1 into 7, which the walk does not know and rejects.
  bad_struct[off + 3] = 0x07;
  EXPECT_EQ(choose_memory_start(0x48000000, address_of(bad_struct)), 0x48000000u);
}

// Trees whose header is sound but whose nesting or property lengths are not are no tree: the
// memory bank they hold does not count.
TEST(MemoryStart, BrokenStructureIsNoTree) {
  std::vector<uint8_t> sound = orvel::test_trees::sound_memory_tree();
  ASSERT_EQ(choose_memory_start(0x48000000, address_of(sound)), 0x70000000u);
  for (const auto& tree : orvel::test_trees::broken_structure_trees()) {
    EXPECT_EQ(choose_memory_start(0x48000000, address_of(tree.blob)), 0x48000000u) << tree.name;
  }
}

// Older blob versions: no structure size in the header before 17, and before 16 values of 8
// bytes or more start on an 8-byte boundary.
TEST(MemoryStart, OlderTreeVersions) {
  const char* dts =
      "/ { #address-cells = <1>; #size-cells = <1>; chosen { bootargs = \"ab\"; };"
      " m0 { device_type = \"memory\"; reg = <0x90000000 0x10000000>; };"
      " m1 { device_type = \"memory\"; reg = <0x60100000 0x01000000>; }; };";
  for (int version : {17, 16, 3, 2}) {
    std::vector<uint8_t> blob = compile_dts(dts, version);
    ASSERT_FALSE(blob.empty());
    // Both banks have to be read: losing m1 would give 0x90000000, while its 0x60100000 rounds up
    // to 0x60200000.
    EXPECT_EQ(choose_memory_start(0, address_of(blob)), 0x60200000u) << "version " << version;
  }
}

// Sets the length of the property that follows "device_type" in the memory node.
void set_length_after_device_type(std::vector<uint8_t>& blob, uint32_t length) {
  auto be = [&](size_t at) {
    return (uint32_t{blob[at]} << 24) | (blob[at + 1] << 16) | (blob[at + 2] << 8) | blob[at + 3];
  };
  size_t start = be(8), strings = be(12);
  // Scans word by word instead of parsing, which works because tokens are 4-byte aligned. A value
  // word of 3 can look like a property token, so the name has to match as well.
  for (size_t at = start; at + 12 <= blob.size(); at += 4) {
    if (be(at) != 3) continue;
    // A property is token, length and name offset, 4 bytes each, and the name offset counts from
    // the strings block.
    size_t name = strings + be(at + 8);
    if (name >= blob.size() || std::string(reinterpret_cast<const char*>(&blob[name])) != "device_type")
      continue;
    // Skips the 12-byte header and the value padded to 4 bytes: "memory" with its NUL is 7 bytes,
    // padded to 8, so the next token is at + 20.
    size_t next = at + 12 + ((be(at + 4) + 3) & ~3u);
    ASSERT_EQ(be(next), 3u);
    // The length lies one word after the token, most significant byte first.
    blob[next + 4] = length >> 24, blob[next + 5] = length >> 16;
    blob[next + 6] = length >> 8, blob[next + 7] = length;
    return;
  }
  FAIL() << "no device_type property";
}

// A property whose length brings libfdt's next-property step back onto itself (12 + length
// wraps to 0 in 32 bits) would keep its lookups going for ever; a length past the structure
// block is refused as well. Both trees are taken as no tree at all.
TEST(MemoryStart, PropertyLengthsOutsideTheBlock) {
  // With 0xfffffff0 the 32-bit sum 12 + length is 0xfffffffc, a step 4 bytes backwards, and
  // 0x00100000 is 1 MiB, far past this small tree. The walk compares lengths in 64 bits, so none
  // of them wraps there.
  for (uint32_t length : {0xfffffff4u, 0xfffffff0u, 0x00100000u}) {
    std::vector<uint8_t> blob = compile_dts(
        "/ { m { device_type = \"memory\"; reg = <0x70000000 0x100000>; }; };");
    set_length_after_device_type(blob, length);
    alarm(10);  // a walk that never ends fails the test instead of stalling it
    EXPECT_EQ(choose_memory_start(0x48000000, address_of(blob)), 0x48000000u) << std::hex << length;
    // Cancels the pending alarm, which would otherwise kill a later test in the same process.
    alarm(0);
  }
}

// r2 at an odd address: the magic is read a byte at a time (no alignment fault), and libfdt
// refuses a tree that is not 8-byte aligned, so the guess stands.
TEST(MemoryStart, UnalignedTree) {
  std::vector<uint8_t> blob = compile_dts(
      "/ { m { device_type = \"memory\"; reg = <0x60100000 0x1000000>; }; };");
  // The extra byte lets the whole tree sit one byte further on.
  std::vector<uint8_t> shifted(blob.size() + 1);
  std::copy(blob.begin(), blob.end(), shifted.begin() + 1);
  // Read as a tree it would give 0x60200000, so the guess shows the refusal.
  EXPECT_EQ(choose_memory_start(0x48000000, address_of(shifted) + 1), 0x48000000u);
}

}  // namespace
