// Console output capture and key input.
#include "tests/fake_firmware/fake_firmware.h"

namespace orvel::fake {
namespace {

// Plays the firmware's text console: output calls append to console_chunks and key reads take from
// the keys queue, both held in the current fake_firmware. Each function calls enter first, and a
// status from there ends the call before its arguments are looked at. install_console must run
// before code uses the system table's console pointers.
u::EFI_STATUS output_string(u::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const u::CHAR16* text) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("OutputString")) return *s;
  if (self != fw.st.ConOut || text == nullptr) return u::EFI_INVALID_PARAMETER;
  std::u16string chunk;
  while (*text != 0) chunk += *text++;
  // One entry per call, without the terminator, and kept even when output_status is an error.
  fw.console_chunks.push_back(chunk);
  return fw.output_status;
}

u::EFI_STATUS reset_out(u::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, u::BOOLEAN) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("ConOut.Reset")) return *s;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS read_key_stroke(u::EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, u::EFI_INPUT_KEY* key) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("ReadKeyStroke")) return *s;
  if (self != fw.st.ConIn || key == nullptr) return u::EFI_INVALID_PARAMETER;
  // An empty queue leaves *key untouched.
  if (fw.keys.empty()) return u::EFI_NOT_READY;
  *key = fw.keys.front();
  fw.keys.pop_front();
  return u::EFI_SUCCESS;
}

u::EFI_STATUS reset_in(u::EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, u::BOOLEAN) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("ConIn.Reset")) return *s;
  return u::EFI_SUCCESS;
}

}  // namespace

void install_console(fake_firmware& fw) {
  fw.con_out.OutputString = output_string;
  fw.con_out.Reset = reset_out;
  fw.con_in.ReadKeyStroke = read_key_stroke;
  fw.con_in.Reset = reset_in;
  fw.con_in.WaitForKey = &fw.wait_for_key_event;
  fw.st.ConOut = &fw.con_out;
  // StdErr shares the ConOut object, so its text passes the self check and lands in the same
  // chunks.
  fw.st.StdErr = &fw.con_out;
  fw.st.ConIn = &fw.con_in;
  fw.st.ConsoleOutHandle = fw.new_handle();
  fw.install_protocol(fw.st.ConsoleOutHandle, u::EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &fw.con_out);
  fw.st.ConsoleInHandle = fw.new_handle();
  fw.install_protocol(fw.st.ConsoleInHandle, u::EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &fw.con_in);
}

}  // namespace orvel::fake
