// RNG and PCI I/O functions of the fake firmware.
#include <cstring>

#include "tests/fake_firmware/fake_devices.h"

namespace orvel::fake {
namespace {

// Plays a random number generator and PCI functions whose answers and failures a test sets through
// fields of the fake objects. The add_ functions create an object, fill in its function pointers
// and install its protocol; the callbacks then cast the protocol pointer back to the whole object,
// so proto must stay at its start. Each callback also asks enter for a status that overrides its
// normal answer.
u::EFI_STATUS get_rng(u::EFI_RNG_PROTOCOL* self, const u::EFI_GUID* algorithm, u::UINTN length,
                      uint8_t* out) {
  auto& fw = fake_firmware::current();
  auto* rng = reinterpret_cast<fake_rng*>(self);
  const bool raw = algorithm != nullptr && u::guid_equal(*algorithm, u::EFI_RNG_ALGORITHM_RAW);
  // Logged ahead of enter and the support check, so refused requests are recorded too.
  rng->raw_requests.push_back(raw);
  if (auto s = fw.enter("GetRNG")) return *s;
  if (raw && !rng->raw_supported) return u::EFI_UNSUPPORTED;
  if (out == nullptr) return u::EFI_INVALID_PARAMETER;
  // The counter carries on across calls: starting from 0, two 4-byte requests give 0 to 3, then 4
  // to 7.
  for (u::UINTN i = 0; i < length; ++i) out[i] = rng->next_byte++;
  return u::EFI_SUCCESS;
}

fake_pci_function* pci_of(u::EFI_PCI_IO_PROTOCOL* self) {
  return reinterpret_cast<fake_pci_function*>(self);
}

u::EFI_STATUS pci_read(u::EFI_PCI_IO_PROTOCOL* self, uint32_t width, uint32_t offset,
                       u::UINTN count, void* buffer) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("Pci.Read")) return *s;
  auto* f = pci_of(self);
  // Only a single 16-bit access is modelled; other widths or counts are rejected.
  if (width != u::EfiPciIoWidthUint16 || count != 1) return u::EFI_INVALID_PARAMETER;
  uint16_t value;
  // The word at 0x0a holds the subclass in its low byte and the base class in its high byte, so a
  // VGA display controller reads as 0x0300.
  if (offset == 0x0a) {
    if (f->class_read_fails) return u::EFI_DEVICE_ERROR;
    value = f->class_code;
  } else if (offset == 0x04) {
    if (f->command_read_fails) return u::EFI_DEVICE_ERROR;
    value = f->command;
  } else {
    return u::EFI_UNSUPPORTED;
  }
  std::memcpy(buffer, &value, 2);
  return u::EFI_SUCCESS;
}

u::EFI_STATUS pci_write(u::EFI_PCI_IO_PROTOCOL* self, uint32_t width, uint32_t offset,
                        u::UINTN count, void* buffer) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("Pci.Write")) return *s;
  auto* f = pci_of(self);
  if (width != u::EfiPciIoWidthUint16 || count != 1 || offset != 0x04) {
    return u::EFI_INVALID_PARAMETER;
  }
  // Counts attempts that pass the checks above, including those that then fail and leave command
  // unchanged.
  ++f->command_writes;
  if (f->command_write_fails) return u::EFI_DEVICE_ERROR;
  std::memcpy(&f->command, buffer, 2);
  return u::EFI_SUCCESS;
}

u::EFI_STATUS get_location(u::EFI_PCI_IO_PROTOCOL* self, u::UINTN* segment, u::UINTN* bus,
                           u::UINTN* device, u::UINTN* function) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("GetLocation")) return *s;
  auto* f = pci_of(self);
  // On failure none of the four outputs is written.
  if (f->location_fails) return u::EFI_DEVICE_ERROR;
  *segment = 0;
  *bus = f->bus;
  *device = 1;
  *function = 0;
  return u::EFI_SUCCESS;
}

}  // namespace

fake_rng* add_rng() {
  auto& fw = fake_firmware::current();
  // The firmware object is handed the shared_ptr; the caller gets a plain pointer to adjust fields
  // through and must not delete it.
  auto* rng = fw.own(std::make_shared<fake_rng>());
  rng->proto.GetRNG = get_rng;
  fw.install_protocol(u::EFI_RNG_PROTOCOL_GUID, &rng->proto);
  return rng;
}

fake_pci_function* add_pci_function(uint32_t bus, uint16_t class_code, uint16_t command) {
  auto& fw = fake_firmware::current();
  auto* f = fw.own(std::make_shared<fake_pci_function>());
  f->bus = bus;
  f->class_code = class_code;
  f->command = command;
  f->proto.Pci.Read = pci_read;
  f->proto.Pci.Write = pci_write;
  f->proto.GetLocation = get_location;
  // The handle is kept so that a test can tell which handle belongs to this function.
  f->handle = fw.install_protocol(u::EFI_PCI_IO_PROTOCOL_GUID, &f->proto);
  return f;
}

}  // namespace orvel::fake
