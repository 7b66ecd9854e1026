// The probe kernel's reporting interface. Each audit prints "probe: <name>=<value>" lines over
// semihosting and marks the verdict failed when a check does not hold; the tests match the
// lines and QEMU's exit status carries the verdict.
#pragma once
#include <cstddef>
#include <cstdint>

// What the entry code recorded at the probe's first instruction.
struct probe_entry_state {
  uint32_t base;         // running address of the kernel's first byte
  uint32_t timer_valid;  // 1 when the generic-timer count below was read
  uint32_t r0, r1, r2;
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;       // read only in HYP mode, else 0
  uint32_t timer_lo, timer_hi;
};

// One report line, built up in steps and sent on end().
class probe_line {
 public:
  explicit probe_line(const char* name, const char* prefix = "probe: ");
  probe_line& text(const char* s);
  probe_line& hex(uint32_t v, int digits = 8);
  probe_line& dec(uint32_t v);
  probe_line& cells(const void* p, uint32_t count);  // big-endian cells as one hex number
  void end();

 private:
  char buf_[160];
  size_t len_ = 0;
};

void probe_fail(const char* why);  // prints "probe: fail=<why>" and fails the verdict
bool probe_failed();

// Audits added in other files (for example for the UEFI way) define this; the default is empty.
extern "C" void probe_extra_audits(const probe_entry_state& state);

// CRC-32 of n bytes as zlib computes it, bit by bit (the probe has no room for a table).
uint32_t probe_crc32(const uint8_t* p, uint32_t n);
// False for a tree whose lookups would not end or would read past what a probe reads.
bool probe_fdt_lookups_end(const void* fdt);

// Big-endian 32-bit cell at an address (device-tree values).
inline uint32_t probe_be32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
