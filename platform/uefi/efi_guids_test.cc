/*
 * Checks that the GUID constants have the byte layout the firmware compares against. Each constant
 * is paired with its registry text, a helper turns that text into the expected 16 bytes, and the
 * test compares them with the constant's raw memory. One GUID is also checked against a literal
 * byte array, which does not depend on the helper. The raw comparison assumes a little-endian
 * host, as the integer fields are stored in native order.
 */
#include "platform/uefi/efi_guids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace orvel::uefi {
namespace {

// The byte image of a GUID from its registry form: the first three groups little-endian,
// the last two in text order.
std::string guid_bytes(const std::string& text) {
  // Parses the two hex digits at a character offset of the text; the offsets used below step over
  // the dashes at 8, 13, 18 and 23.
  auto hex = [&](size_t at) { return static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16)); };
  std::string out;
  // Takes the digit pairs at 6, 4, 2 and 0, so "5b1b31a1" becomes a1 31 1b 5b.
  for (int i = 3; i >= 0; --i) out += hex(2 * i);
  // Second and third groups, low byte first: "9562-11d2" becomes 62 95 d2 11.
  out += hex(11), out += hex(9);
  out += hex(16), out += hex(14);
  // The last two groups form the Data4 byte array, which has no byte order to swap.
  for (size_t at : {19u, 21u, 24u, 26u, 28u, 30u, 32u, 34u}) out += hex(at);
  return out;
}

TEST(EfiGuids, MatchTheirRegistryForm) {
  struct row {
    // A reference, so the comparison reads the constant itself and not a copy.
    const EFI_GUID& guid;
    const char* text;
  };
  const row rows[] = {
      {EFI_LOADED_IMAGE_PROTOCOL_GUID, "5b1b31a1-9562-11d2-8e3f-00a0c969723b"},
      {EFI_DEVICE_PATH_PROTOCOL_GUID, "09576e91-6d3f-11d2-8e39-00a0c969723b"},
      {EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, "387477c1-69c7-11d2-8e39-00a0c969723b"},
      {EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "387477c2-69c7-11d2-8e39-00a0c969723b"},
      {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "9042a9de-23dc-4a38-96fb-7aded080516a"},
      {EFI_CONSOLE_OUT_DEVICE_GUID, "d3b36f2c-d551-11d4-9a46-0090273fc14d"},
      {EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, "05c99a21-c70f-4ad2-8a5f-35df3343f51e"},
      {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "964e5b22-6459-11d2-8e39-00a0c969723b"},
      {EFI_FILE_INFO_ID, "09576e92-6d3f-11d2-8e39-00a0c969723b"},
      {EFI_LOAD_FILE2_PROTOCOL_GUID, "4006c0c1-fcb3-403e-996d-4a6c8724e06d"},
      {EFI_RNG_PROTOCOL_GUID, "3152bca5-eade-433d-862e-c01cdc291f44"},
      {EFI_RNG_ALGORITHM_RAW, "e43176d7-b6e8-4827-b784-7ffdc4b68561"},
      {EFI_TCG2_PROTOCOL_GUID, "607f766c-7455-42be-930b-e4d76db2720f"},
      {EFI_PCI_IO_PROTOCOL_GUID, "4cf5b200-68b8-4ca5-9eec-b23e3f50029a"},
      {EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, "f4560cf6-40ec-4b4a-a192-bf1d57d0b189"},
      {EFI_DTB_TABLE_GUID, "b1b621d5-f19c-41a5-830b-d9152c69aae0"},
      {EFI_RT_PROPERTIES_TABLE_GUID, "eb66918a-7eef-402a-842e-931d21c38ae9"},
      {EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "1e2ed096-30e2-4254-bd89-863bbef82325"},
      {EFI_GLOBAL_VARIABLE, "8be4df61-93ca-11d2-aa0d-00e098032b8c"},
      {MOK_STATE_VARIABLE_GUID, "605dab50-e046-4300-abb6-3dd810dd8b23"},
      {ORVEL_EFI_MEMRESERVE_CONFIG_GUID, "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"},
      {ORVEL_EFI_CPU_STATE_CONFIG_GUID, "ef79e4aa-3c3d-4989-b902-07a943e550d2"},
      {ORVEL_EFI_ENTROPY_SEED_CONFIG_GUID, "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"},
      {ORVEL_EFI_MEMORY_MAP_CONFIG_GUID, "800f683f-d08b-423a-a293-965c3c6fe2b4"},
      {ORVEL_EFI_TPM_LOG_COPY_CONFIG_GUID, "b7799cb0-eca2-4943-9667-1fae07b747fa"},
      {ORVEL_EFI_INITRD_MEDIA_GUID, "5568e427-68fc-4f3d-ac74-ca555231cc68"},
      {ORVEL_EFI_DISPLAY_INFO_CONFIG_GUID, "e03fc20a-85dc-406e-b90e-4ab502371d95"},
  };
  for (const auto& r : rows) {
    // The explicit length of 16 matters because a GUID may contain zero bytes, which would end a C
    // string early. The text is printed on failure to identify the row.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.guid), 16), guid_bytes(r.text)) << r.text;
  }
  // The initrd media GUID as the device-path node carries it.
  const unsigned char initrd[] = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                  0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};
  EXPECT_EQ(std::memcmp(&ORVEL_EFI_INITRD_MEDIA_GUID, initrd, 16), 0);
}

}  // namespace
}  // namespace orvel::uefi
