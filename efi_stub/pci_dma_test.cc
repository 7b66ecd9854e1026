/*
 * Runs pci_bridges_stop_dma over a fake firmware holding made-up PCI functions and checks what it
 * leaves behind: detached handles, Command values, number of writes, console text and pool blocks.
 * The tests go from an empty system through a mix of healthy devices to failures, first tied to
 * single devices and then injected into one firmware call at a time. Functions are visited in the
 * order they are added, and the expected results of the injected failures depend on that order.
 */
#include "efi_stub/pci_dma.h"

#include <algorithm>

#include "efi_stub/service_test_support.h"

namespace orvel::efi {
namespace {

using namespace uefi;

struct PciTest : ServiceTest {
  bool disconnected(const fake::fake_pci_function* f) const {
    // Exactly one entry is wanted, so a handle detached twice fails the check as well.
    return std::count(fw.disconnected.begin(), fw.disconnected.end(), f->handle) == 1;
  }
};

constexpr std::uint16_t vga = 0x0300, other_display = 0x0380, bridge = 0x0604, nic = 0x0200;

TEST_F(PciTest, NoPciHandlesNoMessage) {
  pci_bridges_stop_dma();
  EXPECT_EQ(console(), "");
  // With no handles the sizing call already ends the work, before any buffer is requested.
  EXPECT_EQ(fw.count("AllocatePool"), 0);
  expect_clean();
}

TEST_F(PciTest, PassesOverBusZeroOtherBusesAndBridges) {
  struct Device {
    std::uint32_t bus;
    std::uint16_t class_code, command;
    bool disconnected;
    std::uint16_t command_after;
  };
  const Device devices[] = {
      {0, nic, 0x0007, false, 0x0007},            // bus 0 keeps its driver, whatever its class
      {0, bridge, 0x0147, false, 0x0143},         // a bridge on bus 0 only loses bus mastering
      {1, vga, 0x0007, false, 0x0007},            // VGA behind a bridge keeps its driver
      {1, other_display, 0x0007, true, 0x0007},   // other display controllers do not
      {2, nic, 0x0006, true, 0x0006},
      {2, bridge, 0x0406, true, 0x0402},          // other Command bits are kept
      {3, bridge, 0x0003, true, 0x0003},          // Bus Master already clear: no write
  };
  // Runs parallel to devices: entry i is the function made from row i.
  std::vector<fake::fake_pci_function*> added;
  for (const Device& d : devices) added.push_back(fake::add_pci_function(d.bus, d.class_code, d.command));
  pci_bridges_stop_dma();
  for (std::size_t i = 0; i < added.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(disconnected(added[i]), devices[i].disconnected);
    EXPECT_EQ(added[i]->command, devices[i].command_after);
    // A write is expected only where the value changes, so 0x0147 to 0x0143 counts one and an
    // unchanged 0x0003 counts none.
    EXPECT_EQ(added[i]->command_writes, devices[i].command != devices[i].command_after ? 1 : 0);
  }
  EXPECT_EQ(console(), "");
  expect_clean();
}

// Every function but the last breaks at a different step, all in one run, so the walk has to get
// past each of them to reach the healthy bridge.
TEST_F(PciTest, DeviceFailuresSkipTheDeviceInThatPass) {
  auto* location = fake::add_pci_function(1, nic, 0x4);
  location->location_fails = true;
  auto* class_read = fake::add_pci_function(1, bridge, 0x4);
  class_read->class_read_fails = true;
  // On bus 0 the first pass leaves this bridge alone, so its failing read is met in the second
  // pass.
  auto* command_read = fake::add_pci_function(0, bridge, 0x4);
  command_read->command_read_fails = true;
  auto* write = fake::add_pci_function(0, bridge, 0x4);
  write->command_write_fails = true;
  auto* fine = fake::add_pci_function(0, bridge, 0x4);
  pci_bridges_stop_dma();
  EXPECT_FALSE(disconnected(location));
  EXPECT_EQ(location->command, 0x4);  // not a bridge: pass 2 leaves it
  // Without a class code the first pass cannot rule out VGA and the second cannot recognise a
  // bridge, so the function is left alone in both.
  EXPECT_FALSE(disconnected(class_read));
  EXPECT_EQ(class_read->command_writes, 0);
  EXPECT_EQ(command_read->command_writes, 0);
  // The attempt is counted even though it failed.
  EXPECT_EQ(write->command_writes, 1);
  EXPECT_EQ(fine->command, 0);  // the failed write did not stop the walk
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to disable PCI busmastering\n");
  expect_clean();
}

TEST_F(PciTest, EveryFirmwareCallFailingOnce) {
  struct Case {
    const char* service;
    int occurrence;
    EFI_STATUS status;
    const char* line;
    bool bridge_cleared;  // of the bridge on bus 1
    bool nic_disconnected;
  };
  // Occurrences count calls across both passes, with the bridge visited before the NIC. Pci.Read 1
  // and 2 are the two class codes in pass 1; reads 3 and 4 are the bridge's class and Command in
  // pass 2. A first LocateHandle forced to EFI_SUCCESS acts as an empty list, although two
  // functions exist.
  const Case cases[] = {
      {"LocateHandle", 1, EFI_NOT_FOUND, "", false, false},
      {"LocateHandle", 1, EFI_SUCCESS, "", false, false},
      {"LocateHandle", 1, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to locate PCI I/O handles'\n", false, false},
      {"AllocatePool", 1, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n", false, false},
      {"LocateHandle", 2, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to locate PCI I/O handles'\n", false, false},
      {"HandleProtocol", 1, EFI_UNSUPPORTED, "", true, true},   // the bridge, pass 1
      {"HandleProtocol", 2, EFI_UNSUPPORTED, "", true, false},  // the NIC, pass 1
      {"HandleProtocol", 3, EFI_UNSUPPORTED, "", false, true},  // the bridge, pass 2
      {"GetLocation", 2, EFI_DEVICE_ERROR, "", true, false},
      {"Pci.Read", 1, EFI_DEVICE_ERROR, "", true, true},        // class of the bridge, pass 1
      {"Pci.Read", 3, EFI_DEVICE_ERROR, "", false, true},       // class of the bridge, pass 2
      {"Pci.Read", 4, EFI_DEVICE_ERROR, "", false, true},       // its Command register
      {"Pci.Write", 1, EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to disable PCI busmastering\n", false, true},
      {"DisconnectController", 1, EFI_DEVICE_ERROR, "", true, true},
      {"FreePool", 1, EFI_DEVICE_ERROR, "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.occurrence));
    // All cases share one fixture, so faults, counters and records start afresh; otherwise an
    // occurrence number would also count calls made by earlier cases.
    fw.faults.clear();
    fw.call_counts.clear();
    fw.clear_console();
    fw.disconnected.clear();
    fw.pool.clear();
    // Functions of earlier cases lose the protocol and drop out of the handle list, leaving just
    // the two added next.
    for (auto& h : fw.handles) fw.remove_protocol(&h, EFI_PCI_IO_PROTOCOL_GUID);
    auto* br = fake::add_pci_function(1, bridge, 0x7);
    auto* net = fake::add_pci_function(1, nic, 0x7);
    fw.fail(c.service, c.occurrence, c.status);
    pci_bridges_stop_dma();
    EXPECT_EQ(console(), c.line);
    // 0x7 without Bus Master is 0x3; the comparison must come out false where the bridge was to be
    // left alone.
    EXPECT_EQ(br->command == 0x3, c.bridge_cleared);
    EXPECT_EQ(disconnected(net), c.nic_disconnected);
    EXPECT_EQ(net->command, 0x7);
    // Only a failing FreePool may leave the handle buffer behind; a failure after the allocation
    // must still release it.
    EXPECT_EQ(fw.pool.size(), std::string(c.service) == "FreePool" ? 1u : 0u);
  }
}

}  // namespace
}  // namespace orvel::efi
