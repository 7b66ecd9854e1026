/*
 * Works out how many bytes a TPM log event occupies, from the length fields inside it. The older
 * format needs one field; the crypto-agile one needs a walk over digests whose sizes come from the
 * log's header. No buffer length is passed, so callers must make sure the bytes are readable.
 */
#include "efi_stub/tpm_event_size.h"

namespace orvel::efi {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
  // Widened first, because shifting a byte of 0x80 or more by 24 would not fit an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint32_t ev_no_action = 3;
constexpr char spec_id_signature[16] = "Spec ID Event03";

bool is_spec_id_header(const std::uint8_t* h) {
  if (le32(h) != 0 || le32(h + 4) != ev_no_action) return false;
  for (int i = 0; i < 20; ++i)
    if (h[8 + i] != 0) return false;
  for (int i = 0; i < 16; ++i)
    if (h[32 + i] != static_cast<std::uint8_t>(spec_id_signature[i])) return false;
  return true;
}

}  // namespace

std::uint32_t tcg12_event_size(const std::uint8_t* event) { return 32 + le32(event + 28); }

std::uint32_t crypto_agile_event_size(const std::uint8_t* event, const std::uint8_t* header) {
  if (!is_spec_id_header(header)) return 0;
  const std::uint32_t algorithms = le32(header + 56);
  const std::uint32_t digests = le32(event + 8);
  if (algorithms == 0 || algorithms != digests) return 0;
  const std::uint8_t* pos = event + 12;
  for (std::uint32_t i = 0; i < digests; ++i) {
    const std::uint16_t id = le16(pos);
    pos += 2;
    std::uint32_t j = 0;
    while (j < algorithms && le16(header + 60 + 4 * j) != id) ++j;
    // Without a known size the next digest cannot be located.
    if (j == algorithms) return 0;
    pos += le16(header + 60 + 4 * j + 2);
  }
  const std::uint32_t event_size = le32(pos);
  if (le32(event + 4) == 0 && event_size == 0) return 0;
  // One 32-byte digest puts pos at 12 + 2 + 32 = 46; the 4 covers the EventSize field.
  return static_cast<std::uint32_t>(pos - event) + 4 + event_size;
}

}  // namespace orvel::efi
