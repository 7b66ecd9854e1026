/*
 * Checks which log lines reach the console and in what form, using the text, units and chunks the
 * fake firmware records. Log tests go through log_message, with its level headers, prefix and
 * length limit; the writer tests call console_write_text directly to look at UTF-8 decoding and at
 * how long text is split.
 */
#include <string>

#include "efi_stub/log.h"
#include "efi_stub/stub_test_fixture.h"

namespace orvel::efi {
namespace {

using ConsoleLog = StubTest;

TEST_F(ConsoleLog, ThresholdsDecideWhichLevelsShow) {
  struct row {
    int32_t threshold;
    const char* shown;  // one character per header '0'..'7' that is printed
  };
  // A level shows when it is below the threshold: 7 hides only level 7, 4 hides 4 and up, and 10
  // shows all eight.
  const row rows[] = {{7, "0123456"}, {4, "0123"}, {10, "01234567"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.threshold);
    log_threshold = r.threshold;
    fw.clear_console();
    std::string expected;
    for (char level = '0'; level <= '7'; ++level) {
      // Built by hand because the level changes: the byte 1, the level digit, then the format
      // "m%c\n".
      const char line[] = {1, level, 'm', '%', 'c', '\n', 0};
      int32_t n = log_message(line, level);
      bool shown = std::string(r.shown).find(level) != std::string::npos;
      // The result counts "m", the level character and the line feed. The header, the "EFI stub: "
      // prefix and the added carriage return are left out, and a dropped line gives 0.
      EXPECT_EQ(n, shown ? 3 : 0);
      if (shown) expected += std::string("EFI stub: m") + level + "\r\n";
    }
    EXPECT_EQ(fw.console_text(), expected);
  }
}

TEST_F(ConsoleLog, HeadersWithoutLevel) {
  struct row {
    const char* format;
    std::string console;
  };
  // The header with c is removed and the text gets no prefix. A byte 1 followed by 8, or by
  // nothing, is no header and is printed as ordinary text.
  const row rows[] = {
      {"\x01" "cmore\n", "more\r\n"},
      {"plain\n", "plain\r\n"},
      {"\x01" "8x", std::string("\x01" "8x")},
      {"\x01", std::string("\x01")},
  };
  log_threshold = 0;  // numbered levels are all dropped; these lines still show
  for (const auto& r : rows) {
    fw.clear_console();
    log_message(r.format);
    EXPECT_EQ(fw.console_text(), r.console) << r.format;
  }
  fw.clear_console();
  log_message("\x01" "8x");
  EXPECT_EQ(fw.console_units().substr(0, 2), std::u16string(u"\u0001\u0038"));
}

TEST_F(ConsoleLog, LongLinesAreCutAt255Bytes) {
  const std::string marker = "[Message truncated]\r\n";
  struct Case {
    std::size_t length;
    int32_t result;
    std::string shown;
  };
  // 255 bytes still fit. One more gives -1, and the marker follows the first 255 bytes and brings
  // its own line end.
  const Case cases[] = {
      {254, 254, std::string(254, 'b')},
      {255, 255, std::string(255, 'b')},
      {256, -1, std::string(255, 'b') + marker},
      {300, -1, std::string(255, 'b') + marker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    fw.clear_console();
    const std::string text(c.length, 'b');
    EXPECT_EQ(log_message(LOG_ERROR "%s", text.c_str()), c.result);
    EXPECT_EQ(fw.console_text(), "EFI stub: " + c.shown);
  }
  fw.clear_console();
  EXPECT_EQ(log_message("%s", std::string(255, 'a').c_str()), 255);
  EXPECT_EQ(fw.console_text(), std::string(255, 'a'));
}

TEST_F(ConsoleLog, Utf8ToUtf16) {
  struct row {
    const char* text;
    std::u16string units;
  };
  // Overlong forms, encoded surrogates, values above U+10FFFF and cut-off sequences fall back to
  // one unit per byte. For U+1F600 the pair comes from 0x1F600 - 0x10000 = 0xF600: the upper bits
  // 0x3D give 0xD83D, the low ten bits 0x200 give 0xDE00.
  const row rows[] = {
      {"a\nb", u"a\r\nb"},
      {"\xc3\xa9", u"\u00e9"},
      {"\xc0\x80", u"\u00c0\u0080"},
      {"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
      {"\xe2\x82", u"\u00e2\u0082"},
      {"\xe2\x82\xac!", u"\u20ac!"},
      {"\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},
      {"\xe0\x80\xaf", u"\u00e0\u0080\u00af"},
      {"\xef\xbf\xbf", u"\uffff"},
      {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
      {"\xc2" "A", u"\u00c2A"},
      {"\n\n", u"\r\n\r\n"},
  };
  for (const auto& r : rows) {
    fw.clear_console();
    console_write_text(r.text);
    EXPECT_EQ(fw.console_units(), r.units) << r.text;
  }
  fw.clear_console();
  console_write_text("");
  // Empty text must not cause even an empty call to the firmware.
  EXPECT_TRUE(fw.console_chunks.empty());
}

TEST_F(ConsoleLog, ChunksOf126Units) {
  console_write_text(std::string(300, 'x').c_str());
  // 300 units split into 126 + 126 + 48.
  ASSERT_EQ(fw.console_chunks.size(), 3u);
  EXPECT_EQ(fw.console_chunks[0].size(), 126u);
  EXPECT_EQ(fw.console_chunks[1].size(), 126u);
  EXPECT_EQ(fw.console_chunks[2].size(), 48u);

  // 125 pending units, then a line feed (with its carriage return) or a surrogate pair:
  // the largest chunk, 127 units.
  for (const char* tail : {"\n", "\xf0\x9f\x98\x80"}) {
    fw.clear_console();
    console_write_text((std::string(125, 'y') + tail + "z").c_str());
    ASSERT_EQ(fw.console_chunks.size(), 2u);
    EXPECT_EQ(fw.console_chunks[0].size(), 127u);
    EXPECT_EQ(fw.console_chunks[1], u"z");
  }
}

TEST_F(ConsoleLog, FailingConsoleLosesTextSilently) {
  fw.output_status = uefi::EFI_DEVICE_ERROR;
  EXPECT_EQ(console_write_utf16(u"x"), uefi::EFI_DEVICE_ERROR);
  // The 8 characters of "shown 1\n" are still counted, because the console's status does not reach
  // log_message's result.
  EXPECT_EQ(log_message(LOG_INFO "shown %d\n", 1), 8);
  EXPECT_EQ(fw.live_pool_count(), 0u);
}

}  // namespace
}  // namespace orvel::efi
