/*
 * Feeds whole command lines to the parser and compares the resulting globals, then tests the
 * tokenizer and the list lookup alone on small strings. The parser's results live in globals, so
 * tests that run several lines reset what they check in between.
 */
#include "efi_stub/options.h"

#include <string>
#include <vector>

#include "efi_stub/stub_test_fixture.h"

namespace orvel::efi {
namespace {

using Options = StubTest;

// The defaults are the expected state when no option applies, so a row names only what differs.
// Values are positional: {10, 0, 1, 0, 0} means threshold 10 and novamap set.
struct flags {
  int32_t threshold = 7;
  uint8_t noinitrd = 0, novamap = 0, pci_dma = 0, nochunk = 0, dormant = 0;
  bool operator==(const flags&) const = default;
};

flags current_flags() {
  return {log_threshold, noinitrd_flag, novamap_flag, disable_early_pci_dma_flag, nochunk_flag,
          dormant_efi_flag};
}

// The rows fix the precedence rules: the last of "quiet" and "efi=debug" wins, list items must
// match whole and in the same case, and a value after "quiet" or "noinitrd" is ignored, so
// "noinitrd=0" still sets the flag.
TEST_F(Options, OptionsAndTheirOrder) {
  struct row {
    const char* line;
    flags expected;
  };
  const row rows[] = {
      {"quiet efi=debug", {10}},
      {"efi=debug quiet", {4}},
      {"efi=novamap,nochunk efi=debug", {10, 0, 1, 0, 0}},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma", {7, 0, 0, 1}},
      {"efi=novamapx", {}},
      {"efi=xnovamap", {}},
      {"efi=,novamap,", {7, 0, 1}},
      {"efi=nochunk", {7, 0, 0, 0, 1}},
      {"efi=x=1,novamap", {7, 0, 1}},
      {"efi=debug=1", {}},
      {"noinitrd=0 quiet=no", {4, 1}},
      {"efi", {}},
      {"a -- quiet", {}},
      {"a --=1 quiet", {4}},
      {"QUIET Noinitrd", {}},
      {"\tquiet\x0b\x0cnoinitrd\r", {4, 1}},
      {"   ", {}},
      {"", {}},
      {"\"quiet\"", {4}},
      {"efi=\"debug\"", {10}},
  };
  for (const auto& r : rows) {
    reset_stub_globals();
    // Raised first, because the parser only ever clears this flag and a start at 0 would hide
    // that.
    dormant_efi_flag = 1;
    flags expected = r.expected;
    // Every "efi" option with a value clears the dormant flag.
    expected.dormant = std::string(r.line).find("efi=") == std::string::npos ? 1 : 0;
    EXPECT_EQ(parse_stub_options(r.line), uefi::EFI_SUCCESS) << r.line;
    flags got = current_flags();
    EXPECT_TRUE(got == expected) << r.line << ": threshold " << got.threshold << ", noinitrd "
                                 << int(got.noinitrd) << ", novamap " << int(got.novamap)
                                 << ", pci " << int(got.pci_dma) << ", nochunk "
                                 << int(got.nochunk) << ", dormant " << int(got.dormant);
  }
  expect_no_leaks();
  EXPECT_EQ(fw.count("AllocatePool"), fw.count("FreePool"));
}

TEST_F(Options, NokaslrAndInvertedFlag) {
  // This flag starts at 1 at load, so it is cleared first to make the option's effect visible.
  nokaslr_flag = 0;
  ASSERT_EQ(parse_stub_options("nokaslr"), uefi::EFI_SUCCESS);
  EXPECT_EQ(nokaslr_flag, 1);
  dormant_efi_flag = 1;
  EXPECT_EQ(inverted_efi_flag(), 0);
  // The item is unknown, yet any "efi" option with a value clears the dormant flag, which turns
  // the inverted result from 0 to 1.
  ASSERT_EQ(parse_stub_options("efi=x"), uefi::EFI_SUCCESS);
  EXPECT_EQ(inverted_efi_flag(), 1);
}

// A null line returns before any firmware call. When the copy cannot be allocated, the status is
// returned and "quiet" is not applied.
TEST_F(Options, NullLineAndAllocationFailure) {
  EXPECT_EQ(parse_stub_options(nullptr), uefi::EFI_SUCCESS);
  EXPECT_EQ(fw.count("AllocatePool"), 0);
  fw.fail("AllocatePool", 1, uefi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(parse_stub_options("quiet"), uefi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(log_threshold, 7);
  EXPECT_TRUE(fw.console_text().empty());
  expect_no_leaks();
}

TEST_F(Options, CopyIsBoundedAndTheLineUnchanged) {
  // "quiet" starting at byte 1023 lies past the parsed part.
  std::string line = std::string(1018, 'a') + " " + "noinitrd" + " quiet";
  line.replace(1000, 1, " ");
  std::string before = line;
  ASSERT_EQ(parse_stub_options(line.c_str()), uefi::EFI_SUCCESS);
  EXPECT_EQ(line, before);
  EXPECT_EQ(noinitrd_flag, 0);  // "noinitrd" is cut to "noin" at byte 1023
  EXPECT_EQ(log_threshold, 7);
  // The exact call list also shows that parsing writes nothing to the console.
  EXPECT_EQ(fw.calls, (std::vector<std::string>{"AllocatePool", "FreePool"}));
  // A word that ends at byte 1023 is parsed whole; one byte later it is cut.
  for (const auto& [leading, parsed] : {std::pair{1014, 1}, std::pair{1015, 0}}) {
    noinitrd_flag = 0;
    const std::string at_bound = std::string(leading, 'a') + " noinitrd";
    ASSERT_EQ(parse_stub_options(at_bound.c_str()), uefi::EFI_SUCCESS);
    EXPECT_EQ(noinitrd_flag, parsed) << at_bound.size() << " bytes";
  }
}

TEST_F(Options, VideoOptionReachesTheGrammar) {
  ASSERT_EQ(parse_stub_options("video=efifb:list"), uefi::EFI_SUCCESS);
  EXPECT_EQ(gfx_request.request_kind, gfx_request_list);
  gfx_request = {};
  // None of the three reaches the grammar: the first lacks the colon, the second names something
  // else, and the third has no value.
  ASSERT_EQ(parse_stub_options("video=efifb video=vesafb:list video"), uefi::EFI_SUCCESS);
  EXPECT_EQ(gfx_request.request_kind, gfx_request_none);
  // The second request replaces the first, so the width of 800 is gone.
  ASSERT_EQ(parse_stub_options("video=efifb:800x600 video=efifb:mode=2"), uefi::EFI_SUCCESS);
  EXPECT_EQ(gfx_request.request_kind, gfx_request_mode);
  EXPECT_EQ(gfx_request.mode_or_width, 2u);
}

TEST(Tokenizer, ParameterTable) {
  struct row {
    const char* text;
    const char* name;
    const char* value;  // nullptr: no '='
    const char* rest;
  };
  // Quotes are removed only at the outer ends of the parameter or value. In "a b"=c the closing
  // quote is not the last character, so it stays in the name. Blanks are judged byte by byte, so
  // 0xa0 splits even a UTF-8 sequence.
  const row rows[] = {
      {"\"a b\"=c", "a b\"", "c", ""},
      {"\"x=y\"", "x", "y", ""},
      {"x=\"y z\"", "x", "y z", ""},
      {"x=a\"b c\"d", "x", "a\"b c\"d", ""},
      {"=x", "=x", nullptr, ""},
      {"a==b", "a", "=b", ""},
      {"\"\"", "", nullptr, ""},
      {"a=b  c", "a", "b", "c"},
      {"a\tb", "a", nullptr, "b"},
      {"x=\"", "x", "", ""},
      {"\"open next", "open next", nullptr, ""},
      {"a\xa0" "b", "a", nullptr, "b"},
      {"\xc3\xa0x", "\xc3", nullptr, "x"},
      {"k=\"v\" next", "k", "v", "next"},
  };
  for (const auto& r : rows) {
    // Each row gets a writable copy, since the tokenizer puts NULs into the text.
    std::string text = r.text;
    char* name = nullptr;
    // A junk non-null start proves that a missing '=' makes the call write null.
    char* value = reinterpret_cast<char*>(1);
    char* rest = split_next_param(text.data(), &name, &value);
    EXPECT_STREQ(name, r.name) << r.text;
    if (r.value == nullptr) {
      EXPECT_EQ(value, nullptr) << r.text;
    } else {
      EXPECT_STREQ(value, r.value) << r.text;
    }
    EXPECT_STREQ(rest, r.rest) << r.text;
  }
}

TEST(Tokenizer, SkipBlanksAndListItems) {
  char text[] = " \t\x0b\xa0x";
  EXPECT_STREQ(skip_blanks(text), "x");
  char none[] = "";
  EXPECT_EQ(skip_blanks(none), none);
  struct row {
    const char* list;
    const char* item;
    int has;
  };
  // An empty item matches only an empty element: "a,,b" has one, "a" does not.
  const row rows[] = {{"a,b,c", "b", 1}, {"a,bb", "b", 0}, {"bb,a", "b", 0}, {"", "a", 0},
                      {",a,", "a", 1},    {"ab,a", "a", 1}, {"a", "", 0},     {"a,,b", "", 1}};
  for (const auto& r : rows) EXPECT_EQ(option_list_has(r.list, r.item), r.has) << r.list;
}

}  // namespace
}  // namespace orvel::efi
