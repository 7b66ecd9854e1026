#include "efi_stub/cpu_state.h"

#include "efi_stub/config_table.h"
#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/run_ledger.h"
#include "platform/arm/system_registers.h"
#include "platform/uefi/efi_guids.h"

namespace orvel::efi {

using namespace uefi;

cpu_state_record* cpu_state_record_ptr ORVEL_STUB_DATA = nullptr;

namespace {

constexpr std::uint32_t cpsr_mode_mask = 0x1f;
constexpr std::uint32_t cpsr_mode_hyp = 0x1a;
constexpr std::uint32_t sctlr_m = 0x1;  // MMU enable

bool in_hyp_mode(std::uint32_t cpsr) { return (cpsr & cpsr_mode_mask) == cpsr_mode_hyp; }

// In HYP mode the PL2 control register governs the translation regime the code runs under.
std::uint32_t control_register(std::uint32_t cpsr) {
  return in_hyp_mode(cpsr) ? arm::read_hsctlr() : arm::read_sctlr();
}

// ID_MMFR0[3:0], the VMSA support field, read as a signed 4-bit number: 5 and up mean LPAE.
bool has_lpae() {
  // Flipping bit 3 and taking off 8 extends the sign: 5 gives 13 - 8 = 5, while 15 gives 7 - 8 =
  // -1, so 8 to 15 are refused.
  const std::int32_t vmsa = static_cast<std::int32_t>((arm::read_id_mmfr0() & 0xf) ^ 0x8) - 8;
  return vmsa >= 5;
}

}  // namespace

EFI_STATUS check_cpu_and_publish_state() {
  EFI_BOOT_SERVICES* bs = boot_services();
  const std::uint32_t cpsr = arm::read_cpsr();
  const std::uint32_t control = control_register(cpsr);
  log_message(LOG_INFO "Entering in %s mode with MMU %sabled\n",
              in_hyp_mode(cpsr) ? "HYP" : "SVC", (control & sctlr_m) ? "en" : "dis");
  void* pool = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(cpu_state_record), &pool);
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  cpu_state_record_ptr = static_cast<cpu_state_record*>(pool);
  cpu_state_record_ptr->entry_cpsr = cpsr;
  cpu_state_record_ptr->entry_sctlr = control;
  void* previous = lookup_config_table(ORVEL_EFI_CPU_STATE_CONFIG_GUID);
  status = bs->InstallConfigurationTable(&ORVEL_EFI_CPU_STATE_CONFIG_GUID, cpu_state_record_ptr);
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: install_configuration_table() failed\n");
    bs->FreePool(cpu_state_record_ptr);
    return status;
  }
  if (!has_lpae()) {
    log_message(LOG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    bs->InstallConfigurationTable(&ORVEL_EFI_CPU_STATE_CONFIG_GUID, previous);
    bs->FreePool(cpu_state_record_ptr);
    return EFI_UNSUPPORTED;
  }
  ledger_note_table(ORVEL_EFI_CPU_STATE_CONFIG_GUID, cpu_state_record_ptr, previous);
  return EFI_SUCCESS;
}

// Call only after check_cpu_and_publish_state has succeeded: the record pointer is used without a
// check. Registers are read afresh, so a mode or MMU change since entry shows.
void record_cpu_state_at_handover() {
  const std::uint32_t cpsr = arm::read_cpsr();
  cpu_state_record_ptr->handover_cpsr = cpsr;
  cpu_state_record_ptr->handover_sctlr = control_register(cpsr);
}

}  // namespace orvel::efi
