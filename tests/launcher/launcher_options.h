// The launchers' options: space-separated "key=value" words from QEMU's "bootargs", numbers in
// decimal or 0x-prefixed hexadecimal.
#ifndef ORVEL_TESTS_LAUNCHER_LAUNCHER_OPTIONS_H
#define ORVEL_TESTS_LAUNCHER_LAUNCHER_OPTIONS_H

#include <stddef.h>
#include <stdint.h>

namespace launcher {

inline bool parse_number(const char* s, const char* end, uint32_t* out) {
  uint32_t v = 0, base = 10;
  if (end - s > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s += 2;
  if (s == end) return false;
  for (; s < end; ++s) {
    uint32_t d;
    if (*s >= '0' && *s <= '9') d = *s - '0';
    else if (base == 16 && *s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
    else if (base == 16 && *s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
    else return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

// Finds "key=" in the space-separated options; sets [*value, *end).
inline bool find_option(const char* args, const char* key, const char** value, const char** end) {
  size_t klen = __builtin_strlen(key);
  for (const char* p = args; *p;) {
    while (*p == ' ') ++p;
    const char* q = p;
    while (*q && *q != ' ') ++q;
    if (static_cast<size_t>(q - p) > klen && __builtin_memcmp(p, key, klen) == 0 && p[klen] == '=') {
      *value = p + klen + 1;
      *end = q;
      return true;
    }
    p = q;
  }
  return false;
}

}  // namespace launcher

#endif
