// The EFI-way launcher: stands in for the firmware's last moment. QEMU boots it as the raw
// -kernel; it places a boot image staged by -device loader, sets the processor state the
// firmware could have left (HYP or SVC, MMU and caches on or off) and calls the image's
// stub_handover_entry(kernel destination, device tree, tree size) as the EFI stub would.
// Options come from "bootargs":
//   image=ADDR stage=ADDR   where the image runs, and where the loader put its file
//   entry=OFFSET            offset of stub_handover_entry in the image
//   dest=ADDR               the kernel destination (32 KiB-aligned)
//   mmu=on|off              the translation of the current mode (HYP or SVC) at the call
#include <libfdt.h>

#include "tests/launcher/launcher_options.h"
#include "tests/probe/probe.h"

extern "C" [[noreturn]] void probe_exit(bool pass);

namespace {

const char* kPrefix = "efi-launcher: ";
// Translation tables, clear of the launcher's home (0x4f000000) and of every image place.
constexpr uint32_t kTables = 0x4e000000;

[[noreturn]] void fail(const char* why) {
  probe_line("error", kPrefix).text(why).end();
  probe_exit(false);
}

uint32_t number(const char* args, const char* key) {
  const char *v, *e;
  uint32_t n;
  if (!launcher::find_option(args, key, &v, &e) || !launcher::parse_number(v, e, &n)) fail(key);
  return n;
}

bool is_ram(uint32_t address) { return address >= 0x40000000u && address < 0x80000000u; }

// HYP: long-descriptor tables, four 1 GiB blocks mapping the first 4 GiB one to one; RAM
// normal write-back, the rest device memory. Then HSCTLR's M, C and I bits, and TE, as a
// firmware built for Thumb would leave it: the entry must clear it before the hand-over's
// hypervisor call is taken in HYP mode.
void hyp_mmu_on() {
  auto* l1 = reinterpret_cast<volatile uint64_t*>(kTables);
  for (uint32_t i = 0; i < 4; ++i) {
    uint64_t base = uint64_t{i} << 30;
    l1[i] = base | (1u << 10) | 1u | (is_ram(static_cast<uint32_t>(base)) ? (3u << 8) | (1u << 2) : 0u);
  }
  uint32_t htcr = (1u << 31) | (1u << 23) | (3u << 12) | (1u << 10) | (1u << 8);
  uint32_t hmair0 = 0x0000ff00;  // attribute 0 device, 1 normal write-back
  asm volatile(
      "mcr p15, 4, %0, c2, c0, 2\n"         // HTCR
      "mcr p15, 4, %1, c10, c2, 0\n"        // HMAIR0
      "mcrr p15, 4, %2, %3, c2\n"           // HTTBR
      "isb\n"
      "mcr p15, 4, %3, c8, c7, 0\n"         // TLBIALLH
      "dsb\n"
      "isb\n"
      "mrc p15, 4, r0, c1, c0, 0\n"         // HSCTLR
      "orr r0, r0, #0x1000\n"
      "orr r0, r0, #0x5\n"
      "orr r0, r0, #0x40000000\n"
      "mcr p15, 4, r0, c1, c0, 0\n"
      "isb\n" ::"r"(htcr), "r"(hmair0), "r"(kTables), "r"(0)
      : "r0", "memory");
}

// SVC: a short-descriptor section map of the first 4 GiB one to one, RAM write-back, the
// rest strongly ordered; domain 0 client. Then SCTLR's M, C and I bits.
void svc_mmu_on() {
  auto* sections = reinterpret_cast<volatile uint32_t*>(kTables);
  for (uint32_t i = 0; i < 4096; ++i) {
    sections[i] = (i << 20) | (3u << 10) | (is_ram(i << 20) ? 0xcu : 0u) | 2u;
  }
  asm volatile(
      "mcr p15, 0, %1, c2, c0, 2\n"         // TTBCR
      "mcr p15, 0, %0, c2, c0, 0\n"         // TTBR0
      "mcr p15, 0, %2, c3, c0, 0\n"         // DACR
      "mcr p15, 0, %1, c8, c7, 0\n"         // TLBIALL
      "dsb\n"
      "isb\n"
      "mrc p15, 0, r0, c1, c0, 0\n"         // SCTLR
      "orr r0, r0, #0x1000\n"
      "orr r0, r0, #0x5\n"
      "mcr p15, 0, r0, c1, c0, 0\n"
      "isb\n" ::"r"(kTables), "r"(0), "r"(0x55555555u)
      : "r0", "memory");
}

}  // namespace

extern "C" uint32_t launcher_served_svc(uint32_t, uint32_t) { return 1; }

extern "C" [[noreturn]] void launcher_main(const void* fdt, uint32_t cpsr) {
  if (fdt_check_header(fdt) != 0) fail("no device tree from QEMU");
  int chosen = fdt_path_offset(fdt, "/chosen");
  const char* args = chosen >= 0 ? static_cast<const char*>(fdt_getprop(fdt, chosen, "bootargs", nullptr)) : nullptr;
  if (!args) fail("no bootargs");
  const uint32_t image = number(args, "image"), stage = number(args, "stage");
  const uint32_t entry = number(args, "entry"), dest = number(args, "dest");
  const char *v, *e;
  if (!launcher::find_option(args, "mmu", &v, &e)) fail("mmu");
  const bool mmu = e - v == 2 && v[0] == 'o' && v[1] == 'n';

  const uint8_t* from = reinterpret_cast<const uint8_t*>(stage);
  uint32_t length = from[0x2c] | (from[0x2d] << 8) | (from[0x2e] << 16) | (uint32_t{from[0x2f]} << 24);
  if (from[0x24] != 0x18 || from[0x25] != 0x28 || from[0x26] != 0x6f || from[0x27] != 0x01)
    fail("no boot image at stage");
  __builtin_memmove(reinterpret_cast<void*>(image), from, length);

  const bool hyp = (cpsr & 0x1f) == 0x1a;
  if (mmu) {
    if (hyp) hyp_mmu_on(); else svc_mmu_on();
  }
  // The image's code was written as data: the instruction side must not hold stale lines.
  asm volatile("mcr p15, 0, %0, c7, c5, 0\n dsb\n isb" ::"r"(0) : "memory");
  probe_line("call", kPrefix).text(hyp ? "hyp" : "svc").text(" mmu=").text(mmu ? "on" : "off")
      .text(" image=").hex(image).text(" dest=").hex(dest).text(" fdt=")
      .hex(reinterpret_cast<uintptr_t>(fdt)).end();
  using entry_fn = void (*)(uint32_t, uint32_t, uint32_t);
  reinterpret_cast<entry_fn>(image + entry)(dest, reinterpret_cast<uintptr_t>(fdt), fdt_totalsize(fdt));
  fail("stub_handover_entry returned");
}
