// Whether UEFI Secure Boot is in force, from the firmware's variables.
#pragma once

#include <cstdint>

namespace orvel::efi {

enum secure_boot_state : std::uint32_t {
  secure_boot_state_undetermined = 1,
  secure_boot_state_disabled = 2,
  secure_boot_state_enabled = 3,
};

secure_boot_state query_secure_boot_state();

}  // namespace orvel::efi
