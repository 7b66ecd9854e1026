// Text and number helpers of the stub, with the Latin-1 character-class table.
#pragma once

#include <stdint.h>

namespace orvel::efi {

enum : uint8_t {
  class_upper = 0x01,
  class_lower = 0x02,
  class_digit = 0x04,
  class_control = 0x08,
  class_punct = 0x10,
  class_blank = 0x20,
  class_hex_letter = 0x40,
  class_hard_space = 0x80,
};

// Class bits of every byte value, read as ISO 8859-1.
extern const uint8_t char_class_table[256];

inline bool is_blank(char c) { return (char_class_table[static_cast<uint8_t>(c)] & class_blank) != 0; }

// First occurrence of pattern in text, or NULL; an empty pattern gives text.
const char* strstr(const char* text, const char* pattern);

// Compares at most n bytes as unsigned values; returns only the sign: -1, 0 or +1.
int strncmp(const char* a, const char* b, uint32_t n);

// Unsigned number in base 2..36 (0: by prefix, 0x hexadecimal, 0 octal); wraps modulo 2^64.
// *end (when end is not NULL) receives the first byte not parsed.
uint64_t str_to_u64(const char* text, const char** end, uint32_t base);

// Helpers no boot step calls: a signed number, list items, integer lists and sizes.
int32_t str_to_long(const char* text, const char** end, uint32_t base);
// 0: no item; 1: an item that ends the list; 2: an item and a consumed ','; 3: an item
// followed by '-' (a range).
int next_int_item(const char** text, int32_t* value);
// ints[0] receives the count of values, ints[1..count-1] the values (ranges a-b expanded).
const char* parse_int_list(const char* text, int32_t count, int32_t* ints);
// A number with an optional K, M, G, T, P or E suffix (powers of 1024).
uint64_t parse_size_with_suffix(const char* text, const char** end);

}  // namespace orvel::efi
