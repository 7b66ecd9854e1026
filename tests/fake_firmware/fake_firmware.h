// A fake UEFI firmware for host tests of the EFI stub: a system table with boot and runtime
// services, console output capture and key input, configuration tables, a memory map with
// exact pool and page accounting, a handle/protocol registry, variables, a call log and a
// switch that fails a chosen call of a chosen service.
//
// Memory that the stub may take as a 32-bit address (pool blocks, pages of the default map,
// test data placed with low_alloc) lies below 4 GiB. One fake_firmware is active at a time;
// the service functions find it through fake_firmware::current().
//
// Extending: add a file (for example fake_pci.cc) with the protocol's functions and its own
// state, install the protocol with install_protocol(), and log calls through enter().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uefi/uefi.h"

namespace orvel::fake {

namespace u = orvel::uefi;

// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD), for reading console output.
std::string utf16_to_utf8(const std::u16string& s);

struct pool_block {
  size_t size;
  uint32_t type;
  uint64_t pages;  // the whole pages the block takes, which the memory map shows
};

struct page_block {
  uint64_t pages;
  uint32_t type;
  bool firmware_own = false;  // taken by the firmware itself, not through AllocatePages
};

struct variable {
  uint32_t attributes;
  std::vector<uint8_t> data;
};

struct fake_event {
  uint32_t type;
  bool timer_armed = false;
  uint32_t timer_kind = 0;
  uint64_t trigger_time = 0;
};

// The failure chosen for one call of a service.
struct injected_fault {
  std::string service;
  int occurrence;  // 1 for the first call of the service, ...; 0 for every call
  u::EFI_STATUS status;
};

class fake_firmware {
 public:
  fake_firmware();
  ~fake_firmware();
  fake_firmware(const fake_firmware&) = delete;
  fake_firmware& operator=(const fake_firmware&) = delete;

  static fake_firmware& current();

  u::EFI_SYSTEM_TABLE* system_table() { return &st; }

  // The tables themselves: a test may replace any slot.
  u::EFI_SYSTEM_TABLE st{};
  u::EFI_BOOT_SERVICES bs{};
  u::EFI_RUNTIME_SERVICES rs{};
  u::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out{};
  u::EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in{};

  // Call log and fault switch. Every service (and every fake protocol function) calls
  // enter() first: it logs the call and returns the injected status when one applies.
  std::vector<std::string> calls;
  std::vector<injected_fault> faults;
  std::map<std::string, int> call_counts;
  void fail(const std::string& service, int occurrence, u::EFI_STATUS status);
  std::optional<u::EFI_STATUS> enter(const char* service);
  int count(const std::string& service) const;
  // Calls logged since the first successful ExitBootServices (besides SetVirtualAddressMap).
  std::vector<std::string> calls_after_exit;

  // Test data below 4 GiB, outside the pool and page accounting; freed with the firmware.
  void* low_alloc(size_t size, size_t align = 16);
  template <typename T>
  T* low_copy(const T* data, size_t count) {
    auto* p = static_cast<T*>(low_alloc(sizeof(T) * count));
    __builtin_memcpy(p, data, sizeof(T) * count);
    return p;
  }
  static uint32_t addr32(const void* p);

  // Pool: live blocks and totals. Freed blocks keep their bytes, as on real firmware, and are
  // poisoned for the address sanitizer; freed_bytes reads what a freed block holds.
  std::map<void*, pool_block> pool;
  std::map<const void*, pool_block> freed_pool;
  std::vector<uint8_t> freed_bytes(const void* block) const;
  size_t pool_allocations = 0;
  size_t pool_frees = 0;
  std::vector<std::string> violations;  // bad frees, calls after exit, ...
  size_t live_pool_count() const { return pool.size(); }
  size_t live_pool_count(uint32_t type) const;

  // Pages: live page ranges by start address (split by partial frees).
  std::map<uint64_t, page_block> pages;
  uint64_t live_page_count() const;

  // Memory map. base_map holds the firmware's regions; GetMemoryMap reports it with the
  // live page allocations carved out of conventional memory and the pages of live pool
  // blocks out of the region that holds the pool. The default map is one region of
  // boot-services data (the pool and the test data) and one of conventional memory below
  // 4 GiB.
  std::vector<u::EFI_MEMORY_DESCRIPTOR> base_map;
  u::UINTN descriptor_size = 48;  // larger than the structure, as real firmware reports
  uint32_t descriptor_version = u::EFI_MEMORY_DESCRIPTOR_VERSION;
  u::UINTN map_key = 1;
  uint64_t conventional_base = 0;  // the default conventional region (real memory)
  uint64_t conventional_bytes = 0;
  std::vector<u::EFI_MEMORY_DESCRIPTOR> current_map() const;
  void map_changed() { ++map_key; }
  // The firmware's own allocation (top-down below 4 GiB): the map changes as with
  // AllocatePages, and no call is logged. 0 when nothing fits.
  u::EFI_PHYSICAL_ADDRESS firmware_pages(uint32_t type, uint64_t count);

  // Configuration tables, in installation order, as the system table shows them, and every
  // table InstallConfigurationTable has installed or swapped in, in call order.
  std::vector<u::EFI_CONFIGURATION_TABLE> config_tables;
  std::vector<u::EFI_CONFIGURATION_TABLE> table_installs;
  void* find_config_table(const u::EFI_GUID& guid) const;
  void install_config_table(const u::EFI_GUID& guid, void* table);  // no call logged

  // Handles and protocols, in creation order.
  struct handle_record {
    std::vector<std::pair<u::EFI_GUID, void*>> protocols;
  };
  std::deque<handle_record> handles;
  u::EFI_HANDLE new_handle();
  u::EFI_HANDLE install_protocol(const u::EFI_GUID& guid, void* interface);  // new handle
  void install_protocol(u::EFI_HANDLE handle, const u::EFI_GUID& guid, void* interface);
  void remove_protocol(u::EFI_HANDLE handle, const u::EFI_GUID& guid);
  handle_record* find_handle(u::EFI_HANDLE handle);
  void* protocol_of(u::EFI_HANDLE handle, const u::EFI_GUID& guid);

  // The image: a handle with the loaded-image protocol, installed at construction.
  u::EFI_HANDLE image_handle = nullptr;
  u::EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  // Places units (copied below 4 GiB) as the load options; size in bytes defaults to all.
  void set_load_options(const std::u16string& units, std::optional<uint32_t> size = {});

  // Console output, as written (UTF-16, one entry per OutputString call).
  std::vector<std::u16string> console_chunks;
  u::EFI_STATUS output_status = u::EFI_SUCCESS;  // what OutputString returns
  std::u16string console_units() const;
  std::string console_text() const;  // UTF-8, carriage returns kept
  void clear_console() { console_chunks.clear(); }

  // Console input: keys handed out by ReadKeyStroke; WaitForKey is signalled while any remain.
  std::deque<u::EFI_INPUT_KEY> keys;
  fake_event wait_for_key_event{};

  // Events created by the stub and not yet closed.
  std::deque<fake_event> event_store;
  std::vector<fake_event*> live_events;
  uint64_t stalled_microseconds = 0;
  std::vector<u::EFI_HANDLE> disconnected;

  // Variables, by (name, vendor).
  std::map<std::pair<std::u16string, std::string>, variable> variables;
  void set_variable(const std::u16string& name, const u::EFI_GUID& vendor, uint32_t attributes,
                    const std::vector<uint8_t>& data);
  const variable* get_variable(const std::u16string& name, const u::EFI_GUID& vendor) const;

  // Exit from boot services and the runtime map. ExitBootServices first runs before_exit, as
  // the firmware signals its before-exit event group, whose notify functions may still
  // allocate; only then does it check the key.
  std::function<void()> before_exit;
  bool boot_services_exited = false;
  std::vector<uint8_t> virtual_map;  // the bytes handed to SetVirtualAddressMap
  const void* virtual_map_buffer = nullptr;  // the buffer it was given, whatever it answered
  u::UINTN virtual_map_descriptor_size = 0;
  uint32_t virtual_map_descriptor_version = 0;
  int virtual_map_calls = 0;

  // Devices added by the fake_devices.h helpers, owned by the firmware.
  std::vector<std::shared_ptr<void>> devices;
  template <typename T>
  T* own(std::shared_ptr<T> device) {
    devices.push_back(device);
    return device.get();
  }

  // Memory below 4 GiB from which pool blocks, low_alloc data and the default pages come.
  uint8_t* arena = nullptr;
  size_t arena_size = 0;
  size_t pool_area_size = 0;
  size_t pool_cursor = 0;
  size_t data_cursor = 0;

 private:
  static fake_firmware* active_;
};

// Key of a GUID in the maps above.
std::string guid_key(const u::EFI_GUID& g);

}  // namespace orvel::fake
