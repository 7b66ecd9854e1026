#include "efi_stub/file_loading.h"

#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/page_alloc.h"
#include "platform/uefi/efi_file.h"

namespace orvel::efi {

using namespace uefi;

const CHAR16 dtb_option_text[5] = u"dtb=";
const CHAR16 initrd_option_text[8] = u"initrd=";
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* devpath_text_protocol_cache ORVEL_STUB_DATA = nullptr;

void load_options_hook(void**, std::uint32_t*) {}

namespace {

constexpr std::uint32_t name_units = 256;
constexpr std::uint32_t file_path_node_max_bytes = 512;

// GetInfo's buffer; the name being opened is assembled in its FileName area.
struct file_info_buffer {
  EFI_FILE_INFO info;
  CHAR16 name[name_units];
};
static_assert(sizeof(file_info_buffer) == 592);

// The files loaded so far, back to back from the block's first byte.
struct file_block {
  std::uint32_t address = 0;
  std::uint32_t total = 0;
};

std::uint8_t* block_bytes(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

bool ends_name(CHAR16 unit) { return unit == 0 || unit == u' ' || unit == u'\n'; }

// Finds the next occurrence of the option that leaves at least one unit after it, and copies
// the name that follows into name. Moves *pos past everything consumed.
bool next_file_name(const CHAR16* options, std::uint32_t units, std::uint32_t* pos,
                    const CHAR16* option, std::int32_t option_bytes, CHAR16* name) {
  const std::uint32_t option_units = static_cast<std::uint32_t>(option_bytes) / 2;
  std::uint32_t i = *pos;
  for (;; ++i) {
    if (i >= units || units - i <= option_units) return false;
    if (__builtin_memcmp(options + i, option, static_cast<std::uint32_t>(option_bytes)) == 0)
      break;
  }
  std::uint32_t j = i + option_units;
  while (j < units && (options[j] == u'\\' || options[j] == u'/')) ++j;
  std::uint32_t length = 0;
  while (j < units && length < name_units - 1) {
    const CHAR16 unit = options[j++];
    if (ends_name(unit)) break;
    name[length++] = unit;
  }
  name[length] = 0;
  *pos = j;
  return true;
}

// The volume the name designates as a text device path. EFI_NOT_FOUND and EFI_UNSUPPORTED
// mean the name is no such path; EFI_LOAD_ERROR a path that goes on with something other
// than a file path. On success the file-path node's name replaces the text in name.
EFI_STATUS open_volume_from_device_path(CHAR16* name, EFI_FILE_PROTOCOL** volume) {
  EFI_BOOT_SERVICES* bs = boot_services();
  if (devpath_text_protocol_cache == nullptr) {
    void* protocol = nullptr;
    if (efi_error(bs->LocateProtocol(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr,
                                     &protocol)) ||
        protocol == nullptr)
      return EFI_UNSUPPORTED;
    devpath_text_protocol_cache = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL*>(protocol);
  }
  EFI_DEVICE_PATH_PROTOCOL* path = devpath_text_protocol_cache->ConvertTextToDevicePath(name);
  if (path == nullptr) return EFI_NOT_FOUND;
  EFI_DEVICE_PATH_PROTOCOL* rest = path;
  EFI_HANDLE handle = nullptr;
  void* fs = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  if (efi_error(bs->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &rest, &handle)) ||
      efi_error(bs->HandleProtocol(handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs))) {
    status = EFI_NOT_FOUND;
  } else if (rest->Type != MEDIA_DEVICE_PATH || rest->SubType != MEDIA_FILEPATH_DP) {
    log_message(LOG_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
                static_cast<unsigned>(rest->Type), static_cast<unsigned>(rest->SubType));
    status = EFI_LOAD_ERROR;
  } else {
    const std::uint16_t length = device_path_node_length(rest);
    std::uint32_t bytes = length < 4 ? file_path_node_max_bytes : length - 4u;
    if (bytes > file_path_node_max_bytes) bytes = file_path_node_max_bytes;
    __builtin_memcpy(name, reinterpret_cast<const std::uint8_t*>(rest) + 4, bytes);
    name[name_units - 1] = 0;
  }
  // The converted path is pool memory of the firmware's and is needed no longer.
  bs->FreePool(path);
  if (status != EFI_SUCCESS) return status;
  auto* sfs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(fs);
  status = sfs->OpenVolume(sfs, volume);
  if (efi_error(status)) log_message(LOG_ERROR "ERROR: Failed to open volume\n");
  return status;
}

EFI_STATUS open_volume_for(EFI_LOADED_IMAGE_PROTOCOL* image, CHAR16* name,
                           EFI_FILE_PROTOCOL** volume) {
  EFI_STATUS status = open_volume_from_device_path(name, volume);
  if (status != EFI_NOT_FOUND && status != EFI_UNSUPPORTED) return status;
  void* fs_proto = nullptr;
  status = boot_services()->HandleProtocol(image->DeviceHandle,
                                           &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_proto);
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  auto* sfs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(fs_proto);
  status = sfs->OpenVolume(sfs, volume);
  if (efi_error(status)) log_message(LOG_ERROR "ERROR: Failed to open volume\n");
  return status;
}

// Makes room for file_size more bytes; a fresh run takes over the bytes loaded so far.
EFI_STATUS grow_block(file_block* block, std::uint64_t file_size, std::uint32_t soft_limit,
                      std::uint32_t hard_limit) {
  // The block lies in 32-bit memory: a total from 4 GiB up can never be held.
  if (file_size > 0xffffffffu - block->total) return EFI_OUT_OF_RESOURCES;
  const std::uint32_t new_total = block->total + static_cast<std::uint32_t>(file_size);
  if (pages_for(new_total) <= pages_for(block->total)) return EFI_SUCCESS;
  std::uint32_t address = 0;
  EFI_STATUS status = EFI_OUT_OF_RESOURCES;
  if (soft_limit < hard_limit) status = alloc_pages_below(new_total, &address, soft_limit);
  if (status == EFI_OUT_OF_RESOURCES) status = alloc_pages_below(new_total, &address, hard_limit);
  if (efi_error(status)) return status;
  if (block->address != 0) {
    __builtin_memcpy(block_bytes(address), block_bytes(block->address), block->total);
    free_page_range(block->total, block->address);
  }
  block->address = address;
  return EFI_SUCCESS;
}

// Reads the whole file after the bytes already in the block.
EFI_STATUS read_file_into(EFI_FILE_PROTOCOL* file, std::uint8_t* destination,
                          std::uint32_t size) {
  std::uint32_t done = 0;
  while (done < size) {
    UINTN count = size - done;
    EFI_STATUS status = file->Read(file, &count, destination + done);
    // A read that makes no progress, or claims more than asked, would never finish cleanly.
    if (!efi_error(status) && (count == 0 || count > size - done)) status = EFI_LOAD_ERROR;
    if (efi_error(status)) return status;
    done += static_cast<std::uint32_t>(count);
  }
  return EFI_SUCCESS;
}

// Opens, sizes and reads one file onto the end of the block. An empty file adds nothing;
// when empty files are not expected it is named in an error line.
EFI_STATUS load_one_file(EFI_LOADED_IMAGE_PROTOCOL* image, file_info_buffer* buffer,
                         file_block* block, std::uint32_t soft_limit, std::uint32_t hard_limit,
                         bool report_empty) {
  EFI_FILE_PROTOCOL* volume = nullptr;
  EFI_STATUS status = open_volume_for(image, buffer->name, &volume);
  if (efi_error(status)) return status;
  for (CHAR16* c = buffer->name; *c; ++c)
    if (*c == u'/') *c = u'\\';
  EFI_FILE_PROTOCOL* file = nullptr;
  status = volume->Open(volume, &file, buffer->name, EFI_FILE_MODE_READ, 0);
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: Failed to open file: %ls\n", buffer->name);
    volume->Close(volume);
    return status;
  }
  // GetInfo overwrites the name area; a refusal still names what was opened.
  CHAR16 opened_name[name_units];
  __builtin_memcpy(opened_name, buffer->name, sizeof opened_name);
  UINTN info_size = sizeof *buffer;
  status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, buffer);
  if (efi_error(status)) {
    log_message(LOG_ERROR "ERROR: Failed to get file info\n");
  } else if (buffer->info.Attribute & EFI_FILE_DIRECTORY) {
    // A directory's Read hands out directory entries, never file data.
    log_message(LOG_ERROR "ERROR: File is a directory: %ls\n", opened_name);
    status = EFI_NOT_FOUND;
  } else {
    const std::uint64_t file_size = buffer->info.FileSize;
    if (file_size == 0 && report_empty)
      log_message(LOG_ERROR "ERROR: File is empty: %ls\n", opened_name);
    status = grow_block(block, file_size, soft_limit, hard_limit);
    if (efi_error(status)) {
      log_message(LOG_ERROR "ERROR: Failed to allocate memory for files\n");
    } else {
      const auto bytes = static_cast<std::uint32_t>(file_size);
      status = read_file_into(file, block_bytes(block->address) + block->total, bytes);
      if (efi_error(status)) log_message(LOG_ERROR "ERROR: Failed to read file\n");
      // The pages now cover the new total, also when the read failed: free them as such.
      block->total += bytes;
    }
  }
  file->Close(file);
  volume->Close(volume);
  return status;
}

}  // namespace

EFI_STATUS load_files_from_option(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* option,
                                  std::int32_t option_bytes, std::uint32_t soft_limit,
                                  std::uint32_t hard_limit, std::uint32_t* address_out,
                                  std::uint32_t* size_out) {
  if (address_out == nullptr || size_out == nullptr) return EFI_INVALID_PARAMETER;
  void* options = image->LoadOptions;
  std::uint32_t options_size = image->LoadOptionsSize;
  load_options_hook(&options, &options_size);
  const auto* units = static_cast<const CHAR16*>(options);
  const std::uint32_t unit_count = units ? options_size / 2 : 0;
  file_block block;
  file_info_buffer buffer;
  // A device tree is never empty, while an initrd may be made of parts of which some are.
  const bool report_empty = option == dtb_option_text;
  std::uint32_t pos = 0;
  while (next_file_name(units, unit_count, &pos, option, option_bytes, buffer.name)) {
    const EFI_STATUS status =
        load_one_file(image, &buffer, &block, soft_limit, hard_limit, report_empty);
    if (efi_error(status)) {
      free_page_range(block.total, block.address);
      return status;
    }
  }
  *address_out = block.address;
  *size_out = block.total;
  return block.total == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}

}  // namespace orvel::efi
