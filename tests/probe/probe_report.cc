// Report lines and the verdict, sent through ARM semihosting (SVC 0x123456 in ARM state).
#include "tests/probe/probe.h"

namespace {

constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysExit = 0x18;
constexpr uint32_t kStoppedApplicationExit = 0x20026;  // QEMU exits with status 0
constexpr uint32_t kStoppedRunTimeError = 0x20023;     // QEMU exits with status 1

// The probe has no BSS (its padding follows the code): the flag lives in .data, which the
// build keeps for zero-initialised globals too (-fno-zero-initialized-in-bss).
bool failed = false;

uint32_t semihost(uint32_t op, const void* arg) {
  register uint32_t r0 asm("r0") = op;
  register const void* r1 asm("r1") = arg;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

probe_line::probe_line(const char* name, const char* prefix) {
  text(prefix);
  text(name);
  text("=");
}

probe_line& probe_line::text(const char* s) {
  while (*s && len_ + 2 < sizeof(buf_)) buf_[len_++] = *s++;
  return *this;
}

probe_line& probe_line::hex(uint32_t v, int digits) {
  char t[11] = {'0', 'x'};
  for (int i = 0; i < digits; ++i) t[2 + i] = "0123456789abcdef"[(v >> (4 * (digits - 1 - i))) & 15];
  t[2 + digits] = 0;
  return text(t);
}

probe_line& probe_line::dec(uint32_t v) {
  char t[11];
  int n = 0;
  do {
    t[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  char r[11];
  for (int i = 0; i < n; ++i) r[i] = t[n - 1 - i];
  r[n] = 0;
  return text(r);
}

probe_line& probe_line::cells(const void* p, uint32_t count) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  text("0x");
  for (uint32_t c = 0; c < count; ++c) {
    char t[11];
    uint32_t v = probe_be32(b + 4 * c);
    for (int i = 0; i < 8; ++i) t[i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
    t[8] = 0;
    text(t);
  }
  return *this;
}

void probe_line::end() {
  buf_[len_++] = '\n';
  buf_[len_] = 0;
  semihost(kSysWrite0, buf_);
  len_ = 0;
}

void probe_fail(const char* why) {
  failed = true;
  probe_line("fail").text(why).end();
}

bool probe_failed() { return failed; }

extern "C" [[noreturn]] void probe_exit(bool pass) {
  probe_line("verdict").text(pass ? "pass" : "fail").end();
  semihost(kSysExit, reinterpret_cast<const void*>(pass ? kStoppedApplicationExit : kStoppedRunTimeError));
  for (;;) {
  }
}
