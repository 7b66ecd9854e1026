/*
 * Turns the loaded image's UTF-16 load options into a UTF-8 command line and feeds it to the
 * stub's option parser. One pass counts bytes and decides where the line ends, the pool buffer is
 * sized from that count, and the formatter then writes the text. fetch_command_line holds the line
 * while it is parsed: a failure frees it, and success hands it over to the caller.
 */
#include "efi_stub/command_line.h"

#include "efi_stub/firmware.h"
#include "efi_stub/formatter.h"
#include "efi_stub/log.h"
#include "efi_stub/options.h"
#include "efi_stub/string_helpers.h"
#include "efi_stub/tpm_measure.h"

namespace orvel::efi {

const char stub_default_options[] = "";

namespace {

constexpr uint32_t line_limit = 1024;

bool is_high_surrogate(uint32_t u) { return u >= 0xd800 && u < 0xdc00; }
bool is_low_surrogate(uint32_t u) { return u >= 0xdc00 && u < 0xe000; }

// Bytes of UTF-8 that the options give up to their first NUL or line feed, or up to the
// last blank outside quotes once 1024 bytes are reached.
uint32_t command_line_length(const char16_t* units, uint32_t count) {
  uint32_t bytes = 0, cut = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < count;) {
    uint32_t u = units[i];
    if (u == 0 || u == 0x0a) return bytes;
    if (u < 0x80) {
      if (u == '"') {
        quoted = !quoted;
      } else if (!quoted && (char_class_table[u] & class_blank) != 0) {
        // The cut is taken before the blank is counted, so the blank itself goes too: "ab cd
        // eee..." has blanks at 2 and 5 and is cut to the 5 bytes "ab cd".
        cut = bytes;
      }
      bytes += 1;
      i += 1;
    } else if (u < 0x800) {
      bytes += 2;
      i += 1;
    } else if (!is_high_surrogate(u)) {
      bytes += 3;
      i += 1;
    } else if (i + 1 == count) {
      i += 1;  // a high surrogate at the very end is dropped
    } else if (is_low_surrogate(units[i + 1])) {
      bytes += 4;
      i += 2;
    } else {
      // Only the unpaired surrogate is consumed; the next unit gets its own round because it may
      // be a NUL, a line feed or a quote.
      bytes += 3;
      i += 1;
    }
    // Without a blank outside quotes cut is still 0 here, and the whole line is dropped.
    if (bytes >= line_limit) {
      log_message(LOG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                  static_cast<int>(cut));
      return cut;
    }
  }
  return bytes;
}

}  // namespace

char* load_options_to_cmdline(const uefi::EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* size) {
  const auto* options = static_cast<const char16_t*>(image->LoadOptions);
  uint32_t options_size = image->LoadOptionsSize;
  if (options != nullptr && options_size != 0) {
    tpm_measure_tagged_data(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(options)),
                            options_size, load_options_measurement_event);
  }
  // A null pointer means no options whatever the size says. Halving drops an odd last byte: 5
  // bytes give 2 units.
  uint32_t length = options == nullptr ? 0 : command_line_length(options, options_size / 2);
  void* buffer = nullptr;
  if (boot_services()->AllocatePool(uefi::EfiLoaderData, length + 1, &buffer) !=
      uefi::EFI_SUCCESS) {
    return nullptr;
  }
  char* line = static_cast<char*>(buffer);
  format_to_buffer(line, length + 1, "%.*ls", static_cast<int>(length), options);
  *size = length + 1;
  return line;
}

uefi::EFI_STATUS fetch_command_line(const uefi::EFI_LOADED_IMAGE_PROTOCOL* image, char** line_out) {
  uint32_t size = 0;
  char* line = load_options_to_cmdline(image, &size);
  if (line == nullptr) {
    log_message(LOG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return uefi::EFI_OUT_OF_RESOURCES;
  }
  uefi::EFI_STATUS status = uefi::EFI_SUCCESS;
  if (line[0] == 0) status = parse_stub_options(stub_default_options);
  if (status == uefi::EFI_SUCCESS) status = parse_stub_options(line);
  if (status != uefi::EFI_SUCCESS) {
    log_message(LOG_ERROR "ERROR: Failed to parse options\n");
    // line_out has not been written yet, so the caller's pointer keeps its old value on failure.
    boot_services()->FreePool(line);
    return status;
  }
  *line_out = line;
  return uefi::EFI_SUCCESS;
}

}  // namespace orvel::efi
