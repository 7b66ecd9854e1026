/*
 * Checks the text and number helpers with tables of inputs and expected results, and with the C
 * library as a second opinion where both sides define the same answer. The parser tests compare
 * the stopping position as well as the value, because callers continue from that position. Several
 * rows pin down edge behaviour such as wrapping, bare prefixes and reversed ranges, so a change
 * there is a change of contract.
 */
#include "efi_stub/string_helpers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orvel::efi {
namespace {

TEST(StringHelpers, CharClassTableRanges) {
  // Both ends are inclusive, and every byte in the range must have exactly these class bits.
  struct range {
    int first, last;
    uint8_t classes;
  };
  const range ranges[] = {
      {0x00, 0x08, 0x08}, {0x09, 0x0d, 0x28}, {0x0e, 0x1f, 0x08}, {0x20, 0x20, 0xa0},
      {0x21, 0x2f, 0x10}, {0x30, 0x39, 0x04}, {0x3a, 0x40, 0x10}, {0x41, 0x46, 0x41},
      {0x47, 0x5a, 0x01}, {0x5b, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7a, 0x02},
      {0x7b, 0x7e, 0x10}, {0x7f, 0x7f, 0x08}, {0x80, 0x9f, 0x00}, {0xa0, 0xa0, 0xa0},
      {0xa1, 0xbf, 0x10}, {0xc0, 0xd6, 0x01}, {0xd7, 0xd7, 0x10}, {0xd8, 0xde, 0x01},
      {0xdf, 0xf6, 0x02}, {0xf7, 0xf7, 0x10}, {0xf8, 0xff, 0x02},
  };
  // Counts the bytes visited; a range dropped or shortened by mistake would leave the total below
  // 256.
  int covered = 0;
  for (const auto& r : ranges) {
    for (int c = r.first; c <= r.last; ++c, ++covered) {
      EXPECT_EQ(char_class_table[c], r.classes) << std::hex << c;
    }
  }
  EXPECT_EQ(covered, 256);
  // The ASCII half agrees with the C library's classification.
  for (int c = 0; c < 0x80; ++c) {
    uint8_t k = char_class_table[c];
    EXPECT_EQ((k & class_upper) != 0, std::isupper(c) != 0) << c;
    EXPECT_EQ((k & class_lower) != 0, std::islower(c) != 0) << c;
    EXPECT_EQ((k & class_digit) != 0, std::isdigit(c) != 0) << c;
    EXPECT_EQ((k & class_control) != 0, std::iscntrl(c) != 0) << c;
    EXPECT_EQ((k & class_punct) != 0, std::ispunct(c) != 0) << c;
    // Compared with isspace, not isblank, because class_blank is also set for 0x09 to 0x0d, which
    // includes line feed and carriage return.
    EXPECT_EQ((k & class_blank) != 0, std::isspace(c) != 0) << c;
    EXPECT_EQ((k & (class_hex_letter | class_digit)) != 0, std::isxdigit(c) != 0) << c;
  }
}

TEST(StringHelpers, Strstr) {
  const char line[] = "abc dtb=x";
  EXPECT_EQ(efi::strstr(line, "dtb="), line + 4);
  EXPECT_EQ(efi::strstr("dtb", "dtb="), nullptr);
  EXPECT_EQ(efi::strstr(line, ""), line);
  const char empty[] = "";
  EXPECT_EQ(efi::strstr(empty, ""), empty);
  EXPECT_EQ(efi::strstr("", "a"), nullptr);
  // The C library as the oracle over every short text and pattern of two letters.
  std::vector<std::string> words = {""};
  for (int len = 1; len <= 4; ++len) {
    // The bound is fixed before the loop, since words grows inside it. Each round extends only the
    // words of length len - 1, ending with 1 + 2 + 4 + 8 + 16 = 31 words and 961 pairs.
    size_t before = words.size();
    for (size_t i = 0; i < before; ++i) {
      if (words[i].size() != size_t(len - 1)) continue;
      words.push_back(words[i] + 'a');
      words.push_back(words[i] + 'b');
    }
  }
  for (const auto& t : words)
    for (const auto& p : words) {
      const char* ours = efi::strstr(t.c_str(), p.c_str());
      const char* theirs = std::strstr(t.c_str(), p.c_str());
      // Compares addresses, not contents: both searches run on the same buffer, so this also
      // proves that the first occurrence was found.
      ASSERT_EQ(ours, theirs) << t << " / " << p;
    }
}

TEST(StringHelpers, StrncmpReturnsOnlyTheSign) {
  struct row {
    const char* a;
    const char* b;
    uint32_t n;
    int result;
  };
  // The last two rows cover the terminator: "ab" ends before "abc" and ranks lower, while "a\0x"
  // and "a\0y" are equal because comparison stops at the zero.
  const row rows[] = {
      {"abc", "abz", 3, -1}, {"abz", "abc", 3, 1},  {"abz", "abc", 2, 0}, {"\xe9", "A", 1, 1},
      {"abc", "abz", 0, 0},  {"ab", "ab", 10, 0},   {"ab", "abc", 3, -1}, {"a\0x", "a\0y", 3, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(efi::strncmp(r.a, r.b, r.n), r.result) << r.a << r.b;
}

TEST(StringHelpers, StrToU64) {
  struct row {
    const char* text;
    uint32_t base;
    uint64_t value;
    int end;  // offset of the end pointer
  };
  // The long number is 2^64 + 1 and wraps to 1. "1f" in base 36 is 1 * 36 + 15 = 51, and "0x10" in
  // base 10 stops at the 'x' after one digit.
  const row rows[] = {
      {"0x1F", 0, 31, 4},    {"0X1f", 0, 31, 4},    {"0x", 0, 0, 1},       {"0xg", 0, 0, 1},
      {"017", 0, 15, 3},     {"09", 0, 0, 1},       {"123abc", 0, 123, 3}, {"-5", 0, 0, 0},
      {"0xg", 16, 0, 2},     {"ff", 16, 255, 2},    {"", 0, 0, 0},         {" 1", 0, 0, 0},
      {"18446744073709551617", 10, 1, 20},           {"zz", 36, 0, 0},      {"1f", 36, 51, 2},
      {"101", 2, 5, 3},      {"0x10", 10, 0, 1},
  };
  for (const auto& r : rows) {
    const char* end = nullptr;
    EXPECT_EQ(str_to_u64(r.text, &end, r.base), r.value) << r.text;
    EXPECT_EQ(end - r.text, r.end) << r.text;
  }
  EXPECT_EQ(str_to_u64("77", nullptr, 8), 63u);
  // strtoull as the oracle where both define the result (no blanks, signs or overflow).
  const char* texts[] = {"0", "7", "10", "0777", "0x7fF", "0Xa", "123456789012345", "0x",
                         "08", "1a", "0xffffffffffffffff", "00x1", "12e3"};
  for (const char* t : texts)
    for (uint32_t base : {0u, 8u, 10u, 16u}) {
      // Skipped because the two differ here by design: for a bare "0x" in base 16, str_to_u64 ends
      // after the prefix, while strtoull ends after the 0.
      if (base == 16 && std::strncmp(t, "0x", 2) == 0 && !std::isxdigit(t[2])) continue;
      char* theirs_end;
      const char* ours_end;
      uint64_t theirs = std::strtoull(t, &theirs_end, base);
      EXPECT_EQ(str_to_u64(t, &ours_end, base), theirs) << t << " base " << base;
      EXPECT_EQ(ours_end, theirs_end) << t << " base " << base;
    }
}

TEST(StringHelpers, StrToLong) {
  EXPECT_EQ(str_to_long("-17", nullptr, 0), -17);
  // 4294967295 is 0xffffffff, whose low 32 bits read as signed are -1.
  EXPECT_EQ(str_to_long("4294967295", nullptr, 0), -1);
  // A plus sign is not accepted, so parsing stops at once with 0.
  EXPECT_EQ(str_to_long("+3", nullptr, 0), 0);
  const char* end;
  EXPECT_EQ(str_to_long("-0x10z", &end, 0), -16);
  EXPECT_STREQ(end, "z");
}

TEST(StringHelpers, NextIntItem) {
  struct row {
    const char* text;
    int result;
    int32_t value;
    const char* rest;
  };
  const row rows[] = {
      {"12,3", 2, 12, "3"}, {"12-3", 3, 12, "-3"}, {"-12", 1, -12, ""},
      {"x", 0, 0, "x"},     {"-x", 0, 0, "x"},     {"", 0, 99, ""},
  };
  for (const auto& r : rows) {
    const char* p = r.text;
    // A start value of 99 tells an untouched output from a written 0: empty text returns before
    // storing, while "x" stores 0.
    int32_t v = 99;
    EXPECT_EQ(next_int_item(&p, &v), r.result) << r.text;
    EXPECT_EQ(v, r.value) << r.text;
    EXPECT_STREQ(p, r.rest) << r.text;
  }
  // A null cursor and a null pointer to it both count as no item, and the value pointer may be
  // null too.
  const char* none = nullptr;
  EXPECT_EQ(next_int_item(&none, nullptr), 0);
  EXPECT_EQ(next_int_item(nullptr, nullptr), 0);
}

TEST(StringHelpers, ParseIntList) {
  struct row {
    const char* text;
    int32_t count;
    std::vector<int32_t> ints;  // ints[0..] as stored (count 0: ints[0] only)
    int stop;                   // offset of the returned position
  };
  // In "3-1" the reversed range adds nothing, and the position rests just after the dash. In
  // "1,,2" the second item is empty, so the list ends with one value. With count 3, "1,2,3,4,5"
  // fills two slots and stops after the second comma, at offset 4.
  const row rows[] = {
      {"1-3,7", 10, {4, 1, 2, 3, 7}, 5},
      {"5-5", 10, {1, 5}, 3},
      {"3-1", 10, {0}, 2},
      {"-2,0x10,010", 10, {3, -2, 16, 8}, 11},
      {"1,,2", 10, {1, 1}, 2},
      {"1-3,7", 0, {4}, 5},
      {"1,2,3,4,5", 3, {2, 1, 2}, 4},
      {"1-10", 3, {9, 1, 2}, 2},
  };
  for (const auto& r : rows) {
    // The buffer is longer than any count used here and filled with -99, so a write past count
    // shows up.
    std::vector<int32_t> ints(12, -99);
    const char* stop = parse_int_list(r.text, r.count, ints.data());
    EXPECT_EQ(stop - r.text, r.stop) << r.text;
    for (size_t i = 0; i < r.ints.size(); ++i) EXPECT_EQ(ints[i], r.ints[i]) << r.text << " " << i;
    // Nothing at or past count is written.
    if (r.count == 0) continue;
    for (size_t i = r.count; i < ints.size(); ++i) EXPECT_EQ(ints[i], -99) << r.text << " " << i;
  }
}

TEST(StringHelpers, ParseSizeWithSuffix) {
  struct row {
    const char* text;
    uint64_t value;
    int end;
  };
  // An 'e' is a suffix after decimal digits but a digit after 0x: "1e" is 2^60, while "0x10e" is
  // 270 with no suffix. "16E" would be 2^64 and wraps to 0.
  const row rows[] = {{"4k", 4096, 2},        {"2M", 2097152, 2},  {"1e", 1ull << 60, 2},
                      {"0x10e", 270, 5},      {"3G", 3ull << 30, 2}, {"1t", 1ull << 40, 2},
                      {"1P", 1ull << 50, 2},  {"5", 5, 1},         {"5x", 5, 1},
                      {"16E", 0, 3}};
  for (const auto& r : rows) {
    const char* end;
    EXPECT_EQ(parse_size_with_suffix(r.text, &end), r.value) << r.text;
    EXPECT_EQ(end - r.text, r.end) << r.text;
  }
}

}  // namespace
}  // namespace orvel::efi
