/*
 * Builds and tears down the fake firmware and keeps the records that its services share. The
 * constructor maps one arena below 4 GiB, divides it into pool, test data and conventional memory,
 * fills the table headers, has the install functions put the services into the tables and then
 * registers the image handle. Service functions reach the single active instance through current()
 * and report to enter(), which logs and counts the call and returns a status planted by fail().
 * The other methods place test data in the arena and let a test read back allocations, console
 * output and variables.
 */
#include "tests/fake_firmware/fake_firmware.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvel::fake {

fake_firmware* fake_firmware::active_ = nullptr;

// Installs the service functions of the other files into the tables.
void install_boot_memory_services(fake_firmware& fw);
void install_boot_protocol_services(fake_firmware& fw);
void install_boot_event_services(fake_firmware& fw);
void install_console(fake_firmware& fw);
void install_runtime_services(fake_firmware& fw);

namespace {

// The arena runs in this order: 32 MiB of pool, 16 MiB of test data, and the remaining 208 MiB as
// conventional memory.
constexpr size_t kArenaSize = 256u << 20;
constexpr size_t kPoolArea = 32u << 20;
constexpr size_t kDataArea = 16u << 20;

}  // namespace

// The length is passed explicitly because a GUID may contain zero bytes, which would end a C
// string early.
std::string guid_key(const u::EFI_GUID& g) {
  return std::string(reinterpret_cast<const char*>(&g), sizeof g);
}

std::string utf16_to_utf8(const std::u16string& s) {
  std::string out;
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xc0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += char(0xe0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3f));
      out += char(0x80 | (cp & 0x3f));
    } else {
      out += char(0xf0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3f));
      out += char(0x80 | ((cp >> 6) & 0x3f));
      out += char(0x80 | (cp & 0x3f));
    }
  };
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000) {
      // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // low half is then skipped so that it is not taken for a lone surrogate.
      put(0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00));
      ++i;
    } else if (c >= 0xd800 && c < 0xe000) {
      put(0xfffd);
    } else {
      put(c);
    }
  }
  return out;
}

fake_firmware::fake_firmware() {
  if (active_ != nullptr) {
    std::fprintf(stderr, "fake_firmware: only one instance may be active\n");
    std::abort();
  }
  active_ = this;

  // Below 4 GiB: MAP_32BIT places the mapping in the first 2 GiB.
  void* m = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
  if (m == MAP_FAILED) {
    std::perror("fake_firmware: mmap below 4 GiB");
    std::abort();
  }
  arena = static_cast<uint8_t*>(m);
  arena_size = kArenaSize;
  pool_area_size = kPoolArea;
  pool_cursor = 0;
  // Cursors are offsets from the start of the arena, so test data begins right after the pool
  // area.
  data_cursor = kPoolArea;

  uint64_t base = reinterpret_cast<uintptr_t>(arena);
  conventional_base = base + kPoolArea + kDataArea;
  conventional_bytes = kArenaSize - kPoolArea - kDataArea;
  // Page counts are in 4 KiB units: 48 MiB is 12288 pages here, and the conventional region below
  // has 53248.
  base_map.push_back({u::EfiBootServicesData, 0, base, 0, (kPoolArea + kDataArea) >> 12,
                      u::EFI_MEMORY_WB});
  base_map.push_back({u::EfiConventionalMemory, 0, conventional_base, 0, conventional_bytes >> 12,
                      u::EFI_MEMORY_WB});

  st.Hdr.Signature = u::EFI_SYSTEM_TABLE_SIGNATURE;
  // The major version sits in the upper 16 bits and the minor, times ten, in the lower: 70 stands
  // for 2.7.
  st.Hdr.Revision = (2u << 16) | 70;
  st.Hdr.HeaderSize = sizeof st;
  bs.Hdr.Signature = u::EFI_BOOT_SERVICES_SIGNATURE;
  bs.Hdr.HeaderSize = sizeof bs;
  rs.Hdr.Signature = u::EFI_RUNTIME_SERVICES_SIGNATURE;
  rs.Hdr.HeaderSize = sizeof rs;
  // These pointers lead into this object, so a copy would still refer to the original's tables;
  // the deleted copy operations rule that out.
  st.BootServices = &bs;
  st.RuntimeServices = &rs;

  install_boot_memory_services(*this);
  install_boot_protocol_services(*this);
  install_boot_event_services(*this);
  install_console(*this);
  install_runtime_services(*this);

  image_handle = new_handle();
  loaded_image.Revision = 0x1000;
  loaded_image.SystemTable = &st;
  loaded_image.ImageCodeType = u::EfiLoaderCode;
  loaded_image.ImageDataType = u::EfiLoaderData;
  install_protocol(image_handle, u::EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image);
}

fake_firmware::~fake_firmware() {
  // The sanitizer's poison marks belong to the addresses and outlast munmap. Left in place, they
  // would make a later mapping at the same addresses report false errors.
  ASAN_UNPOISON_MEMORY_REGION(arena, pool_area_size + kDataArea);
  munmap(arena, arena_size);
  active_ = nullptr;
}

fake_firmware& fake_firmware::current() {
  if (active_ == nullptr) {
    std::fprintf(stderr, "fake_firmware: a service was called with no firmware active\n");
    std::abort();
  }
  return *active_;
}

void fake_firmware::fail(const std::string& service, int occurrence, u::EFI_STATUS status) {
  faults.push_back({service, occurrence, status});
}

// Occurrences count from the construction of the firmware, not from the call to fail(). If a
// service has been called twice already, occurrence 3 fails its next call. Faults are not used up,
// and the first one added that matches wins.
std::optional<u::EFI_STATUS> fake_firmware::enter(const char* service) {
  std::string name(service);
  calls.push_back(name);
  int n = ++call_counts[name];
  if (boot_services_exited && name != "SetVirtualAddressMap") {
    calls_after_exit.push_back(name);
  }
  for (const auto& f : faults) {
    if (f.service == name && (f.occurrence == 0 || f.occurrence == n)) {
      return f.status;
    }
  }
  return std::nullopt;
}

int fake_firmware::count(const std::string& service) const {
  auto it = call_counts.find(service);
  return it == call_counts.end() ? 0 : it->second;
}

// align must be a power of two. With the cursor at 100 and align 16, start is 131 rounded down to
// 128, so at least 16 bytes are skipped. The offset is what gets aligned, which holds for the
// address up to the page alignment of the arena.
void* fake_firmware::low_alloc(size_t size, size_t align) {
  // A poisoned gap before every block lets the address sanitizer see reads past a block.
  size_t start = (data_cursor + 16 + align - 1) & ~(align - 1);
  if (start + size > pool_area_size + kDataArea) {
    std::fprintf(stderr, "fake_firmware: test data area exhausted\n");
    std::abort();
  }
  data_cursor = start + size;
  void* p = arena + start;
  ASAN_UNPOISON_MEMORY_REGION(p, size);
  std::memset(p, 0, size);
  return p;
}

// Stops the test instead of cutting the address down to its low 32 bits.
uint32_t fake_firmware::addr32(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a > 0xffffffffu) {
    std::fprintf(stderr, "fake_firmware: address above 4 GiB\n");
    std::abort();
  }
  return static_cast<uint32_t>(a);
}

size_t fake_firmware::live_pool_count(uint32_t type) const {
  size_t n = 0;
  for (const auto& [p, b] : pool) n += b.type == type;
  return n;
}

uint64_t fake_firmware::live_page_count() const {
  uint64_t n = 0;
  for (const auto& [a, b] : pages) n += b.pages;
  return n;
}

void fake_firmware::set_load_options(const std::u16string& units, std::optional<uint32_t> size) {
  uint32_t bytes = size ? *size : static_cast<uint32_t>(units.size() * 2);
  // The block covers both the units and the claimed size. Four units with size 5 place all 8 bytes
  // but report 5; with size 12 they are followed by 4 zero bytes. Empty options still get a 2-byte
  // block, so the pointer is not null while the size is 0.
  size_t room = units.size() * 2 > bytes ? units.size() * 2 : bytes;
  auto* p = static_cast<uint8_t*>(low_alloc(room ? room : 2));
  std::memcpy(p, units.data(), units.size() * 2);
  loaded_image.LoadOptions = p;
  loaded_image.LoadOptionsSize = bytes;
}

std::u16string fake_firmware::console_units() const {
  std::u16string all;
  for (const auto& c : console_chunks) all += c;
  return all;
}

// Converts the joined output, so a surrogate pair split between two OutputString calls still
// becomes one character.
std::string fake_firmware::console_text() const { return utf16_to_utf8(console_units()); }

void fake_firmware::set_variable(const std::u16string& name, const u::EFI_GUID& vendor,
                                 uint32_t attributes, const std::vector<uint8_t>& data) {
  // Replaces a variable of the same name and vendor. It writes the store directly, so no call is
  // logged and no injected fault applies.
  variables[{name, guid_key(vendor)}] = {attributes, data};
}

// Returns null when there is no such variable. Otherwise the pointer leads into the store itself
// and shows later changes to that variable.
const variable* fake_firmware::get_variable(const std::u16string& name,
                                            const u::EFI_GUID& vendor) const {
  auto it = variables.find({name, guid_key(vendor)});
  return it == variables.end() ? nullptr : &it->second;
}

}  // namespace orvel::fake
