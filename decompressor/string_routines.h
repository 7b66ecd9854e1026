#pragma once
// The image's only copies of the C string and memory routines. Every access is one byte, so
// no argument needs any alignment, and nothing here uses global data: the routines run before
// the global offset table is fixed up, on the firmware's stack and with the MMU on or off.
// The logic lives here under its own namespace so that host tests can call it beside the host
// C library; string_routines_target.cc exports it under the C names.
#include <stddef.h>

namespace byte_string {

using byte = unsigned char;

// n / 8 blocks of eight bytes, then 4, 2 and 1 bytes as bits 2, 1 and 0 of n say; each block
// goes in ascending byte order, so an overlap is safe only with dst below src.
inline void* memcpy(void* dst, const void* src, size_t n) {
  byte* d = static_cast<byte*>(dst);
  const byte* s = static_cast<const byte*>(src);
  for (size_t blocks = n >> 3; blocks != 0; --blocks) {
    d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = s[3];
    d[4] = s[4]; d[5] = s[5]; d[6] = s[6]; d[7] = s[7];
    d += 8;
    s += 8;
  }
  if (n & 4) {
    d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = s[3];
    d += 4;
    s += 4;
  }
  if (n & 2) {
    d[0] = s[0]; d[1] = s[1];
    d += 2;
    s += 2;
  }
  if (n & 1) d[0] = s[0];
  return dst;
}

// Forward through memcpy when dst lies below src, else from the last byte down.
inline void* memmove(void* dst, const void* src, size_t n) {
  byte* d = static_cast<byte*>(dst);
  const byte* s = static_cast<const byte*>(src);
  if (d == s) return dst;
  if (reinterpret_cast<size_t>(d) < reinterpret_cast<size_t>(s)) return memcpy(dst, src, n);
  while (n != 0) {
    --n;
    d[n] = s[n];
  }
  return dst;
}

inline size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Never reads at or past s + max.
inline size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// Bytes compare as unsigned values 0..255.
inline int memcmp(const void* a, const void* b, size_t n) {
  const byte* p = static_cast<const byte*>(a);
  const byte* q = static_cast<const byte*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return int(p[i]) - int(q[i]);
  }
  return 0;
}

inline int strcmp(const char* a, const char* b) {
  const byte* p = reinterpret_cast<const byte*>(a);
  const byte* q = reinterpret_cast<const byte*>(b);
  for (;; ++p, ++q) {
    if (*p != *q) return int(*p) - int(*q);
    if (*p == 0) return 0;
  }
}

inline void* memchr(const void* s, int c, size_t n) {
  const byte* p = static_cast<const byte*>(s);
  const byte wanted = static_cast<byte>(c);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == wanted) return const_cast<byte*>(p + i);
  }
  return nullptr;
}

// The terminator takes part in the search, so c = 0 finds it.
inline char* strchr(const char* s, int c) {
  const char wanted = static_cast<char>(c);
  for (;; ++s) {
    if (*s == wanted) return const_cast<char*>(s);
    if (*s == 0) return nullptr;
  }
}

inline char* strrchr(const char* s, int c) {
  const char wanted = static_cast<char>(c);
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == wanted) last = s;
    if (*s == 0) return const_cast<char*>(last);
  }
}

inline void* memset(void* s, int c, size_t n) {
  byte* p = static_cast<byte*>(s);
  const byte value = static_cast<byte>(c);
  for (size_t i = 0; i < n; ++i) p[i] = value;
  return s;
}

}  // namespace byte_string
