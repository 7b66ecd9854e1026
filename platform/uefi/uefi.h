// Everything of the UEFI layer in one include.
#pragma once

#include "platform/uefi/efi_base.h"
#include "platform/uefi/efi_console.h"
#include "platform/uefi/efi_device_path.h"
#include "platform/uefi/efi_file.h"
#include "platform/uefi/efi_graphics.h"
#include "platform/uefi/efi_guids.h"
#include "platform/uefi/efi_loaded_image.h"
#include "platform/uefi/efi_misc_protocols.h"
#include "platform/uefi/efi_tables.h"
#include "platform/uefi/efi_tcg2.h"
