// What this run of the stub made for the kernel: the configuration tables it installed and
// the memory behind them and behind the command line. The firmware keeps all of it when an
// image returns, so a run that fails before its first ExitBootServices call gives it back,
// newest first; the next image started from the same shell then finds the firmware's tables
// and memory as they were. From that call on the run's leftovers stay where they are.
#pragma once

#include <cstdint>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// Forgets everything noted; the entry starts each run with an empty ledger.
void ledger_reset();

// Notes a pool block, a run of pages, or a table whose record (a pool block) was installed
// under guid in place of previous (nullptr when no table had that GUID). A record holding a
// secret names its secret_bytes, which are zeroed before the record goes back: freed pool
// keeps its bytes. Each is noted once the step that made it has succeeded, in the order the
// step made them.
void ledger_note_pool(void* block);
void ledger_note_pages(std::uint32_t address, std::uint32_t bytes);
void ledger_note_table(const uefi::EFI_GUID& guid, void* record, void* previous,
                       std::uint32_t secret_bytes = 0);

// Called right before the first ExitBootServices: from then on nothing is given back.
void ledger_exit_attempted();

// Before any exit attempt: puts back each noted table's predecessor (or removes the table)
// and wipes and frees its record, frees each noted block, newest first, and empties the
// ledger.
void ledger_undo_run();

}  // namespace orvel::efi
