/*
 * Runs the seed installer against a fake firmware that records calls, console text and pool
 * blocks. The tests plant a mix of sources, call install_entropy_seed or rng_fill_bytes, and tell
 * from the bytes where each part of the seed came from: 0x10 upwards for the RNG, 0xa0 upwards for
 * the variable, 0x55 for the earlier table. They also check what happens to the blocks and the
 * variable afterwards, so ownership is tested along with content.
 */
#include "efi_stub/entropy_seed.h"

#include <cstring>

#include "efi_stub/service_test_support.h"

namespace orvel::efi {
namespace {

using namespace uefi;

constexpr std::uint32_t seed_attrs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct SeedTest : ServiceTest {
  fake::fake_rng* rng = nullptr;
  seed_record* earlier = nullptr;
  void add_rng() { rng = fake::add_rng(); }
  void add_variable(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    fw.set_variable(u"RandomSeed", ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, seed_attrs, bytes);
  }
  // An earlier boot stage's seed table, in pool as a boot loader would leave it.
  void add_earlier(std::uint32_t length) {
    void* p = nullptr;
    ASSERT_EQ(fw.bs.AllocatePool(EfiACPIReclaimMemory, 4 + length, &p), EFI_SUCCESS);
    earlier = static_cast<seed_record*>(p);
    earlier->seed_length = length;
    std::memset(earlier->seed_bytes, 0x55, length);
    fw.install_config_table(ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, earlier);
    // The setup's own AllocatePool must not count: tests later expect zero allocations, or make
    // the first one fail.
    fw.call_counts.clear();
    fw.calls.clear();
  }
  seed_record* installed() const {
    return static_cast<seed_record*>(table(ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID));
  }
  std::vector<std::uint8_t> seed() const {
    const seed_record* r = installed();
    return {r->seed_bytes, r->seed_bytes + r->seed_length};
  }
  // The pattern expected from a counting source: run(0x10, 32) is 0x10 to 0x2f, run(0xa0, 64) is
  // 0xa0 to 0xdf.
  static std::vector<std::uint8_t> run(std::uint8_t from, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(from + i);
    return v;
  }
  // Freed pool keeps its bytes: a seed record given back must hold no seed byte any more.
  void expect_wiped(const void* freed) const {
    const std::vector<std::uint8_t> bytes = fw.freed_bytes(freed);
    ASSERT_GE(bytes.size(), 4u);
    // The first 4 bytes are the length word and may keep their value; a record of length 0 leaves
    // nothing to compare.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()),
              std::vector<std::uint8_t>(bytes.size() - 4, 0));
  }
  static std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

const char* const no_seed_line =
    "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n";
// Expected only when an earlier table is there to keep; without one, the failure warning stands
// alone.
const char* const retaining_line = "EFI stub: WARNING: Retaining bootloader-supplied seed only\n";

TEST_F(SeedTest, RngAndVariableGiveNinetySixBytes) {
  add_rng();
  add_variable(64);
  ASSERT_EQ(install_entropy_seed(), EFI_SUCCESS);
  EXPECT_EQ(installed()->seed_length, 96u);
  // The RNG's 32 bytes come first and the variable's 64 follow, 96 in all. The variable must be
  // gone afterwards.
  EXPECT_EQ(seed(), cat(run(0x10, 32), run(0xa0, 64)));
  EXPECT_EQ(fw.pool.at(installed()).type, EfiACPIReclaimMemory);
  EXPECT_EQ(fw.get_variable(u"RandomSeed", ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID), nullptr);
  EXPECT_EQ(console(), "");
  // One entry means the raw algorithm was asked for first and accepted, so no second request was
  // made.
  EXPECT_EQ(rng->raw_requests, std::vector<bool>{true});
  expect_clean(1);
}

TEST_F(SeedTest, RawUnsupportedFallsBackToTheDefaultAlgorithm) {
  add_rng();
  rng->raw_supported = false;
  ASSERT_EQ(install_entropy_seed(), EFI_SUCCESS);
  EXPECT_EQ(seed(), run(0x10, 32));
  EXPECT_EQ(rng->raw_requests, (std::vector<bool>{true, false}));
  // A failure other than EFI_UNSUPPORTED gets no second try.
  fw.config_tables.clear();
  fw.install_config_table(ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, nullptr);
  rng->raw_requests.clear();
  // Occurrence 0 is not tied to a call number: GetRNG has already been called twice above, and the
  // next call must still fail.
  fw.fail("GetRNG", 0, EFI_DEVICE_ERROR);
  EXPECT_EQ(install_entropy_seed(), EFI_DEVICE_ERROR);
  EXPECT_EQ(rng->raw_requests, std::vector<bool>{true});
  EXPECT_EQ(console(), no_seed_line);
}

// Both sides of earlier_seed_limit: 512 bytes are still merged, 513 are not. Each round ends by
// freeing the installed table, so the next one starts by dropping the stale table entry.
TEST_F(SeedTest, EarlierSeedMergedUpTo512Bytes) {
  for (std::uint32_t length : {512u, 513u}) {
    SCOPED_TRACE(length);
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, nullptr);
    add_earlier(length);
    seed_record* old = earlier;
    add_rng();
    ASSERT_EQ(install_entropy_seed(), EFI_SUCCESS);
    ASSERT_NE(installed(), old);
    if (length == 512) {
      EXPECT_EQ(seed(), cat(run(0x10, 32), std::vector<std::uint8_t>(512, 0x55)));
      EXPECT_EQ(fw.pool.count(old), 0u);  // wiped and freed
      expect_wiped(old);
      EXPECT_EQ(fw.pool.at(installed()).size, 4u + 32 + 512);
    } else {
      EXPECT_EQ(seed(), run(0x10, 32));
      ASSERT_EQ(fw.pool.count(old), 1u);  // neither merged nor freed
      EXPECT_EQ(old->seed_length, 513u);
      EXPECT_EQ(old->seed_bytes[0], 0x55);
      // The installer left this block alone, so the test has to free it for the final expect_clean
      // to hold.
      fw.bs.FreePool(old);
    }
    fw.bs.FreePool(installed());
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_RNG_PROTOCOL_GUID);
  }
  expect_clean();
}

// Having no source at all is not treated as a failure worth a warning, and it is noticed before
// any memory is allocated.
TEST_F(SeedTest, NoSourceIsSilentAndLeavesTheEarlierTable) {
  add_earlier(16);
  EXPECT_EQ(install_entropy_seed(), EFI_NOT_FOUND);
  EXPECT_EQ(installed(), earlier);
  EXPECT_EQ(console(), "");
  EXPECT_EQ(fw.count("AllocatePool"), 0);
}

TEST_F(SeedTest, RngFailureKeepsTheEarlierTable) {
  add_earlier(16);
  add_rng();
  fw.fail("GetRNG", 0, EFI_DEVICE_ERROR);
  EXPECT_EQ(install_entropy_seed(), EFI_DEVICE_ERROR);
  EXPECT_EQ(installed(), earlier);
  // The last of the 16 bytes is intact, so the earlier seed was not wiped on the failing path.
  EXPECT_EQ(earlier->seed_bytes[15], 0x55);
  EXPECT_EQ(console(), std::string(no_seed_line) + retaining_line);
  expect_clean(1);
}

TEST_F(SeedTest, FailedDeletionZeroesTheVariableBytes) {
  add_earlier(8);
  add_rng();
  add_variable(64);
  fw.fail("SetVariable", 1, EFI_WRITE_PROTECTED);
  ASSERT_EQ(install_entropy_seed(), EFI_SUCCESS);
  EXPECT_EQ(seed(), cat(run(0x10, 32), std::vector<std::uint8_t>(8, 0x55)));
  // The room reserved for the variable after the merged seed is zeros.
  const auto* bytes = installed()->seed_bytes;
  // The seed ends at 32 + 8 = 40, while RNG and variable together would have reached 32 + 64 = 96.
  // These bytes lie past seed_length but still inside the block, so no variable byte may linger
  // there.
  for (std::size_t i = 40; i < 96; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_NE(fw.get_variable(u"RandomSeed", ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID), nullptr);
  expect_clean(1);
}

TEST_F(SeedTest, EveryFirmwareCallFailingOnce) {
  struct Case {
    const char* service;
    int occurrence;
    EFI_STATUS expected;
    const char* lines;             // besides the retaining line, which follows each warning
    std::size_t seed_length;       // 0: no new table
  };
  // The earlier seed is empty, so the lengths show which sources got through: 32 is the RNG alone,
  // 64 the variable alone, 96 both.
  const Case cases[] = {
      {"LocateProtocol", 1, EFI_SUCCESS, "", 64},
      {"GetVariable", 1, EFI_SUCCESS, "", 32},  // probe fails: no variable room
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES,
       "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n", 0},
      {"GetRNG", 1, EFI_SUCCESS, "", 64},
      {"GetVariable", 2, EFI_SUCCESS, "", 32},
      {"SetVariable", 1, EFI_SUCCESS, "", 32},
      {"InstallConfigurationTable", 1, EFI_OUT_OF_RESOURCES, no_seed_line, 0},
      {"FreePool", 1, EFI_SUCCESS, "", 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, nullptr);
    fw.pool.clear();
    fw.freed_pool.clear();
    fw.faults.clear();
    fw.clear_console();
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_RNG_PROTOCOL_GUID);
    // Comes after the old faults are cleared, since it allocates pool itself, and before the new
    // fault is set, since it resets the call counts.
    add_earlier(0);
    add_rng();
    add_variable(64);
    seed_record* old = earlier;
    // Rows that should succeed anyway still need an error to inject; the others expect the
    // injected status back unchanged.
    fw.fail(c.service, c.occurrence,
            c.expected == EFI_SUCCESS ? EFI_DEVICE_ERROR : c.expected);
    EXPECT_EQ(install_entropy_seed(), c.expected);
    EXPECT_EQ(console(), c.seed_length ? "" : std::string(c.lines) + retaining_line);
    if (c.seed_length) {
      EXPECT_EQ(installed()->seed_length, c.seed_length);
      // When FreePool fails, the merged earlier record stays allocated beside the new table, hence
      // two blocks.
      EXPECT_EQ(fw.pool.size(), std::string(c.service) == "FreePool" ? 2u : 1u);
    } else {
      EXPECT_EQ(installed(), old);
      EXPECT_EQ(fw.pool.size(), 1u);
    }
    // A record that was not handed on, and the merged one, are wiped before they go back.
    for (const auto& [block, info] : fw.freed_pool) expect_wiped(block);
  }
}

// Unlike the installer, this asks for the default algorithm straight away: the single request is
// not raw, although raw is unsupported here. The fourth byte is 0x10 + 3 = 0x13.
TEST_F(SeedTest, RngFillBytes) {
  std::uint8_t out[4] = {};
  EXPECT_EQ(rng_fill_bytes(4, out), EFI_NOT_FOUND);
  add_rng();
  rng->raw_supported = false;
  EXPECT_EQ(rng_fill_bytes(4, out), EFI_SUCCESS);
  EXPECT_EQ(out[3], 0x13);
  EXPECT_EQ(rng->raw_requests, std::vector<bool>{false});
}

}  // namespace
}  // namespace orvel::efi
