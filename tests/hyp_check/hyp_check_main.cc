// Checks the HYP stub on a core entered in HYP mode: what hyp_stub_setup leaves in the HYP
// and PL1 controls (from deliberately non-neutral values), which registers it changes, and
// the HVC call table from SVC mode. Reports "hyp: name=value" lines and a verdict.
#include <cstdint>

#include "platform/arm/system_registers.h"
#include "tests/probe/probe.h"

using namespace orvel::arm;

extern "C" {
void call_setup(uint32_t regs[13]);
void drop_to_svc();
uint32_t hvc_call(uint32_t r0, uint32_t r1, uint32_t* r1_after);
void hyp_stub_setup();
void jump_target();
[[noreturn]] void probe_exit(bool pass);
extern const uint32_t hyp_stub_table[];
extern const uint32_t readback_vectors[];
}

namespace {

const char* kPrefix = "hyp: ";

void expect(const char* name, uint32_t got, uint32_t want) {
  probe_line(name, kPrefix).hex(got).text(got == want ? " ok" : " want ").end();
  if (got != want) probe_fail(name);
}

// Setup must change nothing but r4 (the kept kernel-destination register).
void expect_registers_kept(const char* name, const uint32_t regs[13]) {
  uint32_t changed = 0;
  for (uint32_t i = 0; i < 13; ++i)
    if (regs[i] != 0x10000000 + i) changed |= 1u << i;
  expect(name, changed & ~(1u << 4), 0);
}

}  // namespace

extern "C" [[noreturn]] void hyp_check_after_jump(uint32_t r0, uint32_t r1, uint32_t cpsr) {
  expect("jump-mode", cpsr & kModeMask, kModeHyp);
  expect("jump-r0", r0, 1);
  expect("jump-r1", r1, reinterpret_cast<uintptr_t>(&jump_target));
  probe_exit(!probe_failed());
}

extern "C" [[noreturn]] void hyp_check_main() {
  expect("entry-mode", read_cpsr() & kModeMask, kModeHyp);
  // Controls away from their neutral values: traps, HYP MMU bits, PL1 execute-never bits.
  write_hdcr(0xe6);
  write_hstr(0x2);
  write_hcptr(0x00008000);
  write_hsctlr(read_hsctlr() | 0x1004);
  uint32_t sctlr = (read_sctlr() | 0x180180) & ~0x20u;
  write_sctlr(sctlr);
  sctlr = read_sctlr();

  uint32_t regs[13];
  call_setup(regs);
  expect_registers_kept("setup-registers", regs);
  expect("hvbar", read_hvbar(), reinterpret_cast<uintptr_t>(hyp_stub_table));
  expect("hcr", read_hcr(), 0);
  expect("hcptr", read_hcptr() & 0x8000, 0);
  expect("hstr", read_hstr(), 0);
  expect("hsctlr", read_hsctlr(), 0);
  expect("hdcr", read_hdcr(), 0x06);
  expect("sctlr", read_sctlr(), (sctlr | 0x20) & ~0x180180u);
  expect("vpidr", read_vpidr(), read_midr());
  expect("vmpidr", read_vmpidr(), read_mpidr());
  if (read_id_pfr1() >> 28) {
    probe_line("gic", kPrefix).text("system registers").end();
    expect("icc_hsre", read_icc_hsre() & 0x9, 0x9);
    expect("ich_hcr", read_ich_hcr(), 0);
  } else {
    probe_line("gic", kPrefix).text("memory mapped").end();
  }

  drop_to_svc();
  expect("svc-mode", read_cpsr() & kModeMask, kModeSvc);
  uint32_t r1 = 0;
  expect("bad-call", hvc_call(2, 0x1234, &r1), 0x0badca11);
  expect("bad-call-r1", r1, 0x1234);
  expect("bad-call-high", hvc_call(0x80000000, 0, &r1), 0x0badca11);
  // Outside HYP mode setup returns at once, changing no register but r4.
  call_setup(regs);
  expect_registers_kept("svc-setup-registers", regs);
  expect("bad-call-after-svc-setup", hvc_call(7, 0, &r1), 0x0badca11);
  // Function 0 moves HVBAR; the new table reports HVBAR and puts the stub's back.
  uint32_t table = reinterpret_cast<uintptr_t>(readback_vectors);
  expect("set-vectors", hvc_call(0, table, &r1), 0);
  expect("set-vectors-r1", r1, table);
  expect("hvbar-after-set", hvc_call(0, reinterpret_cast<uintptr_t>(hyp_stub_table), &r1), table);
  expect("stub-again", hvc_call(3, 0, &r1), 0x0badca11);
  // Function 1 continues at the address in HYP mode and does not come back.
  hvc_call(1, reinterpret_cast<uintptr_t>(&jump_target), &r1);
  probe_fail("function 1 returned");
  probe_exit(false);
}
