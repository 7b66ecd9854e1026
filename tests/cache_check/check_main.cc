// Runs the processor table's three operations on the core QEMU emulates and checks what they
// leave: control-register bits, the translation table in memory, the kept registers.
// Arguments (semihosting command line): kind=<row kind> kdest=<kernel destination, hex>.
#include <stdint.h>

#include "decompressor/section_table_layout.h"
#include "platform/arm/system_registers.h"

extern "C" uint32_t cache_call(uint32_t op, uint32_t kernel_dest, uint32_t start, uint32_t end);
// Hidden: their addresses are taken PC-relatively, not through a GOT slot.
extern "C" __attribute__((visibility("hidden"))) char build_section_table[];
extern "C" __attribute__((visibility("hidden"))) char __cached_code_start[];
extern "C" __attribute__((visibility("hidden"))) char __code_end[];

namespace {

using namespace orvel::arm;

constexpr uint32_t kOpEnable = 0, kOpDisable = 1, kOpClean = 2, kOpCleanV4NoCtr = 3;
constexpr uint32_t M = 1u << 0, A = 1u << 1, C = 1u << 2, W = 1u << 3, I = 1u << 12,
                   U = 1u << 22, TRE = 1u << 28;
constexpr uint32_t kPattern = 0xa5a5a5a5, kSentinel = 0x5e471e15;

uint32_t semihost(uint32_t op, const void* arg) {
  register uint32_t r0 asm("r0") = op;
  register const void* r1 asm("r1") = arg;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory", "lr");
  return r0;
}

class Report {
 public:
  void text(const char* s) {
    while (*s && len_ + 1 < sizeof(buf_)) buf_[len_++] = *s++;
  }
  void hex(uint32_t v) {
    char t[11] = {'0', 'x'};
    for (int i = 0; i < 8; ++i) t[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 15];
    t[10] = 0;
    text(t);
  }
  void end_line() {
    buf_[len_++] = '\n';
    buf_[len_] = 0;
    semihost(0x04, buf_);
    len_ = 0;
  }
  void value(const char* name, uint32_t v) {
    text("cache_check: ");
    text(name);
    text("=");
    hex(v);
    end_line();
  }
  void expect(bool ok, const char* what, uint32_t got) {
    if (ok) return;
    failed_ = true;
    text("cache_check: FAIL ");
    text(what);
    text(" got ");
    hex(got);
    end_line();
  }
  bool failed() const { return failed_; }

 private:
  char buf_[160];
  unsigned len_ = 0;
  bool failed_ = false;
};

bool starts_with(const char* s, const char* prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return false;
  return true;
}

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

uint32_t parse_hex(const char* s) {
  uint32_t v = 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  for (;; ++s) {
    char c = *s;
    uint32_t d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 16;
    if (d == 16) return v;
    v = v << 4 | d;
  }
}

// Held by value: the program runs away from its link address, so no pointers in data.
struct Kind {
  char name[8];
  bool mmu;            // a translation table is built
  uint32_t ram;        // its RAM attributes
  uint32_t dacr;       // DACR after cache-on
  uint32_t on_set;     // control bits set by cache-on
  uint32_t on_clear;   // control bits cleared by cache-on
  uint32_t off_clear;  // control bits cleared by cache-off
  bool protection_unit;
};

// What each row family leaves in the control register.
const Kind kKinds[] = {
    {"v4mmu", true, section_table::kRamV4, 0xffffffff, M | C | W | I, 0, M | C | W, false},
    {"v6mmu", true, section_table::kRamV4, 0xffffffff, M | C | W | I | U, A, M | C | W, false},
    {"v7mmu", true, section_table::kRamV7, 0xfffffffd, M | C | I | U, A | TRE, M | C, false},
    {"v7pmsa", false, 0, 0, C | I, A | M, M | C, false},
    // QEMU's ARM946 keeps SCTLR.M at 0 (it models no protection-unit enable), so only the
    // cache bits and the region registers show what the routine did.
    {"hpu", false, 0, 0, C | W | I, 0, M | C | W, true},
};

void fill_table_area(uint32_t table, uint32_t kernel_dest) {
  auto* words = reinterpret_cast<volatile uint32_t*>(table);
  words[-1] = kSentinel;
  for (uint32_t i = 0; i < section_table::kEntries; ++i) words[i] = kPattern;
  *reinterpret_cast<volatile uint32_t*>(kernel_dest & ~1u) = kSentinel;
}

void check_table(Report& r, const Kind& k, uint32_t table, uint32_t kernel_dest) {
  auto* words = reinterpret_cast<volatile uint32_t*>(table);
  r.expect(words[-1] == kSentinel, "word below the table changed", words[-1]);
  r.expect(*reinterpret_cast<volatile uint32_t*>(kernel_dest & ~1u) == kSentinel,
           "word at the kernel destination changed", *reinterpret_cast<volatile uint32_t*>(kernel_dest & ~1u));
  const section_table::CodeSections code = section_table::code_sections(
      reinterpret_cast<uintptr_t>(__cached_code_start), reinterpret_cast<uintptr_t>(build_section_table),
      reinterpret_cast<uintptr_t>(__code_end));
  uint32_t wrong = 0, first_wrong = 0;
  for (uint32_t i = 0; i < section_table::kEntries; ++i) {
    uint32_t want = k.mmu ? section_table::entry(kernel_dest, i, k.ram, code) : kPattern;
    if (words[i] != want && wrong++ == 0) first_wrong = i;
  }
  r.expect(wrong == 0, "table entries differ, count", wrong);
  if (wrong) r.value("first_wrong_entry", first_wrong);
}

}  // namespace

extern "C" void check_main() {
  Report r;
  char cmdline[256] = {};
  struct {
    char* buf;
    uint32_t len;
  } block = {cmdline, sizeof(cmdline) - 1};
  semihost(0x15, &block);
  // The words after the program's own name; the parse below overwrites the copy it reads.
  char saved[256];
  for (unsigned i = 0; i < sizeof(saved); ++i) saved[i] = cmdline[i];

  const Kind* kind = nullptr;
  uint32_t kernel_dest = 0, clean_start = 0, clean_end = 0;
  bool clean_only = false, v4_no_ctr = false;
  for (char* p = cmdline; *p;) {
    while (*p == ' ') ++p;
    char* word = p;
    while (*p && *p != ' ') ++p;
    if (*p) *p++ = 0;
    if (starts_with(word, "kdest=")) kernel_dest = parse_hex(word + 6);
    // clean=START:END runs one clean of [START, END) and nothing else (its operations are
    // counted from outside).
    if (same(word, "v4_without_ctr")) v4_no_ctr = true;
    if (starts_with(word, "clean=")) {
      clean_only = true;
      clean_start = parse_hex(word + 6);
      for (char* q = word + 6; *q; ++q)
        if (*q == ':') clean_end = parse_hex(q + 1);
    }
    if (starts_with(word, "kind="))
      for (const Kind& k : kKinds)
        if (same(word + 5, k.name)) kind = &k;
  }
  if (kind == nullptr || kernel_dest == 0) {
    r.text("cache_check: command line ");
    r.text(saved);
    r.end_line();
    r.text("cache_check: FAIL arguments: kind=<v4mmu|v6mmu|v7mmu|v7pmsa|hpu> kdest=<hex>");
    r.end_line();
    semihost(0x18, reinterpret_cast<const void*>(0x20023));
    return;
  }

  r.value("midr", read_midr());
  if (clean_only) {
    r.value("ctr", read_ctr());
    // The ID registers exist only on CPUID-scheme cores (architecture field 0xF).
    if (((read_midr() >> 16) & 0xf) == 0xf) r.value("id_mmfr1", read_id_mmfr1());
    r.expect(cache_call(v4_no_ctr ? kOpCleanV4NoCtr : kOpClean, kernel_dest, clean_start,
                        clean_end) == 0,
             "kept registers after clean", 0);
    r.text(r.failed() ? "cache_check: verdict=FAIL" : "cache_check: verdict=PASS");
    r.end_line();
    semihost(0x18, reinterpret_cast<const void*>(r.failed() ? 0x20023 : 0x20026));
    return;
  }
  uint32_t table = section_table::table_address(kernel_dest);
  r.value("kdest", kernel_dest);
  uint32_t before = read_sctlr();
  r.value("sctlr_entry", before);
  fill_table_area(table, kernel_dest);

  r.expect(cache_call(kOpEnable, kernel_dest, 0, 0) == 0, "kept registers after cache-on", 0);
  uint32_t on = read_sctlr();
  r.value("sctlr_on", on);
  r.expect((on & kind->on_set) == kind->on_set, "control bits not set by cache-on", on);
  r.expect((on & kind->on_clear) == 0, "control bits not cleared by cache-on", on);
  check_table(r, *kind, table, kernel_dest);
  if (kind->mmu) {
    r.expect(read_ttbr0() == table, "TTBR0", read_ttbr0());
    r.expect(read_dacr() == kind->dacr, "DACR", read_dacr());
  }
  if (kind->mmu && kind->dacr == 0xfffffffd)
    r.expect((read_ttbcr() & 0x80000017) == 0, "TTBCR EAE/PD0/N", read_ttbcr());
  if (kind->protection_unit) {
    r.expect(read_pu_region7() == 0x3f, "protection region 7", read_pu_region7());
    r.expect(read_pu_dcache_bits() == 0x80, "data cacheable bits", read_pu_dcache_bits());
    r.expect(read_pu_icache_bits() == 0x80, "instruction cacheable bits", read_pu_icache_bits());
    r.expect(read_pu_write_buffer_bits() == 0x80, "bufferable bits", read_pu_write_buffer_bits());
    r.expect(read_pu_data_access() == 0xc000, "data access bits", read_pu_data_access());
    r.expect(read_pu_inst_access() == 0xc000, "instruction access bits", read_pu_inst_access());
  }

  // Cleans of a range just written, with and without caches_deferred.
  volatile uint32_t buffer[64];
  for (uint32_t i = 0; i < 64; ++i) buffer[i] = i * 0x01010101;
  uint32_t start = reinterpret_cast<uintptr_t>(buffer);
  r.expect(cache_call(kOpClean, kernel_dest, start, start + sizeof(buffer)) == 0,
           "kept registers after clean", 0);
  r.expect(cache_call(kOpClean, kernel_dest | 1, start, start + sizeof(buffer)) == 0,
           "kept registers after deferred clean", 0);

  r.expect(cache_call(kOpDisable, kernel_dest, 0, 0) == 0, "kept registers after cache-off", 0);
  uint32_t off = read_sctlr();
  r.value("sctlr_off", off);
  r.expect((off & kind->off_clear) == 0, "control bits left set by cache-off", off);
  r.expect((off & I) == (on & I), "I bit changed by cache-off", off);
  for (uint32_t i = 0; i < 64; ++i) r.expect(buffer[i] == i * 0x01010101, "buffer after cache-off", i);
  // With the MMU off the table is still in memory below the kernel destination.
  check_table(r, *kind, table, kernel_dest);

  r.text(r.failed() ? "cache_check: verdict=FAIL" : "cache_check: verdict=PASS");
  r.end_line();
  semihost(0x18, reinterpret_cast<const void*>(r.failed() ? 0x20023 : 0x20026));
}
