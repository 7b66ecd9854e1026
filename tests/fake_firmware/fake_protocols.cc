// Handles, protocol lookup, configuration tables and the exit from boot services.
#include <cstring>

#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::fake {
namespace {

// A known handle without the protocol gives EFI_UNSUPPORTED and a null interface, while an unknown
// handle gives EFI_INVALID_PARAMETER and leaves the output untouched.
u::EFI_STATUS handle_protocol(u::EFI_HANDLE handle, const u::EFI_GUID* guid, void** interface) {
  auto& fw = fake_firmware::current();
  // Comes before the argument checks, here and in the other services, so that a call with bad
  // arguments is logged and an injected fault wins over them.
  if (auto s = fw.enter("HandleProtocol")) return *s;
  if (guid == nullptr || interface == nullptr) return u::EFI_INVALID_PARAMETER;
  auto* h = fw.find_handle(handle);
  if (h == nullptr) return u::EFI_INVALID_PARAMETER;
  for (auto& [g, p] : h->protocols) {
    if (u::guid_equal(g, *guid)) {
      *interface = p;
      return u::EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return u::EFI_UNSUPPORTED;
}

// Returns the first match in handle creation order, so a test with several providers decides by
// the order of installation which one is found. The registration argument is ignored.
u::EFI_STATUS locate_protocol(const u::EFI_GUID* guid, void*, void** interface) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("LocateProtocol")) return *s;
  if (guid == nullptr || interface == nullptr) return u::EFI_INVALID_PARAMETER;
  for (auto& h : fw.handles) {
    for (auto& [g, p] : h.protocols) {
      if (u::guid_equal(g, *guid)) {
        *interface = p;
        return u::EFI_SUCCESS;
      }
    }
  }
  *interface = nullptr;
  return u::EFI_NOT_FOUND;
}

u::EFI_STATUS locate_handle(uint32_t search, const u::EFI_GUID* guid, void*, u::UINTN* size,
                            u::EFI_HANDLE* buffer) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("LocateHandle")) return *s;
  if (size == nullptr || (search == u::ByProtocol && guid == nullptr) ||
      (search != u::ByProtocol && search != u::AllHandles)) {
    return u::EFI_INVALID_PARAMETER;
  }
  std::vector<u::EFI_HANDLE> found;
  for (auto& h : fw.handles) {
    bool match = search == u::AllHandles;
    // With AllHandles the GUID may be null; match is then already true and the short circuit keeps
    // it from being dereferenced.
    for (auto& [g, p] : h.protocols) match = match || u::guid_equal(g, *guid);
    // A handle whose protocols have all been removed stays in the deque but is not reported.
    if (match && !h.protocols.empty()) found.push_back(&h);
  }
  // Checked before the size, so the size asked for below is never zero.
  if (found.empty()) return u::EFI_NOT_FOUND;
  u::UINTN needed = found.size() * sizeof(u::EFI_HANDLE);
  if (*size < needed) {
    *size = needed;
    return u::EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return u::EFI_INVALID_PARAMETER;
  std::memcpy(buffer, found.data(), needed);
  *size = needed;
  return u::EFI_SUCCESS;
}

// Bytes of a device path up to (not including) its end node.
size_t path_bytes(const u::EFI_DEVICE_PATH_PROTOCOL* p) {
  size_t n = 0;
  auto* b = reinterpret_cast<const uint8_t*>(p);
  // Only the type byte is tested, so a node that ends just one instance of a path stops the walk
  // too.
  while (b[n] != u::END_DEVICE_PATH_TYPE) {
    auto len = u::device_path_node_length(reinterpret_cast<const u::EFI_DEVICE_PATH_PROTOCOL*>(b + n));
    // A node cannot be shorter than its 4-byte header, and a length of zero would keep the loop in
    // place forever.
    if (len < 4) break;
    n += len;
  }
  return n;
}

// The handle whose device path is the longest whole-node prefix of the given path.
u::EFI_STATUS locate_device_path(const u::EFI_GUID* guid, u::EFI_DEVICE_PATH_PROTOCOL** path,
                                 u::EFI_HANDLE* device) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("LocateDevicePath")) return *s;
  if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
    return u::EFI_INVALID_PARAMETER;
  }
  auto* want = reinterpret_cast<const uint8_t*>(*path);
  size_t want_bytes = path_bytes(*path);
  u::EFI_HANDLE best = nullptr;
  size_t best_bytes = 0;
  for (auto& h : fw.handles) {
    if (fw.protocol_of(&h, *guid) == nullptr) continue;
    auto* dp = static_cast<u::EFI_DEVICE_PATH_PROTOCOL*>(
        fw.protocol_of(&h, u::EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (dp == nullptr) continue;
    size_t n = path_bytes(dp);
    // The length is compared first, which keeps memcmp inside the searched path.
    if (n > want_bytes || std::memcmp(dp, want, n) != 0) continue;
    // The prefix must end on a node boundary of the searched path.
    size_t at = 0;
    // For nodes of 20 and 8 bytes and a prefix of 20, one step lands on 20 and the handle
    // qualifies; a step beyond the prefix length would rule it out.
    while (at < n) at += u::device_path_node_length(
        reinterpret_cast<const u::EFI_DEVICE_PATH_PROTOCOL*>(want + at));
    if (at != n) continue;
    // The null test admits a device path that is just an end node, with a prefix of 0 bytes. Of
    // equally long prefixes the first handle wins.
    if (best == nullptr || n > best_bytes) best = &h, best_bytes = n;
  }
  // On failure neither output is changed. On success the caller's path is moved past the matched
  // nodes, to the end node if all of them matched.
  if (best == nullptr) return u::EFI_NOT_FOUND;
  *device = best;
  *path = reinterpret_cast<u::EFI_DEVICE_PATH_PROTOCOL*>(const_cast<uint8_t*>(want) + best_bytes);
  return u::EFI_SUCCESS;
}

// Real firmware reallocates its table array and counts a table change as a change of the
// memory map: the key goes stale on every install, replacement and removal.
u::EFI_STATUS install_configuration_table(const u::EFI_GUID* guid, void* table) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("InstallConfigurationTable")) return *s;
  if (guid == nullptr) return u::EFI_INVALID_PARAMETER;
  // Recorded before it is known whether this adds or replaces a table; removals leave no record.
  if (table != nullptr) fw.table_installs.push_back({*guid, table});
  auto& t = fw.config_tables;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!u::guid_equal(t[i].VendorGuid, *guid)) continue;
    if (table == nullptr) {
      t.erase(t.begin() + i);
    } else {
      t[i].VendorTable = table;
    }
    fw.install_config_table(*guid, nullptr);  // refreshes the system table's view only
    fw.map_changed();
    return u::EFI_SUCCESS;
  }
  // Nothing was removed, so the key stays valid.
  if (table == nullptr) return u::EFI_NOT_FOUND;
  fw.install_config_table(*guid, table);
  fw.map_changed();
  return u::EFI_SUCCESS;
}

u::EFI_STATUS exit_boot_services(u::EFI_HANDLE image, u::UINTN key) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("ExitBootServices")) return *s;
  // Runs before the comparison, so whatever the hook allocates already counts against the caller's
  // key. It runs again on each retry.
  if (fw.before_exit) fw.before_exit();
  if (image != fw.image_handle || key != fw.map_key) return u::EFI_INVALID_PARAMETER;
  fw.boot_services_exited = true;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS stall(u::UINTN microseconds) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("Stall")) return *s;
  // Time is only added up; the test does not wait.
  fw.stalled_microseconds += microseconds;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS disconnect_controller(u::EFI_HANDLE controller, u::EFI_HANDLE, u::EFI_HANDLE) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("DisconnectController")) return *s;
  if (fw.find_handle(controller) == nullptr) return u::EFI_INVALID_PARAMETER;
  fw.disconnected.push_back(controller);
  return u::EFI_SUCCESS;
}

}  // namespace

void* fake_firmware::find_config_table(const u::EFI_GUID& guid) const {
  for (const auto& t : config_tables) {
    if (u::guid_equal(t.VendorGuid, guid)) return t.VendorTable;
  }
  return nullptr;
}

// A null table changes no entry and only refreshes what the system table shows. The key is left
// alone, so a caller that needs it to go stale calls map_changed() itself.
void fake_firmware::install_config_table(const u::EFI_GUID& guid, void* table) {
  if (table != nullptr) {
    bool replaced = false;
    for (auto& t : config_tables) {
      if (u::guid_equal(t.VendorGuid, guid)) t.VendorTable = table, replaced = true;
    }
    if (!replaced) config_tables.push_back({guid, table});
  }
  // Adding an entry may move the vector's storage and removing one changes the count, so both
  // fields are set again each time.
  st.NumberOfTableEntries = config_tables.size();
  st.ConfigurationTable = config_tables.empty() ? nullptr : config_tables.data();
}

u::EFI_HANDLE fake_firmware::new_handle() {
  // The handle is the address of its record. A deque keeps the addresses of existing elements when
  // it grows at the end, so earlier handles stay valid; a vector would not do.
  handles.emplace_back();
  return &handles.back();
}

u::EFI_HANDLE fake_firmware::install_protocol(const u::EFI_GUID& guid, void* interface) {
  u::EFI_HANDLE h = new_handle();
  install_protocol(h, guid, interface);
  return h;
}

// The handle must be one that new_handle() returned. Installing a GUID it already has swaps the
// interface instead of adding a second entry.
void fake_firmware::install_protocol(u::EFI_HANDLE handle, const u::EFI_GUID& guid,
                                     void* interface) {
  auto* h = find_handle(handle);
  for (auto& [g, p] : h->protocols) {
    if (u::guid_equal(g, guid)) {
      p = interface;
      return;
    }
  }
  h->protocols.push_back({guid, interface});
}

// An unknown handle or a missing GUID is ignored. The record itself stays, so the handle can be
// given protocols again.
void fake_firmware::remove_protocol(u::EFI_HANDLE handle, const u::EFI_GUID& guid) {
  auto* h = find_handle(handle);
  for (size_t i = 0; h != nullptr && i < h->protocols.size(); ++i) {
    if (u::guid_equal(h->protocols[i].first, guid)) {
      h->protocols.erase(h->protocols.begin() + i);
      return;
    }
  }
}

fake_firmware::handle_record* fake_firmware::find_handle(u::EFI_HANDLE handle) {
  for (auto& h : handles) {
    // Compares addresses only, so a foreign or null handle can be looked up without being
    // dereferenced.
    if (&h == handle) return &h;
  }
  return nullptr;
}

void* fake_firmware::protocol_of(u::EFI_HANDLE handle, const u::EFI_GUID& guid) {
  auto* h = find_handle(handle);
  if (h == nullptr) return nullptr;
  for (auto& [g, p] : h->protocols) {
    if (u::guid_equal(g, guid)) return p;
  }
  return nullptr;
}

// Fills only the slots implemented here. A test that replaces a slot has to do so after this has
// run, or its function is overwritten.
void install_boot_protocol_services(fake_firmware& fw) {
  fw.bs.HandleProtocol = handle_protocol;
  fw.bs.LocateProtocol = locate_protocol;
  fw.bs.LocateHandle = locate_handle;
  fw.bs.LocateDevicePath = locate_device_path;
  fw.bs.InstallConfigurationTable = install_configuration_table;
  fw.bs.ExitBootServices = exit_boot_services;
  fw.bs.Stall = stall;
  fw.bs.DisconnectController = disconnect_controller;
}

}  // namespace orvel::fake
