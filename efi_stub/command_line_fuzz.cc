// Converts arbitrary bytes as the image's load options (any LoadOptionsSize, odd sizes and
// unpaired surrogates included) and parses the stub options from the result.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "efi_stub/command_line.h"
#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_tcg2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  using namespace orvel;
  fake::fake_firmware fw;
  fake::fake_tcg2 tcg;
  tcg.install(fw);
  efi::system_table_ptr = fw.system_table();
  efi::log_threshold = 7;
  // Exactly n bytes of pool: reading past LoadOptionsSize hits a poisoned redzone.
  void* options = nullptr;
  if (fw.bs.AllocatePool(uefi::EfiLoaderData, n, &options) != uefi::EFI_SUCCESS) __builtin_trap();
  std::memcpy(options, data, n);
  fw.loaded_image.LoadOptions = n == 0 ? nullptr : options;
  fw.loaded_image.LoadOptionsSize = static_cast<uint32_t>(n);
  size_t before = fw.live_pool_count();

  uint32_t size = 0;
  char* line = efi::load_options_to_cmdline(&fw.loaded_image, &size);
  if (line == nullptr) __builtin_trap();
  size_t length = std::strlen(line);
  if (length > 1023 || (size != length + 1 && size != length + 4)) __builtin_trap();
  if (std::memchr(line, '\n', length) != nullptr) __builtin_trap();
  if (n != 0 && (tcg.measurements.size() != 1 || tcg.measurements[0].data.size() != n ||
                 std::memcmp(tcg.measurements[0].data.data(), data, n) != 0)) {
    __builtin_trap();
  }
  fw.bs.FreePool(line);

  char* parsed = nullptr;
  if (efi::fetch_command_line(&fw.loaded_image, &parsed) != uefi::EFI_SUCCESS) __builtin_trap();
  fw.bs.FreePool(parsed);
  if (fw.live_pool_count() != before || !fw.violations.empty()) __builtin_trap();
  fw.bs.FreePool(options);
  efi::system_table_ptr = nullptr;
  return 0;
}
