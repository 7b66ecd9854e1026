// A seed of random bytes for the kernel, gathered from the firmware's RNG, the "RandomSeed"
// variable and a seed table an earlier boot stage may have left.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// Body of the seed configuration table: seed_length bytes follow the length word.
struct seed_record {
  std::uint32_t seed_length;
  std::uint8_t seed_bytes[1];
};
static_assert(offsetof(seed_record, seed_bytes) == 4);

inline constexpr std::uint32_t rng_seed_bytes = 32;
inline constexpr std::uint32_t earlier_seed_limit = 512;

// Installs a new seed table; the earlier one is merged into it when it is small enough.
uefi::EFI_STATUS install_entropy_seed();

// size bytes from the RNG's default algorithm.
uefi::EFI_STATUS rng_fill_bytes(std::uint32_t size, std::uint8_t* out);

}  // namespace orvel::efi
