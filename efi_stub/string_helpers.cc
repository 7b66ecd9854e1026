/*
 * Searches and compares text and parses numbers, lists and sizes without locale, blank skipping or
 * error codes. The number parsers all rest on str_to_u64, which stops at the first byte it cannot
 * use and reports that position. Its callers work from there: a position that has not moved means
 * no digits, and the byte found there may be a comma, a range dash or a size suffix.
 */
#include "efi_stub/string_helpers.h"

#include <stddef.h>

extern "C" size_t strlen(const char* s) noexcept;
extern "C" int memcmp(const void* a, const void* b, size_t n) noexcept;

namespace orvel::efi {

// ISO 8859-1 classes: controls, blanks (with the no-break space at 0xA0), punctuation and
// symbols (with the multiplication and division signs), letters, digits and hex letters.
const uint8_t char_class_table[256] = {
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x28, 0x28, 0x28, 0x28, 0x28, 0x08, 0x08,
    0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
    0xa0, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x10, 0x10, 0x10, 0x10, 0x08,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xa0, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x10, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x10, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
};

const char* strstr(const char* text, const char* pattern) {
  size_t m = strlen(pattern);
  if (m == 0) return text;
  size_t k = strlen(text);
  // At most k - m + 1 positions are tried, and pos never passes k, so the unsigned subtraction
  // cannot wrap. A pattern longer than the text fails the first test.
  for (size_t pos = 0; k - pos >= m; ++pos) {
    if (memcmp(text + pos, pattern, m) == 0) return text + pos;
  }
  return nullptr;
}

int strncmp(const char* a, const char* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Plain char may be signed; the cast makes 0xE9 rank above 'A'.
    auto x = static_cast<uint8_t>(a[i]);
    auto y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    // Both strings end here, so bytes after the terminator are not compared.
    if (x == 0) return 0;
  }
  return 0;
}

namespace {

bool is_digit_or_hex(char c) {
  return (char_class_table[static_cast<uint8_t>(c)] & (class_digit | class_hex_letter)) != 0;
}

bool is_x(char c) { return c == 'x' || c == 'X'; }

}  // namespace

uint64_t str_to_u64(const char* text, const char** end, uint32_t base) {
  const char* p = text;
  if (base == 0) {
    // The prefix counts only when a hex digit follows. "0x" alone is therefore read as octal 0,
    // with the end at the 'x'.
    if (p[0] == '0' && is_x(p[1]) && is_digit_or_hex(p[2])) {
      p += 2;
      base = 16;
    } else {
      base = p[0] == '0' ? 8 : 10;
    }
  } else if (base == 16 && p[0] == '0' && is_x(p[1])) {
    p += 2;
  }
  uint64_t value = 0;
  for (;; ++p) {
    auto c = static_cast<uint8_t>(*p);
    uint32_t digit;
    if (char_class_table[c] & class_digit) {
      digit = c - '0';
    } else if (char_class_table[c] & class_hex_letter) {
      // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
      digit = (c | 0x20) - 'a' + 10;
    } else {
      break;
    }
    // A digit too large for the base ends the number: "09" in base 0 is octal and stops at the 9.
    if (digit >= base) break;
    value = value * base + digit;
  }
  if (end != nullptr) *end = p;
  return value;
}

int32_t str_to_long(const char* text, const char** end, uint32_t base) {
  if (text[0] == '-') {
    // Negating as unsigned avoids signed overflow; only the low 32 bits of the parsed number are
    // kept.
    return static_cast<int32_t>(0u - static_cast<uint32_t>(str_to_u64(text + 1, end, base)));
  }
  return static_cast<int32_t>(static_cast<uint32_t>(str_to_u64(text, end, base)));
}

// Advances *text past the item and, for result 2, past its comma. For result 3 the dash stays, so
// the caller must step over it.
int next_int_item(const char** text, int32_t* value) {
  if (text == nullptr || *text == nullptr || **text == 0) return 0;
  const char* p = *text;
  bool negative = *p == '-';
  if (negative) ++p;
  const char* digits = p;
  uint32_t v = static_cast<uint32_t>(str_to_u64(digits, &p, 0));
  if (value != nullptr) *value = static_cast<int32_t>(negative ? 0u - v : v);
  *text = p;
  // A sign without digits is still consumed, and *value has already been set to 0.
  if (p == digits) return 0;
  if (*p == ',') {
    *text = p + 1;
    return 2;
  }
  return *p == '-' ? 3 : 1;
}

// Index i is the next free slot, starting at 1 because ints[0] is kept for the total. With count 0
// nothing is stored but that total, and ints[0] doubles as scratch space for each item.
const char* parse_int_list(const char* text, int32_t count, int32_t* ints) {
  int64_t i = 1;
  while (i < count || count == 0) {
    int32_t* slot = count == 0 ? &ints[0] : &ints[i];
    int result = next_int_item(&text, slot);
    if (result == 0) break;
    if (result == 3) {
      // A range a-b: b is read here and read again as the next item.
      ++text;
      int32_t a = *slot;
      int32_t b = str_to_long(text, nullptr, 0);
      if (count > 0) {
        int64_t k = i;
        // Stores a up to b - 1 only, since b arrives as the next item. For "1-3,7" this writes 1
        // and 2, then later passes add 3 and 7, for a total of 4.
        for (int64_t v = a; v < b && k < count; ++v, ++k) ints[k] = static_cast<int32_t>(v);
      }
      if (b < a) break;
      // Moves on by the full width even if storing stopped at count: "1-10" with count 3 stores 1
      // and 2 but reports 9. The 64-bit difference cannot overflow.
      i += int64_t{b} - a;
      continue;
    }
    ++i;
    if (result == 1) break;
  }
  ints[0] = static_cast<int32_t>(i - 1);
  return text;
}

uint64_t parse_size_with_suffix(const char* text, const char** end) {
  const char* p;
  uint64_t value = str_to_u64(text, &p, 0);
  constexpr char suffixes[] = "KMGTPE";
  for (uint32_t i = 0; i < 6; ++i) {
    if ((*p & ~0x20) == suffixes[i]) {
      // K shifts by 10 and E by 60. High bits are lost, so "16E" gives 0.
      value <<= 10 * (i + 1);
      ++p;
      break;
    }
  }
  if (end != nullptr) *end = p;
  return value;
}

}  // namespace orvel::efi
