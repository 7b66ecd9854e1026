// Formats fuzzer-made format strings with arguments that match their directives, into
// buffers of every size from 0 to 300: nothing is stored at or past the size, the text is
// terminated, and a smaller buffer holds a prefix of what a large one holds.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "efi_stub/formatter.h"

namespace {

using orvel::efi::format_to_buffer;

constexpr int kMaxArgs = 16;

struct arguments {
  uint64_t slot[kMaxArgs] = {};
  int count = 0;
};

// Walks the directives as the formatter does and gives each argument it will read a value of
// the right kind. Returns false for formats that need too many arguments or huge fields.
bool build_arguments(const char* f, const uint32_t* ints, const char* text8,
                     const char16_t* text16, arguments* a) {
  auto next_int = [&](uint64_t v) {
    if (a->count == kMaxArgs) return false;
    a->slot[a->count++] = v;
    return true;
  };
  uint32_t pick = 0;
  auto small = [&]() { return static_cast<int32_t>(ints[pick++ % 8] % 20001) - 10000; };
  auto digits_ok = [](const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') ++p, ++n;
    return n <= 4;
  };
  while (*f != 0) {
    if (*f != '%') {
      ++f;
      continue;
    }
    if (f[1] == '%') {
      f += 2;
      continue;
    }
    ++f;
    while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0') ++f;
    if (*f == '*') {
      if (!next_int(static_cast<uint32_t>(small()))) return false;
      ++f;
    } else if (!digits_ok(f)) {
      return false;
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        if (!next_int(static_cast<uint32_t>(small()))) return false;
        ++f;
      } else if (!digits_ok(f)) {
        return false;
      }
    }
    int l = 0;
    if (*f == 'h') f += f[1] == 'h' ? 2 : 1;
    else if (*f == 'l') l = f[1] == 'l' ? 2 : 1, f += l;
    uint32_t v = ints[pick++ % 8];
    switch (*f) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        if (!next_int(l == 2 ? (uint64_t{v} << 32 | ints[pick++ % 8]) : v)) return false;
        break;
      case 'p': case 'c':
        if (!next_int(v)) return false;
        break;
      case 's': {
        const void* s = (v & 7) == 0 ? nullptr : l == 1 ? static_cast<const void*>(text16)
                                                        : static_cast<const void*>(text8);
        if (!next_int(reinterpret_cast<uintptr_t>(s))) return false;
        break;
      }
      default:
        return true;  // the formatter stops here
    }
    ++f;
  }
  return true;
}

int32_t run(char* buffer, uint32_t size, const char* format, const arguments& a) {
  const uint64_t* s = a.slot;
  return format_to_buffer(buffer, size, format, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                          s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  if (n < 34) return 0;
  uint32_t size = (data[0] | data[1] << 8) % 301;
  uint32_t ints[8];
  std::memcpy(ints, data + 2, sizeof ints);
  std::vector<char> format(data + 34, data + n);
  format.push_back(0);
  // The string arguments: the format's own bytes, as 8-bit text and as UTF-16 units.
  std::vector<char16_t> text16((format.size() + 1) / 2 + 1, 0);
  std::memcpy(text16.data(), format.data(), format.size() - 1);
  arguments args;
  if (!build_arguments(format.data(), ints, format.data(), text16.data(), &args)) return 0;

  char* small = new char[size];
  int32_t length = run(small, size, format.data(), args);
  if (length < 0) __builtin_trap();
  std::vector<char> whole(static_cast<size_t>(length) + 1, 0x5a);
  if (run(whole.data(), whole.size(), format.data(), args) != length) __builtin_trap();
  if (whole[length] != 0) __builtin_trap();
  if (size > 0) {
    uint32_t end = static_cast<uint32_t>(length) < size - 1 ? length : size - 1;
    if (small[end] != 0) __builtin_trap();
    for (uint32_t k = 0; k < end && small[k] != 0; ++k) {
      if (small[k] != whole[k]) __builtin_trap();
    }
  }
  delete[] small;
  return 0;
}
