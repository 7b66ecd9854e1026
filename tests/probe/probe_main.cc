// The probe kernel's audits of the state in which it was entered: boot registers, processor
// mode and masks, MMU and caches, its own bytes, its running address, the translation table
// left below it and the boot parameters in r2.
#include <libfdt.h>

#include "tests/probe/probe.h"

extern "C" [[noreturn]] void probe_exit(bool pass);
extern "C" uint32_t probe_total_length;
extern "C" uint32_t probe_checksum_word;

namespace {

const char* mode_name(uint32_t mode) {
  switch (mode) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x16: return "mon";
    case 0x17: return "abt";
    case 0x1a: return "hyp";
    case 0x1b: return "und";
    case 0x1f: return "sys";
    default: return "unknown";
  }
}

void audit_registers(const probe_entry_state& s) {
  probe_line("r0").hex(s.r0).text(" r1=").hex(s.r1).text(" r2=").hex(s.r2).end();
  if (s.r0 != 0) probe_fail("r0 is not 0");
  uint32_t mode = s.cpsr & 0x1f;
  probe_line("cpsr").hex(s.cpsr).text(" mode=").text(mode_name(mode))
      .text(" a=").dec((s.cpsr >> 8) & 1).text(" i=").dec((s.cpsr >> 7) & 1)
      .text(" f=").dec((s.cpsr >> 6) & 1).text(" t=").dec((s.cpsr >> 5) & 1).end();
  if (s.cpsr & 0x20) probe_fail("entered in Thumb state");
  probe_line("sctlr").hex(s.sctlr).text(" mmu=").text(s.sctlr & 1 ? "on" : "off")
      .text(" dcache=").text(s.sctlr & 4 ? "on" : "off")
      .text(" icache=").text(s.sctlr & 0x1000 ? "on" : "off").end();
  if (s.sctlr & 1) probe_fail("MMU on at entry");
  if (s.sctlr & 4) probe_fail("data cache on at entry");
  if (mode == 0x1a) {
    probe_line("hsctlr").hex(s.hsctlr).text(" mmu=").text(s.hsctlr & 1 ? "on" : "off")
        .text(" dcache=").text(s.hsctlr & 4 ? "on" : "off").end();
    if (s.hsctlr & 5) probe_fail("HYP MMU or data cache on at entry");
  }
  probe_line("address").hex(s.base).end();
  if (s.timer_valid) probe_line("timer").hex(s.timer_hi).text(":").hex(s.timer_lo).end();
}

void audit_checksum(const probe_entry_state& s, uint32_t crc) {
  bool ok = crc == probe_checksum_word;
  probe_line("checksum").text(ok ? "ok" : "bad").text(" crc=").hex(crc)
      .text(" length=").dec(probe_total_length).end();
  if (!ok) probe_fail("kernel bytes differ from the built file");
  (void)s;
}

// The flat section map that the decompressor may leave in the 16 KiB below the kernel: every
// entry maps its own 1 MiB, RAM sections (a 256 MiB window from the table's 256 KiB boundary,
// plus the code's sections outside it) carry one cacheable attribute set, the rest 0xc12.
// The code that runs with the caches on is under 1 MiB and is mapped from its first section
// through its last, and at least through the one above the table builder's: one run of at
// most three sections.
void audit_table(const probe_entry_state& s) {
  const uint32_t table = (s.base - 0x4000) & ~0x3fffu;
  const volatile uint32_t* e = reinterpret_cast<const volatile uint32_t*>(table);
  uint32_t attr = 0, ram = 0, extra_first = 0, extra_last = 0, extra = 0;
  const uint32_t w = table & ~0x3ffffu;
  for (uint32_t i = 0; i < 4096; ++i) {
    uint32_t v = e[i], low = v & 0xfffff;
    if ((v >> 20) != i || (low != 0xc12 && low != 0xc1e && low != 0xc0e)) {
      probe_line("table").text("none").end();
      return;
    }
    if (low == 0xc12) continue;
    if (attr && low != attr) {
      probe_line("table").text("bad mixed attributes").end();
      probe_fail("translation table with mixed RAM attributes");
      return;
    }
    attr = low;
    ++ram;
    uint32_t base = i << 20;
    if (base - w >= 0x10000000u) {
      if (extra == 0) extra_first = i;
      extra_last = i;
      ++extra;
    }
  }
  probe_line line("table");
  line.hex(table).text(" attr=").hex(attr, 3).text(" window=").hex(w).text(" ram=").dec(ram)
      .text(" code=");
  if (extra) line.hex(extra_first, 3).text("+").dec(extra); else line.text("inside");
  line.end();
  if (extra && extra_last - extra_first + 1 != extra) probe_fail("RAM sections outside the window are not one run");
  if (extra > 3) probe_fail("more than three RAM sections outside the window");
}

// A "/chosen" address property of one or two cells; false when absent or of another length.
bool chosen_address(const void* fdt, int chosen, const char* name, uint64_t* out) {
  int len = 0;
  const uint8_t* p = static_cast<const uint8_t*>(fdt_getprop(fdt, chosen, name, &len));
  if (p == nullptr || (len != 4 && len != 8)) return false;
  *out = len == 8 ? (uint64_t{probe_be32(p)} << 32) | probe_be32(p + 4) : probe_be32(p);
  return true;
}

// The initrd a boot loader hands over: [linux,initrd-start, linux,initrd-end) in "/chosen",
// reported with the CRC-32 of its bytes so that a test can compare them with the file.
void audit_initrd(const void* fdt, int chosen) {
  uint64_t start = 0, end = 0;
  bool has_start = chosen_address(fdt, chosen, "linux,initrd-start", &start);
  bool has_end = chosen_address(fdt, chosen, "linux,initrd-end", &end);
  if (!has_start && !has_end) return;
  if (!has_start || !has_end || end < start || end > 0x100000000ull) {
    probe_line("initrd").text("bad").end();
    probe_fail("initrd properties missing, reversed or above 4 GiB");
    return;
  }
  uint32_t base = static_cast<uint32_t>(start), length = static_cast<uint32_t>(end - start);
  probe_line("initrd").hex(base).text("+").hex(length)
      .text(" crc=").hex(probe_crc32(reinterpret_cast<const uint8_t*>(base), length)).end();
}

void audit_fdt(const void* fdt) {
  if (fdt_check_header(fdt) != 0) {
    probe_line("fdt").text("invalid").end();
    return;
  }
  if (!probe_fdt_lookups_end(fdt)) {
    probe_line("fdt").text("unreadable").end();
    return;
  }
  probe_line("fdt").text("ok size=").hex(fdt_totalsize(fdt)).end();
  int root = fdt_path_offset(fdt, "/");
  auto cells = [&](const char* name) {
    int len = 0;
    const void* p = root >= 0 ? fdt_getprop(fdt, root, name, &len) : nullptr;
    return p && len >= 4 ? probe_be32(p) : 1u;
  };
  uint32_t ac = cells("#address-cells"), sc = cells("#size-cells");
  for (int node = fdt_next_node(fdt, -1, nullptr); node >= 0; node = fdt_next_node(fdt, node, nullptr)) {
    const char* type = static_cast<const char*>(fdt_getprop(fdt, node, "device_type", nullptr));
    if (!type || __builtin_strcmp(type, "memory") != 0) continue;
    int len = 0;
    const uint8_t* reg = static_cast<const uint8_t*>(fdt_getprop(fdt, node, "reg", &len));
    if (!reg || ac < 1 || ac > 2 || sc < 1 || sc > 2) continue;
    for (int at = 0; at + 4 * static_cast<int>(ac + sc) <= len; at += 4 * (ac + sc)) {
      probe_line line("memory");
      line.cells(reg + at, ac).text("+").cells(reg + at + 4 * ac, sc);
      line.end();
    }
  }
  int chosen = fdt_path_offset(fdt, "/chosen");
  if (chosen >= 0) {
    int len = 0;
    const char* args = static_cast<const char*>(fdt_getprop(fdt, chosen, "bootargs", &len));
    if (args && len > 0 && args[len - 1] == 0) probe_line("bootargs").text("\"").text(args).text("\"").end();
    audit_initrd(fdt, chosen);
  }
}

// ATAGs: a list of (size in words, tag, data) records starting with ATAG_CORE.
void audit_atags(const uint32_t* tag) {
  probe_line("atags").text("ok").end();
  for (int n = 0; n < 64 && tag[0] != 0; ++n) {
    if (tag[1] == 0x54410002 && tag[0] >= 4) probe_line("atag-mem").hex(tag[3]).text("+").hex(tag[2]).end();
    tag += tag[0];
  }
}

void audit_boot_params(uint32_t r2) {
  if (r2 == 0 || (r2 & 3) != 0) {
    probe_line("params").text("none").end();
    return;
  }
  const uint32_t* p = reinterpret_cast<const uint32_t*>(r2);
  if (probe_be32(p) == 0xd00dfeed) {
    audit_fdt(p);
  } else if (p[1] == 0x54410001) {
    audit_atags(p);
  } else {
    probe_line("params").text("unknown").end();
  }
}

}  // namespace

uint32_t probe_crc32(const uint8_t* p, uint32_t n) {
  uint32_t crc = 0xffffffffu;
  for (uint32_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

extern "C" __attribute__((weak)) void probe_extra_audits(const probe_entry_state&) {}

// CRC-32 (the reflected polynomial 0xEDB88320, as zlib computes it) of the whole kernel file,
// with the checksum word counted as zero. Runs before the global offset table is fixed up.
extern "C" uint32_t probe_compute_checksum(const probe_entry_state* s) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    table[i] = c;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s->base);
  const uint32_t* header = reinterpret_cast<const uint32_t*>(s->base);
  uint32_t length = header[2];
  uint32_t crc = 0xffffffffu;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = (i >= 12 && i < 16) ? 0 : p[i];
    crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
  }
  return ~crc;
}

extern "C" [[noreturn]] void probe_main(const probe_entry_state* s, uint32_t crc) {
  audit_registers(*s);
  audit_checksum(*s, crc);
  audit_table(*s);
  audit_boot_params(s->r2);
  probe_extra_audits(*s);
  probe_exit(!probe_failed());
}

// False for a tree whose header claims more than a probe reads (16 MiB), or on whose
// structure libfdt's step does not move forward: libfdt's lookups would read past RAM or
// come back to the same token for ever. Checked before any audit looks into the tree.
bool probe_fdt_lookups_end(const void* fdt) {
  if (fdt_totalsize(fdt) > 0x1000000) return false;
  for (int offset = 0, next = 0;; offset = next) {
    const uint32_t tag = fdt_next_tag(fdt, offset, &next);
    if (next < 0 || tag == FDT_END) return true;
    if (next <= offset) return false;
  }
}
