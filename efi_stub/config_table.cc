/*
 * Finds a table by linear scan, comparing all 16 GUID bytes at once; with a count of zero the
 * array is never read.
 */
#include "efi_stub/config_table.h"

#include "efi_stub/firmware.h"

namespace orvel::efi {

void* lookup_config_table(uefi::EFI_GUID guid) {
  const uefi::EFI_CONFIGURATION_TABLE* tables = system_table_ptr->ConfigurationTable;
  const uefi::UINTN count = system_table_ptr->NumberOfTableEntries;
  for (uefi::UINTN i = 0; i < count; ++i) {
    if (__builtin_memcmp(&tables[i].VendorGuid, &guid, sizeof guid) == 0) return tables[i].VendorTable;
  }
  return nullptr;
}

}  // namespace orvel::efi
