/*
 * Copies the command line, cuts the copy into parameters in place, and turns the recognised ones
 * into global flags, the log threshold and the graphics request. Parameters apply from left to
 * right, so of "quiet" and "efi=debug" the later one sets the threshold. Unknown names are
 * ignored.
 */
#include "efi_stub/options.h"

#include <stddef.h>

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/option_flags.h"
#include "efi_stub/string_helpers.h"
#include "efi_stub/video_options.h"

extern "C" size_t strlen(const char* s) noexcept;
extern "C" size_t strnlen(const char* s, size_t max) noexcept;
extern "C" int strcmp(const char* a, const char* b) noexcept;
extern "C" void* memcpy(void* dst, const void* src, size_t n) noexcept;

namespace orvel::efi {

uint8_t noinitrd_flag ORVEL_STUB_DATA = 0;
uint8_t novamap_flag ORVEL_STUB_DATA = 0;
uint8_t disable_early_pci_dma_flag ORVEL_STUB_DATA = 0;
uint8_t nokaslr_flag ORVEL_STUB_DATA = 1;
uint8_t nochunk_flag ORVEL_STUB_DATA = 0;
uint8_t dormant_efi_flag ORVEL_STUB_DATA = 0;

namespace {

constexpr uint32_t max_parsed_bytes = 1023;

// nochunk is assigned for every list, so a later list without it clears it, while novamap stays
// set: "efi=novamap,nochunk efi=debug" ends with novamap 1 and nochunk 0.
void apply_efi_items(const char* list) {
  nochunk_flag = option_list_has(list, "nochunk") ? 1 : 0;
  if (option_list_has(list, "novamap")) novamap_flag = 1;
  dormant_efi_flag = 0;
  if (option_list_has(list, "disable_early_pci_dma")) disable_early_pci_dma_flag = 1;
  // Tested second, so the "no_" form wins when both are in one list, whatever their order there.
  if (option_list_has(list, "no_disable_early_pci_dma")) disable_early_pci_dma_flag = 0;
  if (option_list_has(list, "debug")) log_threshold = 10;
}

}  // namespace

char* skip_blanks(char* text) {
  while (is_blank(*text)) ++text;
  return text;
}

int option_list_has(const char* list, const char* item) {
  uint32_t n = static_cast<uint32_t>(strlen(item));
  while (*list != 0) {
    // A match of n bytes means the list has not ended before index n, so list[n] can be read. The
    // check on that byte rejects "novamapx" for "novamap".
    if (strncmp(list, item, n) == 0 && (list[n] == ',' || list[n] == 0)) return 1;
    while (*list != 0 && *list != ',') ++list;
    if (*list == ',') ++list;
  }
  return 0;
}

char* split_next_param(char* position, char** name, char** value) {
  char* start = position;
  bool in_quotes = false;
  bool opened_by_quote = false;
  if (*start == '"') {
    ++start;
    in_quotes = true;
    opened_by_quote = true;
  }
  uint32_t split = 0;
  bool has_split = false;
  uint32_t i = 0;
  for (;; ++i) {
    char c = start[i];
    if (c == 0) break;
    if (is_blank(c) && !in_quotes) break;
    // Only the first '=' splits, even inside quotes, and one at index 0 belongs to the name.
    if (c == '=' && !has_split && i >= 1) {
      split = i;
      has_split = true;
    } else if (c == '"') {
      in_quotes = !in_quotes;
    }
  }
  uint32_t last = i;  // index of the stopping NUL or blank
  char stop = start[last];
  *name = start;
  if (has_split) {
    start[split] = 0;
    char* v = start + split + 1;
    if (*v == '"') {
      ++v;
      // For x="y z" the scan stops at index 7, so the quote at index 6 becomes a NUL and the value
      // reads y z.
      if (last > 0 && start[last - 1] == '"') start[last - 1] = 0;
    }
    *value = v;
  } else {
    *value = nullptr;
  }
  if (opened_by_quote && last > 0 && start[last - 1] == '"') start[last - 1] = 0;
  char* next = start + last;
  // At the end of the text, next stays on the terminating NUL, which ends the caller's loop;
  // stepping past it would leave the buffer.
  if (stop != 0) {
    *next = 0;
    ++next;
  }
  return skip_blanks(next);
}

uefi::EFI_STATUS parse_stub_options(const char* line) {
  if (line == nullptr) return uefi::EFI_SUCCESS;
  uint32_t n = static_cast<uint32_t>(strnlen(line, max_parsed_bytes));
  void* buffer = nullptr;
  uefi::EFI_STATUS status = boot_services()->AllocatePool(uefi::EfiLoaderData, n + 1, &buffer);
  if (status != uefi::EFI_SUCCESS) return status;
  char* copy = static_cast<char*>(buffer);
  memcpy(copy, line, n);
  copy[n] = 0;

  char* position = skip_blanks(copy);
  while (*position != 0) {
    char* name;
    char* value;
    position = split_next_param(position, &name, &value);
    // A bare "--" ends the stub's options; "--=1" has a value and does not.
    if (value == nullptr && strcmp(name, "--") == 0) break;
    if (strcmp(name, "nokaslr") == 0) {
      nokaslr_flag = 1;
    } else if (strcmp(name, "quiet") == 0) {
      log_threshold = 4;
    } else if (strcmp(name, "noinitrd") == 0) {
      noinitrd_flag = 1;
    } else if (strcmp(name, "efi") == 0) {
      if (value != nullptr) apply_efi_items(value);
    } else if (strcmp(name, "video") == 0) {
      if (value != nullptr && prefix_matches(value, "efifb:")) parse_efifb_options(value + 6);
    }
  }
  boot_services()->FreePool(copy);
  return uefi::EFI_SUCCESS;
}

// The result is 0 or 1 only while the flag itself is 0 or 1.
int inverted_efi_flag() { return dormant_efi_flag ^ 1; }

}  // namespace orvel::efi
