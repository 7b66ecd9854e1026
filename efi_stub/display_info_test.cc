/*
 * Runs the display code against a fake firmware and checks the record, the mode switches, the
 * console text and what is left allocated. The fixture's configure() follows the real order: probe
 * for handles, allocate and install the record, then fill it. The requested mode travels through
 * the global gfx_request, which is reset around each fixture test. Table-driven tests reuse one
 * firmware for all their cases, so a case starts by clearing the leftovers that could affect it,
 * such as pool blocks, devices, console text or faults.
 */
#include "efi_stub/display_info.h"

#include "efi_stub/pixel_format.h"
#include "efi_stub/service_test_support.h"
#include "efi_stub/video_options.h"

namespace orvel::efi {
namespace {

using namespace uefi;
using fake::gop_mode;
using modes = std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>;

// The request is global state read by the mode choice, so it is cleared on both sides of a test to
// keep one test's request out of the next.
struct DisplayTest : ServiceTest {
  void SetUp() override { gfx_request = {}; }
  void TearDown() override { gfx_request = {}; }
  // What the driver does: probe the handle buffer's size, then configure a fresh record.
  EFI_STATUS configure(display_info_record** out) {
    // A zero size with no buffer makes LocateHandle answer EFI_BUFFER_TOO_SMALL and store the size
    // needed. Any other answer ends here, before a record exists. If the later configuration step
    // fails, the record is still handed out and the caller has to free it.
    UINTN size = 0;
    if (fw.bs.LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                           nullptr) != EFI_BUFFER_TOO_SMALL)
      return EFI_NOT_FOUND;
    *out = alloc_display_info_forwarder();
    if (*out == nullptr) return EFI_OUT_OF_RESOURCES;
    return configure_gop_display(*out, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
  }
  display_info_record* record = nullptr;
  bool request_is_list() const { return gfx_request.request_kind == gfx_request_list; }
  // The defaults leave a resolution request open: format -1 accepts any usable pixel format and
  // depth 0 accepts any depth.
  void request(std::uint32_t kind, std::uint32_t a = 0, std::uint32_t h = 0, std::int32_t format = -1,
               std::uint8_t depth = 0) {
    gfx_request = {kind, a, h, format, depth};
  }
};

// The third argument is the pixel format: 0 is RGB, 1 is BGR, 2 takes its layout from the masks
// and 3 is BltOnly, which has no usable framebuffer. The masks in the third mode cover bits 0 to
// 23, which makes it the 24-bit one.
const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION rgb_1024 = gop_mode(1024, 768, 0);
const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION bgr_1280 = gop_mode(1280, 720, 1);
const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mask24_1024 = gop_mode(1024, 768, 2, 0xff, 0xff00, 0xff0000, 0);
const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION blt_800 = gop_mode(800, 600, 3);

TEST(PixelFormatTest, SpanAndChannelWidths) {
  // Both start at 9 so that the zeros expected for an empty mask can only come from the call.
  std::uint8_t shift = 9, width = 9;
  mask_to_shift_and_width(0, &shift, &width);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(width, 0);
  mask_to_shift_and_width(0x0ff0, &shift, &width);
  EXPECT_EQ(shift, 4);
  EXPECT_EQ(width, 8);
  mask_to_shift_and_width(0x8001, &shift, &width);  // the span, not the set bits
  EXPECT_EQ(width, 16);
  // The span runs from the lowest to the highest set bit of all masks together: 0xf00, 0xf0 and
  // 0x1 reach from bit 0 to bit 11, so 12. The record's depth for the same masks is the sum of the
  // widths, 9.
  EXPECT_EQ(pixel_bit_span(2, 0xf00, 0xf0, 0x1, 0), 12);
  EXPECT_EQ(pixel_bit_span(2, 0, 0, 0, 0), 0);
  // The two fixed formats are 32 bits wide whatever the masks hold.
  EXPECT_EQ(pixel_bit_span(0, 0xff, 0, 0, 0), 32);
  EXPECT_EQ(pixel_bit_span(1, 0, 0, 0, 0), 32);
}

TEST_F(DisplayTest, DeviceChoice) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, bool>> devices;  // current format, console
    int chosen;  // index, -1 for EFI_NOT_FOUND
  };
  const Case cases[] = {
      {"second usable device is the console", {{0, false}, {1, true}}, 1},
      {"no console: the first usable", {{0, false}, {1, false}}, 0},
      {"current mode BltOnly is never chosen", {{3, true}, {1, false}}, 1},
      {"only BltOnly", {{3, true}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, nullptr);
    fw.pool.clear();
    // Devices of the previous case would still be found by LocateHandle, so their graphics
    // protocol is taken away first.
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
    std::vector<fake::fake_gop*> gops;
    // Each device gets its own width, 640, then 656 and so on, so the width in the record tells
    // which device was chosen.
    std::uint32_t width = 640;
    for (auto [format, console] : c.devices) {
      // Each device also has a usable mode 1, which does not make it usable now.
      gops.push_back(fake::add_gop({gop_mode(width, 480, format), gop_mode(width, 480, 0)}, 0,
                                   0x80000000, console));
      width += 16;
    }
    const EFI_STATUS status = configure(&record);
    if (c.chosen < 0) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      // The failed configuration left the record installed; freeing it has to remove the table
      // entry as well as the memory.
      free_display_info(record);
      EXPECT_EQ(table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID), nullptr);
      expect_clean();
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(record->screen_width, 640 + 16 * c.chosen);
      EXPECT_EQ(table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID), record);
      expect_clean(1);
    }
    // No mode was requested, so choosing a device must not switch any of them.
    for (auto* g : gops) EXPECT_TRUE(g->set_modes.empty());
  }
}

TEST_F(DisplayTest, ModeRequests) {
  struct Case {
    const char* what;
    gfx_request_record req;
    std::vector<std::uint32_t> set_modes;
    const char* line;
  };
  // The device below has modes 0 to 4 and is in mode 1. Number 5 equals MaxMode and is the first
  // one out of range, mode 3 is BltOnly, and the query for mode 4 fails. Auto picks mode 0 because
  // 1280 * 720 = 921600 pixels beats 1024 * 768 = 786432.
  const Case cases[] = {
      {"keep", {gfx_request_none}, {}, ""},
      {"unknown kind keeps the mode", {9}, {}, ""},
      {"mode= the current number", {gfx_request_mode, 1}, {}, ""},
      {"mode= MaxMode", {gfx_request_mode, 5}, {}, "EFI stub: ERROR: Requested mode is invalid\n"},
      {"mode= a failing query", {gfx_request_mode, 4}, {}, "EFI stub: ERROR: Couldn't get mode information\n"},
      {"mode= a BltOnly mode", {gfx_request_mode, 3}, {}, "EFI stub: ERROR: Invalid PixelFormat\n"},
      {"mode= a usable mode", {gfx_request_mode, 2}, {2}, ""},
      {"resolution the current mode meets", {gfx_request_resolution, 1024, 768, -1, 0}, {}, ""},
      {"resolution of another mode", {gfx_request_resolution, 1280, 720, -1, 0}, {0}, ""},
      {"resolution with a format", {gfx_request_resolution, 1280, 720, 1, 0}, {0}, ""},
      {"resolution with the wrong format", {gfx_request_resolution, 1280, 720, 0, 0}, {},
       "EFI stub: ERROR: Couldn't find requested mode\n"},
      {"resolution with depth 24 picks the bit-mask mode", {gfx_request_resolution, 1024, 768, -1, 24}, {2}, ""},
      {"resolution of a BltOnly mode", {gfx_request_resolution, 800, 600, -1, 0}, {},
       "EFI stub: ERROR: Couldn't find requested mode\n"},
      {"auto: largest area wins, equal area of smaller depth loses", {gfx_request_auto}, {0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, nullptr);
    fw.pool.clear();
    fw.clear_console();
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
    auto* gop = fake::add_gop({bgr_1280, rgb_1024, mask24_1024, blt_800, rgb_1024}, 1);
    gop->failing_queries = {4};
    gfx_request = c.req;
    // A request that cannot be met is no failure: it logs its line, keeps the current mode and
    // still yields a filled record.
    ASSERT_EQ(configure(&record), EFI_SUCCESS);
    EXPECT_EQ(gop->set_modes, c.set_modes);
    EXPECT_EQ(console(), c.line);
    // Compares with the mode the device ended up in, so a record filled before the switch would be
    // caught.
    const auto& info = gop->modes[gop->mode.Mode];
    EXPECT_EQ(record->screen_width, info.HorizontalResolution);
    expect_clean(1);
  }
}

TEST_F(DisplayTest, AutoRanksAreaThenSpan) {
  struct Case {
    const char* what;
    modes list;
    std::uint32_t current;
    std::vector<std::uint32_t> set_modes;
  };
  // Area is compared first and the bit span only breaks ties, so 32 bits beat 24 at 1024x768. In
  // the last case modes 1 and 2 tie on both counts, and the earlier one stays.
  const Case cases[] = {
      {"equal area, smaller span loses to the current mode", {rgb_1024, mask24_1024}, 0, {}},
      {"equal area, larger span wins", {mask24_1024, rgb_1024}, 0, {1}},
      {"smaller area never wins, whatever its depth", {gop_mode(640, 480, 0), gop_mode(320, 200, 0)}, 0, {}},
      {"ties keep the earlier mode", {gop_mode(640, 480, 0), bgr_1280, gop_mode(1280, 720, 0)}, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.pool.clear();
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
    auto* gop = fake::add_gop(c.list, c.current);
    request(gfx_request_auto);
    // Calls the choice directly, without allocating a record, so a pool block left afterwards
    // could only be a queried mode's description that was not freed.
    EXPECT_EQ(choose_gop_mode(&gop->proto), c.set_modes.empty() ? c.current : c.set_modes[0]);
    EXPECT_TRUE(fw.pool.empty());
  }
}

TEST_F(DisplayTest, RecordFields) {
  struct Case {
    const char* what;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mode;
    std::uint64_t frame_buffer;
    std::uint16_t bpp, line;
    std::uint8_t widths[4], shifts[4];
    std::uint32_t fb_size, fb_base, fb_base_high, caps;
  };
  // The line length is the scan line's pixels times the depth over 8: 1920 * 32 / 8 = 7680, and
  // times 1080 lines that makes 8294400 bytes. The case at 4 GiB expects a low base of 0, a high
  // base of 1 and capabilities 3, since bit 1 joins bit 0.
  const Case cases[] = {
      {"bgr 1920x1080", gop_mode(1920, 1080, 1), 0x80000000, 32, 7680, {8, 8, 8, 8}, {16, 8, 0, 24},
       8294400, 0x80000000, 0, 1},
      {"rgb with padded lines", gop_mode(800, 600, 0, 0, 0, 0, 0, 832), 0x10000000, 32, 3328,
       {8, 8, 8, 8}, {0, 8, 16, 24}, 3328 * 600, 0x10000000, 0, 1},
      {"framebuffer at 4 GiB", gop_mode(640, 480, 0), 0x100000000ull, 32, 2560, {8, 8, 8, 8},
       {0, 8, 16, 24}, 2560 * 480, 0, 1, 3},
      {"24-bit mask", mask24_1024, 0x80000000, 24, 3072, {8, 8, 8, 0}, {0, 8, 16, 0}, 3072 * 768,
       0x80000000, 0, 1},
      {"mask with gaps: sum 9", gop_mode(320, 200, 2, 0xf00, 0xf0, 0x1, 0), 0x80000000, 9, 360,
       {4, 4, 1, 0}, {8, 4, 0, 0}, 360 * 200, 0x80000000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, nullptr);
    fw.pool.clear();
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
    fake::add_gop({c.mode}, 0, c.frame_buffer);
    ASSERT_EQ(configure(&record), EFI_SUCCESS);
    const auto* r = record;
    // The byte view checks fixed offsets, which reading through the struct's own fields could not
    // prove, and lets the reserved bytes be tested for zero.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(r);
    EXPECT_EQ(raw[0x0f], 0x70);
    EXPECT_EQ(r->screen_width, c.mode.HorizontalResolution);
    EXPECT_EQ(r->screen_height, c.mode.VerticalResolution);
    EXPECT_EQ(r->bits_per_pixel, c.bpp);
    EXPECT_EQ(r->line_length, c.line);
    EXPECT_EQ(r->red_width, c.widths[0]);
    EXPECT_EQ(r->green_width, c.widths[1]);
    EXPECT_EQ(r->blue_width, c.widths[2]);
    EXPECT_EQ(r->reserved_width, c.widths[3]);
    EXPECT_EQ(r->red_shift, c.shifts[0]);
    EXPECT_EQ(r->green_shift, c.shifts[1]);
    EXPECT_EQ(r->blue_shift, c.shifts[2]);
    EXPECT_EQ(r->reserved_shift, c.shifts[3]);
    EXPECT_EQ(r->fb_size, c.fb_size);
    EXPECT_EQ(r->fb_base, c.fb_base);
    EXPECT_EQ(r->fb_base_high, c.fb_base_high);
    EXPECT_EQ(r->display_capabilities, c.caps);
    EXPECT_EQ(r->fb_page_count, 1);
    // Everything else is zero.
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 0x20, 0x21, 0x22, 0x23,
                  0x2e, 0x2f, 0x30, 0x31, 0x34, 0x35, 0x3e, 0x3f})
      EXPECT_EQ(raw[i], 0) << i;
  }
}

TEST_F(DisplayTest, ModeListAndKeyWait) {
  struct Case {
    const char* what;
    bool con_in;
    bool key;
    const char* tail;  // after the list
    std::uint64_t stalled;
  };
  // Only the case without console input uses Stall: 10 seconds are 10000000 microseconds. A key or
  // a timeout ends the wait through the timer event path, with nothing stalled.
  const Case cases[] = {
      {"a key", true, true, "", 0},
      {"timeout", true, false, "", 0},
      {"no console input", false, false,
       "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n", 10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, nullptr);
    fw.pool.clear();
    fw.clear_console();
    fw.stalled_microseconds = 0;
    fw.keys.clear();
    if (c.key) fw.keys.push_back({0, u'x'});
    fw.st.ConIn = c.con_in ? &fw.con_in : nullptr;
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
    // Mode 4 has a format number outside the known ones and is listed as xxx and unusable. Mode 5
    // counts towards the printed range, but its query fails, so it gets no line of its own.
    auto* gop = fake::add_gop({bgr_1280, rgb_1024, mask24_1024, blt_800,
                               gop_mode(640, 480, 7), gop_mode(1, 1, 0)}, 1);
    gop->failing_queries = {5};
    request(gfx_request_list);
    ASSERT_EQ(configure(&record), EFI_SUCCESS);
    EXPECT_EQ(console(),
              "Available graphics modes are 0-5\n"
              "  * = current mode\n  - = unusable mode\n"
              "Mode   0   : Resolution 1280x720-bgr\n"
              "Mode   1 * : Resolution 1024x768-rgb\n"
              "Mode   2   : Resolution 1024x768-24\n"
              "Mode   3  -: Resolution 800x600-blt\n"
              "Mode   4  -: Resolution 640x480-xxx\n"
              "\nPress any key to continue (or wait 10 seconds)\n" +
                  std::string(c.tail));
    EXPECT_EQ(fw.stalled_microseconds, c.stalled);
    // Listing only prints and waits; the device stays in mode 1, and the wait's timer event must
    // have been closed.
    EXPECT_TRUE(gop->set_modes.empty());
    EXPECT_TRUE(fw.live_events.empty());
    EXPECT_EQ(record->screen_width, 1024);
    expect_clean(1);
  }
  fw.st.ConIn = &fw.con_in;
}

TEST_F(DisplayTest, ListWithoutModes) {
  auto* gop = &fake::add_gop({}, 0)->proto;
  // The queued key ends the wait. With no modes to walk through, the list has no lines, its range
  // ends at 0 - 1 in unsigned 32 bits, and the current mode number 0 is returned.
  fw.keys.push_back({0, u'x'});
  request(gfx_request_list);
  EXPECT_EQ(choose_gop_mode(gop), 0u);
  EXPECT_EQ(console(),
            "Available graphics modes are 0-4294967295\n  * = current mode\n  - = unusable mode\n"
            "\nPress any key to continue (or wait 10 seconds)\n");
}

TEST_F(DisplayTest, KeyWaitServices) {
  struct Case {
    const char* service;
    EFI_STATUS expected;
    bool key;
  };
  // An empty service name injects no fault, so the first two rows are the plain key and timeout
  // results.
  const Case cases[] = {
      {"", EFI_SUCCESS, true},
      {"", EFI_TIMEOUT, false},
      {"CreateEvent", EFI_OUT_OF_RESOURCES, true},
      {"SetTimer", EFI_OUT_OF_RESOURCES, true},
      {"WaitForEvent", EFI_OUT_OF_RESOURCES, true},
      {"ReadKeyStroke", EFI_OUT_OF_RESOURCES, true},
      {"CloseEvent", EFI_SUCCESS, true},  // its status is not looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    fw.faults.clear();
    fw.keys.clear();
    if (c.key) fw.keys.push_back({0, u'k'});
    if (*c.service) fw.fail(c.service, 0, EFI_OUT_OF_RESOURCES);
    EFI_INPUT_KEY key{};
    EXPECT_EQ(wait_key_with_timeout(2500000, &key), c.expected);
    if (c.expected == EFI_SUCCESS) EXPECT_EQ(key.UnicodeChar, u'k');
    // The event has to be closed on the failing paths too. It stays live only when CloseEvent
    // itself is made to fail.
    EXPECT_EQ(fw.live_events.empty(), std::string(c.service) != "CloseEvent");
    fw.live_events.clear();
    // Without a created event there is none to inspect, and a failed SetTimer leaves no trigger
    // time to check.
    if (std::string(c.service) != "CreateEvent") {
      EXPECT_EQ(fw.event_store.back().type, EVT_TIMER);
      if (std::string(c.service) != "SetTimer") {
        // SetTimer counts in units of 100 ns, so 2500000 microseconds become 25000000.
        EXPECT_EQ(fw.event_store.back().trigger_time, 25000000u);
        EXPECT_EQ(fw.event_store.back().timer_kind, TimerRelative);
      }
    }
  }
}

TEST_F(DisplayTest, EveryFirmwareCallFailingOnce) {
  struct Case {
    const char* service;
    int occurrence;
    EFI_STATUS expected;
    const char* line;
    std::uint16_t width;  // of the recorded mode
  };
  // Occurrences count from the start of a case: LocateHandle 1 is the size probe in configure()
  // and 2 fetches the handles. The only device is in mode 1, 1024 wide, so a width of 1280 means
  // auto switched to mode 0 and 1024 means it stayed.
  const Case cases[] = {
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES, "", 0},  // the record itself
      {"InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES, "", 0},
      {"AllocatePool", 2, EFI_OUT_OF_RESOURCES, "", 0},  // the handle buffer
      {"LocateHandle", 2, EFI_DEVICE_ERROR, "", 0},
      {"HandleProtocol", 1, EFI_NOT_FOUND, "", 0},
      {"QueryMode", 1, EFI_SUCCESS, "", 1024},  // auto skips the mode
      {"SetMode", 1, EFI_SUCCESS, "EFI stub: ERROR: Failed to set requested mode\n", 1024},
      {"FreePool", 1, EFI_SUCCESS, "", 1280},
      {"CloseEvent", 1, EFI_SUCCESS, "", 1024},  // with a list request
      {"Stall", 1, EFI_SUCCESS, "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n", 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, nullptr);
    fw.pool.clear();
    fw.faults.clear();
    // The counts restart here, since the occurrence numbers are relative to this case's calls.
    fw.call_counts.clear();
    fw.clear_console();
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
    fake::add_gop({bgr_1280, rgb_1024}, 1);
    const std::string service = c.service;
    // CloseEvent and Stall are reached only through the key wait, which a list request starts; the
    // other services are covered by auto.
    request(service == "CloseEvent" || service == "Stall" ? gfx_request_list : gfx_request_auto);
    fw.keys.clear();
    if (service == "CloseEvent") fw.keys.push_back({0, u'k'});
    fw.st.ConIn = service == "Stall" ? nullptr : &fw.con_in;
    fw.live_events.clear();
    // Where success is expected the fault has to be absorbed, so any error will do. Otherwise the
    // expected status is the one injected, which shows that it is passed on unchanged.
    fw.fail(c.service, c.occurrence, c.expected == EFI_SUCCESS ? EFI_DEVICE_ERROR : c.expected);
    // Cleared so that an early failure cannot leave the previous case's pointer to be freed below.
    record = nullptr;
    const EFI_STATUS status = configure(&record);
    fw.st.ConIn = &fw.con_in;
    if (request_is_list()) {
      // A list request prints the modes first, so the expected line is searched for within the
      // output instead of compared with all of it.
      EXPECT_NE(console().find(c.line), std::string::npos);
    } else {
      EXPECT_EQ(console(), c.line);
    }
    if (c.width) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(record->screen_width, c.width);
      // A failed FreePool (of the queried mode) leaves that copy behind.
      EXPECT_EQ(fw.pool.size(), std::string(c.service) == "FreePool" ? 2u : 1u);
    } else {
      EXPECT_NE(status, EFI_SUCCESS);
      free_display_info(record);
      EXPECT_EQ(table(ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID), nullptr);
      EXPECT_TRUE(fw.pool.empty());
    }
  }
}

}  // namespace
}  // namespace orvel::efi
