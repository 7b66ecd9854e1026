#include "efi_stub/run_ledger.h"

#include "efi_stub/firmware.h"
#include "efi_stub/page_alloc.h"

namespace orvel::efi {

namespace {

enum class entry_kind : std::uint32_t { pool, pages, table };

struct ledger_entry {
  entry_kind kind;
  void* address;   // the pool block, the pages, or the table's record (a pool block)
  void* previous;  // a table's predecessor under its GUID
  std::uint32_t bytes;  // the pages' length, or the bytes of a table's record to wipe
  uefi::EFI_GUID guid;
};

// The command line, the initrd's pages, and the tables of the CPU state, TPM log, initrd,
// seed and memory reservation: 7 entries.
constexpr std::uint32_t ledger_capacity = 8;

struct run_ledger {
  ledger_entry entries[ledger_capacity];
  std::uint32_t count;
  bool exit_attempted;
};

run_ledger ledger ORVEL_STUB_DATA = {};

void note(const ledger_entry& e) {
  if (ledger.count < ledger_capacity) ledger.entries[ledger.count++] = e;
}

}  // namespace

void ledger_reset() {
  ledger.count = 0;
  ledger.exit_attempted = false;
}

void ledger_note_pool(void* block) { note({entry_kind::pool, block, nullptr, 0, {}}); }

void ledger_note_pages(std::uint32_t address, std::uint32_t bytes) {
  note({entry_kind::pages, reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), nullptr,
        bytes, {}});
}

void ledger_note_table(const uefi::EFI_GUID& guid, void* record, void* previous,
                       std::uint32_t secret_bytes) {
  note({entry_kind::table, record, previous, secret_bytes, guid});
}

void ledger_exit_attempted() { ledger.exit_attempted = true; }

void ledger_undo_run() {
  if (ledger.exit_attempted) return;
  while (ledger.count != 0) {
    const ledger_entry& e = ledger.entries[--ledger.count];
    switch (e.kind) {
      case entry_kind::table:
        boot_services()->InstallConfigurationTable(&e.guid, e.previous);
        __builtin_memset(e.address, 0, e.bytes);
        boot_services()->FreePool(e.address);
        break;
      case entry_kind::pool:
        boot_services()->FreePool(e.address);
        break;
      case entry_kind::pages:
        free_page_range(e.bytes,
                        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(e.address)));
        break;
    }
  }
}

}  // namespace orvel::efi
