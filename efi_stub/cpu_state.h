// The processor state the firmware ran the stub in, recorded for the kernel, and the check
// that the processor has the Large Physical Address Extension.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// Body of the CPU-state configuration table: CPSR and the control register in force
// (HSCTLR in HYP mode, else SCTLR) at the stub's entry and at the hand-over.
struct cpu_state_record {
  std::uint32_t entry_cpsr;
  std::uint32_t entry_sctlr;
  std::uint32_t handover_cpsr;
  std::uint32_t handover_sctlr;
};
static_assert(sizeof(cpu_state_record) == 16);
static_assert(offsetof(cpu_state_record, handover_cpsr) == 8);

extern cpu_state_record* cpu_state_record_ptr;

// Prints the entry mode, publishes the record and refuses a processor without LPAE.
uefi::EFI_STATUS check_cpu_and_publish_state();

// Stores the hand-over state in the record published by check_cpu_and_publish_state.
void record_cpu_state_at_handover();

}  // namespace orvel::efi
