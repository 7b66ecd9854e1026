// Lookup in the firmware's configuration-table array.
#pragma once

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// VendorTable of the first entry whose VendorGuid equals guid, or nullptr. The array is
// walked again on every call, so tables installed or removed since are seen.
void* lookup_config_table(uefi::EFI_GUID guid);

}  // namespace orvel::efi
