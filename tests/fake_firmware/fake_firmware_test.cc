/*
 * Exercises the fake firmware on its own, mostly through the service tables the stub would call,
 * and compares each result with the public bookkeeping: the call log, violations, live blocks and
 * the memory map. The services take no firmware argument and find the active instance themselves,
 * so a test keeps one fake_firmware alive at a time. Tests that leave boot services follow the
 * real order: probe for the map size, read the map to get its key, then hand that key to
 * ExitBootServices before anything changes the map.
 */
#include "tests/fake_firmware/fake_firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "tests/fake_firmware/fake_devices.h"

namespace orvel::fake {
namespace {

using namespace orvel::uefi;

TEST(FakeFirmware, PoolIsBelow4GiBAndAccounted) {
  fake_firmware fw;
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(fw.bs.AllocatePool(EfiLoaderData, 100, &a), EFI_SUCCESS);
  // A zero-byte request still yields a live block of its own type, so the counts below see two
  // blocks, one of them ACPI reclaim memory.
  ASSERT_EQ(fw.bs.AllocatePool(EfiACPIReclaimMemory, 0, &b), EFI_SUCCESS);
  EXPECT_LT(reinterpret_cast<uintptr_t>(a), 1ull << 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(fw.live_pool_count(), 2u);
  EXPECT_EQ(fw.live_pool_count(EfiACPIReclaimMemory), 1u);
  EXPECT_EQ(fw.bs.FreePool(a), EFI_SUCCESS);
  // The second free is refused and leaves one entry in violations. The stale pointer is passed
  // only as an address here; its bytes are poisoned by now.
  EXPECT_EQ(fw.bs.FreePool(a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.violations.size(), 1u);
  // EfiConventionalMemory is the type of free memory, so it cannot be requested. The refused call
  // allocates nothing, which leaves b as the one live block.
  EXPECT_EQ(fw.bs.AllocatePool(EfiConventionalMemory, 8, &a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.live_pool_count(), 1u);
}

TEST(FakeFirmware, FaultSwitchFailsTheChosenOccurrence) {
  fake_firmware fw;
  // Occurrences are counted per service from 1, so of the three calls below only the middle one
  // fails.
  fw.fail("AllocatePool", 2, EFI_OUT_OF_RESOURCES);
  void* p = nullptr;
  EXPECT_EQ(fw.bs.AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);
  EXPECT_EQ(fw.bs.AllocatePool(EfiLoaderData, 8, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.bs.AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);
  // The failed call is counted and logged as well, since enter() logs before it hands back the
  // injected status. Only the two good calls leave a block.
  EXPECT_EQ(fw.count("AllocatePool"), 3);
  EXPECT_EQ(fw.live_pool_count(), 2u);
  EXPECT_EQ(fw.calls, (std::vector<std::string>{"AllocatePool", "AllocatePool", "AllocatePool"}));
}

TEST(FakeFirmware, PagesSplitTheMapAndPartialFreesAreExact) {
  fake_firmware fw;
  // Replacing the map gives fixed addresses to check. The 0x100 free pages from 0x80000000 end
  // exactly where the runtime region starts, at 0x80100000; the test itself never reads or writes
  // there.
  fw.base_map = {
      {EfiConventionalMemory, 0, 0x80000000, 0, 0x100, EFI_MEMORY_WB},
      {EfiRuntimeServicesData, 0, 0x80100000, 0, 0x10, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME},
  };
  EFI_PHYSICAL_ADDRESS a = 0x80010000;
  ASSERT_EQ(fw.bs.AllocatePages(AllocateAddress, EfiLoaderData, 0x20, &a), EFI_SUCCESS);
  // The page is already taken by the range above, so a request for that exact address finds
  // nothing.
  EXPECT_EQ(fw.bs.AllocatePages(AllocateAddress, EfiLoaderData, 1, &a), EFI_NOT_FOUND);
  // Give back the middle: two allocated ranges remain.
  EXPECT_EQ(fw.bs.FreePages(0x80014000, 4), EFI_SUCCESS);
  // 0x20 pages taken less the 4 given back is 0x1c.
  EXPECT_EQ(fw.live_page_count(), 0x1cu);
  EXPECT_EQ(fw.bs.FreePages(0x80014000, 1), EFI_NOT_FOUND);
  auto map = fw.current_map();
  // In address order: free from 0x80000000, 4 loader pages from 0x80010000, the 4-page hole from
  // 0x80014000, 0x18 loader pages from 0x80018000, free again from 0x80030000, and the runtime
  // region.
  ASSERT_EQ(map.size(), 6u);
  EXPECT_EQ(map[1].Type, EfiLoaderData);
  EXPECT_EQ(map[1].PhysicalStart, 0x80010000u);
  EXPECT_EQ(map[1].NumberOfPages, 4u);
  EXPECT_EQ(map[2].Type, EfiConventionalMemory);
  EXPECT_EQ(map[5].Type, EfiRuntimeServicesData);

  // The limit is inclusive: two pages may end on 0x8000ffff itself, so they start at 0x8000e000.
  // The free hole at 0x80014000 lies above the limit and must be passed over.
  EFI_PHYSICAL_ADDRESS max = 0x8000ffff;
  ASSERT_EQ(fw.bs.AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &max), EFI_SUCCESS);
  EXPECT_EQ(max, 0x8000e000u);
}

TEST(FakeFirmware, GetMemoryMapReportsSizeStrideAndKey) {
  fake_firmware fw;
  UINTN size = 0, key = 0, dsize = 0;
  uint32_t version = 0;
  // The size probe fails by design, yet it has to fill in the size, the stride and the version.
  ASSERT_EQ(fw.bs.GetMemoryMap(&size, nullptr, &key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
  // The stride is larger than the descriptor structure, so code that steps through the map by
  // sizeof goes wrong from the second entry on.
  EXPECT_EQ(dsize, 48u);
  EXPECT_EQ(version, 1u);
  // The default map has two regions, which makes 96 bytes.
  EXPECT_EQ(size, 2 * dsize);
  std::vector<uint8_t> buf(size);
  ASSERT_EQ(fw.bs.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buf.data()), &key,
                               &dsize, &version),
            EFI_SUCCESS);
  EXPECT_EQ(fw.bs.ExitBootServices(fw.image_handle, key + 1), EFI_INVALID_PARAMETER);
  void* p;
  fw.bs.AllocatePool(EfiLoaderData, 8, &p);
  // This key was current until the pool allocation just above; a refused exit must also leave boot
  // services running.
  EXPECT_EQ(fw.bs.ExitBootServices(fw.image_handle, key), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(fw.boot_services_exited);
}

// Real firmware refuses ExitBootServices with the key of a map that has changed since:
// every allocation, free and table change makes the earlier key stale.
TEST(FakeFirmware, EveryChangeOfMemoryOrTablesMakesTheKeyStale) {
  // One kind of change. arrange prepares the state and may pass an address on through held; change
  // then does the one thing under test. Both are plain function pointers, so the lambdas cannot
  // capture and get everything as arguments.
  struct row {
    const char* what;
    void (*arrange)(fake_firmware& fw, void** held);
    void (*change)(fake_firmware& fw, void* held);
  };
  // Static, so that lambdas without captures can name them. Only the two distinct addresses
  // matter, not the values.
  static int table = 0, other = 0;
  const row rows[] = {
      {"AllocatePool", [](fake_firmware&, void**) {},
       [](fake_firmware& fw, void*) { void* p; fw.bs.AllocatePool(EfiLoaderData, 8, &p); }},
      {"FreePool", [](fake_firmware& fw, void** held) { fw.bs.AllocatePool(EfiLoaderData, 8, held); },
       [](fake_firmware& fw, void* held) { fw.bs.FreePool(held); }},
      {"AllocatePages", [](fake_firmware&, void**) {},
       [](fake_firmware& fw, void*) {
         EFI_PHYSICAL_ADDRESS a = 0;
         fw.bs.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &a);
       }},
      {"FreePages", [](fake_firmware& fw, void** held) {
         EFI_PHYSICAL_ADDRESS a = 0;
         fw.bs.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &a);
         *held = reinterpret_cast<void*>(static_cast<uintptr_t>(a));
       },
       [](fake_firmware& fw, void* held) { fw.bs.FreePages(reinterpret_cast<uintptr_t>(held), 1); }},
      {"table added", [](fake_firmware&, void**) {},
       [](fake_firmware& fw, void*) { fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &table); }},
      {"table replaced", [](fake_firmware& fw, void**) {
         fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &table);
       },
       [](fake_firmware& fw, void*) { fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &other); }},
      {"table removed", [](fake_firmware& fw, void**) {
         // The table has to exist first: removing a missing one returns EFI_NOT_FOUND and leaves
         // the key as it was.
         fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &table);
       },
       [](fake_firmware& fw, void*) { fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr); }},
  };
  // Probes, then reads, and returns the key of the read. The vector comes from the host heap, not
  // the fake pool, so sizing it does not alter the map between the two calls.
  auto key_now = [](fake_firmware& fw) {
    UINTN size = 0, key = 0, dsize = 0;
    uint32_t version = 0;
    fw.bs.GetMemoryMap(&size, nullptr, &key, &dsize, &version);
    std::vector<uint8_t> buf(size);
    EXPECT_EQ(fw.bs.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buf.data()),
                                 &key, &dsize, &version),
              EFI_SUCCESS);
    return key;
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fake_firmware fw;
    void* held = nullptr;
    r.arrange(fw, &held);
    // Taken after arrange, so that only the change under test can make it stale.
    const UINTN key = key_now(fw);
    r.change(fw, held);
    // The change must be a legal call; a bad free, for example, would be recorded here and prove
    // nothing about the key.
    EXPECT_TRUE(fw.violations.empty());
    EXPECT_EQ(fw.bs.ExitBootServices(fw.image_handle, key), EFI_INVALID_PARAMETER);
    // A newly read key is accepted, which shows that the refusal above came from the change alone.
    EXPECT_EQ(fw.bs.ExitBootServices(fw.image_handle, key_now(fw)), EFI_SUCCESS);
  }
}

// The firmware signals its before-exit event group first: a notify function that allocates
// there makes the caller's key stale on that very call.
TEST(FakeFirmware, BeforeExitNotifyCanChangeTheMap) {
  fake_firmware fw;
  int signalled = 0;
  EFI_PHYSICAL_ADDRESS taken = 0;
  fw.before_exit = [&] {
    // Only the first signal allocates. If each one did, every exit attempt would make its own key
    // stale and the retry below could not succeed.
    if (++signalled == 1) taken = fw.firmware_pages(EfiBootServicesData, 2);
  };
  // A buffer of 0x1000 bytes has room for 85 descriptors of 48 bytes, so no size probe is needed.
  UINTN size = 0x1000, key = 0, dsize = 0;
  uint32_t version = 0;
  std::vector<uint8_t> buf(size);
  ASSERT_EQ(fw.bs.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buf.data()), &key,
                               &dsize, &version),
            EFI_SUCCESS);
  EXPECT_EQ(fw.bs.ExitBootServices(fw.image_handle, key), EFI_INVALID_PARAMETER);
  ASSERT_NE(taken, 0u);
  EXPECT_EQ(fw.pages.at(taken).type, EfiBootServicesData);
  // The firmware's own allocation changes the map but leaves no entry in the call log.
  EXPECT_EQ(fw.calls, (std::vector<std::string>{"GetMemoryMap", "ExitBootServices"}));
  // GetMemoryMap has overwritten size with the bytes it used. Without restoring the capacity, a
  // map that has grown since would no longer fit.
  size = buf.size();
  ASSERT_EQ(fw.bs.GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buf.data()), &key,
                               &dsize, &version),
            EFI_SUCCESS);
  EXPECT_EQ(fw.bs.ExitBootServices(fw.image_handle, key), EFI_SUCCESS);
  // The refused exit signalled the group as well as the successful one.
  EXPECT_EQ(signalled, 2);
}

// Pool comes from pages of the block's own memory type, as the map shows; the map so grows
// with the pool, between a size probe and the read that follows an allocation.
TEST(FakeFirmware, PoolBlocksShowInTheMapAsPagesOfTheirType) {
  fake_firmware fw;
  // Returns the map entry whose half-open address range contains p, or nothing. It uses the
  // pointer only as a number, so a freed block may be looked up too.
  auto holding = [&](const void* p) -> std::optional<EFI_MEMORY_DESCRIPTOR> {
    const uint64_t a = reinterpret_cast<uintptr_t>(p);
    for (const auto& d : fw.current_map()) {
      if (a >= d.PhysicalStart && a < d.PhysicalStart + d.NumberOfPages * 4096) return d;
    }
    return std::nullopt;
  };
  const size_t before = fw.current_map().size();
  void* a = nullptr;
  void* b = nullptr;
  // 5000 bytes do not fit one 4096-byte page, so this block must show as at least two.
  ASSERT_EQ(fw.bs.AllocatePool(EfiACPIReclaimMemory, 5000, &a), EFI_SUCCESS);
  ASSERT_EQ(fw.bs.AllocatePool(EfiLoaderData, 8, &b), EFI_SUCCESS);
  auto da = holding(a), db = holding(b);
  ASSERT_TRUE(da && db);
  EXPECT_EQ(da->Type, EfiACPIReclaimMemory);
  EXPECT_EQ(db->Type, EfiLoaderData);
  EXPECT_GE(da->PhysicalStart + da->NumberOfPages * 4096, reinterpret_cast<uintptr_t>(a) + 5000);
  EXPECT_EQ(da->PhysicalStart % 4096, 0u);
  EXPECT_GE(fw.current_map().size(), before + 2);
  ASSERT_EQ(fw.bs.FreePool(a), EFI_SUCCESS);
  // Once freed, the address belongs again to the region that holds the pool, which is
  // boot-services data.
  EXPECT_EQ(holding(a)->Type, EfiBootServicesData);
  EXPECT_EQ(fw.live_pool_count(EfiACPIReclaimMemory), 0u);
  for (const auto& d : fw.current_map()) EXPECT_NE(d.Type, EfiACPIReclaimMemory);
}

// Freed pool keeps its bytes, as on real firmware: a secret not wiped before FreePool stays
// readable there.
TEST(FakeFirmware, FreedPoolKeepsItsBytes) {
  fake_firmware fw;
  void* p = nullptr;
  ASSERT_EQ(fw.bs.AllocatePool(EfiLoaderData, 6, &p), EFI_SUCCESS);
  std::memcpy(p, "secret", 6);
  ASSERT_EQ(fw.bs.FreePool(p), EFI_SUCCESS);
  // Reading through p would trip the address sanitizer, so the leftover bytes are fetched with
  // freed_bytes.
  const std::vector<uint8_t> left = fw.freed_bytes(p);
  EXPECT_EQ(std::string(left.begin(), left.end()), "secret");
  // The death test reads in a child process, so the crash does not end this one. volatile keeps
  // the compiler from dropping the unused read, and the expected text is the address sanitizer's,
  // so the test needs a build with it.
  EXPECT_DEATH((void)*static_cast<volatile uint8_t*>(p), "use-after-poison");
}

TEST(FakeFirmware, ConfigurationTablesInstallReplaceRemove) {
  fake_firmware fw;
  int x = 0, y = 0;
  EXPECT_EQ(fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &x), EFI_SUCCESS);
  EXPECT_EQ(fw.bs.InstallConfigurationTable(&EFI_RT_PROPERTIES_TABLE_GUID, &y), EFI_SUCCESS);
  // Replacing keeps the table in slot 0 and the count at two; the removal further down moves the
  // other table into that slot.
  EXPECT_EQ(fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, &y), EFI_SUCCESS);
  ASSERT_EQ(fw.st.NumberOfTableEntries, 2u);
  EXPECT_EQ(fw.st.ConfigurationTable[0].VendorTable, &y);
  EXPECT_EQ(fw.bs.InstallConfigurationTable(&EFI_DTB_TABLE_GUID, nullptr), EFI_SUCCESS);
  ASSERT_EQ(fw.st.NumberOfTableEntries, 1u);
  EXPECT_TRUE(guid_equal(fw.st.ConfigurationTable[0].VendorGuid, EFI_RT_PROPERTIES_TABLE_GUID));
  // The installs of x and y and the swap to y are recorded. The two calls with a null table are
  // not.
  ASSERT_EQ(fw.table_installs.size(), 3u);
  EXPECT_EQ(fw.table_installs[2].VendorTable, &y);
  EXPECT_TRUE(guid_equal(fw.table_installs[2].VendorGuid, EFI_DTB_TABLE_GUID));
}

TEST(FakeFirmware, ProtocolLookup) {
  fake_firmware fw;
  int a = 0, b = 0;
  EFI_HANDLE ha = fw.install_protocol(EFI_PCI_IO_PROTOCOL_GUID, &a);
  EFI_HANDLE hb = fw.install_protocol(EFI_PCI_IO_PROTOCOL_GUID, &b);
  UINTN size = 0;
  ASSERT_EQ(fw.bs.LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE hs[2];
  ASSERT_EQ(fw.bs.LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, hs),
            EFI_SUCCESS);
  EXPECT_EQ(hs[0], ha);
  EXPECT_EQ(hs[1], hb);
  // Starts out non-null, so the check after the failed lookup proves that it was cleared.
  void* p = &a;
  EXPECT_EQ(fw.bs.LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &p), EFI_NOT_FOUND);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(fw.bs.HandleProtocol(hb, &EFI_PCI_IO_PROTOCOL_GUID, &p), EFI_SUCCESS);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(fw.bs.HandleProtocol(hb, &EFI_RNG_PROTOCOL_GUID, &p), EFI_UNSUPPORTED);
  // Without a match the answer is EFI_NOT_FOUND even for a size of zero, not a request for a
  // larger buffer.
  size = 0;
  EXPECT_EQ(fw.bs.LocateHandle(ByProtocol, &EFI_RNG_PROTOCOL_GUID, nullptr, &size, nullptr),
            EFI_NOT_FOUND);
}

TEST(FakeFirmware, LocateDevicePathTakesTheLongestNodePrefix) {
  fake_firmware fw;
  // Vendor node (20 bytes), then a file-path node, then the end node.
  struct __attribute__((packed)) path {
    // The structure is packed because device path nodes follow each other without gaps; the walk
    // steps by each node's length alone.
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL file;
    char16_t name[2];
    EFI_DEVICE_PATH_PROTOCOL end;
  };
  // Lengths are low byte first and include the 4-byte header: 20 is the header and a 16-byte GUID,
  // 8 is the header and two UTF-16 units.
  path full{{{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {20, 0}}, ORVEL_EFI_INITRD_MEDIA_GUID},
            {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {8, 0}},
            {u'a', 0},
            {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  struct __attribute__((packed)) device {
    VENDOR_DEVICE_PATH vendor;
    EFI_DEVICE_PATH_PROTOCOL end;
  } dev{full.vendor, full.end};
  int lf2 = 0;
  EFI_HANDLE h = fw.install_protocol(EFI_LOAD_FILE2_PROTOCOL_GUID, &lf2);
  // Goes on the same handle as the load-file protocol; the lookup considers only handles that
  // carry both.
  fw.install_protocol(h, EFI_DEVICE_PATH_PROTOCOL_GUID, &dev);
  auto* p = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&full);
  EFI_HANDLE found = nullptr;
  ASSERT_EQ(fw.bs.LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &p, &found), EFI_SUCCESS);
  EXPECT_EQ(found, h);
  // The path has moved past the 20 matched bytes and now points at the rest, the file node.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(&full.file));
  // The successful lookup moved p, so it is set back to the start.
  p = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(&full);
  EXPECT_EQ(fw.bs.LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &p, &found),
            EFI_NOT_FOUND);
}

TEST(FakeFirmware, VariablesAndCallsAfterExit) {
  fake_firmware fw;
  uint8_t one = 1;
  // Attributes 6 are boot-service access (2) and runtime access (4), without the non-volatile bit
  // (1).
  EXPECT_EQ(fw.rs.SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 6, 1, &one), EFI_SUCCESS);
  UINTN size = 0;
  uint8_t v = 0;
  EXPECT_EQ(fw.rs.GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &v),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 1u);
  // Relies on the failed call above having set size to 1, the room this one needs.
  EXPECT_EQ(fw.rs.GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &v), EFI_SUCCESS);
  EXPECT_EQ(v, 1);
  // Writing zero bytes deletes the variable.
  EXPECT_EQ(fw.rs.SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.rs.GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &v), EFI_NOT_FOUND);

  UINTN msize = 0, key = 0, dsize = 0;
  uint32_t ver = 0;
  fw.bs.GetMemoryMap(&msize, nullptr, &key, &dsize, &ver);
  std::vector<uint8_t> buf(msize);
  fw.bs.GetMemoryMap(&msize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buf.data()), &key, &dsize, &ver);
  // Refused because boot services are still running. The attempt counts all the same, so the call
  // after the exit is already the second.
  EXPECT_EQ(fw.rs.SetVirtualAddressMap(0, dsize, ver, nullptr), EFI_UNSUPPORTED);
  ASSERT_EQ(fw.bs.ExitBootServices(fw.image_handle, key), EFI_SUCCESS);
  EXPECT_EQ(fw.rs.SetVirtualAddressMap(0, dsize, ver, nullptr), EFI_UNSUPPORTED);  // second call
  EXPECT_TRUE(fw.calls_after_exit.empty());
  fw.st.ConOut->OutputString(fw.st.ConOut, u"x");
  EXPECT_EQ(fw.calls_after_exit, std::vector<std::string>{"OutputString"});
}

TEST(FakeFirmware, ConsoleTextIsUtf8OfTheUnits) {
  fake_firmware fw;
  fw.st.ConOut->OutputString(fw.st.ConOut, u"a\r\n\u00e9");
  fw.st.ConOut->OutputString(fw.st.ConOut, u"\xd83d\xde00\xd800");
  EXPECT_EQ(fw.console_chunks.size(), 2u);
  // The accented letter takes two bytes, the surrogate pair d83d de00 becomes the four bytes of
  // U+1F600, and the lone d800 becomes U+FFFD, ef bf bd.
  EXPECT_EQ(fw.console_text(), "a\r\n\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(FakeFirmware, KeyWaitWithATimer) {
  fake_firmware fw;
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(fw.bs.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  // The position in this array is what WaitForEvent reports: 0 for a key, 1 for the timer.
  EFI_EVENT events[2] = {fw.st.ConIn->WaitForKey, timer};
  UINTN index = 9;
  // Nothing armed and no key: real firmware would hang.
  EXPECT_EQ(fw.bs.WaitForEvent(2, events, &index), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.violations.size(), 1u);
  // Timer units are 100 ns, so this is one second.
  ASSERT_EQ(fw.bs.SetTimer(timer, TimerRelative, 10000000), EFI_SUCCESS);
  EXPECT_EQ(fw.bs.WaitForEvent(2, events, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  fw.keys.push_back({0, u'y'});
  EXPECT_EQ(fw.bs.WaitForEvent(2, events, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EFI_INPUT_KEY key{};
  EXPECT_EQ(fw.st.ConIn->ReadKeyStroke(fw.st.ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'y');
  EXPECT_EQ(fw.st.ConIn->ReadKeyStroke(fw.st.ConIn, &key), EFI_NOT_READY);
  // Only the timer counts; the console's key event was not made through CreateEvent.
  EXPECT_EQ(fw.live_events.size(), 1u);
  EXPECT_EQ(fw.bs.CloseEvent(timer), EFI_SUCCESS);
  EXPECT_EQ(fw.bs.CloseEvent(timer), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.live_events.empty());
}

// A directory opens like a file, reports itself in GetInfo, and its Read hands out one entry
// record per call: too small a buffer gets the size needed, an unaligned one is a violation.
TEST(FakeFirmware, DirectoriesReadAsEntryRecords) {
  fake_firmware fw;
  fake_volume* v = add_volume();
  v->files[u"d"].directory = true;
  v->files[u"d"].entries = {u"a.img", u"bb"};
  EFI_FILE_PROTOCOL* root = nullptr;
  ASSERT_EQ(v->proto.OpenVolume(&v->proto, &root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(root->Open(root, &dir, u"d", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // File records hold 64-bit fields, hence the alignment; the read at buffer + 1 below breaks it
  // on purpose.
  alignas(8) uint8_t buffer[200];
  UINTN size = sizeof buffer;
  ASSERT_EQ(dir->GetInfo(dir, &EFI_FILE_INFO_ID, &size, buffer), EFI_SUCCESS);
  EFI_FILE_INFO info;
  std::memcpy(&info, buffer, sizeof info);
  EXPECT_EQ(info.Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  EXPECT_EQ(info.FileSize, 4096u);
  size = 10;
  EXPECT_EQ(dir->Read(dir, &size, buffer), EFI_BUFFER_TOO_SMALL);
  // A read that is too small does not use up the entry: the next call, with the size reported
  // here, gets the same "a.img".
  EXPECT_EQ(size, sizeof(EFI_FILE_INFO) + 12);  // "a.img" and its NUL
  ASSERT_EQ(dir->Read(dir, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer + sizeof(EFI_FILE_INFO), u"a.img", 12), 0);
  EXPECT_TRUE(fw.violations.empty());
  size = sizeof buffer - 1;
  ASSERT_EQ(dir->Read(dir, &size, buffer + 1), EFI_SUCCESS);
  // The misaligned read still delivers its record, "bb" and its NUL in 6 bytes, and is only noted
  // as a violation.
  EXPECT_EQ(size, sizeof(EFI_FILE_INFO) + 6);
  EXPECT_EQ(fw.violations.size(), 1u);
  size = sizeof buffer;
  ASSERT_EQ(dir->Read(dir, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);  // after the last entry
  // The empty name opens the root directory.
  EFI_FILE_PROTOCOL* top = nullptr;
  ASSERT_EQ(root->Open(root, &top, u"", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  size = sizeof buffer;
  ASSERT_EQ(top->GetInfo(top, &EFI_FILE_INFO_ID, &size, buffer), EFI_SUCCESS);
  std::memcpy(&info, buffer, sizeof info);
  EXPECT_EQ(info.Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  for (auto* f : {top, dir, root}) f->Close(f);
  EXPECT_EQ(v->open_handles, 0);
}

TEST(FakeFirmware, ReadsPastTestDataAreCaught) {
  // The firmware is built inside the statement, so it exists only in the child process. Index 5 is
  // the first byte past the five requested, and it must be poisoned even though blocks are aligned
  // to 16.
  EXPECT_DEATH(
      {
        fake_firmware fw;
        auto* p = static_cast<volatile uint8_t*>(fw.low_alloc(5));
        (void)p[5];
      },
      "use-after-poison");
}

}  // namespace
}  // namespace orvel::fake
