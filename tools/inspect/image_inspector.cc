/*
 * Checks a boot image in memory field by field, collecting the values read and the broken rules in
 * one result rather than stopping at the first mismatch. run() copies out the header area and
 * takes the address and size of .data from the section table; the other header checks compare
 * against these. The extension table then yields the offset of the size word, which
 * check_payload() needs to locate the XZ stream, so those two checks must keep their order. A
 * position that would lead outside the file is reported and then replaced or left unused, which
 * keeps later reads in bounds.
 */
#include "tools/inspect/image_inspector.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/inspect/image_layout.h"
#include "tools/inspect/xz_stream_bounds.h"

namespace il = image_layout;

namespace {

// Each byte is cast before the shift because a plain uint8_t is promoted to int, where a top byte
// of 0x80 or more shifted by 24 does not fit. Bytes 78 56 34 12 give 0x12345678 whatever the
// host's byte order.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The divisor a must not be zero. With a = 0x1000, 0x2345 becomes 0x3344 / 0x1000 * 0x1000 =
// 0x3000, while 0x3000 stays as it is.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

std::string hex(uint64_t v) {
  // "0x", at most 16 digits and the terminator take 19 bytes.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Keeps a view of the file, so the bytes must outlive run(). Results pile up in r_, so an
// Inspector is good for one run; a second would append the same entries again.
class Inspector {
 public:
  explicit Inspector(std::span<const uint8_t> file) : file_(file) { r_.file_length = file.size(); }

  ImageInspection run();

 private:
  void add(const std::string& name, uint64_t value) { r_.fields.push_back({name, value}); }
  void problem(const std::string& what) { r_.problems.push_back(what); }
  // Records the field and checks it against the value the layout gives it.
  void expect(const std::string& name, uint64_t value, uint64_t wanted) {
    // Recorded before the comparison, so a wrong value can still be printed and looked up.
    add(name, value);
    if (value != wanted) problem(name + " is " + hex(value) + ", expected " + hex(wanted));
  }
  void require(bool ok, const std::string& what) {
    if (!ok) problem(what);
  }

  void check_first_words(const il::HeaderArea& h);
  void check_boot_header(const il::HeaderArea& h);
  void check_coff(const il::HeaderArea& h);
  void check_optional(const il::HeaderArea& h);
  void check_sections(const il::HeaderArea& h);
  void check_extension_table(const il::HeaderArea& h);
  void check_payload();

  std::span<const uint8_t> file_;
  ImageInspection r_;
  // After run() has range-checked it, this lies between kHeadersEnd and the file length;
  // subtractions and loop bounds in the checks rely on that.
  uint64_t data_start_ = 0;
  uint64_t data_virtual_size_ = 0;
  uint64_t code_end_ = 0;  // the extension table follows the code
  // Holds the offset as read, even one out of range; have_size_word_ tells whether it may index
  // the file.
  uint64_t size_word_ = 0;
  bool have_size_word_ = false;
};

void Inspector::check_first_words(const il::HeaderArea& h) {
  expect("mz_word[0]", h.mz_words[0], il::kMzInstruction);
  expect("mz_word[1]", h.mz_words[1], il::kMzInstruction);
  for (int i = 0; i < 6; ++i) expect("nop[" + std::to_string(i) + "]", h.nops[i], il::kArmNop);
  add("branch", h.branch);
  // The top byte must be 0xea: condition "always" and a branch without link. 0x1a (BNE) or 0xeb
  // (BL) fails, and the early return leaves branch_target unrecorded, so field() throws for it.
  if ((h.branch & 0xff000000) != 0xea000000) {
    problem("word at 0x20 is not an unconditional B: " + hex(h.branch));
    return;
  }
  // B target: the instruction's address + 8 + the sign-extended 24-bit word offset.
  const int32_t words = int32_t(h.branch << 8) >> 8;
  // For 0xea0003f6 the offset is 0x3f6 words, so the target is 0x28 + 0xfd8 = 0x1000. The sum is
  // signed and 64 bits wide because an offset with bit 23 set leads backwards, possibly below
  // zero; such a target is recorded as a huge unsigned number.
  const int64_t target = 0x20 + 8 + int64_t(words) * 4;
  add("branch_target", uint64_t(target));
  // The boot-loader entry code is the first thing in the code, which starts at BaseOfCode.
  require(target == il::kHeadersEnd, "branch at 0x20 leads to " + hex(uint64_t(target)) +
                                         ", not to the first byte of the code (" + hex(il::kHeadersEnd) + ")");
}

void Inspector::check_boot_header(const il::HeaderArea& h) {
  const auto& b = h.boot;
  expect("boot_image_header.header_magic", b.header_magic, il::kHeaderMagic);
  expect("boot_image_header.image_start", b.image_start, 0);
  expect("boot_image_header.image_end", b.image_end, file_.size());
  expect("boot_image_header.byte_order_mark", b.byte_order_mark, il::kByteOrderMark);
  // The comparison above uses a word copied in host order; this one looks at the bytes as they lie
  // in the file.
  require(std::memcmp(&file_[0x30], "\x01\x02\x03\x04", 4) == 0, "byte-order mark bytes are not 01 02 03 04");
  expect("boot_image_header.extension_marker", b.extension_marker, il::kExtensionMarker);
  // Only recorded here; check_extension_table() tests its range before following it.
  add("boot_image_header.extension_table_offset", b.extension_table_offset);
  expect("boot_image_header.pe_header_offset", b.pe_header_offset, il::kPeOffset);
  require(std::memcmp(&file_[0], "MZ", 2) == 0, "file does not start with \"MZ\"");
  require(std::memcmp(h.pe_signature, "PE\0\0", 4) == 0, "no \"PE\\0\\0\" at 0x40");
}

void Inspector::check_coff(const il::HeaderArea& h) {
  const auto& c = h.coff;
  expect("FILE_HEADER.Machine", c.Machine, 0x01c2);
  expect("FILE_HEADER.NumberOfSections", c.NumberOfSections, 2);
  expect("FILE_HEADER.TimeDateStamp", c.TimeDateStamp, 0);
  expect("FILE_HEADER.PointerToSymbolTable", c.PointerToSymbolTable, 0);
  expect("FILE_HEADER.NumberOfSymbols", c.NumberOfSymbols, 0);
  expect("FILE_HEADER.SizeOfOptionalHeader", c.SizeOfOptionalHeader, sizeof(il::OptionalHeader32));
  // Firmware refuses an image marked IMAGE_FILE_RELOCS_STRIPPED (bit 0).
  expect("FILE_HEADER.Characteristics", c.Characteristics, 0x0306);
}

void Inspector::check_optional(const il::HeaderArea& h) {
  const auto& o = h.optional;
  const std::string p = "OPTIONAL_HEADER.";
  expect(p + "Magic", o.Magic, 0x010b);
  expect(p + "MajorLinkerVersion", o.MajorLinkerVersion, 2);
  expect(p + "MinorLinkerVersion", o.MinorLinkerVersion, 20);
  // Spans the code, extension table, payload, size word and zero fill, since they all lie before
  // .data. With .data at 0x6000 it is 0x6000 - 0x1000 = 0x5000.
  expect(p + "SizeOfCode", o.SizeOfCode, data_start_ - il::kHeadersEnd);
  expect(p + "SizeOfInitializedData", o.SizeOfInitializedData, data_virtual_size_);
  expect(p + "SizeOfUninitializedData", o.SizeOfUninitializedData, 0);
  add(p + "AddressOfEntryPoint", o.AddressOfEntryPoint);
  // Which routine it names only the link knows; the file shows that it is an ARM-state
  // instruction (4-byte aligned, no Thumb bit) in the code, before the extension table.
  require(o.AddressOfEntryPoint >= il::kHeadersEnd && o.AddressOfEntryPoint < code_end_ &&
              o.AddressOfEntryPoint % 4 == 0,
          "AddressOfEntryPoint " + hex(o.AddressOfEntryPoint) + " is not an ARM instruction in the code");
  expect(p + "BaseOfCode", o.BaseOfCode, il::kHeadersEnd);
  // data_start_ comes from the .data section header, so when the two disagree it is BaseOfData
  // that gets named.
  expect(p + "BaseOfData", o.BaseOfData, data_start_);
  expect(p + "ImageBase", o.ImageBase, 0);
  expect(p + "SectionAlignment", o.SectionAlignment, il::kSectionAlignment);
  expect(p + "FileAlignment", o.FileAlignment, il::kFileAlignment);
  expect(p + "MajorOperatingSystemVersion", o.MajorOperatingSystemVersion, 0);
  expect(p + "MinorOperatingSystemVersion", o.MinorOperatingSystemVersion, 0);
  expect(p + "MajorImageVersion", o.MajorImageVersion, 3);
  expect(p + "MinorImageVersion", o.MinorImageVersion, 0);
  expect(p + "MajorSubsystemVersion", o.MajorSubsystemVersion, 0);
  expect(p + "MinorSubsystemVersion", o.MinorSubsystemVersion, 0);
  expect(p + "Win32VersionValue", o.Win32VersionValue, 0);
  expect(p + "SizeOfImage", o.SizeOfImage, data_start_ + data_virtual_size_);
  expect(p + "SizeOfHeaders", o.SizeOfHeaders, il::kHeadersEnd);
  expect(p + "CheckSum", o.CheckSum, 0);
  expect(p + "Subsystem", o.Subsystem, 10);
  expect(p + "DllCharacteristics", o.DllCharacteristics, 0);
  expect(p + "SizeOfStackReserve", o.SizeOfStackReserve, 0);
  expect(p + "SizeOfStackCommit", o.SizeOfStackCommit, 0);
  expect(p + "SizeOfHeapReserve", o.SizeOfHeapReserve, 0);
  expect(p + "SizeOfHeapCommit", o.SizeOfHeapCommit, 0);
  expect(p + "LoaderFlags", o.LoaderFlags, 0);
  expect(p + "NumberOfRvaAndSizes", o.NumberOfRvaAndSizes, 6);
  for (int i = 0; i < 6; ++i) {
    const std::string d = p + "DATA_DIRECTORY[" + std::to_string(i) + "].";
    expect(d + "VirtualAddress", o.DataDirectory[i].VirtualAddress, 0);
    expect(d + "Size", o.DataDirectory[i].Size, 0);
  }
}

void Inspector::check_sections(const il::HeaderArea& h) {
  const auto& t = h.sections[0];
  const auto& d = h.sections[1];
  // All eight bytes are compared, so the padding after the name must be zero as well; a string
  // comparison would stop at the first zero.
  require(std::memcmp(t.Name, ".text\0\0\0", 8) == 0, "first section is not \".text\"");
  require(std::memcmp(d.Name, ".data\0\0\0", 8) == 0, "second section is not \".data\"");
  for (int i = 0; i < 2; ++i) {
    const auto& s = h.sections[i];
    const std::string p = std::string("SECTION[") + (i == 0 ? ".text" : ".data") + "].";
    if (i == 0) {
      expect(p + "VirtualSize", s.VirtualSize, data_start_ - il::kHeadersEnd);
      expect(p + "VirtualAddress", s.VirtualAddress, il::kHeadersEnd);
      expect(p + "SizeOfRawData", s.SizeOfRawData, data_start_ - il::kHeadersEnd);
      // File offset and address are equal in both sections, which lets the checks use an address
      // as an index into file_.
      expect(p + "PointerToRawData", s.PointerToRawData, il::kHeadersEnd);
    } else {
      expect(p + "VirtualSize", s.VirtualSize, data_virtual_size_);
      // data_start_ was read from this very field, so a mismatch appears here only after run()
      // replaced an out-of-range value.
      expect(p + "VirtualAddress", s.VirtualAddress, data_start_);
      expect(p + "SizeOfRawData", s.SizeOfRawData, file_.size() - data_start_);
      expect(p + "PointerToRawData", s.PointerToRawData, data_start_);
    }
    expect(p + "PointerToRelocations", s.PointerToRelocations, 0);
    expect(p + "PointerToLinenumbers", s.PointerToLinenumbers, 0);
    expect(p + "NumberOfRelocations", s.NumberOfRelocations, 0);
    expect(p + "NumberOfLinenumbers", s.NumberOfLinenumbers, 0);
    expect(p + "Characteristics", s.Characteristics, i == 0 ? 0x60000020 : 0xc0000040);
  }
  require(data_start_ % il::kSectionAlignment == 0, ".data does not start on a 4 KiB boundary");
  require(file_.size() % il::kFileAlignment == 0, "file length is not a multiple of 512");
  expect("hint_nop[0]", h.hint_nops[0], il::kArmHintNop);
  expect("hint_nop[1]", h.hint_nops[1], il::kArmHintNop);
  // Stops at the first stray byte, so a garbled area yields one problem instead of thousands.
  for (size_t i = sizeof(il::HeaderArea); i < il::kHeadersEnd; ++i) {
    if (file_[i] != 0) {
      problem("non-zero byte at " + hex(i) + " in the header area");
      break;
    }
  }
}

void Inspector::check_extension_table(const il::HeaderArea& h) {
  const uint64_t at = h.boot.extension_table_offset;
  // The table takes seven words, 28 bytes. The offset is widened to 64 bits, so adding 28 cannot
  // wrap, and data_start_ is at most the file length, so an offset that passes keeps the reads
  // below inside the file.
  if (at < il::kHeadersEnd || at % 4 != 0 || at + 28 > data_start_) {
    problem("extension table offset " + hex(at) + " is not a word in the code section");
    return;
  }
  const uint8_t* w = file_.data() + at;
  expect("extension_table.entry_words", le32(w), 6);
  expect("extension_table.entry_tag", le32(w + 4), il::kKernelSizeTag);
  size_word_ = le32(w + 8);
  add("extension_table.size_word_offset", size_word_);
  add("extension_table.kernel_bss_bytes", le32(w + 12));
  expect("extension_table.kernel_ram_offset", le32(w + 16), il::kKernelRamOffset);
  expect("extension_table.boot_heap_bytes", le32(w + 20), il::kBootHeapBytes);
  expect("extension_table.terminator", le32(w + 24), 0);
  // The size word ends the stream, after the table, and the data section starts at the next
  // 4 KiB boundary behind it with only zero bytes between.
  if (size_word_ < at + 28 || size_word_ + 4 > data_start_) {
    problem("size word offset " + hex(size_word_) + " is not between the extension table and .data");
    return;
  }
  // Set only once the range test has passed; after either early return it stays false and
  // check_payload() does nothing.
  have_size_word_ = true;
  // A size word at 0x5ff0 ends at 0x5ff4 and puts .data at 0x6000; one at 0x5ffc ends exactly at
  // 0x6000 and leaves no fill.
  expect("data_start_after_size_word", data_start_, align_up(size_word_ + 4, il::kSectionAlignment));
  for (uint64_t i = size_word_ + 4; i < data_start_; ++i) {
    if (file_[i] != 0) {
      problem("non-zero byte at " + hex(i) + " between the size word and .data");
      break;
    }
  }
}

void Inspector::check_payload() {
  if (!have_size_word_) return;
  const uint8_t* s = file_.data() + size_word_;
  // Assembled from its four bytes: the word need not be aligned.
  r_.kernel_size = le32(s);
  // The size word is reported even if no stream is found; payload_start, payload_end and overhead
  // then stay 0.
  r_.size_word_offset = size_word_;
  add("uncompressed_size_word", r_.kernel_size);
  // An accepted size word implies an accepted table offset, so code_end_ is that offset here and
  // code_end_ + 28 is the first byte after the table.
  const auto xz = find_xz_stream(file_, size_word_, code_end_ + 28);
  if (!xz.ok) {
    problem("no XZ stream ends at the size word: " + xz.error);
    return;
  }
  r_.payload_start = xz.start;
  r_.payload_end = xz.end;
  r_.overhead = file_.size() - (xz.end - xz.start);
  add("payload.start", xz.start);
  add("payload.end", xz.end);
  add("payload.blocks", xz.blocks);
  add("payload.uncompressed", xz.uncompressed);
  add("overhead", r_.overhead);
  expect("payload.check_type", xz.check_type, 1);
  require(xz.uncompressed == r_.kernel_size,
          "size word " + hex(r_.kernel_size) + " differs from the stream's " + hex(xz.uncompressed));
}

ImageInspection Inspector::run() {
  // The 28 bytes make room for one extension table after the headers. A shorter file returns with
  // no fields at all, before anything is read from it.
  if (file_.size() < il::kHeadersEnd + 28) {
    problem("file of " + std::to_string(file_.size()) + " bytes is shorter than the header area");
    return r_;
  }
  il::HeaderArea h;
  // Copied rather than cast, as the span promises no alignment for the structure.
  std::memcpy(&h, file_.data(), sizeof h);
  // The layout values that other fields are checked against come from the section table.
  data_start_ = h.sections[1].VirtualAddress;
  data_virtual_size_ = h.sections[1].VirtualSize;
  require(data_virtual_size_ % il::kFileAlignment == 0, ".data VirtualSize is not a multiple of 512");
  const uint64_t ext = h.boot.extension_table_offset;
  // With an unusable table offset the code is taken to reach the end of the file, which still
  // gives the entry point check an upper bound.
  code_end_ = ext >= il::kHeadersEnd && ext < file_.size() ? ext : file_.size();
  require(data_start_ >= il::kHeadersEnd && data_start_ <= file_.size(),
          ".data VirtualAddress " + hex(data_start_) + " lies outside the file");
  // Replaced only after the problem above has quoted the original value. An address of 0x800 would
  // otherwise make data_start_ - kHeadersEnd wrap around.
  if (data_start_ < il::kHeadersEnd || data_start_ > file_.size()) data_start_ = file_.size();

  check_first_words(h);
  check_boot_header(h);
  check_coff(h);
  check_optional(h);
  check_sections(h);
  check_extension_table(h);
  check_payload();
  // The memory past the file: BSS, the 4 KiB stack and the 64 KiB heap; .data's VirtualSize
  // reaches to the stack end.
  require(data_start_ + data_virtual_size_ >= file_.size() + il::kStackBytes,
          ".data VirtualSize does not cover the stack");
  return r_;
}

}  // namespace

// A linear search that returns the first match. Which names exist depends on how far the checks
// got: payload.start, for example, is missing when no stream was found.
uint64_t ImageInspection::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  throw std::out_of_range("no field " + std::string(name));
}

// The result owns its strings and numbers, so the file bytes are needed only during the call.
ImageInspection inspect_image(std::span<const uint8_t> file) { return Inspector(file).run(); }
