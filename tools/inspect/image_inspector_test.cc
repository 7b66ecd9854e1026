// The inspector on the sample image of the build, and on copies of it with one rule broken.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "tools/inspect/image_inspector.h"
#include "tools/inspect/image_layout.h"
#include "tools/inspect/test_support.h"

namespace {

namespace il = image_layout;

// The file is read once, on the first call, and all tests share the result by const reference. A
// test that wants a broken image must therefore copy it first, or later tests would see the
// change.
const std::vector<uint8_t>& sample_image() {
  static const std::vector<uint8_t> image =
      read_file(std::string(ORVEL_TARGET_BUILD_DIR) + "/images/sample.img");
  return image;
}

// Ends each entry with a newline, so a search in the result cannot match text that runs from one
// problem into the next. An empty list gives an empty string, in which no expected message is
// found.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& p : v) s += p + "\n";
  return s;
}

// Writes the low byte first whatever the host's byte order: 0x1004 becomes 04 10 00 00. There is
// no bounds check, so at + 4 must not exceed the size of f. The offset need not be a multiple of
// 4.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
}

// The inverse of put32, with the same precondition. Each byte is widened to uint32_t before its
// shift, because a plain uint8_t promotes to int and a top byte of 0x80 or more shifted by 24
// would reach the sign bit.
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// Cross-checks values that reach the same point by different routes: the file's length against two
// header fields, and the stream's end against the size word that follows it without a gap.
TEST(ImageInspector, SampleImageIsSound) {
  const auto& image = sample_image();
  const auto r = inspect_image(image);
  EXPECT_TRUE(r.problems.empty()) << joined(r.problems);
  EXPECT_EQ(r.field("boot_image_header.image_end"), image.size());
  EXPECT_EQ(r.field("SECTION[.data].PointerToRawData") + r.field("SECTION[.data].SizeOfRawData"),
            image.size());
  // Counts everything except the stream as overhead: headers, code, size word, zero fill and
  // .data.
  EXPECT_EQ(r.overhead, image.size() - (r.payload_end - r.payload_start));
  EXPECT_EQ(r.payload_end, r.size_word_offset);
}

constexpr size_t kOptional = offsetof(il::HeaderArea, optional);
// .data has the second section header, one SectionHeader past the start of the table. The rows
// below add a field's offset within that header, such as 16 for SizeOfRawData.
constexpr size_t kData = offsetof(il::HeaderArea, sections) + sizeof(il::SectionHeader);

// Each row breaks one rule of a copy of the sample image; the inspector must name it.
TEST(ImageInspector, NamesEveryBrokenRule) {
  const auto& good = sample_image();
  const auto base = inspect_image(good);
  // Stops here if the sample is already broken: the offsets below come from its fields, and a
  // problem present from the start could make a row pass without its own change being noticed.
  ASSERT_TRUE(base.problems.empty()) << joined(base.problems);
  const size_t ext = size_t(base.field("boot_image_header.extension_table_offset"));
  const size_t size_word = size_t(base.size_word_offset);
  const size_t data = size_t(base.field("OPTIONAL_HEADER.BaseOfData"));
  // Needed for the row that moves the entry point onto the extension table: its mask is entry ^
  // ext, and entry ^ (entry ^ ext) leaves exactly ext in the field.
  const size_t entry = size_t(base.field("OPTIONAL_HEADER.AddressOfEntryPoint"));

  // A mask rather than a new value guarantees that the word really changes, whatever the sample
  // holds there, as long as the mask is not zero.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t xor_mask;  // applied to the little-endian word at offset
    const char* expected;
  };
  // Some masks depend on the bits they meet. For the branch condition, 0xe0000000 ^ 0x10000000 is
  // 0xf0000000, which turns the top digit from 0xe (always) into 0x1 (NE). A branch at 0x20 to
  // 0x1000 holds (0x1000 - 0x28) / 4 = 0x3f6; flipping bit 0 gives 0x3f7, hence the expected
  // 0x1004. The zero fill mask touches only the top byte of its word, at data - 1, so a single
  // byte of fill is enough.
  const Case cases[] = {
      {"first word", 0x00, 0x1, "mz_word[0]"},
      {"second word", 0x04, 0x100, "mz_word[1]"},
      {"a no-op", 0x14, 0x1, "nop[3]"},
      {"branch condition", 0x20, 0xe0000000 ^ 0x10000000, "not an unconditional B"},
      {"branch into the header", 0x20, 0x00800000, "not to the first byte of the code"},
      {"branch one word past the code start", 0x20, 0x1, "leads to 0x1004, not to the first byte of the code"},
      {"entry point in Thumb state", kOptional + 16, 0x1, "AddressOfEntryPoint"},
      {"entry point half-word aligned", kOptional + 16, 0x2, "AddressOfEntryPoint"},
      {"entry point on the extension table", kOptional + 16, uint32_t(entry ^ ext), "AddressOfEntryPoint"},
      {"header magic", 0x24, 0x1, "header_magic"},
      {"image start", 0x28, 0x1000, "image_start"},
      {"image end", 0x2c, 0x200, "image_end"},
      {"byte order", 0x30, 0x01000001, "byte_order_mark"},
      {"extension marker", 0x34, 0x1, "extension_marker"},
      {"PE offset", 0x3c, 0x80, "pe_header_offset"},
      {"PE signature", 0x40, 0x1, "PE\\0\\0"},
      {"machine", 0x44, 0x1, "FILE_HEADER.Machine"},
      {"relocations stripped", 0x56, 0x1, "FILE_HEADER.Characteristics"},
      {"optional magic", kOptional, 0x200, "OPTIONAL_HEADER.Magic"},
      {"size of code", kOptional + 4, 0x1000, "OPTIONAL_HEADER.SizeOfCode"},
      {"entry point", kOptional + 16, 0xffffffff, "AddressOfEntryPoint"},
      {"base of data", kOptional + 24, 0x1000, "OPTIONAL_HEADER.BaseOfData"},
      {"size of image", kOptional + 56, 0x200, "OPTIONAL_HEADER.SizeOfImage"},
      {"subsystem", kOptional + 68, 0x1, "OPTIONAL_HEADER.Subsystem"},
      {"a data directory", kOptional + 96 + 5 * 8, 0x40, "DATA_DIRECTORY[5].VirtualAddress"},
      {"text size", offsetof(il::HeaderArea, sections) + 8, 0x1000, "SECTION[.text].VirtualSize"},
      {"data raw size", kData + 16, 0x200, "SECTION[.data].SizeOfRawData"},
      {"data flags", kData + 36, 0x80000000, "SECTION[.data].Characteristics"},
      {"hint no-op", 0x13c, 0x1, "hint_nop[1]"},
      {"stray header byte", 0x800, 0x1, "in the header area"},
      {"extension tag", ext + 4, 0x1, "entry_tag"},
      {"kernel offset", ext + 16, 0x1, "kernel_ram_offset"},
      {"heap size", ext + 20, 0x1, "boot_heap_bytes"},
      {"terminator", ext + 24, 0x1, "terminator"},
      {"size word offset", ext + 8, 0x4, "XZ stream"},
      {"size word", size_word, 0x1, "differs from the stream"},
      {"zero fill", data - 4, 0x1000000, "between the size word and .data"},
      {"stream footer", size_word - 4, 0x1, "no XZ stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row keeps the changes from adding up.
    auto bad = good;
    put32(bad, c.offset, get32(bad, c.offset) ^ c.xor_mask);
    const auto r = inspect_image(bad);
    // Looks for the expected text anywhere in the list, since one changed word may break several
    // rules at once.
    EXPECT_NE(joined(r.problems).find(c.expected), std::string::npos) << joined(r.problems);
  }
}

// Changes the length but no header field. The cut file ends before the recorded image_end, the
// longer one goes on after the raw data of .data, and 100 bytes end inside the headers themselves.
TEST(ImageInspector, WrongLengths) {
  const auto& good = sample_image();
  auto cut = good;
  cut.resize(good.size() - 0x200);
  EXPECT_NE(joined(inspect_image(cut).problems).find("image_end"), std::string::npos);
  auto longer = good;
  longer.resize(good.size() + 0x200);
  EXPECT_NE(joined(inspect_image(longer).problems).find("SizeOfRawData"), std::string::npos);
  const std::vector<uint8_t> tiny(good.begin(), good.begin() + 100);
  EXPECT_NE(joined(inspect_image(tiny).problems).find("shorter than the header area"), std::string::npos);
}

// Expects three words per line from nm, which holds for a linked file whose symbols all have
// values. An undefined symbol has no value column and would shift every later triple. If a name
// occurs twice, the last value stays.
std::map<std::string, uint64_t> elf_symbols(const std::string& elf) {
  const auto nm = run_command("arm-none-eabi-nm " + quote(elf));
  std::map<std::string, uint64_t> syms;
  std::istringstream in(nm.output);
  std::string value, type, name;
  while (in >> value >> type >> name) syms[name] = std::stoull(value, nullptr, 16);
  return syms;
}

// The header fields are the link's own symbols, combined as the layout says.
TEST(ImageInspector, HeaderFollowsTheLinkSymbols) {
  const auto& image = sample_image();
  const auto r = inspect_image(image);
  auto sym = elf_symbols(std::string(ORVEL_TARGET_BUILD_DIR) + "/images/sample.elf");
  for (const char* name : {"image_entry", "uefi_app_entry", "extension_table", "payload_start", "payload_end",
                           "__size_word", "__data_start", "__got_start", "__got_end", "__image_end",
                           "__bss_start", "__bss_end", "__stack_start", "__stack_end", "__boot_heap_end"}) {
    // Must come before the lookups below: sym[name] would quietly insert 0 for a missing symbol,
    // while count leaves the map alone.
    ASSERT_TRUE(sym.count(name)) << name;
  }
  EXPECT_EQ(r.field("branch_target"), sym["image_entry"]);
  EXPECT_EQ(r.field("OPTIONAL_HEADER.AddressOfEntryPoint"), sym["uefi_app_entry"]);
  EXPECT_EQ(r.field("boot_image_header.extension_table_offset"), sym["extension_table"]);
  EXPECT_EQ(r.field("extension_table.size_word_offset"), sym["__size_word"]);
  EXPECT_EQ(r.payload_start, sym["payload_start"]);
  // The link's payload_end lies after the 4-byte size word, whereas the inspector's payload_end
  // lies before it. The two share a name but differ by 4.
  EXPECT_EQ(r.size_word_offset + 4, sym["payload_end"]);
  EXPECT_EQ(r.field("OPTIONAL_HEADER.BaseOfData"), sym["__data_start"]);
  EXPECT_EQ(sym["__got_start"], sym["__data_start"]);
  EXPECT_EQ(r.field("boot_image_header.image_end"), sym["__image_end"]);
  // .bss begins where the file ends, so it takes memory but no file bytes.
  EXPECT_EQ(sym["__bss_start"], sym["__image_end"]);
  // Rounds up to a multiple of 8: a __bss_end of 0x5004 gives 0x5008, and 0x5008 stays as it is.
  EXPECT_EQ(sym["__stack_start"], (sym["__bss_end"] + 7) / 8 * 8);
  EXPECT_EQ(sym["__stack_end"] - sym["__stack_start"], 0x1000u);
  EXPECT_EQ(sym["__boot_heap_end"] - sym["__stack_end"], 0x10000u);
  // .data reaches in memory to the stack end, made up to the file alignment.
  const uint64_t data_size = (sym["__stack_end"] - sym["__data_start"] + 0x1ff) / 0x200 * 0x200;
  // With 0x1a10 bytes from __data_start to __stack_end, the rounding gives 0x1c00. The boot heap
  // starts at __stack_end and is not counted, apart from what the rounding happens to cover.
  EXPECT_EQ(r.field("SECTION[.data].VirtualSize"), data_size);
  EXPECT_EQ(r.field("OPTIONAL_HEADER.SizeOfInitializedData"), data_size);
  EXPECT_EQ(r.field("OPTIONAL_HEADER.SizeOfImage"), sym["__data_start"] + data_size);
  // Every slot of the global offset table holds a link address inside the image's memory.
  for (uint64_t at = sym["__got_start"]; at < sym["__got_end"]; at += 4) {
    // A link address serves directly as an offset into the file here, so no translation is needed.
    const uint32_t slot = get32(image, size_t(at));
    // The code starts at 0x1000, so a lower value, zero included, would point into the header
    // area. The upper bound is exclusive because __boot_heap_end is one past the last byte.
    EXPECT_GE(slot, 0x1000u) << "slot at " << at;
    EXPECT_LT(slot, sym["__boot_heap_end"]) << "slot at " << at;
  }
}

// An independent disassembler reads the first words as the no-effect EOR, the no-ops and a
// branch to image_entry.
TEST(ImageInspector, FirstInstructionsDisassemble) {
  const std::string sample = std::string(ORVEL_TARGET_BUILD_DIR) + "/images/sample.img";
  auto sym = elf_symbols(std::string(ORVEL_TARGET_BUILD_DIR) + "/images/sample.elf");
  // Stopping at 0x24 covers 0x24 / 4 = 9 instruction words, the number asserted below.
  auto dis = run_command("arm-none-eabi-objdump -D -b binary -m arm --stop-address=0x24 " + quote(sample));
  ASSERT_EQ(dis.status, 0) << dis.output;
  std::vector<std::string> insns;
  std::istringstream in(dis.output);
  std::string line;
  while (std::getline(in, line)) {
    // Skips the address and the raw hex word to reach the mnemonic. On a line without ":\t", npos
    // + 2 wraps round to 1 and the result means nothing; the condition on the next line discards
    // it.
    const auto tab = line.find('\t', line.find(":\t") + 2);
    if (line.find(":\t") != std::string::npos && tab != std::string::npos) insns.push_back(line.substr(tab + 1));
  }
  ASSERT_EQ(insns.size(), 9u) << dis.output;
  // EOR without the S bit, unconditional: no flag changes, and twice in a row r5 is restored.
  EXPECT_EQ(insns[0], "eor\tr5, r5, #315392\t@ 0x4d000");
  // This EOR encodes as 0xe2255a4d, stored as 4d 5a 25 e2, so the file opens with the MZ signature
  // and still runs as code.
  EXPECT_EQ(insns[1], insns[0]);
  // The text in brackets is what objdump adds for the MOV form of a no-op, so another no-op
  // encoding would fail.
  for (int i = 2; i < 8; ++i) EXPECT_NE(insns[i].find("(mov r0, r0)"), std::string::npos) << insns[i];
  char branch[32];
  // The cast matches %llx on hosts where uint64_t is unsigned long. The text must equal objdump's
  // output exactly, tab included.
  std::snprintf(branch, sizeof branch, "b\t0x%llx", static_cast<unsigned long long>(sym["image_entry"]));
  EXPECT_EQ(insns[8], branch);
}

// The command-line program: prints the fields and the overhead line, exit status says sound.
TEST(ImageInspector, CommandLine) {
  const std::string sample = std::string(ORVEL_TARGET_BUILD_DIR) + "/images/sample.img";
  auto ok = run_command(quote(ORVEL_INSPECT) + " " + quote(sample));
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_NE(ok.output.find("OPTIONAL_HEADER.SizeOfImage = 0x"), std::string::npos);
  EXPECT_NE(ok.output.find("\noverhead: "), std::string::npos);
  EXPECT_NE(ok.output.find("image OK"), std::string::npos);

  ScratchDir dir;
  // auto makes a copy here, so flipping a bit leaves the shared sample as it was.
  auto bad = sample_image();
  bad[0x24] ^= 1;
  write_file(dir.file("bad.img"), bad);
  auto broken = run_command(quote(ORVEL_INSPECT) + " " + quote(dir.file("bad.img")));
  // Status 1 means the file was inspected and found broken; 2 is kept for wrong arguments and
  // files that are not inspected.
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("FAIL: boot_image_header.header_magic"), std::string::npos) << broken.output;
}

// Files that are no image at all, and wrong arguments: a message and a non-zero status, and
// no field or overhead lines that would mean nothing.
TEST(ImageInspector, CommandLineRefusals) {
  ScratchDir dir;
  // 0x800 bytes is half of the 0x1000 that come before the code, so the header area is incomplete.
  write_file(dir.file("short.img"), std::vector<uint8_t>(sample_image().begin(), sample_image().begin() + 0x800));
  write_file(dir.file("empty.img"), {});
  ASSERT_EQ(run_command("mkdir " + quote(dir.file("adir"))).status, 0);
  ASSERT_EQ(run_command("mkfifo " + quote(dir.file("fifo"))).status, 0);
  // Larger than any image can be, and sparse: it takes no disk space.
  ASSERT_EQ(run_command("truncate -s 5G " + quote(dir.file("big.img"))).status, 0);
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* expected;
  };
  const Case cases[] = {
      {"missing file", quote(dir.file("none.img")), 2, "none.img: No such file or directory"},
      {"directory", quote(dir.file("adir")), 2, "adir: is a directory"},
      {"FIFO", quote(dir.file("fifo")), 2, "fifo: is not a regular file (a FIFO)"},
      {"endless device", "/dev/zero", 2, "/dev/zero: is not a regular file (a character device)"},
      {"larger than an image can be", quote(dir.file("big.img")), 2,
       "big.img: 5368709120 bytes, more than an image or its XZ stream can be (4294967295 bytes)"},
      {"empty file", quote(dir.file("empty.img")), 1, "FAIL: file of 0 bytes is shorter than the header area"},
      {"shorter than the header area", quote(dir.file("short.img")), 1,
       "FAIL: file of 2048 bytes is shorter than the header area"},
      {"no argument", "", 2, "usage: inspect"},
      {"two arguments", quote(dir.file("short.img")) + " " + quote(dir.file("short.img")), 2, "usage: inspect"},
      {"unknown option", "--verbose", 2, "usage: inspect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every refusal comes at once, before any reading: a blocked or endless read times out.
    auto r = run_command("timeout 5 " + quote(ORVEL_INSPECT) + " " + c.args);
    // If the program blocks on the FIFO or keeps reading the device, timeout ends it with status
    // 124, which matches no row.
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("overhead"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(" = 0x"), std::string::npos) << r.output;
  }
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    auto help = run_command(quote(ORVEL_INSPECT) + " " + flag + " 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: inspect IMAGE"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("Exit status"), std::string::npos) << help.output;
    // The usage refusals above exit 2: the help says what 2 means for them.
    EXPECT_NE(help.output.find("2 when the arguments are wrong"), std::string::npos) << help.output;
    // With standard output discarded, any text left would have come from standard error, so help
    // must write nothing there.
    EXPECT_EQ(run_command(quote(ORVEL_INSPECT) + " " + flag + " >/dev/null").output, "");
  }
}

}  // namespace
