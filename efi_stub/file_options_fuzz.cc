// Arbitrary bytes as the image's load options, searched for "initrd=" files on a volume with
// a few files and a text device path: no read outside the options, and every outcome leaves
// nothing allocated or open but the returned block.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "efi_stub/file_loading.h"
#include "efi_stub/firmware.h"
#include "efi_stub/log.h"
#include "efi_stub/page_alloc.h"
#include "tests/fake_firmware/fake_devices.h"
#include "tests/fake_firmware/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
  using namespace orvel;
  fake::fake_firmware fw;
  efi::system_table_ptr = fw.system_table();
  efi::devpath_text_protocol_cache = nullptr;
  efi::log_threshold = 7;
  auto* image_volume = fake::add_volume();
  image_volume->files[u"a"].bytes.assign(10, 1);
  image_volume->files[u"b"].bytes.assign(5000, 2);
  image_volume->files[u"c"].read_chunk = 3;
  image_volume->files[u"c"].bytes.assign(7, 3);
  auto* paths = fake::add_text_paths();
  const auto disk = fake::node(1, 1, {0, 0, 0, 1});
  auto* disk_volume = fake::add_volume(disk);
  disk_volume->files[u"\\a"].bytes.assign(20, 4);
  auto path = disk;
  const auto file = fake::file_path_node(u"\\a");
  path.insert(path.end(), file.begin(), file.end());
  paths->paths[u"p:a"] = path;
  paths->paths[u"p:"] = disk;

  // Exactly n bytes of pool: reading past LoadOptionsSize hits a poisoned redzone.
  void* options = nullptr;
  if (fw.bs.AllocatePool(uefi::EfiLoaderData, n, &options) != uefi::EFI_SUCCESS) __builtin_trap();
  std::memcpy(options, data, n);
  fw.loaded_image.LoadOptions = n == 0 ? nullptr : options;
  fw.loaded_image.LoadOptionsSize = static_cast<uint32_t>(n);
  const size_t pool_before = fw.live_pool_count();

  uint32_t address = 0, size = 0;
  const uefi::EFI_STATUS status =
      efi::load_files_from_option(&fw.loaded_image, efi::initrd_option_text,
                                  efi::initrd_option_bytes, 0xffffffff, 0xffffffff, &address, &size);
  if (status == uefi::EFI_SUCCESS) {
    if (size == 0 || fw.live_page_count() != efi::pages_for(size)) __builtin_trap();
    efi::free_page_range(size, address);
  } else if (status == uefi::EFI_NOT_READY && (address != 0 || size != 0)) {
    __builtin_trap();
  }
  if (fw.live_page_count() != 0 || fw.live_pool_count() != pool_before ||
      image_volume->open_handles != 0 || disk_volume->open_handles != 0 || !fw.violations.empty())
    __builtin_trap();
  efi::devpath_text_protocol_cache = nullptr;
  efi::system_table_ptr = nullptr;
  return 0;
}
