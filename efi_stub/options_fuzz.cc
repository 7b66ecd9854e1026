// Splits arbitrary text into parameters and parses the stub options from it: every name and
// value lies inside the text, positions only move forward, and the parser's copy is freed.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/options.h"
#include "efi_stub/video_options.h"
#include "tests/fake_firmware/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  using namespace orvel;
  std::vector<char> text(data, data + n);
  text.push_back(0);
  char* begin = text.data();
  char* end = begin + n;
  char* position = efi::skip_blanks(begin);
  while (*position != 0) {
    char* name;
    char* value;
    char* next = efi::split_next_param(position, &name, &value);
    if (next <= position || next > end) __builtin_trap();
    if (name < begin || name > end || (value != nullptr && (value < begin || value > end))) {
      __builtin_trap();
    }
    position = next;
  }

  fake::fake_firmware fw;
  efi::system_table_ptr = fw.system_table();
  efi::log_threshold = 7;
  std::vector<char> line(data, data + n);
  line.push_back(0);
  std::vector<char> before = line;
  if (efi::parse_stub_options(line.data()) != uefi::EFI_SUCCESS) __builtin_trap();
  if (line != before) __builtin_trap();
  if (fw.live_pool_count() != 0 || !fw.violations.empty()) __builtin_trap();
  int32_t t = efi::log_threshold;
  if (t != 7 && t != 4 && t != 10) __builtin_trap();
  if (efi::gfx_request.request_kind > efi::gfx_request_list) __builtin_trap();
  efi::system_table_ptr = nullptr;
  return 0;
}
