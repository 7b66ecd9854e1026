/*
 * Walks a printf-style format once, sending literal bytes and converted arguments through one
 * output cursor that counts every byte but stores only those that fit. Character and string
 * directives measure their text first, pad around it and go straight to the next directive;
 * integer directives settle on a value, base and sign, then share one block that lays out padding,
 * prefix and digits. Wide text is walked twice by the same step function, once to count UTF-8
 * bytes and once to write them. Decimal conversion uses 32-bit multiply and divide on four-digit
 * groups.
 */
#include "efi_stub/formatter.h"

#include <stddef.h>

extern "C" size_t strnlen(const char* s, size_t max) noexcept;

namespace orvel::efi {
namespace {

enum : uint32_t {
  flag_left = 1 << 0,
  flag_plus = 1 << 1,
  flag_space = 1 << 2,
  flag_alternate = 1 << 3,
  flag_zero = 1 << 4,
  flag_signed = 1 << 5,
  flag_lower = 1 << 6,
  flag_utf16 = 1 << 7,
};

enum length_modifier { mod_none, mod_h, mod_hh, mod_l, mod_ll };

// Largest value a non-negative precision can take. Being far below 2^32, it also keeps sums such
// as count + 3 in utf16_step from wrapping.
constexpr uint32_t no_limit = 0x7fffffff;
constexpr char hex_digits[] = "0123456789ABCDEF";

// pos advances even when nothing is stored, so it ends as the full output length and may exceed
// size.
struct output {
  char* buffer;
  uint32_t size;
  uint32_t pos;

  void put(char c) {
    if (pos < size) buffer[pos] = c;
    ++pos;
  }
  // A zero or negative n writes nothing, so callers pass width minus length without checking which
  // is larger.
  void repeat(char c, int64_t n) {
    for (; n > 0; --n) put(c);
  }
};

// One step through a UTF-16 string under a byte limit: the units taken, the code point and
// its UTF-8 length; false when the walk ends here. A lone surrogate stands for U+FFFD.
bool utf16_step(const char16_t* s, uint32_t count, uint32_t limit, uint32_t* units,
                uint32_t* code_point, uint32_t* bytes) {
  uint32_t u = s[0];
  if (u == 0) return false;
  *units = 1;
  *code_point = u;
  if (u < 0x80) {
    *bytes = 1;
  } else if (u < 0x800) {
    *bytes = 2;
  } else if (u >= 0xd800 && u < 0xdc00) {
    // Taken only when four bytes still fit, so that a pair is never split.
    if (count + 3 >= limit) return false;
    // s[0] is nonzero here, so in a terminated string s[1] exists, at worst as the terminator,
    // which then fails the low-surrogate test.
    uint32_t next = s[1];
    if (next >= 0xdc00 && next < 0xe000) {
      *units = 2;
      *code_point = 0x10000 + ((u - 0xd800) << 10) + (next - 0xdc00);
      *bytes = 4;
    } else {
      *code_point = 0xfffd;
      *bytes = 3;
    }
  } else {
    if (u >= 0xdc00 && u < 0xe000) *code_point = 0xfffd;
    *bytes = 3;
  }
  // A character that would cross the limit ends the walk whole: with limit 4 and count 2, a
  // three-byte character gives 5 and is left out.
  return count + *bytes <= limit;
}

// Bytes of s up to its 0 unit or the limit. At the limit no unit could fit any more, so the
// walk stops without reading further: a string given with a length need not be terminated.
uint32_t utf16_measure(const char16_t* s, uint32_t limit) {
  uint32_t count = 0, units, cp, bytes;
  while (count < limit && utf16_step(s, count, limit, &units, &cp, &bytes)) {
    count += bytes;
    s += units;
  }
  return count;
}

// Writes the `length` bytes that utf16_measure(s, limit) counted. A multi-byte character is
// stored only with room for a terminator after it; otherwise a 0 takes its first byte's place.
void utf16_write(output& out, const char16_t* s, uint32_t length, uint32_t limit) {
  uint32_t done = 0, units, cp, bytes;
  // The limit must be the one given to utf16_measure, so that each step makes the same choice and
  // done lands exactly on length.
  while (done < length && utf16_step(s, done, limit, &units, &cp, &bytes)) {
    s += units;
    done += bytes;
    if (bytes == 1) {
      out.put(static_cast<char>(cp));
      continue;
    }
    char seq[4];
    if (bytes == 2) {
      seq[0] = static_cast<char>(0xc0 | (cp >> 6));
    } else if (bytes == 3) {
      seq[0] = static_cast<char>(0xe0 | (cp >> 12));
      seq[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    } else {
      seq[0] = static_cast<char>(0xf0 | (cp >> 18));
      seq[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      seq[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    }
    seq[bytes - 1] = static_cast<char>(0x80 | (cp & 0x3f));
    // With size 4 and pos 1, a two-byte character is stored (3 < 4), but a three-byte one puts a 0
    // at index 1. pos then reaches at least size, so no later byte can be stored after that early
    // terminator.
    if (out.pos + bytes < out.size) {
      for (uint32_t i = 0; i < bytes; ++i) out.buffer[out.pos + i] = seq[i];
    } else if (out.pos < out.size) {
      out.buffer[out.pos] = 0;
    }
    out.pos += bytes;
  }
}

// Decimal digits of v ending at end, by groups of four digits in 32-bit arithmetic.
// Returns the number of digits (0 for the value 0).
int decimal_digits(char* end, uint64_t v) {
  // Splits v into 16-bit parts whose weights are written in base 10000: 65536 is 6|5536, 2^32 is
  // 42|9496|7296 and 2^48 is 281|4749|7671|0656. Each line below sums one column plus the carry
  // from the column before. The largest sum, about 1.13 billion, fits in 32 bits. For v = 65536
  // the first column gives 5536 and the second 6.
  uint32_t a0 = v & 0xffff, a1 = (v >> 16) & 0xffff, a2 = (v >> 32) & 0xffff, a3 = v >> 48;
  uint32_t c = put_low_four_digits(end, a0 + 5536 * a1 + 7296 * a2 + 656 * a3);
  c = put_low_four_digits(end - 4, c + 6 * a1 + 9496 * a2 + 7671 * a3);
  c = put_low_four_digits(end - 8, c + 42 * a2 + 4749 * a3);
  c = put_low_four_digits(end - 12, c + 281 * a3);
  put_four_digits(end - 16, c);
  // All 20 positions before end have been written, zeros included, so the caller's buffer needs
  // that much room whatever v is. The scan then drops the leading zeros.
  int n = 20;
  while (n > 0 && end[-n] == '0') --n;
  return n;
}

void pad_text(output& out, uint32_t flags, int64_t width, int64_t length) {
  if ((flags & flag_left) == 0) out.repeat(' ', width - length);
}
void pad_text_after(output& out, uint32_t flags, int64_t width, int64_t length) {
  if (flags & flag_left) out.repeat(' ', width - length);
}

}  // namespace

void put_four_digits(char* end, uint32_t v) {
  for (int i = 1; i <= 4; ++i) {
    end[-i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

uint32_t put_low_four_digits(char* end, uint32_t v) {
  uint32_t q = v / 10000;
  put_four_digits(end, v - q * 10000);
  return q;
}

// With no digits the result is 0, so "%.d" means precision 0 rather than no precision. A '*'
// consumes its argument at once, which keeps width, precision and value in argument order.
int32_t read_int_field(const char** cursor, va_list* args) {
  const char* p = *cursor;
  if (*p == '*') {
    *cursor = p + 1;
    return va_arg(*args, int);
  }
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint32_t>(*p++ - '0');
  *cursor = p;
  return static_cast<int32_t>(value);
}

int32_t format_to_buffer_va(char* buffer, uint32_t size, const char* format, va_list ap) {
  va_list args;
  // Working on a copy leaves the caller's list alone and gives a true va_list object whose address
  // read_int_field can take; a va_list parameter may have decayed to a pointer.
  va_copy(args, ap);
  output out{buffer, size, 0};
  const char* f = format;
  while (*f != 0) {
    if (*f != '%') {
      out.put(*f++);
      continue;
    }
    // Recognised only when the two signs are adjacent. "%5%" reaches the switch as an unknown
    // conversion.
    if (f[1] == '%') {
      out.put('%');
      f += 2;
      continue;
    }
    ++f;
    uint32_t flags = 0;
    for (;; ++f) {
      if (*f == '-') flags |= flag_left;
      else if (*f == '+') flags |= flag_plus;
      else if (*f == ' ') flags |= flag_space;
      else if (*f == '#') flags |= flag_alternate;
      else if (*f == '0') flags |= flag_zero;
      else break;
    }
    int64_t width = read_int_field(&f, &args);
    if (width < 0) {
      flags |= flag_left;
      // width is 64-bit, so negating even the smallest int from a '*' argument cannot overflow.
      width = -width;
    }
    if (flags & flag_left) flags &= ~flag_zero;
    int64_t precision = -1;
    if (*f == '.') {
      ++f;
      precision = read_int_field(&f, &args);
      // A negative precision counts as absent, so it does not cancel the '0' flag below.
      if (precision < 0) precision = -1;
    }
    if (precision >= 0) flags &= ~flag_zero;
    length_modifier mod = mod_none;
    if (*f == 'h') {
      mod = f[1] == 'h' ? mod_hh : mod_h;
      f += mod == mod_hh ? 2 : 1;
    } else if (*f == 'l') {
      mod = f[1] == 'l' ? mod_ll : mod_l;
      f += mod == mod_ll ? 2 : 1;
    }

    char conversion = *f;
    uint32_t base = 10;
    uint64_t value = 0;
    char sign = 0;
    switch (conversion) {
      case 'c': {
        int arg = va_arg(args, int);
        if (mod == mod_l) {
          // The trailing 0 unit lets a lone high surrogate be examined as a pair and come out as
          // U+FFFD. An argument of 0 yields no bytes here, while plain %c emits a NUL byte.
          char16_t unit[2] = {static_cast<char16_t>(arg), 0};
          uint32_t length = utf16_measure(unit, no_limit);
          pad_text(out, flags, width, length);
          utf16_write(out, unit, length, no_limit);
          pad_text_after(out, flags, width, length);
        } else {
          pad_text(out, flags, width, 1);
          out.put(static_cast<char>(arg));
          pad_text_after(out, flags, width, 1);
        }
        ++f;
        continue;
      }
      case 's': {
        const void* arg = va_arg(args, const void*);
        uint32_t limit = precision < 0 ? no_limit : static_cast<uint32_t>(precision);
        const char* text = static_cast<const char*>(arg);
        if (arg == nullptr) {
          // The placeholder is printed whole or not at all, so a precision below 6 gives an empty
          // string. A null wide string takes this 8-bit path too.
          text = precision < 0 || precision >= 6 ? "(null)" : "";
        } else if (mod == mod_l) {
          auto* units = static_cast<const char16_t*>(arg);
          uint32_t length = utf16_measure(units, limit);
          pad_text(out, flags, width, length);
          utf16_write(out, units, length, limit);
          pad_text_after(out, flags, width, length);
          ++f;
          continue;
        }
        // The precision bounds the read as well as the output, so text of that length needs no
        // terminator.
        uint32_t length = static_cast<uint32_t>(strnlen(text, limit));
        pad_text(out, flags, width, length);
        for (uint32_t i = 0; i < length; ++i) out.put(text[i]);
        pad_text_after(out, flags, width, length);
        ++f;
        continue;
      }
      case 'd':
      case 'i': {
        int64_t v;
        // Only ll fetches a 64-bit argument; a single l is read as 32 bits, like no modifier.
        if (mod == mod_ll) v = va_arg(args, long long);
        else if (mod == mod_hh) v = static_cast<int8_t>(va_arg(args, int));
        else if (mod == mod_h) v = static_cast<int16_t>(va_arg(args, int));
        else v = static_cast<int32_t>(va_arg(args, int));
        flags |= flag_signed;
        if (v < 0) {
          sign = '-';
          // Negating in unsigned arithmetic gives the right magnitude for the most negative 64-bit
          // value too.
          value = 0 - static_cast<uint64_t>(v);
        } else {
          value = static_cast<uint64_t>(v);
          sign = (flags & flag_plus) ? '+' : (flags & flag_space) ? ' ' : 0;
        }
        break;
      }
      case 'p':
        value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args, void*)));
        base = 16;
        flags |= flag_lower;
        // Set after the precision test above, so '0' still works: "%010p" pads with zeros to ten
        // digits, while plain %p gives eight.
        if (precision < 0) precision = 8;
        break;
      case 'x':
        flags |= flag_lower;
        [[fallthrough]];
      case 'X':
      case 'o':
      case 'u':
        if (mod == mod_ll) value = va_arg(args, unsigned long long);
        else if (mod == mod_hh) value = static_cast<uint8_t>(va_arg(args, unsigned));
        else if (mod == mod_h) value = static_cast<uint16_t>(va_arg(args, unsigned));
        else value = va_arg(args, unsigned);
        base = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
        break;
      default:
        // An unknown conversion (or the end of the format) ends the whole output here.
        goto done;
    }
    ++f;

    {
      // 22 is the length of the longest case, a 64-bit value in octal. Digits are right-aligned
      // against end, and zero yields none.
      char digits[22];
      char* end = digits + sizeof digits;
      int count = 0;
      if (value != 0) {
        if (base == 10) {
          count = decimal_digits(end, value);
        } else {
          uint32_t shift = base == 16 ? 4 : 3;
          // Setting bit 0x20 turns 'A' to 'F' into lower case and leaves '0' to '9' unchanged, as
          // they already have it.
          char lower = (flags & flag_lower) ? 0x20 : 0;
          for (uint64_t v = value; v != 0; v >>= shift) {
            *--end = static_cast<char>(hex_digits[v & (base - 1)] | lower);
            ++count;
          }
          end = digits + sizeof digits;
        }
      }
      if (sign != 0) --width;
      // field is the digit area including leading zeros, at least one wide by default. Value 0
      // thus prints "0", but prints no digits with an explicit precision of 0.
      int64_t field = count > (precision < 0 ? 1 : precision) ? count : (precision < 0 ? 1 : precision);
      const char* prefix = nullptr;
      if (flags & flag_alternate) {
        if (base == 8) {
          // Octal's prefix is one more leading zero, added only when the precision has not already
          // made one: "%#o" of 8 becomes 010.
          if (count == field) ++field;
        } else if (base == 16 && field > 0) {
          prefix = conversion == 'X' ? "0X" : "0x";
          width -= 2;
        }
      }
      // Zero padding widens the digit area after sign and prefix have been taken from width. For
      // "%+06d" of 42, width drops to 5, field grows from 2 to 5, and the result is +00042.
      if ((flags & flag_zero) && width > field) field = width;
      if ((flags & flag_left) == 0) out.repeat(' ', width - field);
      if (sign != 0) out.put(sign);
      if (prefix != nullptr) {
        out.put(prefix[0]);
        out.put(prefix[1]);
      }
      out.repeat('0', field - count);
      for (int i = count; i > 0; --i) out.put(end[-i]);
      if (flags & flag_left) out.repeat(' ', width - field);
    }
  }
done:
  va_end(args);
  // With size 0 the buffer is never touched, so a call can be used just to learn the length.
  if (size > 0) buffer[out.pos < size - 1 ? out.pos : size - 1] = 0;
  return static_cast<int32_t>(out.pos);
}

int32_t format_to_buffer(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t n = format_to_buffer_va(buffer, size, format, args);
  va_end(args);
  return n;
}

}  // namespace orvel::efi
