// The stub's libfdt calls read the stack-protector guard through the global offset table,
// so the table must hold running addresses (the load offset added) whenever they run, and
// the link-time words again when the decompressor is entered. Here libfdt's entry points are
// interposed to record the offset in force at each call.
#include <dlfcn.h>

#include <vector>

#include "efi_stub/cpu_state.h"
#include "efi_stub/kernel_fdt.h"
#include "efi_stub/road_test_support.h"

namespace {

std::vector<std::uintptr_t>* offsets_seen = nullptr;

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void record() {
  if (offsets_seen != nullptr) offsets_seen->push_back(orvel::efi::fake_got_offset);
}

}  // namespace

extern "C" int fdt_check_header(const void* fdt) {
  record();
  static auto f = real<int (*)(const void*)>("fdt_check_header");
  return f(fdt);
}

extern "C" int fdt_create_empty_tree(void* buf, int size) {
  record();
  static auto f = real<int (*)(void*, int)>("fdt_create_empty_tree");
  return f(buf, size);
}

extern "C" int fdt_open_into(const void* fdt, void* buf, int size) {
  record();
  static auto f = real<int (*)(const void*, void*, int)>("fdt_open_into");
  return f(fdt, buf, size);
}

extern "C" int fdt_setprop_inplace(void* fdt, int node, const char* name, const void* val, int len) {
  record();
  static auto f = real<int (*)(void*, int, const char*, const void*, int)>("fdt_setprop_inplace");
  return f(fdt, node, name, val, len);
}

namespace orvel::efi::testing {
namespace {

TEST_F(RoadTest, LibfdtRunsWithTheOffsetAddedAndTheDecompressorGetsLinkTimeWords) {
  cpu_state_record record{};
  cpu_state_record_ptr = &record;
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(fw.loaded_image.ImageBase);
  ASSERT_NE(offset, 0u);
  std::vector<std::uint8_t> firmware_tree = make_tree([](void*) {});
  fw.install_config_table(u::EFI_DTB_TABLE_GUID,
                          fw.low_copy(firmware_tree.data(), firmware_tree.size()));

  std::vector<std::uintptr_t> seen;
  offsets_seen = &seen;
  auto h = run_road([&] {
    return build_fdt_and_hand_over(fw.image_handle, &fw.loaded_image, 0x48008000, "x");
  });
  offsets_seen = nullptr;
  ASSERT_TRUE(h);
  EXPECT_EQ(h->got_offset, 0u);
  // find_fdt_config_table, the source's header, fdt_open_into and the four in-place writes.
  ASSERT_GE(seen.size(), 7u);
  for (std::uintptr_t s : seen) EXPECT_EQ(s, offset);

  // A failed build gives the link-time words back as well.
  fw.boot_services_exited = false;
  fw.fail("ExitBootServices", 0, u::EFI_UNSUPPORTED);
  u::EFI_STATUS status = u::EFI_SUCCESS;
  EXPECT_FALSE(run_road(
      [&] { return build_fdt_and_hand_over(fw.image_handle, &fw.loaded_image, 0x48008000, "x"); },
      &status));
  EXPECT_EQ(status, u::EFI_LOAD_ERROR);
  EXPECT_EQ(fake_got_offset, 0u);
}

}  // namespace
}  // namespace orvel::efi::testing
