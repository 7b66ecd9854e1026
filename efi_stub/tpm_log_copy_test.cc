/*
 * Runs install_tpm_log_copy against a fake TCG2 protocol whose logs are built byte by byte. The
 * builders make single events, the fixture places them in low memory and offers the first and last
 * address as firmware would, and expect_copy compares the published record with the bytes in
 * place. The tests cover both log formats, the fallback between them, events that cannot be sized,
 * an empty log and a failure of each firmware service used.
 */
#include "efi_stub/tpm_log_copy.h"

#include <cstring>

#include "efi_stub/service_test_support.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace orvel::efi {
namespace {

using namespace uefi;
using bytes = std::vector<std::uint8_t>;

// Appends the low byte first whatever the host's byte order, so 0x0000000b becomes 0b 00 00 00.
void put32(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

constexpr std::uint16_t sha1 = 0x0004, sha256 = 0x000b;

// TCG_PCR_EVENT: PCRIndex, EventType, SHA-1 digest, EventSize, data.
bytes tcg12_event(std::uint32_t pcr, std::uint32_t type, const bytes& data, std::uint8_t digest = 0) {
  // The fixed part is 4 + 4 + 20 + 4 = 32 bytes, which is where the 32 in the expected lengths
  // below comes from.
  bytes b;
  put32(b, pcr);
  put32(b, type);
  b.insert(b.end(), 20, digest);
  put32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The Spec ID header event of a crypto-agile log, naming SHA-1 and SHA-256.
bytes spec_id_header(const char* signature = "Spec ID Event03") {
  // The signature has 15 characters, so the zero-filled 16-byte field keeps a terminating NUL.
  bytes data(16, 0);
  std::memcpy(data.data(), signature, std::strlen(signature));
  put32(data, 0);                                 // platformClass
  data.insert(data.end(), {0, 2, 0, 1});           // versions, errata, uintnSize
  put32(data, 2);                                 // numberOfAlgorithms
  put16(data, sha1), put16(data, 20), put16(data, sha256), put16(data, 32);
  data.push_back(0);                              // vendorInfoSize
  // The data comes to 37 bytes and the event to 69. PCR 0 and the zero digest matter: the
  // malformed cases change one of them at a time and the header is then refused.
  return tcg12_event(0, 3, data);
}

// TCG_PCR_EVENT2 with one digest per named algorithm.
bytes agile_event(std::uint32_t type, std::vector<std::pair<std::uint16_t, std::size_t>> digests,
                  std::size_t data_size) {
  // The digest count is taken from the list, so a caller can build an event that is consistent in
  // itself but names an unknown algorithm or has fewer digests than the header announces.
  bytes b;
  put32(b, 8);
  put32(b, type);
  put32(b, static_cast<std::uint32_t>(digests.size()));
  for (auto [id, size] : digests) {
    put16(b, id);
    b.insert(b.end(), size, 0xdd);
  }
  put32(b, static_cast<std::uint32_t>(data_size));
  b.insert(b.end(), data_size, 0xee);
  return b;
}
// Matches the two algorithms of spec_id_header. Its size is 12 + 22 + 34 + 4 = 72 bytes plus
// data_size, so good_event(3) has 75.
bytes good_event(std::size_t data_size) { return agile_event(0xd, {{sha1, 20}, {sha256, 32}}, data_size); }

struct TpmLogTest : ServiceTest {
  fake::fake_tcg2 tcg2;
  void SetUp() override { tcg2.install(fw); }

  // Places the events back to back below 4 GiB; returns the address of each.
  std::vector<std::uint64_t> place(const std::vector<bytes>& events) {
    std::size_t total = 0;
    for (const auto& e : events) total += e.size();
    // One block holds the whole log, because the code under test derives the length from address
    // differences; a gap between events would be counted as log bytes.
    auto* base = static_cast<std::uint8_t*>(fw.low_alloc(total + 1));
    std::vector<std::uint64_t> at;
    for (const auto& e : events) {
      std::memcpy(base, e.data(), e.size());
      at.push_back(fake::fake_firmware::addr32(base));
      base += e.size();
    }
    return at;
  }
  // With a single event, front and back are the same address, so the log's length is just that
  // event's size.
  void offer(fake::fake_tcg2::event_log& log, const std::vector<std::uint64_t>& at) {
    log.offered = true;
    log.location = at.front();
    log.last_entry = at.back();
  }
  // Version and count are 64-bit fields, each written as two words, low word first. The count is
  // independent of the events passed, which lets a test claim more events than the table holds or
  // set bits in the high word.
  void final_events(std::uint64_t count, const std::vector<bytes>& events) {
    bytes table;
    put32(table, 1), put32(table, 0);
    put32(table, static_cast<std::uint32_t>(count)), put32(table, static_cast<std::uint32_t>(count >> 32));
    for (const auto& e : events) table.insert(table.end(), e.begin(), e.end());
    fw.install_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, fw.low_copy(table.data(), table.size()));
  }
  const tpm_log_record* record() const {
    return static_cast<const tpm_log_record*>(table(ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID));
  }
  // The record's log bytes, checked against the firmware's and followed by three zeros.
  void expect_copy(std::uint64_t from, std::uint32_t length, std::uint32_t final_bytes,
                   std::uint8_t format) {
    // A failed ASSERT leaves this helper only, not the calling test; here it keeps the lines below
    // from reading through a null record.
    const tpm_log_record* r = record();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fw.pool.at(const_cast<tpm_log_record*>(r)).size, 12u + length);
    EXPECT_EQ(fw.pool.at(const_cast<tpm_log_record*>(r)).type, EfiACPIReclaimMemory);
    EXPECT_EQ(r->log_length, length);
    EXPECT_EQ(r->final_events_bytes, final_bytes);
    EXPECT_EQ(r->log_format_version, format);
    EXPECT_EQ(0, std::memcmp(r->log_bytes, reinterpret_cast<const void*>(from), length));
    // Shows that the record was cleared beyond the log, since copying the log alone would leave
    // these bytes unset.
    EXPECT_EQ(bytes(r->log_bytes + length, r->log_bytes + length + 3), bytes(3, 0));
  }
};

TEST_F(TpmLogTest, CryptoAgileLogWithFinalEvents) {
  const auto h = spec_id_header();
  // The sizes are 69, 82 and 75 bytes, so the copy is 151 + 75 = 226 bytes long; the final events
  // add up to 77 + 79 = 156.
  const auto at = place({h, good_event(10), good_event(3)});
  offer(tcg2.tcg_2, at);
  final_events(2, {good_event(5), good_event(7)});
  install_tpm_log_copy();
  const std::uint32_t last_size = static_cast<std::uint32_t>(good_event(3).size());
  expect_copy(at[0], static_cast<std::uint32_t>(at[2] - at[0]) + last_size,
              static_cast<std::uint32_t>(good_event(5).size() + good_event(7).size()), 2);
  EXPECT_EQ(console(), "");
  expect_clean(1);
}

TEST_F(TpmLogTest, MalformedEventsAreLeftOut) {
  struct Case {
    const char* what;
    bytes header, last;
    std::uint64_t final_count;
    std::vector<bytes> final;
    bool last_counted;
    std::uint32_t final_bytes;
  };
  // The third event names algorithm 0x12, which the header does not list. A count of 2 stops
  // before it, and a count of 3 reaches it and ends the sum, so both give the same total.
  const auto good_final = std::vector<bytes>{good_event(5), good_event(7), agile_event(0xd, {{0x12, 20}, {sha256, 32}}, 1)};
  const std::uint32_t two = static_cast<std::uint32_t>(good_event(5).size() + good_event(7).size());
  const auto spec_id = spec_id_header();
  // Skips the 32 fixed bytes, so the same Spec ID data can be wrapped again with another digest or
  // PCR.
  const bytes spec_id_data(spec_id.begin() + 32, spec_id.end());
  // A bad header spoils both results, as the last event and the final events are sized with its
  // help. A bad last event costs only its own bytes and leaves the final sum alone. In no row is
  // the copy given up.
  const Case cases[] = {
      {"header signature wrong", spec_id_header("Spec ID Event02"), good_event(3), 2, good_final, false, 0},
      {"header digest not zero", tcg12_event(0, 3, spec_id_data, 1),
       good_event(3), 2, good_final, false, 0},
      {"header PCR not 0", tcg12_event(1, 3, spec_id_data),
       good_event(3), 2, good_final, false, 0},
      {"last event names an unknown algorithm", spec_id_header(), agile_event(0xd, {{sha1, 20}, {0x12, 32}}, 3),
       2, good_final, false, two},
      {"last event with one digest of two", spec_id_header(), agile_event(0xd, {{sha1, 20}}, 3), 2, good_final,
       false, two},
      {"last event empty", spec_id_header(), agile_event(0, {{sha1, 20}, {sha256, 32}}, 0), 2, good_final, false, two},
      {"third final event malformed", spec_id_header(), good_event(3), 3, good_final, true, two},
      {"final events counted 0", spec_id_header(), good_event(3), 0, good_final, true, 0},
      {"final count negative in its low word", spec_id_header(), good_event(3), 0x1ffffffffull, good_final, true, 0},
      {"zero-size event among a huge count", spec_id_header(), good_event(3), 0x7fffffff,
       {good_event(5), agile_event(0, {{sha1, 20}, {sha256, 32}}, 0)}, true,
       static_cast<std::uint32_t>(good_event(5).size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied so that a row cannot pass on the record or the final-events table of the row before
    // it.
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID, nullptr);
    const auto at = place({c.header, good_event(10), c.last});
    offer(tcg2.tcg_2, at);
    final_events(c.final_count, c.final);
    install_tpm_log_copy();
    // Everything up to the start of the last event is expected in every row; that event's own size
    // is added only where the row says it can be sized.
    const std::uint32_t to_last = static_cast<std::uint32_t>(at[2] - at[0]);
    expect_copy(at[0], to_last + (c.last_counted ? static_cast<std::uint32_t>(c.last.size()) : 0),
                c.final_bytes, 2);
  }
}

// The events have 39 and 41 bytes, giving 80 in all. The final-events table is present but must be
// reported as 0 bytes.
TEST_F(TpmLogTest, Tcg12LogIsCopiedWhole) {
  const auto at = place({tcg12_event(0, 3, bytes(7, 1)), tcg12_event(4, 5, bytes(9, 2))});
  offer(tcg2.tcg_1_2, at);
  final_events(1, {good_event(5)});  // not counted for this format
  install_tpm_log_copy();
  expect_copy(at[0], static_cast<std::uint32_t>(at[1] - at[0]) + 32 + 9, 0, 1);
}

TEST_F(TpmLogTest, AgileLogAtLocationZeroFallsBackTo12) {
  const auto at = place({tcg12_event(0, 3, bytes(7, 1))});
  tcg2.tcg_2.offered = true;  // location 0
  offer(tcg2.tcg_1_2, at);
  install_tpm_log_copy();
  expect_copy(at[0], 32 + 7, 0, 1);
}

// The location is valid but the last entry is 0, which stands for a log without events: the record
// has length 0 and still carries format 2.
TEST_F(TpmLogTest, EmptyLogGivesATwelveByteRecord) {
  const auto at = place({spec_id_header()});
  tcg2.tcg_2.offered = true;
  tcg2.tcg_2.location = at[0];
  tcg2.tcg_2.last_entry = 0;
  install_tpm_log_copy();
  expect_copy(at[0], 0, 0, 2);
}

TEST_F(TpmLogTest, EveryFirmwareCallFailingOnce) {
  struct Case {
    const char* service;
    int occurrence;
    const char* line;
    std::uint8_t format;  // of the installed copy, 0 for none
    bool agile_offered = true;
  };
  // A first GetEventLog failure still yields the 1.2 log. To let the second call decide, its row
  // withdraws the agile log, so that both attempts come back empty.
  const Case cases[] = {
      {"LocateProtocol", 1, "", 0},
      {"GetEventLog", 1, "", 1},
      {"GetEventLog", 2, "", 0, false},
      {"AllocatePool", 1, "EFI stub: ERROR: Unable to allocate memory for event log\n", 0},
      {"InstallConfigurationTable", 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    // Faults are set by occurrence, so the call counts have to start afresh for each row along
    // with the faults.
    fw.faults.clear();
    fw.call_counts.clear();
    fw.clear_console();
    fw.pool.clear();
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID, nullptr);
    const auto agile = place({spec_id_header(), good_event(3)});
    const auto old = place({tcg12_event(0, 3, bytes(7, 1))});
    offer(tcg2.tcg_2, agile);
    tcg2.tcg_2.offered = c.agile_offered;
    offer(tcg2.tcg_1_2, old);
    fw.fail(c.service, c.occurrence, EFI_DEVICE_ERROR);
    install_tpm_log_copy();
    EXPECT_EQ(console(), c.line);
    if (c.format) {
      ASSERT_NE(record(), nullptr);
      EXPECT_EQ(record()->log_format_version, c.format);
      // The one block is the record itself. In the other branch zero blocks shows that the record
      // was freed after the table was refused.
      EXPECT_EQ(fw.pool.size(), 1u);
    } else {
      EXPECT_EQ(record(), nullptr);
      EXPECT_EQ(fw.pool.size(), 0u);
    }
  }
}

}  // namespace
}  // namespace orvel::efi
