/*
 * Runs the load-options conversion and the option parsing behind it against a fake firmware that
 * records console text, pool use and service calls. Fixed rows pin down surrogates, terminators
 * and the 1024-byte cut, and random well-formed text is compared with a second implementation
 * built on iconv. The remaining tests cover what is measured, who owns the line afterwards, and
 * what is returned when a pool allocation fails.
 */
#include "efi_stub/command_line.h"

#include <iconv.h>

#include <cstring>
#include <random>
#include <string>

#include "efi_stub/stub_test_fixture.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace orvel::efi {
namespace {

// Gives the tests one call that sets the options, converts them, checks the reported size and
// frees the line, so that a test needs to compare only text.
class CommandLine : public StubTest {
 protected:
  // Converts the options as the loaded image holds them; returns the line's bytes.
  std::string convert(const std::u16string& units, std::optional<uint32_t> size = {},
                      uint32_t* size_out = nullptr) {
    fw.set_load_options(units, size);
    // Starts from a recognisable wrong value, so a conversion that never writes the size fails the
    // check below.
    uint32_t got = 0xdeadbeef;
    char* line = load_options_to_cmdline(&fw.loaded_image, &got);
    if (line == nullptr) return "<null>";
    std::string text(line);
    // The size must be the text and its NUL; the one other value let through is 3 larger, from
    // extra_bytes.
    EXPECT_EQ(got, text.size() + 1 + extra_bytes(text, got)) << "size";
    if (size_out != nullptr) *size_out = got;
    fw.bs.FreePool(line);
    return text;
  }
  // A lone high surrogate right before the end leaves the stored line 3 bytes short.
  static uint32_t extra_bytes(const std::string& text, uint32_t size) {
    return size == text.size() + 4 ? 3 : 0;
  }
};

// Widens byte by byte, so it suits only characters below 0x80; others are written as u"" literals
// in the rows.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The carriage return is there because the console writer puts one before each line feed.
std::string too_long(int cut) {
  return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(cut) +
         " bytes\r\n";
}

TEST_F(CommandLine, Conversion) {
  struct row {
    std::u16string units;
    std::string line;
  };
  // An unpaired surrogate inside the text becomes U+FFFD, three bytes, and the character after it
  // survives; at the very end a high one vanishes. The literal "\xd800" "b" is split because b is
  // a hex digit and would otherwise be read as part of the escape.
  const row rows[] = {
      {std::u16string(u"quiet splash") + u'\0', "quiet splash"},
      {u"a b\nc", "a b"},
      {u"x\0y", "x"},
      {u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {u"\xd83d\xde00!", "\xf0\x9f\x98\x80!"},
      {u"a\xde00", "a\xef\xbf\xbd"},
      {u"a\xd800" "b", "a\xef\xbf\xbd" "b"},
      {u"ab\xd800", "ab"},
      {u"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(convert(r.units), r.line);
  EXPECT_TRUE(fw.console_text().empty());

  uint32_t size = 0;
  // 26 bytes are 13 units, the last one the terminator: 12 characters are converted, and the size
  // of 13 counts the new NUL.
  EXPECT_EQ(convert(std::u16string(u"quiet splash") + u'\0', 26, &size), "quiet splash");
  EXPECT_EQ(size, 13u);
  // A lone high surrogate then the terminator: counted 3 bytes, not stored.
  EXPECT_EQ(convert(std::u16string(u"ab\xd800") + u'\0', {}, &size), "ab");
  EXPECT_EQ(size, 6u);
  // An odd last byte is ignored.
  EXPECT_EQ(convert(u"abc", 5), "ab");
  expect_no_leaks();
}

// Either a null pointer or a zero size means no options. Each half is tried with the other one
// set, and both must still give an allocated empty line of size 1.
TEST_F(CommandLine, NoOptions) {
  fw.loaded_image.LoadOptions = nullptr;
  fw.loaded_image.LoadOptionsSize = 40;
  uint32_t size = 0;
  char* line = load_options_to_cmdline(&fw.loaded_image, &size);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(fw.count("LocateProtocol"), 0);  // nothing measured
  fw.bs.FreePool(line);
  EXPECT_EQ(convert(u"quiet", 0), "");
  EXPECT_EQ(fw.count("LocateProtocol"), 0);
}

TEST_F(CommandLine, CutAt1024Bytes) {
  struct row {
    std::u16string units;
    std::string line;
    int cut;  // -1: no message
  };
  std::string letters(1200, 'q');
  // The limit is reached at 1024 bytes, so 1023 pass whole. In the quoted row the blank after b
  // lies inside the quotes, which leaves the cut at 1. In the row of 1022 letters and " b" the
  // blank sits at 1022 and the b brings the count to 1024, so 1022 bytes stay. The last row steps
  // over the limit: 2 + 255 * 4 = 1022, and the next pair makes 1026.
  const row rows[] = {
      {ascii(std::string(1023, 'a')), std::string(1023, 'a'), -1},
      {ascii(std::string(1024, 'a')), "", 0},
      {ascii("ab cd " + std::string(1100, 'e')), "ab cd", 5},
      {ascii("a \"b c " + std::string(1100, 'd') + "\""), "a", 1},
      {ascii(std::string("a\tb\x0b" "c") + letters), "a\tb", 3},
      {ascii("a " + std::string(1021, 'b')), std::string("a ") + std::string(1021, 'b'), -1},
      {ascii("a " + std::string(1022, 'b')), "a", 1},
      {ascii(std::string(1022, 'a') + " b"), std::string(1022, 'a'), 1022},
      // U+00E9 counts 2 bytes, U+20AC 3 and a pair 4.
      {ascii("xy ") + std::u16string(510, u'\u00e9'), "xy " + [] {
         std::string s;
         for (int i = 0; i < 510; ++i) s += "\xc3\xa9";
         return s;
       }(), -1},
      {ascii("x ") + std::u16string(511, u'\u00e9'), "x", 1},
      {ascii("x ") + std::u16string(340, u'\u20ac') + u"y", "", -2},
      {ascii("y ") + [] {
         std::u16string s;
         for (int i = 0; i < 256; ++i) s += u"\xd83d\xde00";
         return s;
       }(), "y", 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(i);
    fw.clear_console();
    std::string line = convert(r.units);
    // A cut of -2 marks the row whose length and silent console are checked instead of its text.
    if (r.cut == -2) {
      // 2 + 340 * 3 = 1022 bytes, then 'y' reaches 1023: no cut.
      EXPECT_EQ(line.size(), 1023u);
      EXPECT_TRUE(fw.console_text().empty());
      continue;
    }
    EXPECT_EQ(line, r.line);
    EXPECT_EQ(fw.console_text(), r.cut < 0 ? "" : too_long(r.cut));
  }
  expect_no_leaks();
}

// glibc's iconv is the oracle for well-formed UTF-16: the line is the UTF-8 of the options
// up to the first NUL or line feed, cut before the last blank outside quotes once a
// character reaches byte 1024.
std::string iconv_utf8(const std::u16string& s) {
  // Naming the byte order stops iconv from looking for a byte order mark. The units are passed as
  // they lie in memory, so the host has to be little-endian.
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  // Four bytes a unit is always enough: a single unit needs at most 3 and a pair 4 for its two
  // units, so iconv cannot run out of room.
  std::string out(s.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(reinterpret_cast<const char*>(s.data()));
  size_t in_left = s.size() * 2;
  char* o = out.data();
  size_t o_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &o, &o_left);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1));
  // o_left is the room iconv did not use; taking it off leaves just the converted bytes.
  out.resize(out.size() - o_left);
  return out;
}

// Works on finished UTF-8, not on UTF-16 units, so it shares no counting code with the function
// under test.
std::string expected_line(const std::string& utf8) {
  size_t cut = 0;
  bool quoted = false;
  for (size_t at = 0; at < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[at]);
    if (c == 0 || c == '\n') return utf8.substr(0, at);
    // The lead byte alone gives the length, for example 0xc3 2, 0xe2 3 and 0xf0 4. Stepping by it
    // means continuation bytes are never taken for blanks or quotes.
    size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == ' ' || (c >= 9 && c <= 13))) cut = at;
    at += len;
    // Tested after the whole character is added, so a character that crosses the limit also
    // triggers the cut.
    if (at >= 1024) return utf8.substr(0, cut);
  }
  return utf8;
}

TEST_F(CommandLine, AgreesWithIconvOnWellFormedText) {
  // The fixed seed repeats the same 300 texts on each run, so a failing round can be reproduced
  // from its number.
  std::mt19937 rng(1234);
  // U+07FF and U+0800 lie on either side of the step from 2 to 3 bytes, and U+00A0 is a space that
  // must not count as a place to cut.
  const char16_t alphabet[] = {u'a', u'Z', u' ', u'\t', u'"', u'=', u'\u00e9', u'\u00a0',
                               u'\u07ff', u'\u0800', u'\u20ac', u'\ufffd', u'\n'};
  for (int round = 0; round < 300; ++round) {
    std::u16string units;
    size_t n = rng() % 700;
    for (size_t i = 0; i < n; ++i) {
      uint32_t pick = rng() % 40;
      if (pick < std::size(alphabet)) {
        // A line feed ends the line, so seven of eight are skipped; otherwise one would turn up
        // about every 40 units and few lines would get near the limit.
        if (alphabet[pick] == u'\n' && rng() % 8 != 0) continue;
        units += alphabet[pick];
      } else if (pick < 16) {
        // Surrogates are added only as a high and low pair, since iconv rejects unpaired ones and
        // could not serve as the reference.
        units += static_cast<char16_t>(0xd800 + rng() % 0x400);
        units += static_cast<char16_t>(0xdc00 + rng() % 0x400);
      } else {
        units += static_cast<char16_t>(u'a' + rng() % 26);
      }
    }
    SCOPED_TRACE(round);
    fw.clear_console();
    EXPECT_EQ(convert(units), expected_line(iconv_utf8(units)));
  }
  expect_no_leaks();
}

TEST_F(CommandLine, LoadOptionsAreMeasuredWhole) {
  fake::fake_tcg2 tcg;
  tcg.install(fw);
  std::u16string units = std::u16string(u"root=/dev/x\ninitrd=a") + u'\0' + u"tail";
  // The 25 units take 50 bytes and the size given is 49. The measurement must cover all 49,
  // including the text after the line feed and the NUL and the odd last byte, though the line
  // stops at "root=/dev/x".
  fw.set_load_options(units, 2 * units.size() - 1);
  uint32_t size = 0;
  char* line = load_options_to_cmdline(&fw.loaded_image, &size);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "root=/dev/x");
  ASSERT_EQ(tcg.measurements.size(), 1u);
  const auto& m = tcg.measurements[0];
  // The firmware's own buffer is what gets measured, not a copy or the converted line.
  EXPECT_EQ(m.data_address, reinterpret_cast<uintptr_t>(fw.loaded_image.LoadOptions));
  EXPECT_EQ(m.data_length, 2 * units.size() - 1);
  EXPECT_EQ(std::memcmp(m.data.data(), units.data(), m.data.size()), 0);
  EXPECT_EQ(m.event.size(), 52u);
  fw.bs.FreePool(line);
  // A failed measurement warns and the conversion goes on.
  tcg.hash_status = uefi::EFI_DEVICE_ERROR;
  fw.clear_console();
  EXPECT_EQ(convert(u"quiet"), "quiet");
  EXPECT_EQ(fw.console_text(),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\r\n");
  expect_no_leaks();
}

TEST_F(CommandLine, FetchParsesTheLine) {
  fw.set_load_options(u"quiet noinitrd");
  char* line = nullptr;
  ASSERT_EQ(fetch_command_line(&fw.loaded_image, &line), uefi::EFI_SUCCESS);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "quiet noinitrd");
  // The "quiet" option shows in the threshold, which is 7 before parsing.
  EXPECT_EQ(log_threshold, 4);
  EXPECT_EQ(noinitrd_flag, 1);
  EXPECT_EQ(fw.live_pool_count(), 1u);  // the line stays with the caller
  fw.bs.FreePool(line);
  EXPECT_STREQ(stub_default_options, "");
}

TEST_F(CommandLine, FetchEmptyLineParsesTheDefaultsFirst) {
  fw.set_load_options(u"");
  char* line = nullptr;
  ASSERT_EQ(fetch_command_line(&fw.loaded_image, &line), uefi::EFI_SUCCESS);
  EXPECT_STREQ(line, "");
  // The line, then one private copy for each of the two parses.
  EXPECT_EQ(fw.count("AllocatePool"), 3);
  // Both parse copies are gone by now; the allocation left over is the line, freed below.
  EXPECT_EQ(fw.count("FreePool"), 2);
  EXPECT_EQ(log_threshold, 7);
  fw.bs.FreePool(line);
}

TEST_F(CommandLine, FetchFailures) {
  struct row {
    int failing_allocation;
    uefi::EFI_STATUS injected;
    uefi::EFI_STATUS result;
    std::string console;
  };
  // Allocation 1 is the line and allocation 2 the parser's copy. A failed line is reported as a
  // null pointer, so its status is lost and always becomes EFI_OUT_OF_RESOURCES, while a parser
  // status passes through unchanged.
  const row rows[] = {
      {1, uefi::EFI_INVALID_PARAMETER, uefi::EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
      {2, uefi::EFI_OUT_OF_RESOURCES, uefi::EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to parse options\r\n"},
      {2, uefi::EFI_DEVICE_ERROR, uefi::EFI_DEVICE_ERROR,
       "EFI stub: ERROR: Failed to parse options\r\n"},
  };
  for (const auto& r : rows) {
    fake::fake_firmware* f = &fw;
    // Clearing the counts makes the allocation numbers start at 1 again for each row.
    f->faults.clear();
    f->call_counts.clear();
    f->clear_console();
    f->set_load_options(u"quiet");
    f->fail("AllocatePool", r.failing_allocation, r.injected);
    // A made-up non-null pointer shows whether a failing call writes its output; it must come back
    // unchanged.
    char* line = reinterpret_cast<char*>(1);
    EXPECT_EQ(fetch_command_line(&fw.loaded_image, &line), r.result);
    EXPECT_EQ(line, reinterpret_cast<char*>(1));
    EXPECT_EQ(fw.console_text(), r.console);
    // "quiet" must not have taken effect when the call fails.
    EXPECT_EQ(log_threshold, 7);
    expect_no_leaks();
  }
}

}  // namespace
}  // namespace orvel::efi
