#include "efi_stub/entropy_seed.h"

#include "efi_stub/config_table.h"
#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/run_ledger.h"

namespace orvel::efi {

using namespace uefi;

namespace {

constexpr CHAR16 seed_variable[] = u"RandomSeed";
constexpr std::uint32_t seed_header_bytes = 4;

// Sum of allocation sizes that saturates instead of wrapping.
std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
  // The sum is formed in 64 bits and then capped: 0xfffffff0 + 0x20 gives 0xffffffff, where 32
  // bits would wrap to 0x10.
  const std::uint64_t sum = a + b;
  return sum > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(sum);
}

void warn_no_seed(bool earlier_exists) {
  log_message(LOG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
  if (earlier_exists) log_message(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only\n");
}

// Wipes and frees a record that is not handed on.
void discard_record(void* record, std::uint32_t bytes, bool earlier_exists) {
  __builtin_memset(record, 0, bytes);
  boot_services()->FreePool(record);
  warn_no_seed(earlier_exists);
}

}  // namespace

EFI_STATUS install_entropy_seed() {
  EFI_BOOT_SERVICES* bs = boot_services();
  EFI_RNG_PROTOCOL* rng = nullptr;
  const EFI_STATUS located =
      bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&rng));
  if (efi_error(located)) rng = nullptr;
  UINTN variable_size = 0;
  runtime_services()->GetVariable(seed_variable, &ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, nullptr,
                                  &variable_size, nullptr);
  if (rng == nullptr && variable_size == 0) return located;

  std::uint32_t room = add_saturating(rng ? rng_seed_bytes : 0, variable_size);
  auto* earlier = static_cast<seed_record*>(lookup_config_table(ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID));
  const bool merge = earlier != nullptr && earlier->seed_length <= earlier_seed_limit;
  if (merge) room = add_saturating(room, earlier->seed_length);
  const std::uint32_t alloc_bytes = add_saturating(seed_header_bytes, room);

  void* pool = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiACPIReclaimMemory, alloc_bytes, &pool);
  if (efi_error(status)) {
    log_message(LOG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    if (earlier) log_message(LOG_WARNING "WARNING: Retaining bootloader-supplied seed only\n");
    return status;
  }
  auto* record = static_cast<seed_record*>(pool);
  std::uint32_t obtained = 0;

  if (rng) {
    status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, rng_seed_bytes, record->seed_bytes);
    if (status == EFI_UNSUPPORTED)
      status = rng->GetRNG(rng, nullptr, rng_seed_bytes, record->seed_bytes);
    if (!efi_error(status)) obtained = rng_seed_bytes;
  }
  if (variable_size != 0) {
    std::uint8_t* slot = record->seed_bytes + obtained;
    UINTN size = variable_size;
    status = runtime_services()->GetVariable(seed_variable, &ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID,
                                             nullptr, &size, slot);
    if (!efi_error(status))
      status = runtime_services()->SetVariable(seed_variable, &ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID,
                                               0, 0, nullptr);
    if (!efi_error(status))
      obtained += static_cast<std::uint32_t>(size);
    else
      __builtin_memset(slot, 0, variable_size);
  }
  if (obtained == 0) {
    discard_record(record, alloc_bytes, earlier != nullptr);
    return status;
  }
  if (merge) {
    __builtin_memcpy(record->seed_bytes + obtained, earlier->seed_bytes, earlier->seed_length);
    obtained += earlier->seed_length;
  }
  record->seed_length = obtained;
  status = bs->InstallConfigurationTable(&ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, record);
  if (efi_error(status)) {
    discard_record(record, alloc_bytes, earlier != nullptr);
    return status;
  }
  if (merge) {
    // The earlier seed now lives only in the new record, which therefore stays however the
    // run ends.
    __builtin_memset(earlier->seed_bytes, 0, earlier->seed_length);
    bs->FreePool(earlier);
  } else {
    ledger_note_table(ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, record, earlier, alloc_bytes);
  }
  return EFI_SUCCESS;
}

// Uses the generator's default algorithm alone, with no fallback to the stored variable; a failure
// status goes to the caller.
EFI_STATUS rng_fill_bytes(std::uint32_t size, std::uint8_t* out) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  const EFI_STATUS status = boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr,
                                                            reinterpret_cast<void**>(&rng));
  if (efi_error(status)) return status;
  return rng->GetRNG(rng, nullptr, size, out);
}

}  // namespace orvel::efi
