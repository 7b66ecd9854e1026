// Runtime services: variables, the virtual address map and reset.
#include <cstring>

#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::fake {
namespace {

// The string must end in a zero character, as there is no other bound on the read.
std::u16string name_of(const u::CHAR16* name) {
  std::u16string s;
  while (*name != 0) s += *name++;
  return s;
}

u::EFI_STATUS get_variable(const u::CHAR16* name, const u::EFI_GUID* vendor, uint32_t* attributes,
                           u::UINTN* size, void* data) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("GetVariable")) return *s;
  if (name == nullptr || vendor == nullptr || size == nullptr) return u::EFI_INVALID_PARAMETER;
  const variable* v = fw.get_variable(name_of(name), *vendor);
  if (v == nullptr) return u::EFI_NOT_FOUND;
  // A short buffer gets the needed size and nothing else: data and *attributes stay untouched. For
  // a 5-byte variable, *size = 0 becomes 5, and the second call with that size copies the bytes.
  if (*size < v->data.size()) {
    *size = v->data.size();
    return u::EFI_BUFFER_TOO_SMALL;
  }
  // A variable with no bytes can be read with a null data pointer.
  if (data == nullptr && !v->data.empty()) return u::EFI_INVALID_PARAMETER;
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  *size = v->data.size();
  if (attributes != nullptr) *attributes = v->attributes;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS set_variable(const u::CHAR16* name, const u::EFI_GUID* vendor, uint32_t attributes,
                           u::UINTN size, const void* data) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("SetVariable")) return *s;
  if (name == nullptr || vendor == nullptr || (size != 0 && data == nullptr)) {
    return u::EFI_INVALID_PARAMETER;
  }
  auto key = std::make_pair(name_of(name), guid_key(*vendor));
  // Either a zero size or zero attributes deletes the variable, and deleting one that does not
  // exist gives EFI_NOT_FOUND.
  if (size == 0 || attributes == 0) {
    return fw.variables.erase(key) ? u::EFI_SUCCESS : u::EFI_NOT_FOUND;
  }
  auto* b = static_cast<const uint8_t*>(data);
  // The bytes are copied, and an existing variable has both its attributes and its data replaced.
  fw.variables[key] = {attributes, std::vector<uint8_t>(b, b + size)};
  return u::EFI_SUCCESS;
}

u::EFI_STATUS set_virtual_address_map(u::UINTN map_size, u::UINTN descriptor_size,
                                      uint32_t descriptor_version, u::EFI_MEMORY_DESCRIPTOR* map) {
  auto& fw = fake_firmware::current();
  // The pointer is recorded before enter(), so it is kept even when enter() ends the call.
  fw.virtual_map_buffer = map;
  if (auto s = fw.enter("SetVirtualAddressMap")) return *s;
  // Calls refused below count too, while those ended by enter() do not.
  ++fw.virtual_map_calls;
  // Only once, and only after boot services are gone.
  if (!fw.boot_services_exited || fw.virtual_map_calls > 1) return u::EFI_UNSUPPORTED;
  if (map == nullptr && map_size != 0) return u::EFI_INVALID_PARAMETER;
  auto* b = reinterpret_cast<const uint8_t*>(map);
  // The map is kept as raw bytes, because its entries are descriptor_size apart, which may be more
  // than sizeof(EFI_MEMORY_DESCRIPTOR).
  fw.virtual_map.assign(b, b + map_size);
  fw.virtual_map_descriptor_size = descriptor_size;
  fw.virtual_map_descriptor_version = descriptor_version;
  return u::EFI_SUCCESS;
}

// Control returns to the caller here, and the result of enter() is dropped because the service has
// no status to return.
void reset_system(uint32_t, u::EFI_STATUS, u::UINTN, const void*) {
  fake_firmware::current().enter("ResetSystem");
}

}  // namespace

void install_runtime_services(fake_firmware& fw) {
  fw.rs.GetVariable = get_variable;
  fw.rs.SetVariable = set_variable;
  fw.rs.SetVirtualAddressMap = set_virtual_address_map;
  fw.rs.ResetSystem = reset_system;
}

}  // namespace orvel::fake
