// Pool, pages and the memory map of the fake firmware.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::fake {
namespace {

// A multiple of 8, so a block that starts this far into its page keeps the alignment of pool
// memory.
constexpr size_t kPoolHead = 16;
constexpr uint64_t kPage = 4096;
constexpr uint64_t k4G = 1ull << 32;

bool valid_memory_type(uint32_t type) {
  // Checked first, because these values lie above EfiMaxMemoryType and would fail the test below.
  if (type >= 0x70000000u) return true;  // OEM and OS loader ranges
  return type < u::EfiMaxMemoryType && type != u::EfiConventionalMemory &&
         type != u::EfiPersistentMemory;
}

// Each pool block takes whole pages of its own memory type, behind a poisoned head where
// real firmware keeps its pool header, so the memory map shows every block as a descriptor
// of its type.
u::EFI_STATUS allocate_pool(uint32_t type, u::UINTN size, void** buffer) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("AllocatePool")) return *s;
  if (buffer == nullptr || !valid_memory_type(type)) return u::EFI_INVALID_PARAMETER;
  // Rejects huge sizes first, so that the rounding sum below can't wrap round to a small page
  // count.
  if (size > fw.pool_area_size) return u::EFI_OUT_OF_RESOURCES;
  // Rounds up to whole pages, head included: 4080 bytes fit in one page, 4081 need two.
  const uint64_t run_pages = (kPoolHead + size + kPage - 1) / kPage;
  const size_t start = fw.pool_cursor;
  if (start + run_pages * kPage > fw.pool_area_size) return u::EFI_OUT_OF_RESOURCES;
  // The cursor moves only forward and free_pool doesn't turn it back. A freed block's pages are
  // therefore not handed out again, and its bytes last for freed_bytes.
  fw.pool_cursor = start + run_pages * kPage;
  void* p = fw.arena + start + kPoolHead;
  // Opens exactly size bytes. The head before them and the rest of the last page stay poisoned, so
  // an overrun is caught.
  ASAN_UNPOISON_MEMORY_REGION(p, size);
  // Firmware pool is not zeroed: make reliance on zeroed memory visible.
  std::memset(p, 0xaf, size);
  fw.pool[p] = {size, type, run_pages};
  ++fw.pool_allocations;
  // Makes earlier map keys stale, as the new block adds a descriptor.
  fw.map_changed();
  *buffer = p;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS free_pool(void* buffer) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("FreePool")) return *s;
  // Matches the exact address AllocatePool returned. A pointer into a block, a null pointer or a
  // second free all end up as a violation.
  auto it = fw.pool.find(buffer);
  if (it == fw.pool.end()) {
    fw.violations.push_back("FreePool of a block not allocated");
    return u::EFI_INVALID_PARAMETER;
  }
  // Poisons without overwriting, so the contents survive.
  ASAN_POISON_MEMORY_REGION(buffer, it->second.size);
  // Copied before the erase, which would leave the iterator dangling. freed_bytes needs the size
  // kept here.
  fw.freed_pool[buffer] = it->second;
  fw.pool.erase(it);
  ++fw.pool_frees;
  fw.map_changed();
  return u::EFI_SUCCESS;
}

// Free gaps of conventional memory, in map order and ascending address within a region.
std::vector<std::pair<uint64_t, uint64_t>> free_ranges(const fake_firmware& fw) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& d : fw.base_map) {
    if (d.Type != u::EfiConventionalMemory) continue;
    uint64_t start = d.PhysicalStart;
    uint64_t end = d.PhysicalStart + d.NumberOfPages * kPage;
    uint64_t cursor = start;
    // The blocks come in ascending order, so one pass finds the gaps. A region 0x80000000 to
    // 0x80100000 with 0x20 pages taken at 0x80010000 gives 0x80000000-0x80010000 and
    // 0x80030000-0x80100000.
    for (const auto& [a, b] : fw.pages) {
      uint64_t e = a + b.pages * kPage;
      if (e <= start || a >= end) continue;
      if (a > cursor) out.push_back({cursor, a});
      cursor = std::max(cursor, e);
    }
    if (cursor < end) out.push_back({cursor, end});
  }
  return out;
}

// The range has to lie within a single gap; one that runs across two neighbouring regions counts
// as not free.
bool range_free(const fake_firmware& fw, uint64_t start, uint64_t bytes) {
  for (const auto& [a, e] : free_ranges(fw)) {
    if (start >= a && start + bytes <= e) return true;
  }
  return false;
}

// Where count pages go for the allocation type, or nothing when they do not fit.
std::optional<uint64_t> place_pages(const fake_firmware& fw, uint32_t type, uint64_t count,
                                    u::EFI_PHYSICAL_ADDRESS at) {
  uint64_t bytes = count * kPage;
  if (type == u::AllocateAddress) {
    if ((at & (kPage - 1)) != 0 || !range_free(fw, at, bytes)) return std::nullopt;
    return at;
  }
  // Top-down, as firmware usually allocates: the highest fitting range below the limit.
  uint64_t limit = type == u::AllocateMaxAddress ? at + 1 : k4G;
  // With the highest possible address, at + 1 would wrap to 0 and nothing would fit.
  if (type == u::AllocateMaxAddress && at == ~0ull) limit = ~0ull;
  std::optional<uint64_t> chosen;
  for (const auto& [a, e] : free_ranges(fw)) {
    uint64_t top = std::min(e, limit) & ~(kPage - 1);
    // top can fall below a when the limit lies under this gap. That is tested first, as the
    // unsigned subtraction would wrap to a huge size.
    if (top < a || top - a < bytes) continue;
    uint64_t candidate = top - bytes;
    // Compares over all gaps, since the regions need not be listed in ascending order.
    if (!chosen || candidate > *chosen) chosen = candidate;
  }
  return chosen;
}

u::EFI_STATUS allocate_pages(uint32_t type, uint32_t memory_type, u::UINTN count,
                             u::EFI_PHYSICAL_ADDRESS* memory) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("AllocatePages")) return *s;
  if (memory == nullptr || type > u::AllocateAddress || !valid_memory_type(memory_type) ||
      count == 0) {
    return u::EFI_INVALID_PARAMETER;
  }
  // *memory is an input as well: the address for AllocateAddress, the highest byte for
  // AllocateMaxAddress, ignored for any pages.
  auto chosen = place_pages(fw, type, count, *memory);
  if (!chosen) return type == u::AllocateAddress ? u::EFI_NOT_FOUND : u::EFI_OUT_OF_RESOURCES;
  fw.pages[*chosen] = {count, memory_type};
  fw.map_changed();
  *memory = *chosen;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS free_pages(u::EFI_PHYSICAL_ADDRESS memory, u::UINTN count) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("FreePages")) return *s;
  if ((memory & (kPage - 1)) != 0) return u::EFI_INVALID_PARAMETER;
  uint64_t end = memory + uint64_t(count) * kPage;
  // Every page of the range must be allocated (possibly by adjacent allocations).
  uint64_t cursor = memory;
  // cursor marks how far the range is covered without a break. A block that starts beyond it means
  // a hole, and the walk stops with cursor short of end.
  for (const auto& [a, b] : fw.pages) {
    uint64_t e = a + b.pages * kPage;
    if (e <= cursor || a >= end) continue;
    if (a > cursor) break;
    cursor = e;
    if (cursor >= end) break;
  }
  // The check is complete before anything changes, so a refused free leaves the blocks as they
  // were.
  if (count == 0 || cursor < end) {
    fw.violations.push_back("FreePages of pages not allocated");
    return u::EFI_NOT_FOUND;
  }
  // The remaining blocks go into a new map, because changing the one being walked could upset the
  // loop.
  std::map<uint64_t, page_block> kept;
  for (const auto& [a, b] : fw.pages) {
    uint64_t e = a + b.pages * kPage;
    if (e <= memory || a >= end) {
      kept[a] = b;
      continue;
    }
    // A block may stick out on both sides and then leaves two pieces. Freeing 4 pages at
    // 0x80014000 from 0x20 at 0x80010000 keeps 4 at the start and 0x18 at 0x80018000.
    if (a < memory) kept[a] = {(memory - a) / kPage, b.type, b.firmware_own};
    if (e > end) kept[end] = {(e - end) / kPage, b.type, b.firmware_own};
  }
  fw.pages = std::move(kept);
  fw.map_changed();
  return u::EFI_SUCCESS;
}

u::EFI_STATUS get_memory_map(u::UINTN* map_size, u::EFI_MEMORY_DESCRIPTOR* map, u::UINTN* key,
                             u::UINTN* descriptor_size, uint32_t* descriptor_version) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("GetMemoryMap")) return *s;
  if (map_size == nullptr) return u::EFI_INVALID_PARAMETER;
  auto descriptors = fw.current_map();
  u::UINTN needed = descriptors.size() * fw.descriptor_size;
  // Stride and version are written before the size check, so a size probe gets them too. The key
  // follows only on success.
  if (descriptor_size != nullptr) *descriptor_size = fw.descriptor_size;
  if (descriptor_version != nullptr) *descriptor_version = fw.descriptor_version;
  if (*map_size < needed) {
    *map_size = needed;
    return u::EFI_BUFFER_TOO_SMALL;
  }
  // Tested after the size, so a probe may pass null.
  if (map == nullptr) return u::EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<uint8_t*>(map);
  for (size_t i = 0; i < descriptors.size(); ++i) {
    // The stride can exceed the descriptor; clearing the whole slot gives the extra bytes a known
    // value.
    std::memset(out + i * fw.descriptor_size, 0, fw.descriptor_size);
    std::memcpy(out + i * fw.descriptor_size, &descriptors[i], sizeof descriptors[i]);
  }
  *map_size = needed;
  if (key != nullptr) *key = fw.map_key;
  return u::EFI_SUCCESS;
}

}  // namespace

// Rebuilds the map from base_map and the live blocks on each call, so there is no stored copy to
// keep in step.
std::vector<u::EFI_MEMORY_DESCRIPTOR> fake_firmware::current_map() const {
  // What is carved out of the firmware's regions: live pages out of conventional memory,
  // the pages of live pool blocks out of the firmware's own memory that holds the pool.
  struct run {
    uint64_t start, end;
    uint32_t type;
  };
  std::vector<run> page_runs, pool_runs;
  for (const auto& [a, b] : pages) page_runs.push_back({a, a + b.pages * kPage, b.type});
  for (const auto& [p, b] : pool) {
    // The run starts at the head, not at the address the caller holds, so the region begins on the
    // block's first page.
    const uint64_t start = reinterpret_cast<uintptr_t>(p) - kPoolHead;
    pool_runs.push_back({start, start + b.pages * kPage, b.type});
  }
  std::vector<u::EFI_MEMORY_DESCRIPTOR> out;
  for (const auto& d : base_map) {
    const auto& runs = d.Type == u::EfiConventionalMemory ? page_runs : pool_runs;
    uint64_t start = d.PhysicalStart;
    uint64_t end = start + d.NumberOfPages * kPage;
    // A region that no run touches is copied as it stands, with all its fields.
    if (std::none_of(runs.begin(), runs.end(),
                     [&](const run& r) { return r.end > start && r.start < end; })) {
      out.push_back(d);
      continue;
    }
    uint64_t cursor = start;
    auto add_region = [&](uint32_t type, uint64_t a, uint64_t e) {
      // Pieces inherit the attributes of the region they are cut from, whatever their type.
      out.push_back({type, 0, a, 0, (e - a) / kPage, d.Attribute});
    };
    // The runs must be in ascending order, since each free piece reaches from the end of the last
    // run to the start of the next.
    for (const run& r : runs) {
      if (r.end <= start || r.start >= end) continue;
      if (r.start > cursor) add_region(d.Type, cursor, r.start);
      // Clipped to the region, so a run that crosses its border doesn't describe memory outside
      // it.
      add_region(r.type, std::max(r.start, start), std::min(r.end, end));
      cursor = std::min(r.end, end);
    }
    if (cursor < end) add_region(d.Type, cursor, end);
  }
  return out;
}

// Allocates as the firmware itself would: without enter, so it is not logged and no fault switch
// applies, but map keys still go stale. Returns 0 when nothing fits.
u::EFI_PHYSICAL_ADDRESS fake_firmware::firmware_pages(uint32_t type, uint64_t count) {
  auto chosen = place_pages(*this, u::AllocateAnyPages, count, 0);
  if (!chosen) return 0;
  // The last field marks the block as the firmware's own; free_pages carries the mark over to what
  // remains of a split block.
  pages[*chosen] = {count, type, true};
  map_changed();
  return *chosen;
}

std::vector<uint8_t> fake_firmware::freed_bytes(const void* block) const {
  auto it = freed_pool.find(block);
  // A block that was not freed, or is unknown, gives an empty result, the same as a freed block of
  // size 0.
  if (it == freed_pool.end()) return {};
  auto* b = static_cast<const uint8_t*>(block);
  // Opened only for the copy and poisoned again right after, so stray reads of the freed block are
  // still caught.
  ASAN_UNPOISON_MEMORY_REGION(block, it->second.size);
  std::vector<uint8_t> bytes(b, b + it->second.size);
  ASAN_POISON_MEMORY_REGION(block, it->second.size);
  return bytes;
}

// Has to run before the first allocation: it poisons the arena up to conventional_base and would
// close blocks already handed out.
void install_boot_memory_services(fake_firmware& fw) {
  // Pool blocks and test data are unpoisoned one by one; the gaps between them stay poisoned.
  ASAN_POISON_MEMORY_REGION(fw.arena, fw.conventional_base - reinterpret_cast<uintptr_t>(fw.arena));
  fw.bs.AllocatePool = allocate_pool;
  fw.bs.FreePool = free_pool;
  fw.bs.AllocatePages = allocate_pages;
  fw.bs.FreePages = free_pages;
  fw.bs.GetMemoryMap = get_memory_map;
}

}  // namespace orvel::fake
