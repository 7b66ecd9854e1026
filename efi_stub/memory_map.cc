/*
 * Reads the firmware's memory map in two steps: a probe with no buffer learns the size, then a
 * pool block is allocated and, for the record, filled by a second call. The allocation can itself
 * change the map, so the record gets spare room. The runtime buffer is only sized and allocated
 * here, not filled.
 */
#include "efi_stub/memory_map.h"

#include "efi_stub/firmware.h"
#include "efi_stub/runtime_map.h"
#include "platform/uefi/efi_guids.h"

namespace orvel::efi {
namespace {

using namespace uefi;

struct map_probe {
  UINTN size = 0;
  UINTN key = 0;
  UINTN descriptor_size = 0;
  std::uint32_t descriptor_version = 0;
};

// Asks for the map with no room: the firmware answers EFI_BUFFER_TOO_SMALL with the size.
EFI_STATUS probe_memory_map(map_probe* probe) {
  return boot_services()->GetMemoryMap(&probe->size, nullptr, &probe->key,
                                       &probe->descriptor_size, &probe->descriptor_version);
}

}  // namespace

EFI_STATUS fetch_memory_map(memmap_record** out, bool install) {
  EFI_BOOT_SERVICES* bs = boot_services();
  const std::uint32_t type = install ? EfiACPIReclaimMemory : EfiLoaderData;
  map_probe probe;
  // Even EFI_SUCCESS is an error here, since a map cannot fit in zero bytes.
  if (probe_memory_map(&probe) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  // With 10 descriptors of 48 bytes, the room is 480 + 32 * 48 = 2016 bytes.
  const std::uint32_t capacity = static_cast<std::uint32_t>(
      probe.size + memmap_slack_descriptors * probe.descriptor_size);
  void* pool = nullptr;
  EFI_STATUS status = bs->AllocatePool(type, sizeof(memmap_record) + capacity, &pool);
  if (efi_error(status)) return status;
  auto* record = static_cast<memmap_record*>(pool);
  // Installing a table may allocate memory and so change the map, which is why it comes before the
  // read; done afterwards, it could make the stored map and key stale.
  if (install) {
    status = bs->InstallConfigurationTable(&ORVEL_EFI_MEMORY_MAP_CONFIG_GUID, record);
    if (efi_error(status)) {
      bs->FreePool(record);
      return status;
    }
  }
  record->memory_map_size = capacity;
  record->buffer_size = capacity;
  UINTN size = capacity, key = 0, descriptor_size = 0;
  std::uint32_t version = 0;
  status = bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(
                                       memmap_descriptors(record)),
                            &key, &descriptor_size, &version);
  record->memory_map_size = static_cast<std::uint32_t>(size);
  record->memory_map_key = static_cast<std::uint32_t>(key);
  record->descriptor_size = static_cast<std::uint32_t>(descriptor_size);
  record->descriptor_version = version;
  if (efi_error(status)) {
    // The table entry is removed before the record is freed, so that it does not point at freed
    // memory. The results of both clean-up calls are ignored and the read's status is returned.
    if (install) bs->InstallConfigurationTable(&ORVEL_EFI_MEMORY_MAP_CONFIG_GUID, nullptr);
    bs->FreePool(record);
    return status;
  }
  *out = record;
  return EFI_SUCCESS;
}

EFI_STATUS alloc_runtime_map_buffer(void** buffer, std::uint32_t* descriptor_size,
                                    std::uint32_t* descriptor_version) {
  map_probe probe;
  const EFI_STATUS probed = probe_memory_map(&probe);
  *descriptor_size = static_cast<std::uint32_t>(probe.descriptor_size);
  *descriptor_version = probe.descriptor_version;
  if (probed != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  const EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, probe.size, buffer);
  // Set only on success, so a failed allocation leaves the previous capacity in place.
  if (!efi_error(status)) runtime_desc_capacity = static_cast<std::uint32_t>(probe.size);
  return status;
}

}  // namespace orvel::efi
