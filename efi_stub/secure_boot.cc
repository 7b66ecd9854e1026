/*
 * Answers whether Secure Boot is in force by reading up to three firmware variables in a fixed
 * order. SecureBoot and SetupMode give the firmware's view; MokSBStateRT is consulted only when
 * both point to enabled, and can then only turn the answer to disabled.
 */
#include "efi_stub/secure_boot.h"

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "platform/uefi/efi_guids.h"

namespace orvel::efi {

using namespace uefi;

namespace {

// Reads a one-byte variable; a larger one fails with EFI_BUFFER_TOO_SMALL.
EFI_STATUS read_byte_variable(const CHAR16* name, const EFI_GUID* vendor,
                              std::uint32_t* attributes, std::uint8_t* value) {
  UINTN size = 1;
  return runtime_services()->GetVariable(name, vendor, attributes, &size, value);
}

}  // namespace

secure_boot_state query_secure_boot_state() {
  std::uint8_t secure_boot = 0;
  const EFI_STATUS status =
      read_byte_variable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  // An absent variable is a plain answer, so nothing is logged; other failures leave the state
  // unknown.
  if (status == EFI_NOT_FOUND) return secure_boot_state_disabled;
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return secure_boot_state_undetermined;
  }
  std::uint8_t setup_mode = 0;
  // The status is dropped on purpose of the 0 set above: a missing SetupMode counts as not in
  // setup mode.
  read_byte_variable(u"SetupMode", &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return secure_boot_state_disabled;
  // An earlier boot stage may record, in a volatile variable, that it runs unverified.
  std::uint8_t mok_state = 0;
  std::uint32_t attributes = 0;
  // The success test comes first because attributes and mok_state mean something only after a good
  // read.
  if (!efi_error(read_byte_variable(u"MokSBStateRT", &MOK_STATE_VARIABLE_GUID, &attributes,
                                    &mok_state)) &&
      !(attributes & EFI_VARIABLE_NON_VOLATILE) && mok_state == 1)
    return secure_boot_state_disabled;
  log_message(LOG_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_state_enabled;
}

}  // namespace orvel::efi
