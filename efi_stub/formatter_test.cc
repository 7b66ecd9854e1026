/*
 * Checks a printf-style formatter that writes UTF-8 into a bounded buffer, together with its
 * helpers for groups of four digits and for reading a width or precision. One table of cases
 * drives two tests: the first compares text and result in a roomy buffer, the second replays each
 * case at every smaller size. Further tests use the host's snprintf as reference or call the
 * helpers directly. Results count the bytes of the full text without its terminator, even when the
 * buffer cuts the text short.
 */
#include "efi_stub/formatter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace orvel::efi {
namespace {

using formatted = std::function<int32_t(char*, uint32_t)>;

// The arguments are bound inside run, so cases with different argument types fit in one vector and
// can be replayed with any buffer and size.
struct format_case {
  // Serves only as the trace label on failure; run carries the format itself.
  const char* format;
  std::string text;
  int32_t result;
  formatted run;
};

// The text must be a string literal: sizeof keeps an embedded NUL, so "x\0y" becomes three bytes
// where a strlen would give one. The lambda captures nothing, so arguments have to be constants or
// namespace-scope arrays. __VA_OPT__ drops the comma for formats without arguments, such as
// "abc%".
#define CASE(text, result, fmt, ...) \
  format_case { fmt, std::string(text, sizeof(text) - 1), result, [](char* b, uint32_t n) { \
    return format_to_buffer(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); } }

// These take one, two and three UTF-8 bytes, six in all. A precision counts bytes and never splits
// a character: .5 keeps A and the second character (3 bytes), because the third needs 3 and only 2
// remain.
const char16_t kAccents[] = {0x41, 0xe9, 0x20ac, 0};
const char16_t kEAcute[] = {0xe9, 0};
// The two surrogates join into U+1F600, four bytes in UTF-8, so a precision of 3 prints nothing.
const char16_t kPair[] = {0xd83d, 0xde00, 0};
// An unpaired surrogate becomes U+FFFD (ef bf bd), and the unit after it must still be printed: 3
// + 1 = 4 bytes.
const char16_t kLoneHigh[] = {0xd800, 0x41, 0};
const char16_t kLoneLow[] = {0xde00, 0};

// Some rules these cases pin down: '-' overrides '0'; a width includes the 0x prefix; a negative
// '*' width left-justifies and a negative precision counts as none. A null string prints "(null)"
// whole or, with a precision below 6, not at all. An unsupported or incomplete directive ends the
// output there, so "a%fb" gives "a".
std::vector<format_case> directive_cases() {
  return {
      CASE("-2147483648", 11, "%d", INT_MIN),
      CASE("-9223372036854775808", 20, "%lld", LLONG_MIN),
      CASE("18446744073709551615", 20, "%llu", ~0ull),
      CASE("1777777777777777777777", 22, "%llo", ~0ull),
      CASE("-0042", 5, "%05d", -42),
      CASE("42   .", 6, "%-5d.", 42),
      CASE("-42  .", 6, "%-05d.", -42),
      CASE("ff   .", 6, "%0-5x.", 255),
      CASE("+5", 2, "%+d", 5),
      CASE(" 5", 2, "% d", 5),
      CASE("5", 1, "%+u", 5),
      CASE("  007", 5, "%5.3d", 7),
      CASE("", 0, "%.0d", 0),
      CASE("0", 1, "%x", 0),
      CASE("0xff", 4, "%#x", 255),
      CASE("0XFF", 4, "%#X", 255),
      CASE("0x0000ff", 8, "%#08x", 255),
      CASE("0x0", 3, "%#x", 0),
      CASE("", 0, "%#.0x", 0),
      CASE("010", 3, "%#o", 8),
      CASE("0", 1, "%#o", 0),
      CASE("00000abc", 8, "%p", reinterpret_cast<void*>(0xabc)),
      CASE("0x00000abc", 10, "%#p", reinterpret_cast<void*>(0xabc)),
      CASE("-1", 2, "%hhd", 255),
      CASE("5", 1, "%hhu", 261),
      CASE("65535", 5, "%hu", -1),
      CASE("", 0, "%.0hhu", 0),
      CASE("(null)", 6, "%s", static_cast<char*>(nullptr)),
      CASE("", 0, "%.5s", static_cast<char*>(nullptr)),
      CASE("(null)", 6, "%.6s", static_cast<char*>(nullptr)),
      CASE("(null)", 6, "%ls", static_cast<char16_t*>(nullptr)),
      CASE("abc", 3, "%.3s", "abcdef"),
      CASE("42   ", 5, "%*d", -5, 42),
      CASE("abc", 3, "%.*s", -1, "abc"),
      CASE("A\xc3\xa9\xe2\x82\xac", 6, "%ls", kAccents),
      CASE("A\xc3\xa9", 3, "%.3ls", kAccents),
      CASE("A\xc3\xa9", 3, "%.5ls", kAccents),
      CASE("    \xc3\xa9", 6, "%6ls", kEAcute),
      CASE("\xf0\x9f\x98\x80", 4, "%ls", kPair),
      CASE("", 0, "%.3ls", kPair),
      CASE("\xef\xbf\xbd" "A", 4, "%ls", kLoneHigh),
      CASE("", 0, "%.3ls", kLoneHigh),
      CASE("\xef\xbf\xbd" "A", 4, "%.4ls", kLoneHigh),
      CASE("\xef\xbf\xbd", 3, "%ls", kLoneLow),
      CASE("\xef\xbf\xbd", 3, "%lc", 0xd800),
      CASE("\xc3\xa9", 2, "%.0lc", 0xe9),
      CASE("abc", 3, "abc%"),
      CASE("a", 1, "a%fb"),
      CASE("", 0, "%5%x", 7),
      CASE("100%", 4, "100%%"),
      CASE("x\0y", 3, "x%cy", 0),
      CASE("  z|z  ", 7, "%3c|%-3c", 'z', 'z'),
      CASE("ab", 2, "%.2hs", "abc"),
      CASE("a", 1, "a%n", 0),
      CASE("ok", 2, "%s%zu", "ok", 1),
      CASE("7 -7 7", 6, "%ld %li %lu", 7, -7, 7u),
      CASE("12345678901", 11, "%lld", 12345678901ll),
      CASE("1 2", 3, "%hhd %lld", 1, 2ll),
  };
}

TEST(Formatter, DirectiveTable) {
  for (const auto& c : directive_cases()) {
    SCOPED_TRACE(c.format);
    char buf[64];
    // The non-zero fill proves that the terminator checked below was written by the formatter and
    // was not there by chance.
    std::memset(buf, 0x5a, sizeof buf);
    int32_t n = c.run(buf, sizeof buf);
    EXPECT_EQ(n, c.result);
    // Built with an explicit length so that bytes after an embedded NUL are compared too.
    EXPECT_EQ(std::string(buf, c.text.size()), c.text);
    EXPECT_EQ(buf[c.text.size()], 0);
  }
}

// Every buffer size up to the text's length: nothing at or past the size is touched, the
// stored text is terminated, and the result stays the full length.
TEST(Formatter, SmallBuffersKeepBoundsAndTerminate) {
  for (const auto& c : directive_cases()) {
    SCOPED_TRACE(c.format);
    // The last size, text length plus one, is the first at which the whole text and its terminator
    // fit.
    for (uint32_t size = 0; size <= c.text.size() + 1; ++size) {
      // Eight guard bytes follow the size passed in, so a write past it lands in owned memory and
      // shows up as a changed byte.
      std::vector<char> buf(size + 8, 0x5a);
      EXPECT_EQ(c.run(buf.data(), size), c.result);
      for (uint32_t k = size; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0x5a) << "size " << size;
      // With size 0 there is no room even for a terminator; the guard check has already shown that
      // nothing was written.
      if (size == 0) continue;
      // For "100%" at size 3 this is min(4, 2) = 2, the last byte of the buffer. A multi-byte
      // character that does not fit ends the text earlier, which is why the comparison loop stops
      // at the first 0.
      uint32_t end = std::min<uint32_t>(c.result, size - 1);
      EXPECT_EQ(buf[end], 0);
      // Bytes before the first 0 are the text's own bytes.
      for (uint32_t k = 0; k < end && buf[k] != 0; ++k) EXPECT_EQ(buf[k], c.text[k]);
    }
  }
}

TEST(Formatter, MultiByteCharacterNeedsRoomForTheTerminator) {
  char buf[8];
  std::memset(buf, 0x5a, sizeof buf);
  // The accented letter needs two bytes plus the terminator, but only two bytes are left after
  // "ab". It is dropped whole and both bytes become 0, while the result still counts it: 2 + 2 =
  // 4.
  EXPECT_EQ(format_to_buffer(buf, 4, "ab%ls", kEAcute), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("ab\0\0", 4));
  std::memset(buf, 0x5a, sizeof buf);
  EXPECT_EQ(format_to_buffer(buf, 4, "abcdef"), 6);
  EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
  EXPECT_EQ(buf[4], 0x5a);
  // A null buffer with size 0 only measures: "width=800" is 9 bytes.
  EXPECT_EQ(format_to_buffer(nullptr, 0, "%s=%d", "width", 800), 9);
}

// The host C library's snprintf is the oracle for the standard integer and string directives
// (the '#' form of a hexadecimal 0 is left out: here it prints 0x0).
TEST(Formatter, AgreesWithTheCLibrary) {
  const char* flag_sets[] = {"", "-", "+", " ", "0", "-+", "0 ", "#", "#0", "-#", "-0", "0-#"};
  const char* widths[] = {"", "1", "6", "12"};
  const char* precisions[] = {"", ".0", ".1", ".4", ".15"};
  const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  const long long values[] = {0, 1, -1, 7, 8, 255, -42, 65536, INT_MAX, INT_MIN, 123456789};
  int compared = 0;
  for (const char* flags : flag_sets)
    for (const char* width : widths)
      for (const char* precision : precisions)
        for (char conversion : conversions)
          for (long long v : values)
            for (int ll = 0; ll < 2; ++ll) {
              bool hex = conversion == 'x' || conversion == 'X';
              if (std::strchr(flags, '#') != nullptr && hex && v == 0) continue;
              // The brackets make padding on either side part of the compared text.
              std::string f = std::string("[%") + flags + width + precision + (ll ? "ll" : "") +
                              conversion + "]";
              long long wide = conversion == 'd' || conversion == 'i'
                                   ? v
                                   : static_cast<long long>(static_cast<unsigned long long>(v));
              char ours[64], theirs[64];
              int32_t n;
              int m;
              if (ll) {
                // The factor pushes values past 32 bits, for example 65536 * 1000003 =
                // 65536196608, and INT_MIN times it still fits in 64 bits.
                n = format_to_buffer(ours, sizeof ours, f.c_str(), wide * 1000003ll);
                m = std::snprintf(theirs, sizeof theirs, f.c_str(), wide * 1000003ll);
              } else {
                n = format_to_buffer(ours, sizeof ours, f.c_str(), static_cast<int>(v));
                m = std::snprintf(theirs, sizeof theirs, f.c_str(), static_cast<int>(v));
              }
              // Asserts rather than expects, so one defect stops the test instead of repeating
              // over thousands of combinations.
              ASSERT_EQ(n, m) << f << " " << v;
              ASSERT_STREQ(ours, theirs) << f << " " << v;
              ++compared;
            }
  // Guards against the loops skipping too much: 12 * 4 * 5 * 6 * 11 * 2 = 31680 combinations, less
  // 320 skipped hexadecimal zeros, leaves 31360.
  EXPECT_GT(compared, 20000);
  const char* texts[] = {"", "a", "hello", "longer text"};
  // Only '-' is tried, since C leaves '0' and '#' undefined for %s.
  for (const char* flags : {"", "-"})
    for (const char* width : widths)
      for (const char* precision : precisions)
        for (const char* t : texts) {
          std::string f = std::string("<%") + flags + width + precision + "s>";
          char ours[64], theirs[64];
          ASSERT_EQ(format_to_buffer(ours, sizeof ours, f.c_str(), t),
                    std::snprintf(theirs, sizeof theirs, f.c_str(), t));
          ASSERT_STREQ(ours, theirs) << f;
        }
}

TEST(Formatter, DecimalGroupsOfFourDigits) {
  // Values on both sides of 10^4, 10^8, 2^16, 2^32 and 2^48, then two of twenty digits. 100000000
  // splits into 1|0000|0000, so inner groups must keep their zeros.
  const unsigned long long values[] = {9999,          10000,         65535,         65536,
                                       99999999,      100000000,     4294967295ull, 4294967296ull,
                                       281474976710655ull, 281474976710656ull, 10000000000000000000ull,
                                       18446744073709551615ull};
  for (unsigned long long v : values) {
    char ours[32], theirs[32];
    format_to_buffer(ours, sizeof ours, "%llu", v);
    std::snprintf(theirs, sizeof theirs, "%llu", v);
    EXPECT_STREQ(ours, theirs);
  }
  char digits[8] = "xxxxxxx";
  // The pointer marks the end of the group: the digits go into the four bytes before it. 123456
  // leaves "3456" there and returns the quotient 12.
  EXPECT_EQ(put_low_four_digits(digits + 4, 123456), 12u);
  EXPECT_EQ(std::string(digits, 4), "3456");
  put_four_digits(digits + 4, 7);
  EXPECT_EQ(std::string(digits, 4), "0007");
}

// Gives read_int_field a real va_list to draw from. The text pointer is advanced in place, so rest
// ends up at the first character not consumed.
int32_t read_field(const char* text, const char** rest, ...) {
  va_list ap;
  va_start(ap, rest);
  va_list args;
  va_copy(args, ap);
  *rest = text;
  int32_t v = read_int_field(rest, &args);
  va_end(args);
  va_end(ap);
  return v;
}

TEST(Formatter, ReadIntField) {
  const char* rest;
  EXPECT_EQ(read_field("123x", &rest, 0), 123);
  EXPECT_STREQ(rest, "x");
  // A '*' takes its value from the arguments with the sign kept, which leaves the meaning of a
  // negative value to the caller.
  EXPECT_EQ(read_field("*d", &rest, -9), -9);
  EXPECT_STREQ(rest, "d");
  // Without digits or '*' the field reads as 0 and neither the text nor the argument is consumed.
  EXPECT_EQ(read_field("d", &rest, 5), 0);
  EXPECT_STREQ(rest, "d");
  // No bound: 32-bit wrap-around.
  EXPECT_EQ(read_field("4294967297", &rest, 0), 1);
}

}  // namespace
}  // namespace orvel::efi
