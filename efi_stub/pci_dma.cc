/*
 * Cuts off DMA that PCI devices do through bridges, while boot services are still there to help.
 * One handle list, sized by a first call and filled by a second, feeds two passes: drivers are
 * detached from devices on buses other than 0, then Bus Master is cleared on PCI-to-PCI bridges.
 * In that order, drivers are stopped while the bridges still forward their devices' traffic. A
 * device that fails a query is skipped in that pass only, and nothing is reported to the caller
 * except through the log.
 */
#include "efi_stub/pci_dma.h"

#include <cstdint>

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"

namespace orvel::efi {

using namespace uefi;

namespace {

constexpr std::uint32_t pci_command = 0x04;
constexpr std::uint32_t pci_class = 0x0a;  // sub-class in the low byte, base class above
constexpr std::uint16_t command_bus_master = 0x0004;
constexpr std::uint16_t class_vga = 0x0300;
constexpr std::uint16_t class_pci_bridge = 0x0604;

EFI_STATUS locate_pci_handles(UINTN* size, EFI_HANDLE* buffer) {
  return boot_services()->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, size,
                                       buffer);
}

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
  void* pci = nullptr;
  if (efi_error(boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci)))
    return nullptr;
  return static_cast<EFI_PCI_IO_PROTOCOL*>(pci);
}

// After a false return the value may be unset, so callers test the result before they look at it.
bool read_config16(EFI_PCI_IO_PROTOCOL* pci, std::uint32_t offset, std::uint16_t* value) {
  return !efi_error(pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value));
}

// Devices on buses behind bridges lose their drivers, except VGA-compatible displays.
void disconnect_devices_behind_bridges(EFI_HANDLE* handles, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handles[i]);
    if (pci == nullptr) continue;
    UINTN segment, bus, device, function;
    if (efi_error(pci->GetLocation(pci, &segment, &bus, &device, &function))) continue;
    if (bus == 0) continue;
    std::uint16_t class_code;
    // An unreadable class also keeps the driver, since the device might be the VGA display.
    // Bridges on these buses are not excepted and are detached too.
    if (!read_config16(pci, pci_class, &class_code) || class_code == class_vga) continue;
    // No driver or child is named, so all drivers managing the handle are asked to stop. The
    // status is ignored and the walk goes on.
    boot_services()->DisconnectController(handles[i], nullptr, nullptr);
  }
}

void clear_bridge_bus_mastering(EFI_HANDLE* handles, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    // Looked up afresh, so a bridge whose lookup failed in the first pass still gets its chance
    // here.
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handles[i]);
    if (pci == nullptr) continue;
    std::uint16_t class_code, command;
    if (!read_config16(pci, pci_class, &class_code) || class_code != class_pci_bridge) continue;
    // Nothing is written when the bit is already clear. Otherwise only that bit changes: 0x0147
    // becomes 0x0143.
    if (!read_config16(pci, pci_command, &command) || !(command & command_bus_master)) continue;
    command = static_cast<std::uint16_t>(command & ~command_bus_master);
    if (efi_error(pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command, 1, &command)))
      log_message(LOG_ERROR "ERROR: Failed to disable PCI busmastering\n");
  }
}

}  // namespace

void pci_bridges_stop_dma() {
  UINTN size = 0;
  EFI_STATUS status = locate_pci_handles(&size, nullptr);
  // The sizing call has no buffer, so success means there was nothing to list; both results end
  // the work silently.
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }
  void* pool = nullptr;
  if (efi_error(boot_services()->AllocatePool(EfiLoaderData, size, &pool))) {
    log_message(LOG_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  auto* pci_handle = static_cast<EFI_HANDLE*>(pool);
  status = locate_pci_handles(&size, pci_handle);
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
  } else {
    // The second call updates size to the bytes it filled in, so the count covers the handles
    // really returned.
    const UINTN count = size / sizeof(EFI_HANDLE);
    disconnect_devices_behind_bridges(pci_handle, count);
    clear_bridge_bus_mastering(pci_handle, count);
  }
  boot_services()->FreePool(pci_handle);
}

}  // namespace orvel::efi
