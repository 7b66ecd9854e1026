// Flags set from the kernel command line (8-bit, 0 = off) and read by the later steps.
#pragma once

#include <stdint.h>

namespace orvel::efi {

extern uint8_t noinitrd_flag;               // "noinitrd": load no initrd
extern uint8_t novamap_flag;                // "efi=novamap": no runtime virtual map
extern uint8_t disable_early_pci_dma_flag;  // "efi=disable_early_pci_dma"
extern uint8_t nokaslr_flag;                // "nokaslr": accepted, no further effect
extern uint8_t nochunk_flag;                // "efi=nochunk": accepted, no further effect
extern uint8_t dormant_efi_flag;            // cleared by every "efi" option with a value

}  // namespace orvel::efi
