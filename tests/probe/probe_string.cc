// The byte-wise string and memory routines libfdt needs, and its stack-protector guard.
#include <cstddef>
#include <cstdint>

#include "tests/probe/probe.h"

extern "C" {

// Code built with stack protection copies this value into a frame on entry and compares it before
// returning. A mismatch calls __stack_chk_fail.
uintptr_t __stack_chk_guard = 0x5c0ffee5;

[[noreturn]] void __stack_chk_fail() {
  probe_fail("stack protector");
  // probe_fail returns, but this function must not: the caller's saved return address may already
  // be overwritten.
  for (;;) {
  }
}

void* memcpy(void* d, const void* s, size_t n) {
  // The volatile destination keeps the compiler from turning this loop into a call to memcpy,
  // which would recurse without end.
  auto* dp = static_cast<volatile uint8_t*>(d);
  auto* sp = static_cast<const uint8_t*>(s);
  for (size_t i = 0; i < n; ++i) dp[i] = sp[i];
  return d;
}

void* memmove(void* d, const void* s, size_t n) {
  auto* dp = static_cast<volatile uint8_t*>(d);
  auto* sp = static_cast<const uint8_t*>(s);
  // The direction matters when the ranges overlap. With d = s + 1 and n = 3, the indices go 2, 1,
  // 0, so each source byte is read before it is overwritten.
  if (dp < sp) {
    for (size_t i = 0; i < n; ++i) dp[i] = sp[i];
  } else {
    for (size_t i = n; i > 0; --i) dp[i - 1] = sp[i - 1];
  }
  return d;
}

void* memset(void* d, int c, size_t n) {
  auto* dp = static_cast<volatile uint8_t*>(d);
  for (size_t i = 0; i < n; ++i) dp[i] = static_cast<uint8_t>(c);
  return d;
}

int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const uint8_t*>(a);
  auto* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] - y[i];
  return 0;
}

void* memchr(const void* s, int c, size_t n) {
  auto* p = static_cast<const uint8_t*>(s);
  for (size_t i = 0; i < n; ++i)
    if (p[i] == static_cast<uint8_t>(c)) return const_cast<uint8_t*>(p + i);
  return nullptr;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  auto* x = reinterpret_cast<const uint8_t*>(a);
  auto* y = reinterpret_cast<const uint8_t*>(b);
  while (*x && *x == *y) ++x, ++y;
  // A proper prefix sorts first: "ab" against "abc" gives 0 - 99.
  return *x - *y;
}

char* strchr(const char* s, int c) {
  for (;; ++s) {
    // Testing for a match before the terminator lets c == 0 find the terminator itself.
    if (*s == static_cast<char>(c)) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* strrchr(const char* s, int c) {
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == static_cast<char>(c)) last = s;
    if (!*s) return const_cast<char*>(last);
  }
}
}
