/*
 * Calls the byte_string routines on the host and checks results, return values and neighbouring
 * bytes, with the host C library as reference for overlap and comparison signs. The bs:: qualifier
 * keeps these calls apart from the std:: ones. The last test instead disassembles a built ARM
 * image and inspects the instructions of the same routines, so it needs that image built and
 * arm-none-eabi-objdump on the path.
 */
#include "decompressor/string_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace bs = byte_string;

std::vector<unsigned char> pattern(size_t n, unsigned seed = 1) {
  std::vector<unsigned char> v(n);
  // 101 is odd, so the values repeat only after 256 bytes and a byte copied from the wrong place
  // shows up in these short buffers.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed * 37 + i * 101 + 0x80);
  return v;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Exactly n bytes land at every misalignment; the guard bytes on both sides stay untouched.
TEST(StringRoutines, MemcpyCopiesExactlyNBytesAtAnyAlignment) {
  for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 64, 100}) {
    for (size_t offset = 0; offset < 4; ++offset) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " offset=" << offset);
      const auto src = pattern(n + 8, unsigned(n));
      std::vector<unsigned char> dst(n + 16, 0xee);
      EXPECT_EQ(bs::memcpy(dst.data() + 4 + offset, src.data() + offset, n),
                dst.data() + 4 + offset);
      for (size_t i = 0; i < dst.size(); ++i) {
        const bool inside = i >= 4 + offset && i < 4 + offset + n;
        // Destination index 4 + offset + k holds source byte offset + k, hence i - 4: with offset
        // 2 the first copied byte is dst[6], from src[2].
        ASSERT_EQ(dst[i], inside ? src[i - 4] : 0xee) << "byte " << i;
      }
    }
  }
}

// Byte-at-a-time in ascending order, also inside the 8-byte blocks: copying a 15-byte area
// one byte upwards spreads the first byte, as a byte loop must (a routine that loads a whole
// block before storing it would not).
TEST(StringRoutines, MemcpyGoesByteByByteInAscendingOrder) {
  unsigned char buf[17] = {0x11, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x77};
  // 15 is 8 + 4 + 2 + 1, so the overlap crosses each block size in memcpy: buf[1] takes 0x11 from
  // buf[0], buf[2] takes it from buf[1], and so on up to buf[15].
  bs::memcpy(buf + 1, buf, 15);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], 0x11) << i;
  EXPECT_EQ(buf[16], 0x77);
}

TEST(StringRoutines, MemmoveHandlesBothOverlapDirections) {
  struct Case {
    int dst_shift;  // dst - src, in bytes
    size_t n;
  };
  // A positive shift takes memmove's backward loop, a negative one goes forward through memcpy,
  // and shift 0 returns at once.
  for (const Case c : {Case{1, 4}, Case{-1, 4}, Case{3, 15}, Case{-3, 15}, Case{8, 40},
                       Case{-8, 40}, Case{0, 9}, Case{1, 0}, Case{-1, 0}}) {
    SCOPED_TRACE(testing::Message() << "shift=" << c.dst_shift << " n=" << c.n);
    auto buf = pattern(c.n + 32);
    auto expect = buf;
    unsigned char* src = buf.data() + 16;
    unsigned char* dst = src + c.dst_shift;
    std::memmove(expect.data() + 16 + c.dst_shift, expect.data() + 16, c.n);
    EXPECT_EQ(bs::memmove(dst, src, c.n), dst);
    EXPECT_EQ(buf, expect);
  }
}

TEST(StringRoutines, ComparisonsTakeBytesAsUnsigned) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;  // for memcmp
    int expect;
  };
  // The expected values are exact byte differences, stricter than the sign C asks for. For "a"
  // against 0xe1 that is 0x61 - 0xe1 = -0x80; signed chars would give 0x61 + 0x1f = 0x80, the
  // opposite sign. A prefix's NUL takes part: "ab" against "abc" gives 0 - 0x63.
  const Case cases[] = {
      {"a", "\xe1", 1, 0x61 - 0xe1},
      {"\xe1", "a", 1, 0xe1 - 0x61},
      {"abc", "ab", 3, 0x63},
      {"ab", "abc", 3, -0x63},
      {"abc", "abc", 4, 0},
      {"abd", "abc", 3, 1},
      {"", "", 1, 0},
      {"\x80", "\x7f", 1, 1},
      {"\xff", "\x01", 1, 0xfe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << c.a << " b=" << c.b);
    EXPECT_EQ(bs::strcmp(c.a, c.b), c.expect);
    EXPECT_EQ(bs::memcmp(c.a, c.b, c.n), c.expect);
    // The host C library is the oracle for the sign.
    EXPECT_EQ(sign(bs::strcmp(c.a, c.b)), sign(std::strcmp(c.a, c.b)));
  }
  // memcmp stops after n bytes and does not stop at a NUL.
  EXPECT_EQ(bs::memcmp("ab\0x", "ab\0y", 3), 0);
  EXPECT_EQ(bs::memcmp("ab\0x", "ab\0y", 4), 'x' - 'y');
}

TEST(StringRoutines, LengthsAndSearches) {
  const char text[] = "a/b/c";
  EXPECT_EQ(bs::strlen(""), 0u);
  EXPECT_EQ(bs::strlen(text), 5u);
  EXPECT_EQ(bs::strnlen(text, 3), 3u);
  EXPECT_EQ(bs::strnlen(text, 5), 5u);
  EXPECT_EQ(bs::strnlen(text, 100), 5u);
  EXPECT_EQ(bs::strchr(text, '/'), text + 1);
  EXPECT_EQ(bs::strrchr(text, '/'), text + 3);
  EXPECT_EQ(bs::strchr(text, 'x'), nullptr);
  EXPECT_EQ(bs::strrchr(text, 'x'), nullptr);
  EXPECT_EQ(bs::strchr(text, 0), text + 5);
  EXPECT_EQ(bs::strrchr(text, 0), text + 5);
  // The wanted value is narrowed to a char first, so 0x12f finds '/' (0x2f).
  EXPECT_EQ(bs::strchr(text, 0x100 + '/'), text + 1);
  EXPECT_EQ(bs::strrchr(text, 0x100 + 'c'), text + 4);
  EXPECT_EQ(bs::memchr(text, '/', 5), text + 1);
  EXPECT_EQ(bs::memchr(text, '/', 1), nullptr);
  EXPECT_EQ(bs::memchr(text, 0, 6), text + 5);
  const unsigned char high[] = {1, 0xe1, 2};
  EXPECT_EQ(bs::memchr(high, 0xe1, 3), high + 1);
  EXPECT_EQ(bs::memchr(high, -0x1f, 3), high + 1);  // -0x1f is 0xe1 modulo 256
  // The array has no terminator; the match at index 1 ends the search before the array does.
  EXPECT_EQ(bs::strchr(reinterpret_cast<const char*>(high), 0xe1),
            reinterpret_cast<const char*>(high + 1));
}

// The heap areas have exactly the bytes a routine may read, so the address sanitizer reports
// any read past them.
TEST(StringRoutines, NoReadPastTheBound) {
  auto unterminated = std::make_unique<char[]>(4);
  std::memcpy(unterminated.get(), "abcd", 4);
  EXPECT_EQ(bs::strnlen(unterminated.get(), 4), 4u);
  EXPECT_EQ(bs::memchr(unterminated.get(), 'x', 4), nullptr);
  // A zero-length array still yields a non-null pointer, but reading even one byte through it is
  // out of bounds.
  auto empty = std::make_unique<unsigned char[]>(0);
  unsigned char* p = empty.get();
  EXPECT_EQ(bs::strnlen(reinterpret_cast<char*>(p), 0), 0u);
  EXPECT_EQ(bs::memchr(p, 0, 0), nullptr);
  EXPECT_EQ(bs::memcmp(p, p, 0), 0);
  EXPECT_EQ(bs::memcpy(p, p, 0), p);
  EXPECT_EQ(bs::memmove(p, p + 0, 0), p);
  EXPECT_EQ(bs::memset(p, 1, 0), p);
}

TEST(StringRoutines, ZeroLengthTouchesNothing) {
  unsigned char a[4] = {1, 2, 3, 4};
  unsigned char b[4] = {5, 6, 7, 8};
  EXPECT_EQ(bs::memcpy(a, b, 0), a);
  // With both argument orders, the forward and the backward path each see n = 0, whichever array
  // lies lower in memory.
  EXPECT_EQ(bs::memmove(a, b, 0), a);
  EXPECT_EQ(bs::memmove(b, a, 0), b);
  EXPECT_EQ(bs::memset(a, 9, 0), a);
  EXPECT_EQ(bs::memcmp(a, b, 0), 0);
  // a[0] is 1, so examining a single byte would give a match instead of null.
  EXPECT_EQ(bs::memchr(a, 1, 0), nullptr);
  const unsigned char a0[4] = {1, 2, 3, 4};
  const unsigned char b0[4] = {5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(a, a0, 4), 0);
  EXPECT_EQ(std::memcmp(b, b0, 4), 0);
}

TEST(StringRoutines, MemsetStoresTheValueModulo256) {
  // 0x141 and -0xbf both reduce to 0x41; for the latter, -191 + 256 = 65.
  for (int c : {0x41, 0x141, -0xbf, 0, 0xff}) {
    SCOPED_TRACE(c);
    unsigned char buf[12];
    std::fill(std::begin(buf), std::end(buf), 0xee);
    EXPECT_EQ(bs::memset(buf + 1, c, 10), buf + 1);
    EXPECT_EQ(buf[0], 0xee);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(buf[i], static_cast<unsigned char>(c & 0xff));
    EXPECT_EQ(buf[11], 0xee);
  }
  unsigned char x[3] = {0, 0x41, 0};
  EXPECT_EQ(bs::memchr(x, 0x141, 3), x + 1);
}

// The routines as linked into the image: every data access is a single byte (the ARM code may
// not assume alignment), and no routine calls anything but these routines.
TEST(StringRoutines, ImageCopiesAreByteWiseAndCallOnlyEachOther) {
  const std::string elf = std::string(ORVEL_TARGET_BUILD_DIR) + "/images/sample.elf";
  const std::string cmd = "arm-none-eabi-objdump -d --no-show-raw-insn '" + elf + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, got);
  ASSERT_EQ(pclose(p), 0) << text;

  const std::set<std::string> routines = {"memcpy", "memmove", "strlen", "strnlen", "memcmp",
                                          "strcmp", "memchr", "strchr", "strrchr", "memset"};
  auto ours = [&](const std::string& name) {
    // 11 is the length of byte_string in the mangled name; the prefix accepts out-of-line copies
    // of the inline functions.
    return routines.count(name) != 0 || name.rfind("_ZN11byte_string", 0) == 0;
  };
  std::istringstream in(text);
  std::string line, current;
  // Without this record an image lacking the routines would pass, since no instruction would be
  // checked.
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    const auto open = line.find(" <");
    if (line.size() > 2 && line.back() == ':' && open != std::string::npos) {
      // A header such as "00008000 <memcpy>:" names the function for the lines after it; dropping
      // " <" and ">:" accounts for the 4.
      current = line.substr(open + 2, line.size() - open - 4);
      if (ours(current)) seen.insert(current);
      continue;
    }
    if (!ours(current) || line.find(":\t") == std::string::npos) continue;
    std::istringstream insn(line.substr(line.find(":\t") + 2));
    std::string mnemonic, operands;
    insn >> mnemonic;
    std::getline(insn, operands);
    SCOPED_TRACE(current + ": " + line);
    const bool load_store = mnemonic.rfind("ldr", 0) == 0 || mnemonic.rfind("str", 0) == 0;
    const bool byte_access = mnemonic.rfind("ldrb", 0) == 0 || mnemonic.rfind("strb", 0) == 0;
    const bool literal = operands.find("[pc") != std::string::npos;
    // A pc-relative word load reads a constant from the code's own literal pool, not the caller's
    // bytes, so it is allowed.
    if (load_store) EXPECT_TRUE(byte_access || literal);
    const bool block = mnemonic.rfind("ldm", 0) == 0 || mnemonic.rfind("stm", 0) == 0;
    if (block) EXPECT_EQ(operands.find("sp"), 1u);  // only the stack, as push and pop
    // Returns through bx and the bit-clear bic are not calls. Other b mnemonics must show a target
    // in angle brackets, so a call through a register fails here.
    if (mnemonic[0] == 'b' && mnemonic != "bic" && mnemonic.rfind("bx", 0) != 0) {
      const auto lt = operands.find('<');
      ASSERT_NE(lt, std::string::npos);
      // Cutting at + reduces a jump inside a routine, such as <memcpy+0x10>, to the routine's
      // name.
      const std::string target = operands.substr(lt + 1, operands.find_first_of("+>", lt) - lt - 1);
      EXPECT_TRUE(ours(target)) << "branch to " << target;
    }
  }
  // libfdt's calls alone pull these in; the unused ones fall to the linker's garbage collection.
  for (const char* r : {"memcpy", "memmove", "memcmp", "memchr", "strrchr", "strlen", "strnlen", "memset"})
    EXPECT_TRUE(seen.count(r)) << r << " missing from the image";
}

}  // namespace
