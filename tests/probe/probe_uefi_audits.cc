// Audits of a boot through the EFI stub: the "/chosen" properties the stub wrote, the system
// table they name, the published memory map and the configuration tables the stub left for
// the kernel. They run only when the tree in r2 carries "orvel,uefi-system-table".
#include <libfdt.h>

#include "tests/probe/probe_uefi.h"

namespace {

constexpr uint64_t kSystemTableSignature = 0x5453595320494249ull;
constexpr uint64_t kMemoryRuntime = 1ull << 63;

}  // namespace

// Stays empty until audit_memory_map fills it from "/chosen". While the stride is 0, physical()
// returns each address as it came, and probe_extra_audits stops before the audits that walk the
// map.
uefi_memory_map published_map = {};

// After SetVirtualAddressMap the firmware's own pointers (the system table's configuration
// array among them) are virtual addresses of runtime regions; with the MMU off they are read
// at the physical address the published map gives for them.
uint32_t physical(uint32_t address) {
  const uefi_memory_map& m = published_map;
  // A stride of 0 would never advance, so it ends the loop at once; a partial descriptor at the
  // end of the map is not read.
  for (uint32_t at = 0; m.stride != 0 && at + m.stride <= m.size; at += m.stride) {
    const uint8_t* d = m.descriptors + at;
    if ((desc_attribute(d) & kMemoryRuntime) == 0) continue;
    uint64_t virt = desc_virtual(d);
    // Comparing the offset, not virt plus the length, keeps the sum from wrapping. With virt
    // 0x20000000, start 0x4ff00000 and 0x3000 bytes, address 0x20001010 has offset 0x1010 and
    // becomes 0x4ff01010.
    if (address >= virt && address - virt < desc_bytes(d)) {
      return static_cast<uint32_t>(desc_start(d) + (address - virt));
    }
  }
  // An address in no runtime region is taken to be physical already.
  return address;
}

// Reads one big-endian cell (length 4) or two, high cell first (length 8). A property that is
// absent or has another length fails the probe and leaves *out untouched.
bool chosen_u64(const void* fdt, int chosen, const char* name, int length, uint64_t* out) {
  int len = 0;
  const uint8_t* p = static_cast<const uint8_t*>(fdt_getprop(fdt, chosen, name, &len));
  if (p == nullptr || len != length) {
    probe_line("uefi-prop").text(name).text(" missing or of the wrong length").end();
    probe_fail("a /chosen property of the stub is missing");
    return false;
  }
  *out = length == 8 ? (uint64_t{probe_be32(p)} << 32) | probe_be32(p + 4) : probe_be32(p);
  return true;
}

// Finds the word anywhere in the text, also inside a longer one. The inner loop cannot run past
// the text: its terminating zero differs from every character left in the word.
bool contains(const char* text, const char* word) {
  for (; *text; ++text) {
    const char* a = text;
    const char* b = word;
    while (*b && *a == *b) ++a, ++b;
    if (*b == 0) return true;
  }
  return false;
}

void audit_memory_map(uint32_t st, const void* fdt, int chosen, bool novamap) {
  uint64_t start = 0, size = 0, desc_size = 0, desc_ver = 0;
  if (!chosen_u64(fdt, chosen, "orvel,uefi-mmap-start", 8, &start) ||
      !chosen_u64(fdt, chosen, "orvel,uefi-mmap-size", 4, &size) ||
      !chosen_u64(fdt, chosen, "orvel,uefi-mmap-desc-size", 4, &desc_size) ||
      !chosen_u64(fdt, chosen, "orvel,uefi-mmap-desc-ver", 4, &desc_ver)) {
    return;
  }
  // Set before config_table is called below, because the firmware's pointer to the configuration
  // array may be virtual and needs this map to be translated.
  published_map = {reinterpret_cast<const uint8_t*>(static_cast<uint32_t>(start)),
                   static_cast<uint32_t>(size), static_cast<uint32_t>(desc_size)};
  // The attribute field ends at byte 40, so a shorter descriptor would be read past its end.
  // Stride 0 turns off the walks over the map.
  if (desc_size < 40) published_map.stride = 0;
  const uint8_t* record = static_cast<const uint8_t*>(config_table(st, kMemoryMapGuid));
  // The record has a 24-byte header (map size, descriptor size and version in its first three
  // words) with the descriptors right behind it, so a record at 0x48001000 needs a start of
  // 0x48001018. The null test comes first because the later terms read the record.
  bool ok = record != nullptr && start == reinterpret_cast<uint32_t>(record) + 24 &&
            size == le32(record) && desc_size == le32(record + 4) &&
            desc_ver == le32(record + 8) && desc_size >= 40;
  probe_line("uefi-mmap").text(ok ? "ok" : "bad").text(" record=")
      .hex(reinterpret_cast<uint32_t>(record)).text(" size=").hex(static_cast<uint32_t>(size))
      .text(" desc=").dec(static_cast<uint32_t>(desc_size)).end();
  if (!ok) {
    probe_fail("memory-map properties do not name the published record");
    return;
  }
  // Runtime regions: virtual addresses packed from 0x20000000, or 1:1 with "efi=novamap".
  uint32_t runtime = 0;
  // Without a runtime region this stays at the maximum, which the base check below rejects, while
  // identity stays true.
  uint64_t lowest = ~0ull;
  bool identity = true;
  // The check above guarantees a step of at least 40, and the 64-bit desc_size makes the bound a
  // 64-bit sum that cannot wrap.
  for (uint32_t at = 0; at + desc_size <= size; at += static_cast<uint32_t>(desc_size)) {
    const uint8_t* d = record + 24 + at;
    if ((le64(d + 32) & kMemoryRuntime) == 0) continue;
    ++runtime;
    uint64_t virt = le64(d + 16);
    if (virt < lowest) lowest = virt;
    if (virt != le64(d + 8)) identity = false;
  }
  probe_line line("uefi-runtime");
  line.dec(runtime).text(" lowest=").hex(static_cast<uint32_t>(lowest >> 32))
      .text(":").hex(static_cast<uint32_t>(lowest));
  if (novamap) {
    line.text(identity ? " identity" : " not-identity").end();
    if (!identity) probe_fail("runtime regions moved despite novamap");
  } else {
    // Accepts a lowest address anywhere in the first 64 KiB from the base: 0x20004000 passes,
    // 0x20010000 does not.
    bool from_base = lowest >= 0x20000000u && lowest < 0x20010000u;
    line.text(from_base ? " from-0x20000000" : " elsewhere").end();
    if (runtime == 0 || !from_base) probe_fail("runtime regions not mapped from 0x20000000");
  }
}

// The CPU-state and memory-reservation tables are required, so their absence fails the probe. The
// others are only printed when present.
void audit_tables(uint32_t st) {
  const uint8_t* cpu = static_cast<const uint8_t*>(config_table(st, kCpuStateGuid));
  if (cpu != nullptr) {
    probe_line("uefi-cpu-state").text("entry=").hex(le32(cpu)).text("/").hex(le32(cpu + 4))
        .text(" handover=").hex(le32(cpu + 8)).text("/").hex(le32(cpu + 12)).end();
  } else {
    probe_line("uefi-cpu-state").text("none").end();
    probe_fail("no CPU-state table");
  }
  const uint8_t* reserve = static_cast<const uint8_t*>(config_table(st, kMemReserveGuid));
  if (reserve != nullptr) {
    bool zero = true;
    for (int i = 0; i < 16; ++i) zero = zero && reserve[i] == 0;
    probe_line("uefi-memreserve").text(zero ? "zero" : "nonzero").end();
    if (!zero) probe_fail("memory-reservation table not zero");
  } else {
    probe_line("uefi-memreserve").text("none").end();
    probe_fail("no memory-reservation table");
  }
  if (const uint8_t* initrd = static_cast<const uint8_t*>(config_table(st, kInitrdGuid))) {
    uint32_t base = le32(initrd), length = le32(initrd + 4);
    probe_line("uefi-initrd").hex(base).text("+").hex(length)
        .text(" crc=").hex(probe_crc32(reinterpret_cast<const uint8_t*>(base), length)).end();
  }
  if (const uint8_t* seed = static_cast<const uint8_t*>(config_table(st, kSeedGuid))) {
    probe_line("uefi-seed").dec(le32(seed)).end();
  }
  // The fields are 16-bit little-endian values joined from bytes: 0x00, 0x04 at 0x12 give a width
  // of 1024.
  if (const uint8_t* display = static_cast<const uint8_t*>(config_table(st, kDisplayGuid))) {
    probe_line("uefi-display").dec(display[0x12] | (display[0x13] << 8)).text("x")
        .dec(display[0x14] | (display[0x15] << 8)).text(" bpp=")
        .dec(display[0x16] | (display[0x17] << 8)).text(" fb=").hex(le32(display + 0x18))
        .text("+").hex(le32(display + 0x1c)).end();
  }
  if (const uint8_t* tpm = static_cast<const uint8_t*>(config_table(st, kTpmLogGuid))) {
    probe_line("uefi-tpm-log").text("length=").dec(le32(tpm)).text(" format=").dec(tpm[8]).end();
  }
}

// PCI bridges on the generic ECAM host: the Bus Master Enable bit of each one's command word.
void audit_pci_bridges(const void* fdt) {
  int node = fdt_node_offset_by_compatible(fdt, -1, "pci-host-ecam-generic");
  if (node < 0) return;
  int len = 0;
  const uint8_t* reg = static_cast<const uint8_t*>(fdt_getprop(fdt, node, "reg", &len));
  if (reg == nullptr || len < 16) return;
  uint32_t ecam = probe_be32(reg + 4);  // two address cells, the high one 0 below 4 GiB
  for (uint32_t dev = 0; dev < 32; ++dev) {
    // Each device has 32 KiB of configuration space, eight functions of 4 KiB, so device 2 starts
    // at offset 0x10000. Only function 0 on bus 0 is read.
    const volatile uint8_t* cfg = reinterpret_cast<const volatile uint8_t*>(ecam + (dev << 15));
    uint16_t vendor = cfg[0] | (cfg[1] << 8);
    // Vendor 0xffff means no device answers. Header type 1 is a PCI-to-PCI bridge; the mask drops
    // bit 7, the multi-function flag.
    if (vendor == 0xffff || (cfg[0x0e] & 0x7f) != 1) continue;
    uint16_t command = cfg[4] | (cfg[5] << 8);
    probe_line("uefi-pci-bridge").text("00:").hex(dev, 2).text(" bme=").dec((command >> 2) & 1).end();
  }
}

// The system table's configuration array, as the 32-bit firmware lays it out: 20-byte entries
// of a GUID and a table address.
const void* config_table(uint32_t system_table, const uefi_guid& g) {
  const uint8_t* st = reinterpret_cast<const uint8_t*>(system_table);
  uint32_t count = le32(st + 64);
  const uint8_t* entries = reinterpret_cast<const uint8_t*>(physical(le32(st + 68)));
  // The cap bounds the walk when the count field holds garbage. The first entry with a matching
  // GUID wins.
  for (uint32_t i = 0; i < count && i < 256; ++i) {
    if (__builtin_memcmp(entries + 20 * i, &g, 16) == 0) {
      // The table's own address is translated too, since it may also lie in a runtime region.
      return reinterpret_cast<const void*>(physical(le32(entries + 20 * i + 16)));
    }
  }
  return nullptr;
}

extern "C" void probe_extra_audits(const probe_entry_state& s) {
  const void* fdt = reinterpret_cast<const void*>(s.r2);
  // A value in r2 that is not an aligned, valid device tree means there is nothing to audit; it is
  // not a failure here.
  if (s.r2 == 0 || (s.r2 & 3) != 0 || fdt_check_header(fdt) != 0) return;
  if (!probe_fdt_lookups_end(fdt)) return;
  int chosen = fdt_path_offset(fdt, "/chosen");
  if (chosen < 0 || fdt_getprop(fdt, chosen, "orvel,uefi-system-table", nullptr) == nullptr) return;

  uint64_t st64 = 0;
  if (!chosen_u64(fdt, chosen, "orvel,uefi-system-table", 8, &st64)) return;
  uint32_t st = static_cast<uint32_t>(st64);
  // The high half is tested first: st holds only the low 32 bits, and reading through it makes
  // sense only if nothing was cut off.
  bool st_ok = (st64 >> 32) == 0 && le64(reinterpret_cast<const void*>(st)) == kSystemTableSignature;
  probe_line("uefi-systab").text(st_ok ? "ok " : "bad ").hex(st).end();
  if (!st_ok) {
    probe_fail("orvel,uefi-system-table does not name a system table");
    return;
  }
  const char* args = static_cast<const char*>(fdt_getprop(fdt, chosen, "bootargs", nullptr));
  // Must run before the other audits, which reach the configuration tables through published_map.
  // A failure in it is recorded, but the audits after it still run.
  audit_memory_map(st, fdt, chosen, args != nullptr && contains(args, "efi=novamap"));
  audit_tables(st);
  audit_pci_bridges(fdt);
  if (const char* marker = static_cast<const char*>(fdt_getprop(fdt, 0, "orvel,test-marker", nullptr))) {
    probe_line("uefi-dtb-marker").text(marker).end();
  }
  // The walks in audit_ownership and the two reports advance by the stride without testing it, so
  // with 0 they would never end.
  if (published_map.stride == 0) return;
  audit_ownership(s, st, fdt);
  report_image_address();
  if (args != nullptr && contains(args, "probe.memory-map")) report_memory_map();
}
