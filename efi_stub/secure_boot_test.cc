/*
 * Runs the Secure Boot query against the fake firmware's variables and checks its answer and its
 * console text. One test walks through combinations of present, absent and odd-sized values and
 * also counts the reads; the other makes one chosen read fail with a device error. Both use a
 * single fake firmware for all their rows, so each loop clears what the previous row left behind.
 */
#include "efi_stub/secure_boot.h"

#include "efi_stub/service_test_support.h"

namespace orvel::efi {
namespace {

using namespace uefi;

using SecureBootTest = ServiceTest;

constexpr std::uint32_t volatile_attrs = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Differs from volatile_attrs only in the non-volatile bit, the one attribute the query looks at.
constexpr std::uint32_t nv_attrs = volatile_attrs | EFI_VARIABLE_NON_VOLATILE;

TEST_F(SecureBootTest, DecisionTable) {
  using bytes = std::vector<std::uint8_t>;
  struct Var {
    // When false the variable is never set, so the value and attributes of the row are ignored.
    bool present;
    bytes value;
    std::uint32_t attributes = nv_attrs;
  };
  struct Case {
    const char* what;
    Var secure_boot, setup_mode, mok;
    secure_boot_state expected;
    const char* line;
    // Expected number of GetVariable calls. It separates rows that agree in everything else: a
    // missing SecureBoot and a SecureBoot of 0 both give disabled with no output, but after one
    // read and two.
    int reads;
  };
  const Var none{false, {}};
  const char* enabled = "EFI stub: UEFI Secure Boot is enabled.\n";
  // The first row sets SetupMode and Mok to 1 as well, so only its read count of 1 shows that
  // neither was consulted.
  const Case cases[] = {
      {"no SecureBoot", none, {true, {1}}, {true, {1}, volatile_attrs}, secure_boot_state_disabled, "", 1},
      {"SecureBoot of 2 bytes", {true, {1, 0}}, none, none, secure_boot_state_undetermined,
       "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n", 1},
      {"SecureBoot 0", {true, {0}}, none, none, secure_boot_state_disabled, "", 2},
      {"SecureBoot 1, SetupMode 1", {true, {1}}, {true, {1}}, none, secure_boot_state_disabled, "", 2},
      {"SecureBoot 1, SetupMode 0", {true, {1}}, {true, {0}}, none, secure_boot_state_enabled, enabled, 3},
      {"SecureBoot 1, SetupMode missing", {true, {1}}, none, none, secure_boot_state_enabled, enabled, 3},
      {"SecureBoot 2 counts as 1", {true, {2}}, none, none, secure_boot_state_enabled, enabled, 3},
      {"SetupMode 2 has no meaning", {true, {1}}, {true, {2}}, none, secure_boot_state_enabled, enabled, 3},
      {"Mok 1, volatile", {true, {1}}, none, {true, {1}, volatile_attrs}, secure_boot_state_disabled, "", 3},
      {"Mok 1, non-volatile", {true, {1}}, none, {true, {1}, nv_attrs}, secure_boot_state_enabled, enabled, 3},
      {"Mok 2, volatile", {true, {1}}, none, {true, {2}, volatile_attrs}, secure_boot_state_enabled, enabled, 3},
      {"Mok of 2 bytes", {true, {1}}, none, {true, {1, 1}, volatile_attrs}, secure_boot_state_enabled, enabled, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.variables.clear();
    fw.clear_console();
    fw.call_counts.clear();
    if (c.secure_boot.present) fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nv_attrs, c.secure_boot.value);
    if (c.setup_mode.present) fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nv_attrs, c.setup_mode.value);
    if (c.mok.present) fw.set_variable(u"MokSBStateRT", MOK_STATE_VARIABLE_GUID, c.mok.attributes, c.mok.value);
    EXPECT_EQ(query_secure_boot_state(), c.expected);
    EXPECT_EQ(console(), c.line);
    EXPECT_EQ(fw.count("GetVariable"), c.reads);
  }
}

// With no fault these values give disabled at SetupMode, before Mok is read.
TEST_F(SecureBootTest, FailedReads) {
  fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, nv_attrs, {1});
  fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nv_attrs, {1});
  fw.set_variable(u"MokSBStateRT", MOK_STATE_VARIABLE_GUID, volatile_attrs, {1});
  struct Case {
    // Which GetVariable call of the query fails, counted from 1: SecureBoot, SetupMode, then
    // MokSBStateRT.
    int occurrence;
    secure_boot_state expected;
    const char* line;
  };
  // Variables are not restored between rows, and the third sets SetupMode to 0, so a row added
  // after it would start from that value.
  const Case cases[] = {
      {1, secure_boot_state_undetermined, "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n"},
      {2, secure_boot_state_disabled, ""},  // SetupMode unreadable: 0, then Mok decides
      {3, secure_boot_state_undetermined, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.occurrence);
    fw.faults.clear();
    fw.call_counts.clear();
    fw.clear_console();
    fw.fail("GetVariable", c.occurrence, EFI_DEVICE_ERROR);
    if (c.occurrence == 3) {
      // SetupMode 1 decides before Mok is read; with SetupMode 0 a failed Mok read means enabled.
      fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, nv_attrs, {0});
      EXPECT_EQ(query_secure_boot_state(), secure_boot_state_enabled);
      EXPECT_EQ(console(), "EFI stub: UEFI Secure Boot is enabled.\n");
      continue;
    }
    EXPECT_EQ(query_secure_boot_state(), c.expected);
    EXPECT_EQ(console(), c.line);
  }
}

}  // namespace
}  // namespace orvel::efi
