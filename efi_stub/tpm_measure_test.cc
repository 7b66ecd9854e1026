/*
 * Checks the tagged-event table and the events that tpm_measure_tagged_data builds from it. A fake
 * TCG2 protocol records the flags, the data range and the raw event of each call, so the layout is
 * compared byte offset by byte offset. The remaining tests cover a missing protocol, a failing
 * allocation, a failing hash call and the warnings they print.
 */
#include "efi_stub/tpm_measure.h"

#include <cstring>
#include <string>

#include "efi_stub/stub_test_fixture.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace orvel::efi {
namespace {

using TpmMeasure = StubTest;

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(TpmMeasure, TaggedEventTableEntries) {
  static_assert(sizeof tagged_event_table == 128);
  // Read as raw bytes rather than through the members, so the test also pins the layout: three
  // 32-bit words, then the text at offset 12, in steps of 64 bytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(tagged_event_table);
  struct row {
    uint32_t pcr, tag, length;
    const char* text;
  };
  const row rows[] = {{9, 0x8f3b22ec, 13, "Orvel initrd"},
                      {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"}};
  for (int i = 0; i < 2; ++i) {
    const uint8_t* e = bytes + 64 * i;
    uint32_t w[3];
    std::memcpy(w, e, 12);
    EXPECT_EQ(w[0], rows[i].pcr);
    EXPECT_EQ(w[1], rows[i].tag);
    EXPECT_EQ(w[2], rows[i].length);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(e + 12)) + 1, rows[i].length);
    EXPECT_STREQ(reinterpret_cast<const char*>(e + 12), rows[i].text);
    // The unused end of the description must be zero; for the first entry that is bytes 25 to 63.
    for (uint32_t k = 12 + rows[i].length; k < 64; ++k) EXPECT_EQ(e[k], 0) << k;
  }
}

TEST_F(TpmMeasure, EventsAsTheTpmReceivesThem) {
  fake::fake_tcg2 tcg;
  tcg.install(fw);
  struct row {
    uint32_t index, size, tag, description_length;
    std::string description;
  };
  // The explicit string lengths keep the terminating NUL, which is part of the logged description.
  // The sizes are 18 + 8 plus the description: 52 and 39.
  const row rows[] = {
      {load_options_measurement_event, 52, 0x8f3b22ed, 26,
       std::string("LOADED_IMAGE::LoadOptions", 26)},
      {initrd_measurement_event, 39, 0x8f3b22ec, 13, std::string("Orvel initrd", 13)},
  };
  const uint8_t data[] = {1, 2, 3, 4, 5};
  auto* low = fw.low_copy(data, sizeof data);
  for (const auto& r : rows) {
    tcg.measurements.clear();
    ASSERT_EQ(tpm_measure_tagged_data(fake::fake_firmware::addr32(low), sizeof data, r.index),
              uefi::EFI_SUCCESS);
    ASSERT_EQ(tcg.measurements.size(), 1u);
    const auto& m = tcg.measurements[0];
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(m.data_address, reinterpret_cast<uintptr_t>(low));
    EXPECT_EQ(m.data, std::vector<uint8_t>(data, data + sizeof data));
    ASSERT_EQ(m.event.size(), r.size);
    EXPECT_EQ(u32_at(m.event, 0), r.size);
    EXPECT_EQ(u32_at(m.event, 4), 14u);  // HeaderSize
    // Assembled from two bytes, low byte first, as the version is a 16-bit field between 32-bit
    // ones.
    EXPECT_EQ(m.event[8] | (m.event[9] << 8), 1);  // HeaderVersion
    EXPECT_EQ(u32_at(m.event, 10), 9u);  // PCR
    EXPECT_EQ(u32_at(m.event, 14), 6u);  // EV_EVENT_TAG
    EXPECT_EQ(u32_at(m.event, 18), r.tag);
    EXPECT_EQ(u32_at(m.event, 22), r.description_length);
    EXPECT_EQ(std::string(m.event.begin() + 26, m.event.end()), r.description);
  }
  EXPECT_TRUE(fw.console_text().empty());
  expect_no_leaks();
}

TEST_F(TpmMeasure, WithoutTpmNothingHappens) {
  EXPECT_EQ(tpm_measure_tagged_data(0x1000, 16, 1), uefi::EFI_UNSUPPORTED);
  // The single call shows that the function gives up before allocating an event.
  EXPECT_EQ(fw.calls, std::vector<std::string>{"LocateProtocol"});
  EXPECT_TRUE(fw.console_text().empty());
  // Only the interface counts: a lookup that reports an error but hands out an interface
  // still measures.
  static fake::fake_tcg2 tcg;
  tcg.measurements.clear();
  // A lambda without captures is needed to convert to the firmware's plain function pointer; it
  // can still reach tcg because that is static.
  fw.bs.LocateProtocol = [](const uefi::EFI_GUID*, void*, void** interface) -> uefi::EFI_STATUS {
    *interface = &tcg.protocol;
    return uefi::EFI_DEVICE_ERROR;
  };
  const uint8_t byte = 7;
  EXPECT_EQ(tpm_measure_tagged_data(fake::fake_firmware::addr32(fw.low_copy(&byte, 1)), 1, 0),
            uefi::EFI_SUCCESS);
  EXPECT_EQ(tcg.measurements.size(), 1u);
}

TEST_F(TpmMeasure, FailuresWarnWithTheStatus) {
  fake::fake_tcg2 tcg;
  tcg.install(fw);
  const uint8_t byte = 7;
  uint32_t address = fake::fake_firmware::addr32(fw.low_copy(&byte, 1));

  // Without a block there is no event to pass on, so the hash call must not happen. The printed
  // status is the 32-bit error bit plus code 9.
  fw.fail("AllocatePool", 1, uefi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(tpm_measure_tagged_data(address, 1, 1), uefi::EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.count("HashLogExtendEvent"), 0);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: WARNING: Failed to measure data for event 1: 0x80000009\r\n");

  fw.clear_console();
  // Now the block exists when the call fails, so the leak check below shows that it is freed on
  // this path as well.
  tcg.hash_status = uefi::EFI_DEVICE_ERROR;
  EXPECT_EQ(tpm_measure_tagged_data(address, 1, 0), uefi::EFI_DEVICE_ERROR);
  EXPECT_EQ(fw.console_text(),
            "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n");
  expect_no_leaks();

  // Warnings are level 4: "quiet" hides them, the result stays.
  fw.clear_console();
  log_threshold = 4;
  EXPECT_EQ(tpm_measure_tagged_data(address, 1, 0), uefi::EFI_DEVICE_ERROR);
  EXPECT_TRUE(fw.console_text().empty());
}

}  // namespace
}  // namespace orvel::efi
