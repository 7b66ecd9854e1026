/*
 * Answers the TCG2 calls of code under test from a record that the test fills in and reads back.
 * The constructor puts two functions into the protocol table, and install() publishes that table
 * on a new handle. Each call then gets from the protocol pointer back to its record: log queries
 * read the preset fields, and measurements are appended to a list.
 */
#include "tests/fake_firmware/fake_tcg2.h"

#include <cstring>

namespace orvel::fake {
namespace {

// The cast holds only while protocol is the first member of fake_tcg2.
fake_tcg2* self_of(u::EFI_TCG2_PROTOCOL* p) { return reinterpret_cast<fake_tcg2*>(p); }

u::EFI_STATUS get_event_log(u::EFI_TCG2_PROTOCOL* p, uint32_t format,
                            u::EFI_PHYSICAL_ADDRESS* location, u::EFI_PHYSICAL_ADDRESS* last,
                            u::BOOLEAN* truncated) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("GetEventLog")) return *s;
  fake_tcg2* t = self_of(p);
  const fake_tcg2::event_log* log = format == u::EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 ? &t->tcg_1_2
                                    : format == u::EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? &t->tcg_2
                                                                                   : nullptr;
  // An unknown format and a known one that is not offered fail alike, with no output written.
  if (log == nullptr || !log->offered) return u::EFI_INVALID_PARAMETER;
  if (location != nullptr) *location = log->location;
  if (last != nullptr) *last = log->last_entry;
  if (truncated != nullptr) *truncated = log->truncated;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS hash_log_extend_event(u::EFI_TCG2_PROTOCOL* p, uint64_t flags,
                                    u::EFI_PHYSICAL_ADDRESS data, uint64_t length,
                                    u::EFI_TCG2_EVENT* event) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("HashLogExtendEvent")) return *s;
  fake_tcg2* t = self_of(p);
  if (event == nullptr || (data == 0 && length != 0)) return u::EFI_INVALID_PARAMETER;
  // The fields are copied out with memcpy because the event structure is packed and they may be
  // unaligned. A HeaderSize of 14 needs a Size of at least 18.
  uint32_t size, header_size, pcr;
  std::memcpy(&size, &event->Size, 4);
  std::memcpy(&header_size, &event->Header.HeaderSize, 4);
  std::memcpy(&pcr, &event->Header.PCRIndex, 4);
  // The rules a TCG2 implementation checks before measuring.
  if (size < header_size + sizeof(uint32_t) || pcr > 23) return u::EFI_INVALID_PARAMETER;
  fake_tcg2::measurement m{flags, data, length, {}, {}};
  auto* e = reinterpret_cast<const uint8_t*>(event);
  m.event.assign(e, e + size);
  auto* d = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(data));
  m.data.assign(d, d + length);
  // The call is recorded before hash_status is returned, so a preset failure still leaves its
  // measurement.
  t->measurements.push_back(std::move(m));
  return t->hash_status;
}

}  // namespace

fake_tcg2::fake_tcg2() {
  protocol.GetEventLog = get_event_log;
  protocol.HashLogExtendEvent = hash_log_extend_event;
}

// The firmware stores the address of protocol, so this object must stay in place while the handle
// is in use.
u::EFI_HANDLE fake_tcg2::install(fake_firmware& fw) {
  return fw.install_protocol(u::EFI_TCG2_PROTOCOL_GUID, &protocol);
}

}  // namespace orvel::fake
