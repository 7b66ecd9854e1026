/*
 * Steps back from the footer to the Index and adds up the second number of each record, without
 * checking any CRC32.
 */
#include "tools/xzdec/output_length.h"

#include "xz_decoder/xz_stream.h"

std::optional<uint64_t> indexed_output_length(const std::vector<uint8_t>& data) {
  // 24 bytes are the Stream Header and Footer; the upper limit lets every position fit in 32 bits.
  if (data.size() < 24 || data.size() > 0xFFFFFFFFu) return std::nullopt;
  const uint8_t* footer = data.data() + data.size() - 12;
  if (footer[10] != 0x59 || footer[11] != 0x5A) return std::nullopt;
  const uint64_t backward = footer[4] | (uint32_t{footer[5]} << 8) |
                            (uint32_t{footer[6]} << 16) | (uint64_t{footer[7]} << 24);
  const uint64_t index_size = (backward + 1) * 4;
  if (index_size > data.size() - 24) return std::nullopt;
  const uint32_t index_start = static_cast<uint32_t>(data.size() - 12 - index_size);
  if (data[index_start] != 0x00) return std::nullopt;
  xz_stream_state st{};
  uint32_t pos = index_start + 1;
  // Leaves out the 12-byte footer and the Index's 4-byte CRC32.
  const uint32_t end = static_cast<uint32_t>(data.size() - 16);
  if (xz_read_multibyte_int(&st, data.data(), &pos, end) != 1) return std::nullopt;
  uint64_t records = st.int_value;
  uint64_t total = 0;
  for (; records > 0; --records) {
    // Read only to step past the record's first number, the Unpadded Size.
    if (xz_read_multibyte_int(&st, data.data(), &pos, end) != 1) return std::nullopt;
    if (xz_read_multibyte_int(&st, data.data(), &pos, end) != 1) return std::nullopt;
    total += st.int_value;
  }
  return total;
}
