// Ownership of what the EFI stub handed over: every object the kernel receives must lie in
// memory that the final memory map gives to the loader (EfiLoaderCode or EfiLoaderData, or
// EfiACPIReclaimMemory for the records the stub allocates as ACPI reclaim pool). Memory the
// map lists as conventional, boot-services, runtime or reserved is not the kernel's to keep.
#include <libfdt.h>

#include "tests/probe/probe_uefi.h"

extern "C" uint32_t probe_total_length;

namespace {

constexpr uint32_t kLoaderCode = 1;
constexpr uint32_t kLoaderData = 2;
constexpr uint32_t kAcpiReclaim = 9;
constexpr uint32_t kTableBytes = 0x4000;  // the decompressor's first-level table
constexpr uint32_t kStackGap = 0x10000;   // the probe's stack top lies this far past its file

enum class owner { loader, loader_or_acpi, firmware };

struct object {
  const char* name;
  uint64_t start, bytes;
  owner kind;
};

// A switch, not a table of string pointers: the probe relocates only its global offset table.
const char* type_name(uint32_t type) {
  switch (type) {
    case 0: return "reserved";
    case 1: return "loader-code";
    case 2: return "loader-data";
    case 3: return "bs-code";
    case 4: return "bs-data";
    case 5: return "rt-code";
    case 6: return "rt-data";
    case 7: return "conventional";
    case 8: return "unusable";
    case 9: return "acpi-reclaim";
    case 10: return "acpi-nvs";
    case 11: return "mmio";
    case 12: return "mmio-port";
    case 13: return "pal-code";
    case 14: return "persistent";
    default: return "other";
  }
}

bool type_allowed(uint32_t type, owner kind) {
  if (type == kLoaderCode || type == kLoaderData) return kind != owner::firmware;
  return type == kAcpiReclaim && kind == owner::loader_or_acpi;
}

// The descriptor holding an address, or nullptr.
const uint8_t* descriptor_at(uint64_t address) {
  const uefi_memory_map& m = published_map;
  for (uint32_t at = 0; at + m.stride <= m.size; at += m.stride) {
    const uint8_t* d = m.descriptors + at;
    if (address >= desc_start(d) && address - desc_start(d) < desc_bytes(d)) return d;
  }
  return nullptr;
}

// Walks the object's bytes descriptor by descriptor; on failure *bad is the first address
// that lies outside allowed memory and *type the type found there (~0u: not in the map).
bool owned(const object& o, uint64_t* bad, uint32_t* type) {
  uint64_t at = o.start, end = o.start + o.bytes;
  while (at < end) {
    const uint8_t* d = descriptor_at(at);
    *type = d != nullptr ? desc_type(d) : ~0u;
    if (d == nullptr || !type_allowed(*type, o.kind)) {
      *bad = at;
      return false;
    }
    at = desc_start(d) + desc_bytes(d);
  }
  return true;
}

struct object_list {
  object items[16];
  uint32_t count = 0;
  void add(const char* name, uint64_t start, uint64_t bytes, owner kind) {
    if (count < sizeof items / sizeof items[0] && bytes != 0) items[count++] = {name, start, bytes, kind};
  }
};

void add_table(object_list& list, uint32_t st, const char* name, const uefi_guid& g,
               uint64_t (*bytes)(const uint8_t*), owner kind) {
  if (const uint8_t* t = static_cast<const uint8_t*>(config_table(st, g))) {
    list.add(name, reinterpret_cast<uint32_t>(t), bytes(t), kind);
  }
}

}  // namespace

void audit_ownership(const probe_entry_state& s, uint32_t st, const void* fdt) {
  object_list list;
  list.add("kernel", s.base, probe_total_length, owner::loader);
  uint32_t file_end = s.base + probe_total_length;
  list.add("kernel-stack", file_end, ((file_end + kStackGap + 15) & ~15u) - file_end, owner::loader);
  const uint8_t* cpu = static_cast<const uint8_t*>(config_table(st, kCpuStateGuid));
  // With the MMU off at the hand-over the decompressor built its own table below the kernel.
  if (cpu != nullptr && (le32(cpu + 12) & 1) == 0) {
    list.add("table", s.base - kTableBytes, kTableBytes, owner::loader);
  }
  list.add("fdt", s.r2, fdt_totalsize(fdt), owner::loader);
  add_table(list, st, "memory-map", kMemoryMapGuid,
            [](const uint8_t* t) { return 24 + uint64_t{le32(t + 16)}; }, owner::loader_or_acpi);
  add_table(list, st, "cpu-state", kCpuStateGuid, [](const uint8_t*) { return uint64_t{16}; },
            owner::loader);
  add_table(list, st, "memreserve", kMemReserveGuid, [](const uint8_t*) { return uint64_t{16}; },
            owner::loader);
  add_table(list, st, "initrd-record", kInitrdGuid, [](const uint8_t*) { return uint64_t{8}; },
            owner::loader);
  if (const uint8_t* initrd = static_cast<const uint8_t*>(config_table(st, kInitrdGuid))) {
    list.add("initrd", le32(initrd), le32(initrd + 4), owner::loader);
  }
  add_table(list, st, "seed", kSeedGuid, [](const uint8_t* t) { return 4 + uint64_t{le32(t)}; },
            owner::loader_or_acpi);
  add_table(list, st, "display", kDisplayGuid, [](const uint8_t*) { return uint64_t{64}; },
            owner::loader_or_acpi);
  add_table(list, st, "tpm-log", kTpmLogGuid, [](const uint8_t* t) { return 12 + uint64_t{le32(t)}; },
            owner::loader_or_acpi);
  // The firmware's own tables the kernel reads: in runtime memory, the firmware's.
  const uint8_t* table = reinterpret_cast<const uint8_t*>(st);
  list.add("systab", st, le32(table + 12), owner::firmware);
  list.add("config-array", physical(le32(table + 68)), 20 * uint64_t{le32(table + 64)},
           owner::firmware);
  uint32_t rt = physical(le32(table + 56));
  list.add("runtime-services", rt, le32(reinterpret_cast<const uint8_t*>(rt) + 12), owner::firmware);

  uint32_t checked = 0;
  bool ok = true;
  for (uint32_t i = 0; i < list.count; ++i) {
    const object& o = list.items[i];
    probe_line("uefi-object").text(o.name).text(" ").hex(static_cast<uint32_t>(o.start))
        .text("+").hex(static_cast<uint32_t>(o.bytes)).end();
    if (o.kind == owner::firmware) continue;
    ++checked;
    uint64_t bad = 0;
    uint32_t type = 0;
    if (!owned(o, &bad, &type)) {
      ok = false;
      probe_line("uefi-not-owned").text(o.name).text(" at ").hex(static_cast<uint32_t>(bad))
          .text(" ").text(type == ~0u ? "unmapped" : type_name(type)).end();
    }
  }
  probe_line("uefi-owned").text(ok ? "ok" : "bad").text(" objects=").dec(checked).end();
  if (!ok) probe_fail("an object handed over lies in memory the loader does not own");
}

void report_image_address() {
  const uefi_memory_map& m = published_map;
  for (uint32_t at = 0; at + m.stride <= m.size; at += m.stride) {
    const uint8_t* d = m.descriptors + at;
    if (desc_type(d) != kLoaderCode || (desc_start(d) >> 32) != 0) continue;
    for (uint64_t page = desc_start(d); page < desc_start(d) + desc_bytes(d); page += 0x1000) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(static_cast<uint32_t>(page));
      if (p[0] == 'M' && p[1] == 'Z' && le32(p + 0x24) == 0x016f2818) {
        probe_line("uefi-image").hex(static_cast<uint32_t>(page)).end();
      }
    }
  }
}

void report_memory_map() {
  const uefi_memory_map& m = published_map;
  for (uint32_t at = 0; at + m.stride <= m.size; at += m.stride) {
    const uint8_t* d = m.descriptors + at;
    probe_line("uefi-desc").text(type_name(desc_type(d))).text(" ")
        .hex(static_cast<uint32_t>(desc_start(d))).text("+")
        .hex(static_cast<uint32_t>(desc_bytes(d))).end();
  }
}
