// Graphics output devices of the fake firmware.
#include <algorithm>
#include <cstring>

#include "tests/fake_firmware/fake_devices.h"

namespace orvel::fake {
namespace {

// Hands out a copy of the mode's description in a new pool block, which the caller owns and must
// free.
u::EFI_STATUS query_mode(u::EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number,
                         u::UINTN* size, u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  auto& fw = fake_firmware::current();
  // enter logs the call and may return a status to give back at once, as when a test has set a
  // fault for it.
  if (auto s = fw.enter("QueryMode")) return *s;
  // The cast holds only while proto sits at the very start of fake_gop.
  auto* gop = reinterpret_cast<fake_gop*>(self);
  if (number >= gop->modes.size()) return u::EFI_INVALID_PARAMETER;
  const auto& failing = gop->failing_queries;
  // A mode listed here fails although its number is in range, so callers must cope with gaps in
  // the mode list.
  if (std::find(failing.begin(), failing.end(), number) != failing.end()) {
    return u::EFI_DEVICE_ERROR;
  }
  void* p = nullptr;
  // Goes through the service table, so the allocation is logged, can be made to fail and counts as
  // live until freed.
  const u::EFI_STATUS s = fw.bs.AllocatePool(u::EfiBootServicesData, sizeof **info, &p);
  if (s != u::EFI_SUCCESS) return s;
  std::memcpy(p, &gop->modes[number], sizeof **info);
  *info = static_cast<u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(p);
  *size = sizeof **info;
  return u::EFI_SUCCESS;
}

u::EFI_STATUS set_mode(u::EFI_GRAPHICS_OUTPUT_PROTOCOL* self, uint32_t number) {
  auto& fw = fake_firmware::current();
  if (auto s = fw.enter("SetMode")) return *s;
  auto* gop = reinterpret_cast<fake_gop*>(self);
  // Recorded before the range check, so refused requests show up too.
  gop->set_modes.push_back(number);
  if (number >= gop->modes.size()) return u::EFI_UNSUPPORTED;
  gop->select(number);
  return u::EFI_SUCCESS;
}

}  // namespace

// number must be below modes.size(); there is no check here. Since mode.Info points to
// current_info, the copy is what callers see as the current mode.
void fake_gop::select(uint32_t number) {
  mode.Mode = number;
  current_info = modes[number];
}

u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION gop_mode(uint32_t width, uint32_t height,
                                                 uint32_t format, uint32_t red, uint32_t green,
                                                 uint32_t blue, uint32_t reserved,
                                                 uint32_t pixels_per_line) {
  u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION m{};
  m.HorizontalResolution = width;
  m.VerticalResolution = height;
  m.PixelFormat = format;
  m.PixelInformation = {red, green, blue, reserved};
  // Zero means lines without padding: width 800 with 0 gives 800, while 832 stays 832.
  m.PixelsPerScanLine = pixels_per_line ? pixels_per_line : width;
  return m;
}

fake_gop* add_gop(const std::vector<u::EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>& modes,
                  uint32_t current, uint64_t frame_buffer, bool console) {
  auto& fw = fake_firmware::current();
  // fw holds the shared object; the returned pointer is only borrowed.
  auto* gop = fw.own(std::make_shared<fake_gop>());
  gop->modes = modes;
  gop->proto.QueryMode = query_mode;
  gop->proto.SetMode = set_mode;
  gop->proto.Mode = &gop->mode;
  gop->mode.MaxMode = static_cast<uint32_t>(modes.size());
  gop->mode.Info = &gop->current_info;
  gop->mode.SizeOfInfo = sizeof gop->current_info;
  gop->mode.FrameBufferBase = frame_buffer;
  gop->mode.FrameBufferSize = 0x12345;
  // With no modes there is nothing to select, and indexing the empty list would be out of bounds.
  // Otherwise current must be a valid index.
  if (!modes.empty()) gop->select(current);
  gop->handle = fw.install_protocol(u::EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop->proto);
  // A marker without an interface: its presence on the handle is the whole message.
  if (console) fw.install_protocol(gop->handle, u::EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
  return gop;
}

}  // namespace orvel::fake
