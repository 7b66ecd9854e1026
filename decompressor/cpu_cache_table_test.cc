// The processor table as built: rows and slot instructions read from the linked target
// programs, the first matching row found the way run_cpu_cache_op finds it.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Rows are 0 to 18 and row 18 must be the catch-all; adding a row to the table means changing this
// count and the row numbers expected in kMidrCases.
constexpr uint32_t kRows = 19;
// Five words: match value at +0, mask at +4, then the on, off and clean slots at +8, +12 and +16.
constexpr uint32_t kRowBytes = 20;
constexpr uint32_t kReturn = 0xe1a0f00e;  // mov pc, lr

// A linked 32-bit little-endian ARM ELF file: symbols and the bytes at a link address.
class ArmElf {
 public:
  // Leaves ok_ false when the file is absent, shorter than an ELF header, without the ELF magic or
  // not for ARM. The section headers are all read first because a symbol table names its string
  // table by section index in sh_link.
  explicit ArmElf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < sizeof(Elf32_Ehdr)) return;
    Elf32_Ehdr eh;
    std::memcpy(&eh, bytes_.data(), sizeof(eh));
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_machine != EM_ARM) return;
    for (unsigned i = 0; i < eh.e_shnum; ++i) sections_.push_back(at<Elf32_Shdr>(eh.e_shoff + i * eh.e_shentsize));
    for (const Elf32_Shdr& sh : sections_) {
      if (sh.sh_type != SHT_SYMTAB) continue;
      const Elf32_Shdr& strtab = sections_[sh.sh_link];
      for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
        auto sym = at<Elf32_Sym>(sh.sh_offset + off);
        if (sym.st_name == 0 || sym.st_shndx == SHN_UNDEF) continue;
        std::string name(reinterpret_cast<const char*>(&bytes_[strtab.sh_offset + sym.st_name]));
        if (name.empty() || name[0] == '$') continue;  // mapping symbols
        symbols_[name] = sym.st_value;
        sizes_[name] = sym.st_size;
        // Only symbols typed as functions enter this map, so a slot that branches to an address
        // with no such symbol comes out as "?" and fails its comparison.
        if (ELF32_ST_TYPE(sym.st_info) == STT_FUNC) functions_[sym.st_value] = name;
      }
    }
    ok_ = true;
  }

  bool ok() const { return ok_; }
  bool has(const std::string& name) const { return symbols_.count(name) != 0; }
  uint32_t address(const std::string& name) const { return symbols_.at(name); }
  uint32_t end(const std::string& name) const { return symbols_.at(name) + sizes_.at(name); }
  // The sized symbol that covers address, or "" when none does.
  std::string covering(uint32_t address) const {
    // Half-open range: the address just past a symbol is no longer part of it, and a symbol of
    // size 0 covers nothing.
    for (const auto& [name, start] : symbols_)
      if (start <= address && address < start + sizes_.at(name)) return name;
    return "";
  }
  std::string function_at(uint32_t address) const {
    auto it = functions_.find(address);
    return it == functions_.end() ? "?" : it->second;
  }
  // Turns a link address into a file offset through the section that holds it: with a section at
  // 0x8000 stored at offset 0x1000, address 0x8010 is read at 0x1010. SHT_PROGBITS leaves out
  // .bss, which has no bytes in the file.
  uint32_t word(uint32_t address) const {
    for (const Elf32_Shdr& sh : sections_) {
      if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_ALLOC) && address >= sh.sh_addr &&
          address + 4 <= sh.sh_addr + sh.sh_size)
        return at<uint32_t>(sh.sh_offset + (address - sh.sh_addr));
    }
    // Records the failure without stopping the caller. The 0 matters in select: a row read as
    // value 0 and mask 0 matches every MIDR, so the walk ends there.
    ADD_FAILURE() << "no loaded bytes at " << std::hex << address;
    return 0;
  }

 private:
  template <typename T>
  T at(size_t offset) const {
    // An offset past the end yields a zeroed value instead of a read outside bytes_. The copy
    // keeps the file's byte order, so the host must be little-endian like the target.
    T v{};
    if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&v, &bytes_[offset], sizeof(T));
    return v;
  }
  std::vector<uint8_t> bytes_;
  std::vector<Elf32_Shdr> sections_;
  std::map<std::string, uint32_t> symbols_;
  std::map<std::string, uint32_t> sizes_;
  std::map<uint32_t, std::string> functions_;
  bool ok_ = false;
};

struct Selected {
  int row;
  std::string on, off, clean;
};

// A slot: "-" for the return, else the name of the routine its branch reaches.
std::string slot_target(const ArmElf& elf, uint32_t slot_address) {
  uint32_t insn = elf.word(slot_address);
  if (insn == kReturn) return "-";
  EXPECT_EQ(insn & 0xff000000, 0xea000000u) << "slot at " << std::hex << slot_address
                                            << " is neither a return nor a branch: " << insn;
  // Shifting left by 8 drops the opcode byte, and the arithmetic shift right by 6 sign-extends the
  // 24-bit word offset and multiplies it by 4. ARM counts from the instruction's address plus 8:
  // 0xea000002 at 0x100 gives 8 and reaches 0x110, while 0xeafffffe gives -8 and reaches itself.
  int32_t offset = static_cast<int32_t>(insn << 8) >> 6;
  return elf.function_at(slot_address + 8 + offset);
}

Selected select(const ArmElf& elf, uint32_t midr) {
  uint32_t table = elf.address("cpu_cache_table");
  for (uint32_t row = 0; row < kRows; ++row) {
    uint32_t r = table + row * kRowBytes;
    // XOR leaves the bits that differ from the row's value and the mask keeps those that count;
    // zero is a match. The lowest matching row wins, so a broad row placed above a narrower one
    // would hide it.
    if (((midr ^ elf.word(r)) & elf.word(r + 4)) == 0)
      return {static_cast<int>(row), slot_target(elf, r + 8), slot_target(elf, r + 12),
              slot_target(elf, r + 16)};
  }
  // Reached only when the last row is not a catch-all; -1 equals no expected row, so the cases
  // fail rather than read on.
  return {-1, "", "", ""};
}

struct MidrCase {
  uint32_t midr;
  const char* what;
  Selected expected;
};

// Each row from 0 to 18 is expected at least once, next to near misses. 0x41069265 and 0x41f69260
// differ in 0x00f00005 yet both belong to row 5, so its mask must leave those bits clear;
// 0x66015261 and 0x66015260 differ in bit 0 alone, so row 12 must compare that bit.
const MidrCase kMidrCases[] = {
    {0x41069265, "ARM926EJ-S (QEMU arm926)", {5, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v5tej"}},
    {0x41f69260, "ARM part 0x926 with another variant", {5, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v5tej"}},
    {0x4106a262, "ARM1026EJ-S: generic ARMv5TEJ", {15, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v5tej"}},
    {0x41059461, "ARM946E-S: protection unit, separate caches", {4, "cpu_on_hpu", "cpu_off_hpu", "cpu_clean_hpu"}},
    {0x41029401, "ARM940T", {4, "cpu_on_hpu", "cpu_off_hpu", "cpu_clean_hpu"}},
    {0x41807400, "ARM740T: protection unit, unified cache", {3, "cpu_on_upu", "cpu_off_upu", "cpu_clean_upu"}},
    {0x41807200, "ARM720T", {2, "cpu_on_v4mmu", "cpu_off_v4mmu", "-"}},
    {0x41007100, "ARM710 (ARMv3)", {1, "-", "-", "-"}},
    {0x41560600, "ARM610 (pre-ARM7 scheme)", {0, "-", "-", "-"}},
    {0x41007700, "other ARM7-scheme core", {6, "-", "-", "-"}},
    {0x4401a102, "StrongARM SA-110", {7, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v4"}},
    {0x6901b119, "SA-1110 (QEMU sa1110)", {8, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v4"}},
    {0x56056900, "Marvell, ARMv5TE, part 0x690: ARMv4 clean", {9, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v4"}},
    {0x56158000, "Marvell, variant 1, part 0x800", {10, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v5tej"}},
    {0x56056200, "Marvell, ARMv5TE, another part", {11, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v5tej"}},
    {0x66015261, "Faraday FA526", {12, "cpu_on_fa526", "cpu_off_v4mmu", "cpu_clean_fa526"}},
    {0x66015260, "FA526 with revision bit 0 clear: generic ARMv4", {18, "-", "-", "-"}},
    {0x66025260, "FA526-like, architecture 2, revision bit 0 clear", {13, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v4"}},
    {0x66015262, "FA526-like, architecture 1, revision bit 0 clear", {18, "-", "-", "-"}},
    {0x69042000, "implementer 0x69, architecture 4, part 0x200", {18, "-", "-", "-"}},
    {0x69052100, "Intel XScale PXA (QEMU pxa250)", {14, "cpu_on_v4mmu", "cpu_off_v4mmu", "cpu_clean_v4"}},
    {0x4107b362, "ARM1136 r0 (QEMU arm1136-r2 family)", {16, "cpu_on_v6mmu", "cpu_off_v4mmu", "cpu_clean_v6"}},
    {0x4117b363, "ARM1136 r1 (QEMU arm1136)", {16, "cpu_on_v6mmu", "cpu_off_v4mmu", "cpu_clean_v6"}},
    {0x410fb767, "ARM1176: CPUID scheme", {17, "cpu_on_v7", "cpu_off_v7", "cpu_clean_v7"}},
    {0x410fb022, "ARM11 MPCore: CPUID scheme", {17, "cpu_on_v7", "cpu_off_v7", "cpu_clean_v7"}},
    {0x410fc070, "ARM, architecture 0xF, part 0xc07", {17, "cpu_on_v7", "cpu_off_v7", "cpu_clean_v7"}},
    {0x414fc0f0, "Cortex-A15 (QEMU)", {17, "cpu_on_v7", "cpu_off_v7", "cpu_clean_v7"}},
    {0x411fc153, "Cortex-R5", {17, "cpu_on_v7", "cpu_off_v7", "cpu_clean_v7"}},
    {0x00000000, "no identification", {18, "-", "-", "-"}},
    {0x12345678, "unknown implementer, architecture 4", {18, "-", "-", "-"}},
};

// ASSERT_TRUE and GTEST_SKIP return from this helper alone, so a test should do nothing after
// calling it. A program that was not built fails, while one without the table is skipped.
void check_table(const std::string& path) {
  ArmElf elf(path);
  ASSERT_TRUE(elf.ok()) << path;
  if (!elf.has("cpu_cache_table")) GTEST_SKIP() << path << " does not link the processor table yet";
  // The walk has no bound but the catch-all last row.
  uint32_t last = elf.address("cpu_cache_table") + (kRows - 1) * kRowBytes;
  EXPECT_EQ(elf.word(last), 0u);
  EXPECT_EQ(elf.word(last + 4), 0u);
  for (const MidrCase& c : kMidrCases) {
    SCOPED_TRACE(testing::Message() << c.what << std::hex << " midr 0x" << c.midr);
    Selected got = select(elf, c.midr);
    EXPECT_EQ(got.row, c.expected.row);
    EXPECT_EQ(got.on, c.expected.on);
    EXPECT_EQ(got.off, c.expected.off);
    EXPECT_EQ(got.clean, c.expected.clean);
  }
}

TEST(ProcessorTable, InCacheCheckProgram) {
  check_table(ORVEL_TARGET_BUILD_DIR "/tests/cache_check/cache_check.elf");
}

TEST(ProcessorTable, InProbeImage) { check_table(ORVEL_TARGET_BUILD_DIR "/images/probe.elf"); }

// The three operations start on 32-byte boundaries, the routines come in their order, and
// between the routines from enable_caches_by_cpu to the last clean routine lies nothing but
// no-op filler (the EFI-way entry cleans that stretch as one range).
void check_layout(const std::string& path) {
  ArmElf elf(path);
  ASSERT_TRUE(elf.ok()) << path;
  if (!elf.has("cpu_cache_table")) GTEST_SKIP() << path << " does not link the processor table yet";
  for (const char* op : {"enable_caches_by_cpu", "disable_caches_by_cpu", "clean_caches_by_cpu"})
    EXPECT_EQ(elf.address(op) % 32, 0u) << op;
  const char* order[] = {"enable_caches_by_cpu", "build_section_table", "load_ttb_and_enable",
                         "run_cpu_cache_op", "cpu_cache_table", "disable_caches_by_cpu",
                         "clean_caches_by_cpu"};
  for (size_t i = 1; i < std::size(order); ++i)
    EXPECT_LT(elf.address(order[i - 1]), elf.address(order[i])) << order[i];
  // The greatest end is taken over all the clean routines, so their order among themselves is
  // free.
  uint32_t last = 0;
  for (const char* clean : {"cpu_clean_hpu", "cpu_clean_upu", "cpu_clean_fa526", "cpu_clean_v4",
                            "cpu_clean_v5tej", "cpu_clean_v6", "cpu_clean_v7"})
    last = std::max(last, elf.end(clean));
  for (uint32_t a = elf.address("enable_caches_by_cpu"); a < last; a += 4) {
    // Table data counts as covered too, given a sized symbol. A routine without a size would show
    // up here as stray words, since covering finds nothing for it.
    if (!elf.covering(a).empty()) continue;
    // Accepted filler is mov r0, r0 (0xe1a00000) or the architectural NOP (0xe320f000).
    uint32_t w = elf.word(a);
    EXPECT_TRUE(w == 0xe1a00000 || w == 0xe320f000) << "word " << std::hex << w << " at " << a;
  }
}

TEST(ProcessorTable, LayoutInCacheCheckProgram) {
  check_layout(ORVEL_TARGET_BUILD_DIR "/tests/cache_check/cache_check.elf");
}

TEST(ProcessorTable, LayoutInProbeImage) { check_layout(ORVEL_TARGET_BUILD_DIR "/images/probe.elf"); }

}  // namespace
