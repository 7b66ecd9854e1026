/*
 * Checks which page permissions protect_image_regions asks for and where move_image_to puts a
 * copy, both against a fake firmware. The attribute protocol used here changes no real
 * permissions: it turns each accepted request into a line of text, so a case can compare calls,
 * order and arguments at once. Faults are injected by service name and occurrence, which is why
 * faults, call counts and logs are cleared between cases.
 */
#include <cstring>

#include "efi_stub/kernel_placement.h"
#include "efi_stub/page_alloc.h"
#include "efi_stub/service_test_support.h"
#include "platform/uefi/efi_misc_protocols.h"

namespace orvel::efi {
namespace {

using namespace uefi;

// A memory-attribute protocol that records what it was asked to do.
struct fake_memory_attributes {
  // Must stay the first member: self() casts the protocol pointer straight back to the whole
  // struct, with no offset adjustment.
  EFI_MEMORY_ATTRIBUTE_PROTOCOL proto{};
  std::uint64_t image_attributes = EFI_MEMORY_XP;
  std::vector<std::string> requests;
};

fake_memory_attributes* self(EFI_MEMORY_ATTRIBUTE_PROTOCOL* p) {
  return reinterpret_cast<fake_memory_attributes*>(p);
}
// Numbers are printed in hex without a prefix, as base+length attributes. Three 16-digit values
// after "clear" make 56 characters, so the 96-byte buffer does not truncate.
std::string describe(const char* what, std::uint64_t base, std::uint64_t length, std::uint64_t attrs) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %llx+%llx %llx", what, static_cast<unsigned long long>(base),
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(attrs));
  return text;
}

EFI_STATUS get_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* p, EFI_PHYSICAL_ADDRESS base,
                          std::uint64_t length, std::uint64_t* attributes) {
  // An injected fault returns before the request is recorded, so a failed call leaves no line in
  // requests.
  if (auto s = fake::fake_firmware::current().enter("GetMemoryAttributes")) return *s;
  self(p)->requests.push_back(describe("get", base, length, 0));
  *attributes = self(p)->image_attributes;
  return EFI_SUCCESS;
}
EFI_STATUS set_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* p, EFI_PHYSICAL_ADDRESS base,
                          std::uint64_t length, std::uint64_t attributes) {
  if (auto s = fake::fake_firmware::current().enter("SetMemoryAttributes")) return *s;
  self(p)->requests.push_back(describe("set", base, length, attributes));
  return EFI_SUCCESS;
}
EFI_STATUS clear_attributes(EFI_MEMORY_ATTRIBUTE_PROTOCOL* p, EFI_PHYSICAL_ADDRESS base,
                            std::uint64_t length, std::uint64_t attributes) {
  if (auto s = fake::fake_firmware::current().enter("ClearMemoryAttributes")) return *s;
  self(p)->requests.push_back(describe("clear", base, length, attributes));
  return EFI_SUCCESS;
}

struct ImageProtectionTest : ServiceTest {
  fake_memory_attributes memory;
  void SetUp() override {
    memory.proto.GetMemoryAttributes = get_attributes;
    memory.proto.SetMemoryAttributes = set_attributes;
    memory.proto.ClearMemoryAttributes = clear_attributes;
    fw.install_protocol(EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &memory.proto);
  }
};

TEST_F(ImageProtectionTest, CodeReadOnlyAndDataNonExecutable) {
  struct Case {
    const char* what;
    std::uint64_t image_attributes;
    const char* service;  // failing once, or ""
    std::vector<std::string> requests;
    const char* line;
  };
  // For an image of 0x30000 bytes with 0x10000 of code, the query spans the whole image, the code
  // steps the first 0x10000, and the data step the remaining 0x20000 from 0x40010000.
  const std::string get = "get 40000000+30000 0";
  const std::string ro = "set 40000000+10000 20000";
  const std::string exec = "clear 40000000+10000 4000";
  const std::string nx = "set 40010000+20000 4000";
  // Only one of exec and nx is expected in a successful case: an image already marked
  // EFI_MEMORY_XP has it cleared from its code, any other has it set on its data. A failing step
  // ends the sequence with one warning.
  const Case cases[] = {
      {"image already non-executable", EFI_MEMORY_XP, "", {get, ro, exec}, ""},
      {"image executable", 0, "", {get, ro, nx}, ""},
      {"attributes unreadable", 0, "GetMemoryAttributes", {},
       "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000007\n"},
      {"code stays writable", 0, "SetMemoryAttributes", {get},
       "EFI stub: WARNING: Failed to remap code region read-only\n"},
      {"code stays non-executable", EFI_MEMORY_XP, "ClearMemoryAttributes", {get, ro},
       "EFI stub: WARNING: Failed to remap code region executable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.faults.clear();
    fw.call_counts.clear();
    fw.clear_console();
    memory.requests.clear();
    memory.image_attributes = c.image_attributes;
    if (*c.service) fw.fail(c.service, 1, EFI_DEVICE_ERROR);
    protect_image_regions(0x40000000, 0x30000, 0x10000);
    EXPECT_EQ(memory.requests, c.requests);
    EXPECT_EQ(console(), c.line);
  }
  // The data region's own failure.
  fw.faults.clear();
  fw.call_counts.clear();
  fw.clear_console();
  memory.image_attributes = 0;
  // Without EFI_MEMORY_XP on the image, the first set call makes the code read-only and the second
  // covers the data, so occurrence 2 hits the data step.
  fw.fail("SetMemoryAttributes", 2, EFI_DEVICE_ERROR);
  protect_image_regions(0x40000000, 0x30000, 0x10000);
  EXPECT_EQ(console(), "EFI stub: WARNING: Failed to remap data region non-executable\n");
}

TEST(ImageProtectionAbsentTest, NoProtocolNoMessage) {
  fake::fake_firmware fw;
  system_table_ptr = fw.system_table();
  protect_image_regions(0x40000000, 0x30000, 0x10000);
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(fw.count("LocateProtocol"), 1);
  // The local firmware dies with this test, so the global must not keep pointing at its system
  // table.
  system_table_ptr = nullptr;
}

struct MoveImageTest : ServiceTest {};

TEST_F(MoveImageTest, CopiesToThePreferredOrTheLowestPlace) {
  auto* old = static_cast<std::uint8_t*>(fw.low_alloc(0x1800));
  // 13 is odd, so the pattern repeats only every 256 bytes and a copy shifted by less than that
  // would not match.
  for (int i = 0; i < 0x1800; ++i) old[i] = static_cast<std::uint8_t>(i * 13);
  const auto base = static_cast<std::uint32_t>(fw.conventional_base);
  struct Case {
    const char* what;
    std::uint32_t preferred;
    bool preferred_free;
    std::uint32_t expected;
  };
  // A minimum of base + 1 rules out the base itself: with a base of 0x40000000, rounding up to
  // 0x10000 gives 0x40010000.
  const Case cases[] = {
      {"preferred address granted", base + 0x200000, true, base + 0x200000},
      {"preferred address taken: lowest aligned place", base + 0x200000, false,
       (base + 1 + 0xffff) & ~0xffffu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fw.pages.clear();
    if (!c.preferred_free) {
      EFI_PHYSICAL_ADDRESS taken = c.preferred;
      ASSERT_EQ(fw.bs.AllocatePages(AllocateAddress, EfiLoaderData, 1, &taken), EFI_SUCCESS);
    }
    std::uint32_t image = fake::fake_firmware::addr32(old);
    ASSERT_EQ(move_image_to(&image, 0x1800, 0x3000, c.preferred, 0x10000, base + 1), EFI_SUCCESS);
    EXPECT_EQ(image, c.expected);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<void*>(std::uintptr_t{image}), old, 0x1800));
    // Three pages follow from the allocation size of 0x3000; the 0x1800 copied bytes alone would
    // need two.
    EXPECT_EQ(fw.pages.at(image).pages, 3u);
  }
}

TEST_F(MoveImageTest, RefusalsAndFailure) {
  std::uint32_t image = 0x1000;
  EXPECT_EQ(move_image_to(nullptr, 1, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image_to(&image, 0, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(move_image_to(&image, 2, 1, 0, 0, 0), EFI_INVALID_PARAMETER);
  // A null pointer, a zero image size and an allocation smaller than the image are all refused
  // before any firmware call.
  EXPECT_TRUE(fw.calls.empty());
  fw.fail("AllocatePages", 0, EFI_OUT_OF_RESOURCES);
  // The allocator's own status is not passed on, and image keeps its old address.
  EXPECT_EQ(move_image_to(&image, 1, 1, 0x1000, 0, 0), EFI_NOT_FOUND);
  EXPECT_EQ(image, 0x1000u);
  EXPECT_EQ(console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
  expect_clean();
}

}  // namespace
}  // namespace orvel::efi
