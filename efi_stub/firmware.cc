/*
 * Holds the one shared firmware table pointer, null until something assigns it.
 */
#include "efi_stub/firmware.h"

namespace orvel::efi {

uefi::EFI_SYSTEM_TABLE* system_table_ptr ORVEL_STUB_DATA = nullptr;

}  // namespace orvel::efi
