/*
 * Checks both ways of reading the memory map against a fake firmware: the contents and type of the
 * record, the published table entry, and the state left after each possible failure. Faults are
 * set by service name and call number, so the call counts are cleared before each new fault. In
 * the map reads, GetMemoryMap call 1 is the probe and call 2 fills the record.
 */
#include "efi_stub/memory_map.h"

#include <cstring>

#include "efi_stub/runtime_map.h"
#include "efi_stub/service_test_support.h"

namespace orvel::efi {
namespace {

using namespace uefi;

using MemoryMapTest = ServiceTest;

TEST_F(MemoryMapTest, PrivateAndPublishedRecords) {
  for (bool install : {false, true}) {
    SCOPED_TRACE(install);
    // Taken before the fetch, so it equals what the probe inside fetch_memory_map sees; the buffer
    // size is checked against this older count.
    const std::size_t probed = fw.current_map().size();
    memmap_record* record = nullptr;
    ASSERT_EQ(fetch_memory_map(&record, install), EFI_SUCCESS);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fw.pool.at(record).type, install ? EfiACPIReclaimMemory : EfiLoaderData);
    EXPECT_EQ(table(ORVEL_EFI_MEMORY_MAP_CONFIG_GUID), install ? record : nullptr);
    // The map read after the record's allocation (and installation) matches the firmware's,
    // and has grown since the probe: the record's own pool pages show in it.
    const auto map = fw.current_map();
    EXPECT_GT(map.size(), probed);
    EXPECT_EQ(record->descriptor_size, 48u);
    EXPECT_EQ(record->descriptor_version, 1u);
    // The key must still be the firmware's current one, which holds only if nothing changes the
    // map after the read.
    EXPECT_EQ(record->memory_map_key, fw.map_key);
    EXPECT_EQ(record->memory_map_size, map.size() * 48);
    // Room for 32 descriptors more than the probe saw.
    EXPECT_EQ(record->buffer_size, (probed + 32) * 48);
    EXPECT_EQ(fw.pool.at(record).size, 24 + record->buffer_size);
    for (std::size_t i = 0; i < map.size(); ++i)
      EXPECT_EQ(0, std::memcmp(memmap_descriptors(record) + i * 48, &map[i], sizeof map[i])) << i;
    // The entry is removed before its record is freed, and the next pass and the final check start
    // without a published table.
    if (install) fw.install_config_table(ORVEL_EFI_MEMORY_MAP_CONFIG_GUID, nullptr);
    fw.bs.FreePool(record);
  }
  expect_clean();
}

TEST_F(MemoryMapTest, ProbeThatSucceedsIsALoadError) {
  // A firmware that claims the map fits in no room at all.
  fw.bs.GetMemoryMap = [](UINTN* size, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN* ds,
                          std::uint32_t*) -> EFI_STATUS {
    *size = 0;
    *ds = 48;
    return EFI_SUCCESS;
  };
  // A made-up pointer that is never dereferenced; finding it unchanged proves that a failed fetch
  // does not write its output.
  memmap_record* record = reinterpret_cast<memmap_record*>(0x1234);
  EXPECT_EQ(fetch_memory_map(&record, true), EFI_LOAD_ERROR);
  EXPECT_EQ(record, reinterpret_cast<memmap_record*>(0x1234));
  void* buffer = nullptr;
  std::uint32_t size = 0, version = 0;
  EXPECT_EQ(alloc_runtime_map_buffer(&buffer, &size, &version), EFI_LOAD_ERROR);
  EXPECT_EQ(buffer, nullptr);
  expect_clean();
}

TEST_F(MemoryMapTest, EveryFirmwareCallFailingOnce) {
  struct Case {
    const char* service;
    int occurrence;
    bool install;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"GetMemoryMap", 1, true, EFI_LOAD_ERROR},
      {"AllocatePool", 1, true, EFI_OUT_OF_RESOURCES},
      {"InstallConfigurationTable", 1, true, EFI_OUT_OF_RESOURCES},
      {"GetMemoryMap", 2, true, EFI_BUFFER_TOO_SMALL},
      {"GetMemoryMap", 2, false, EFI_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    fw.faults.clear();
    fw.call_counts.clear();
    // The probe row injects EFI_DEVICE_ERROR to show that any unexpected probe answer becomes
    // EFI_LOAD_ERROR. The other rows expect the injected status itself.
    fw.fail(c.service, c.occurrence, c.expected == EFI_LOAD_ERROR ? EFI_DEVICE_ERROR : c.expected);
    memmap_record* record = nullptr;
    EXPECT_EQ(fetch_memory_map(&record, c.install), c.expected);
    EXPECT_EQ(record, nullptr);
    // The table installed before the read is gone again.
    EXPECT_EQ(table(ORVEL_EFI_MEMORY_MAP_CONFIG_GUID), nullptr);
    expect_clean();
  }
}

// A second fault strikes during the clean-up that follows a failed read. The caller must still see
// the read's status, and the failure of one clean-up step must not stop the other.
TEST_F(MemoryMapTest, CleanUpFailuresKeepTheReadsStatus) {
  for (const char* service : {"InstallConfigurationTable", "FreePool"}) {
    SCOPED_TRACE(service);
    fw.faults.clear();
    fw.call_counts.clear();
    fw.fail("GetMemoryMap", 2, EFI_BUFFER_TOO_SMALL);
    // InstallConfigurationTable call 1 publishes the record and call 2 withdraws it, while the
    // only FreePool call is the one in the clean-up.
    fw.fail(service, std::string(service) == "FreePool" ? 1 : 2, EFI_DEVICE_ERROR);
    memmap_record* record = nullptr;
    EXPECT_EQ(fetch_memory_map(&record, true), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(fw.count("InstallConfigurationTable"), 2);
    EXPECT_EQ(fw.count("FreePool"), 1);
    // The failed step leaves a table entry or a pool block behind, so both are cleared by hand
    // before the next pass.
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_MEMORY_MAP_CONFIG_GUID, nullptr);
    fw.pool.clear();
  }
}

TEST_F(MemoryMapTest, RuntimeBufferHasExactlyTheProbedSize) {
  void* buffer = nullptr;
  std::uint32_t size = 0, version = 0;
  const std::size_t probed = fw.current_map().size();
  ASSERT_EQ(alloc_runtime_map_buffer(&buffer, &size, &version), EFI_SUCCESS);
  EXPECT_EQ(size, 48u);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(fw.pool.at(buffer).type, EfiLoaderData);
  // No slack is added here, unlike in the record.
  EXPECT_EQ(fw.pool.at(buffer).size, probed * 48);
  EXPECT_EQ(runtime_desc_capacity, fw.pool.at(buffer).size);
  fw.bs.FreePool(buffer);
  // The capacity is a global that freeing the buffer does not reset.
  runtime_desc_capacity = 0;

  for (const char* service : {"GetMemoryMap", "AllocatePool"}) {
    SCOPED_TRACE(service);
    fw.faults.clear();
    fw.call_counts.clear();
    fw.fail(service, 1, EFI_DEVICE_ERROR);
    buffer = nullptr;
    // The probe's error is replaced by EFI_LOAD_ERROR, while the allocation's error is returned as
    // it is.
    EXPECT_EQ(alloc_runtime_map_buffer(&buffer, &size, &version),
              std::string(service) == "GetMemoryMap" ? EFI_LOAD_ERROR : EFI_DEVICE_ERROR);
    EXPECT_EQ(buffer, nullptr);
  }
  expect_clean();
}

}  // namespace
}  // namespace orvel::efi
