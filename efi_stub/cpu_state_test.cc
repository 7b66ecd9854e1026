/*
 * Drives the processor check with fake ARM registers and a fake firmware. The tests set CPSR, both
 * control registers and ID_MMFR0, run the check, and compare the printed mode line, the published
 * record and the returned status. Others make firmware calls fail and look at the order of the
 * clean-up and at what stays behind.
 */
#include "efi_stub/cpu_state.h"

#include "efi_stub/service_test_support.h"
#include "platform/arm/fake_registers.h"

namespace orvel::efi {
namespace {

using namespace uefi;
using arm::Reg;

// The register values are reset before each test, since they live outside the fixture object.
struct CpuStateTest : ServiceTest {
  void SetUp() override { arm::fake::reset(); }
  void registers(std::uint32_t cpsr, std::uint32_t sctlr, std::uint32_t hsctlr,
                 std::uint32_t mmfr0) {
    arm::fake::set(Reg::cpsr, cpsr);
    arm::fake::set(Reg::sctlr, sctlr);
    arm::fake::set(Reg::hsctlr, hsctlr);
    arm::fake::set(Reg::id_mmfr0, mmfr0);
  }
};

TEST_F(CpuStateTest, ModeLineAndRecordedControlRegister) {
  struct Case {
    std::uint32_t cpsr, sctlr, hsctlr;
    const char* line;
    std::uint32_t recorded;
  };
  // The two control registers disagree about the MMU bit in each row, so reading the wrong one
  // changes both the line and the record. The mode is the low five bits of CPSR: 0x1da gives 0x1a,
  // HYP, while 0x1d3 gives 0x13. The last row has 0x1f, which is neither, and is still printed as
  // SVC.
  const Case cases[] = {
      {0x600001d3, 0x00c5187d, 0x30c50830, "Entering in SVC mode with MMU enabled", 0x00c5187d},
      {0x600001da, 0x00c5187d, 0x30c50830, "Entering in HYP mode with MMU disabled", 0x30c50830},
      {0x600001da, 0x00c5187c, 0x30c50831, "Entering in HYP mode with MMU enabled", 0x30c50831},
      {0x600001df, 0x00c5187c, 0x30c50831, "Entering in SVC mode with MMU disabled", 0x00c5187c},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fw.clear_console();
    // The low four bits of the last value are 5, the smallest that passes the LPAE check.
    registers(c.cpsr, c.sctlr, c.hsctlr, 0x10201105);
    ASSERT_EQ(check_cpu_and_publish_state(), EFI_SUCCESS);
    EXPECT_EQ(console(), std::string("EFI stub: ") + c.line + "\n");
    auto* record = static_cast<cpu_state_record*>(table(ORVEL_EFI_CPU_STATE_CONFIG_GUID));
    ASSERT_EQ(record, cpu_state_record_ptr);
    EXPECT_EQ(fw.pool.at(record).type, EfiLoaderData);
    EXPECT_EQ(fw.pool.at(record).size, 16u);
    EXPECT_EQ(record->entry_cpsr, c.cpsr);
    EXPECT_EQ(record->entry_sctlr, c.recorded);
    // The hand-over words come from the registers as they are at the hand-over.
    arm::fake::set(Reg::cpsr, c.cpsr);
    // Both control registers now differ from their entry values, so a copy of the entry half would
    // be noticed.
    arm::fake::set(Reg::sctlr, 0x00c50878);
    arm::fake::set(Reg::hsctlr, 0x30c50838);
    record_cpu_state_at_handover();
    EXPECT_EQ(record->handover_cpsr, c.cpsr);
    EXPECT_EQ(record->handover_sctlr, (c.cpsr & 0x1f) == 0x1a ? 0x30c50838u : 0x00c50878u);
    // The entry is taken out before the record is freed, so that the next row starts without a
    // table.
    fw.install_config_table(ORVEL_EFI_CPU_STATE_CONFIG_GUID, nullptr);
    fw.config_tables.clear();
    fw.bs.FreePool(record);
  }
}

// Tries all 16 values of the field. 8 to 15 are larger as plain numbers but count as negative, so
// they must be refused like 0 to 4.
TEST_F(CpuStateTest, OnlyVmsaFieldsFiveToSevenHaveLpae) {
  for (std::uint32_t field = 0; field < 16; ++field) {
    SCOPED_TRACE(field);
    fw.clear_console();
    fw.config_tables.clear();
    fw.install_config_table(ORVEL_EFI_CPU_STATE_CONFIG_GUID, nullptr);
    registers(0x1d3, 0, 0, 0x10201100 | field);
    const bool lpae = field >= 5 && field <= 7;
    EXPECT_EQ(check_cpu_and_publish_state(), lpae ? EFI_SUCCESS : EFI_UNSUPPORTED);
    const std::string mode_line = "EFI stub: Entering in SVC mode with MMU disabled\n";
    if (lpae) {
      EXPECT_EQ(console(), mode_line);
      fw.install_config_table(ORVEL_EFI_CPU_STATE_CONFIG_GUID, nullptr);
      fw.bs.FreePool(cpu_state_record_ptr);
    } else {
      EXPECT_EQ(console(), mode_line + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\n");
      EXPECT_EQ(table(ORVEL_EFI_CPU_STATE_CONFIG_GUID), nullptr);
    }
    expect_clean();
  }
}

TEST_F(CpuStateTest, RefusalRemovesTheTableBeforeFreeingTheRecord) {
  registers(0x1d3, 0, 0, 0x3);
  ASSERT_EQ(check_cpu_and_publish_state(), EFI_UNSUPPORTED);
  std::vector<std::string> calls;
  // Console output is left out, so the list holds just the pool and table calls in their order.
  for (const auto& c : fw.calls)
    if (c != "OutputString") calls.push_back(c);
  EXPECT_EQ(calls, (std::vector<std::string>{"AllocatePool", "InstallConfigurationTable",
                                             "InstallConfigurationTable", "FreePool"}));
  // Failures of the clean-up calls do not change the outcome.
  for (const char* service : {"InstallConfigurationTable", "FreePool"}) {
    SCOPED_TRACE(service);
    fw.faults.clear();
    fw.call_counts.clear();
    // The first table call publishes the record and has to succeed for the refusal to be reached,
    // so the second, the removal, is made to fail. FreePool is called only once on this path.
    fw.fail(service, std::string(service) == "FreePool" ? 1 : 2, EFI_DEVICE_ERROR);
    EXPECT_EQ(check_cpu_and_publish_state(), EFI_UNSUPPORTED);
  }
}

TEST_F(CpuStateTest, EveryFirmwareCallFailingOnce) {
  struct Case {
    const char* service;
    const char* error;
  };
  // In both rows the mode line comes first, because it is printed before any memory is requested.
  const Case cases[] = {
      {"AllocatePool", "EFI stub: ERROR: allocate_pool() failed\n"},
      {"InstallConfigurationTable", "EFI stub: ERROR: install_configuration_table() failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    fw.faults.clear();
    fw.call_counts.clear();
    fw.clear_console();
    // Field value 5 passes the LPAE check, so only the injected failure can end the call.
    registers(0x1d3, 1, 0, 0x5);
    fw.fail(c.service, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(check_cpu_and_publish_state(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(console(), std::string("EFI stub: Entering in SVC mode with MMU enabled\n") + c.error);
    // No table may be left after either failure, and the record from the second row must have been
    // freed.
    EXPECT_EQ(table(ORVEL_EFI_CPU_STATE_CONFIG_GUID), nullptr);
    expect_clean();
  }
}

}  // namespace
}  // namespace orvel::efi
