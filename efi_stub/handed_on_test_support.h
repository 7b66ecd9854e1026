// What a boot over the fake firmware may leave allocated: only memory it hands on, to the
// kernel (configuration tables, the initrd, the tree, the kernel reservation, the boot heap)
// or to the firmware (the runtime map given to SetVirtualAddressMap).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "efi_stub/boot_heap_reserve.h"
#include "efi_stub/image_memory_fake.h"
#include "efi_stub/initrd.h"
#include "efi_stub/kernel_fdt.h"
#include "efi_stub/kernel_placement.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/road_test_support.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::efi::testing {

// The allocations live at one moment: those of the firmware and the test, before a boot.
struct allocation_snapshot {
  explicit allocation_snapshot(const fake::fake_firmware& fw) : pages(fw.pages) {
    for (const auto& [block, info] : fw.pool) pool.insert(block);
  }
  std::set<const void*> pool;
  std::map<std::uint64_t, fake::page_block> pages;
};

// A range of pages handed on, and to whom.
struct handed_on_pages {
  std::uint64_t start;
  std::uint64_t end;
  std::string owner;
};

// Besides what the configuration tables name and the runtime map: pool blocks (by what
// they hold) and page ranges the boot hands on.
struct handed_on_memory {
  std::vector<std::pair<const void*, std::string>> pool;
  std::vector<handed_on_pages> pages;
};

// The live pool block of exactly these bytes, or nullptr.
inline const void* pool_block_holding(const fake::fake_firmware& fw, const std::string& bytes) {
  for (const auto& [block, info] : fw.pool) {
    if (info.size == bytes.size() && std::memcmp(block, bytes.data(), bytes.size()) == 0) {
      return block;
    }
  }
  return nullptr;
}

// The live page run that starts with these bytes, as [start, end), or an empty range.
inline std::pair<std::uint64_t, std::uint64_t> pages_starting_with(
    const fake::fake_firmware& fw, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {0, 0};
  for (const auto& [start, run] : fw.pages) {
    if (run.pages * 4096 >= bytes.size() &&
        std::memcmp(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(start)),
                    bytes.data(), bytes.size()) == 0) {
      return {start, start + run.pages * 4096};
    }
  }
  return {0, 0};
}

// One line for every allocation made since `before` (through the boot services, not by the
// firmware itself) that is still live but handed on to nobody, and for every range handed
// on that is not allocated.
inline std::vector<std::string> not_handed_on(const fake::fake_firmware& fw,
                                              const allocation_snapshot& before,
                                              handed_on_memory handed) {
  for (const auto& t : fw.config_tables) {
    handed.pool.push_back({t.VendorTable, "a configuration table"});
    if (uefi::guid_equal(t.VendorGuid, uefi::ORVEL_EFI_INITRD_MEDIA_GUID)) {
      const auto* r = static_cast<const initrd_record*>(t.VendorTable);
      handed.pages.push_back({r->initrd_start_addr,
                              (std::uint64_t{r->initrd_start_addr} + r->initrd_length + 4095) &
                                  ~std::uint64_t{4095},
                              "the initrd"});
    }
  }
  if (fw.virtual_map_buffer != nullptr) {
    handed.pool.push_back({fw.virtual_map_buffer, "the runtime map"});
  }

  std::vector<std::string> lines;
  std::set<const void*> owned_pool;
  for (const auto& [block, owner] : handed.pool) owned_pool.insert(block);
  for (const auto& [block, info] : fw.pool) {
    if (before.pool.count(block) || owned_pool.count(block)) continue;
    std::ostringstream line;
    line << "pool block of " << info.size << " bytes, type " << info.type << ", at " << block;
    lines.push_back(line.str());
  }
  for (const auto& [block, owner] : handed.pool) {
    if (block == nullptr) lines.push_back(owner + ": no pool block holds it");
    if (fw.freed_pool.count(block) && !fw.pool.count(const_cast<void*>(block))) {
      lines.push_back(owner + ": freed");
    }
  }

  auto held = [&](std::uint64_t start, std::uint64_t end) {
    for (auto it = fw.pages.upper_bound(start); start < end;) {
      if (it == fw.pages.begin()) return false;
      const auto& [a, run] = *std::prev(it);
      if (a + run.pages * 4096 <= start) return false;
      start = a + run.pages * 4096;
      it = fw.pages.upper_bound(start);
    }
    return true;
  };
  for (const auto& [start, run] : fw.pages) {
    if (run.firmware_own) continue;
    auto was = before.pages.find(start);
    if (was != before.pages.end() && was->second.pages == run.pages) continue;
    const std::uint64_t end = start + run.pages * 4096;
    bool owned = false;
    for (const auto& h : handed.pages) owned = owned || (start >= h.start && end <= h.end);
    if (owned) continue;
    std::ostringstream line;
    line << std::hex << "pages [0x" << start << ", 0x" << end << "), type " << std::dec
         << run.type;
    lines.push_back(line.str());
  }
  for (const auto& h : handed.pages) {
    if (h.start >= h.end || !held(h.start, h.end)) lines.push_back(h.owner + ": not allocated");
  }
  return lines;
}

// The command line the entry makes of plain ASCII load options: up to a NUL or line feed.
inline std::string command_line_of(const uefi::EFI_LOADED_IMAGE_PROTOCOL& image) {
  const auto* units = static_cast<const char16_t*>(image.LoadOptions);
  std::string line;
  for (std::uint32_t i = 0; units != nullptr && i < image.LoadOptionsSize / 2; ++i) {
    if (units[i] == 0 || units[i] == u'\n') break;
    line += static_cast<char>(units[i]);
  }
  return line;
}

// What the whole road hands on besides the tables: the command line (which the entry never
// frees), the tree, the kernel reservation, and the boot heap's pages past the loaded image
// or the copy of the image the decompressor is entered in.
inline handed_on_memory road_handed_on(const fake::fake_firmware& fw, const handed_over& h) {
  handed_on_memory handed;
  handed.pool.push_back(
      {pool_block_holding(fw, command_line_of(fw.loaded_image) + '\0'), "the command line"});
  handed.pages.push_back({h.fdt, h.fdt + new_fdt_capacity, "the device tree"});
  // The reservation holds the table below the kernel and the whole kernel with its BSS, and
  // is never smaller than 32 MiB.
  const std::uint64_t reserve = h.kernel_dest - kernel_dest_offset + reserve_offset;
  const std::uint64_t kernel_end = (h.kernel_dest + fake_kernel_memory_bytes + 4095) & ~std::uint64_t{4095};
  handed.pages.push_back({reserve, std::max<std::uint64_t>(reserve + min_reserve_size, kernel_end),
                          "the kernel reservation"});
  if (decompressor_copy.bytes != 0) {
    handed.pages.push_back({decompressor_copy.base,
                            decompressor_copy.base + pages_for(decompressor_copy.bytes) * 4096ull,
                            "the decompressor's copy"});
  } else {
    const std::uint64_t loaded = reinterpret_cast<std::uintptr_t>(fw.loaded_image.ImageBase) +
                                 fw.loaded_image.ImageSize;
    const std::uint64_t first = (loaded + 4095) & ~std::uint64_t{4095};
    const std::uint64_t end = (fake_image_memory_end + 4095) & ~std::uint64_t{4095};
    if (end > first) handed.pages.push_back({first, end, "the boot heap"});
  }
  return handed;
}

}  // namespace orvel::efi::testing
