// The stub's own options from the kernel command line, and the tokenizer they use.
#pragma once

#include <stdint.h>

#include "platform/uefi/efi_base.h"

namespace orvel::efi {

// Parses a private copy of line (NULL: nothing to do) and sets the option flags, the log
// threshold and the graphics request. Fails only when the copy cannot be allocated.
uefi::EFI_STATUS parse_stub_options(const char* line);

// Splits the parameter at position (not a blank) into name and value (NULL without '='),
// writing NULs into the text; returns the start of the next parameter.
char* split_next_param(char* position, char** name, char** value);

// The first position at or after text whose byte is not a blank.
char* skip_blanks(char* text);

// 1 when item is one whole element of the comma-separated list, else 0.
int option_list_has(const char* list, const char* item);

// dormant_efi_flag inverted, as 0 or 1.
int inverted_efi_flag();

}  // namespace orvel::efi
