// Hand-made streams for the container's rules: each stream is assembled from its parts with
// correct CRCs (computed by liblzma), then one part is changed.
#include <gtest/gtest.h>

#include <functional>

#include "xz_decoder/crc32.h"
#include "xz_decoder/xz_decoder_new.h"
#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The CRC comes from liblzma and not from the decoder's own crc32.h, so an error in the decoder's
// table cannot cancel itself out in these tests.
bytes crc_of(const bytes& b) { return le32(lzma_crc32(b.data(), b.size(), 0)); }

// Puts seven bits in each byte, lowest group first, and sets the high bit on each byte but the
// last. 3000 becomes 0xB8 0x17: the low seven bits are 0x38, and 3000 >> 7 is 0x17. Zero still
// gives one byte, 0x00.
bytes multibyte(uint64_t v) {
  bytes out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

// The CRC covers only the two flag bytes. Odd flag values therefore still arrive with a matching
// CRC and reach the decoder's test of the flags themselves.
bytes stream_header(uint8_t check, uint8_t flags0 = 0) {
  const bytes flags = {flags0, check};
  return concat({{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}, flags, crc_of(flags)});
}

// Block Header from the fields after its size byte; padded with `pad` (zeros by default) to
// a multiple of 4, or to `total` bytes.
bytes block_header(const bytes& fields, size_t total = 0, uint8_t pad = 0) {
  // Counts the size byte, the fields and the 4 CRC bytes, then rounds up to a multiple of 4. Four
  // field bytes give (1 + 4 + 4 + 3) / 4 * 4 = 12, which leaves 3 bytes of padding.
  if (total == 0) total = (1 + fields.size() + 4 + 3) / 4 * 4;
  // The size byte holds the length in units of 4, less one: 12 bytes are stored as 2, and 1024
  // bytes as 255, the largest value one byte can hold.
  bytes h = concat({{static_cast<uint8_t>(total / 4 - 1)}, fields});
  while (h.size() < total - 4) h.push_back(pad);
  return concat({h, crc_of(h)});
}

struct record {
  uint64_t unpadded, uncompressed;
};

// Lays out the zero indicator byte, the record count, the size pairs, padding to a multiple of 4
// and the CRC. The CRC is taken after the padding is added, so a nonzero `pad` still has a correct
// CRC. Without records the result is 8 bytes: four zeros and their CRC.
bytes index_part(const std::vector<record>& recs, uint8_t pad = 0, int64_t count = -1) {
  bytes idx = concat({{0x00}, multibyte(count < 0 ? recs.size() : count)});
  for (const record& r : recs) idx = concat({idx, multibyte(r.unpadded), multibyte(r.uncompressed)});
  while (idx.size() % 4) idx.push_back(pad);
  return concat({idx, crc_of(idx)});
}

// The stored size is the whole Index length, its CRC included, divided by 4 and less one, so 8
// bytes give 1. The CRC covers this size and the flags but not the magic, which can therefore be
// changed alone.
bytes stream_footer(size_t index_size, uint8_t check, bytes magic = {0x59, 0x5A}) {
  const bytes body = concat({le32(static_cast<uint32_t>(index_size / 4 - 1)), {0x00, check}});
  return concat({crc_of(body), body, magic});
}

// One block: header, LZMA2 data, padding and check.
struct block {
  // `data` is already encoded when the block is built. A later change to `output` alters only the
  // stored check, not what the data decodes to.
  bytes header, data, output;
  uint8_t check;
  uint8_t padding_byte = 0;
  bytes encode() const {
    bytes b = concat({header, data});
    while (b.size() % 4) b.push_back(padding_byte);
    if (check == 1) b = concat({b, crc_of(output)});
    return b;
  }
  // The size recorded in the Index covers header, data and check but leaves out the padding.
  // encode() and rec() must agree on this, or an otherwise good stream fails the comparison with
  // its Index.
  record rec() const { return {header.size() + data.size() + (check == 1 ? 4u : 0u), output.size()}; }
};

// Makes bare LZMA2 data without any container, through the ARM filter first if `arm` is set. The
// preset's dictionary may be larger than the one a test header states; this does no harm while the
// input is shorter than the stated size, because no match can reach back further than the input's
// start.
bytes raw_encode(const bytes& in, bool arm) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  lzma_filter with_arm[] = {{LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_filter plain[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Twice the input plus 1024 bytes leaves room for data that does not shrink and for very short
  // inputs. The encoder advances `pos`, and the buffer is cut to that length afterwards.
  bytes out(in.size() * 2 + 1024);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(arm ? with_arm : plain, nullptr, in.data(), in.size(), out.data(),
                             &pos, out.size()) != LZMA_OK)
    std::abort();
  out.resize(pos);
  return out;
}

// LZMA2 filter flags with the property byte for a 1 MiB dictionary (p = 16).
const bytes lzma2_filter = {0x21, 0x01, 0x10};

block plain_block(const bytes& raw, uint8_t check) {
  return {block_header(concat({{0x00}, lzma2_filter})), raw_encode(raw, false), raw, check};
}

// Records are collected in block order. The order matters because the decoder compares a digest
// that depends on it, not just the totals.
bytes whole_stream(const std::vector<block>& blocks, uint8_t check) {
  bytes s = stream_header(check);
  std::vector<record> recs;
  for (const block& b : blocks) {
    s = concat({s, b.encode()});
    recs.push_back(b.rec());
  }
  const bytes idx = index_part(recs);
  return concat({s, idx, stream_footer(idx.size(), check)});
}

struct stream_case {
  const char* name;
  // Streams are built by a call inside the running test, not while the table is initialised, so an
  // expectation inside a lambda is reported for the case it belongs to.
  std::function<bytes()> make;
  const char* message;  // nullptr: decodes to `output`
  std::function<bytes()> output;
};

const bytes sample = concat({text(3000), arm_code(2000)});
const bytes sample2 = text(777);

// Puts any header in front of ordinary LZMA2 data encoded without the ARM filter. Index and footer
// are computed from the header really used, so the header is the only thing wrong. With `total` 8,
// three field bytes reach right up to the CRC: {0x41, 0x05, 0x07} leaves one byte where a filter
// needs two.
bytes with_header(const bytes& fields, const bytes& raw = sample, uint8_t check = 1,
                  size_t total = 0, uint8_t pad = 0) {
  block b{block_header(fields, total, pad), raw_encode(raw, false), raw, check};
  return whole_stream({b}, check);
}

// Flag 0x40 announces a compressed size and 0x80 an uncompressed size; 0xC0 announces both, and
// `sizes` must then hold them in that order.
bytes sizes_fields(uint8_t flags, const bytes& sizes) {
  return concat({{flags}, sizes, lzma2_filter});
}

// Encodes the input a second time only to learn its length, so it relies on the encoder giving the
// same bytes for the same input and options.
size_t lzma2_size(const bytes& raw) { return raw_encode(raw, false).size(); }

bytes no_blocks(uint8_t check) {
  const bytes idx = index_part({});
  return concat({stream_header(check), idx, stream_footer(idx.size(), check)});
}

// The data is a lone 0x00, the LZMA2 end marker, so the block decodes to nothing. This lets the
// dictionary property be varied without any match data that depends on it.
bytes lzma2_only_end(uint8_t property) {
  block b{block_header({0x00, 0x21, 0x01, property}), {0x00}, {}, 1};
  return whole_stream({b}, 1);
}

const stream_case stream_cases[] = {
    {"two_blocks_crc32", [] { return whole_stream({plain_block(sample, 1), plain_block(sample2, 1)}, 1); },
     nullptr, [] { return concat({sample, sample2}); }},
    {"two_blocks_check_none", [] { return whole_stream({plain_block(sample, 0), plain_block(sample2, 0)}, 0); },
     nullptr, [] { return concat({sample, sample2}); }},
    {"arm_filter_header_02_01_07_00_21_01_1a_00",
     [] {
       const bytes code = arm_code(9000);
       block b{block_header({0x01, 0x07, 0x00, 0x21, 0x01, 0x1A}), raw_encode(code, true), code, 1};
       // Pins the header byte for byte. Six fields plus the size byte make 7 bytes, one zero pads
       // them to 8, and the CRC brings the header to 12, which is stored as 2.
       EXPECT_EQ(b.header, concat({{0x02, 0x01, 0x07, 0x00, 0x21, 0x01, 0x1A, 0x00},
                                   crc_of({0x02, 0x01, 0x07, 0x00, 0x21, 0x01, 0x1A, 0x00})}));
       return whole_stream({b}, 1);
     },
     nullptr, [] { return arm_code(9000); }},
    {"no_blocks", [] { return no_blocks(1); }, nullptr, [] { return bytes{}; }},
    {"no_blocks_check_none", [] { return no_blocks(0); }, nullptr, [] { return bytes{}; }},
    {"lzma2_data_only_end_marker", [] { return lzma2_only_end(0x10); }, nullptr, [] { return bytes{}; }},
    {"property_39_accepted", [] { return lzma2_only_end(39); }, nullptr, [] { return bytes{}; }},
    {"property_40_unsupported", [] { return lzma2_only_end(40); }, msg_unsupported, nullptr},
    {"header_size_1024_bytes", [] { return with_header(concat({{0x00}, lzma2_filter}), sample, 1, 1024); },
     nullptr, [] { return sample; }},
    {"declared_sizes_equal",
     [] { return with_header(sizes_fields(0xC0, concat({multibyte(lzma2_size(sample)), multibyte(sample.size())}))); },
     nullptr, [] { return sample; }},
    {"declared_compressed_one_less",
     [] { return with_header(sizes_fields(0x40, multibyte(lzma2_size(sample) - 1))); }, msg_corrupt, nullptr},
    {"declared_compressed_one_more",
     [] { return with_header(sizes_fields(0x40, multibyte(lzma2_size(sample) + 1))); }, msg_corrupt, nullptr},
    {"declared_uncompressed_one_less",
     [] { return with_header(sizes_fields(0x80, multibyte(sample.size() - 1))); }, msg_corrupt, nullptr},
    {"declared_uncompressed_one_more",
     [] { return with_header(sizes_fields(0x80, multibyte(sample.size() + 1))); }, msg_corrupt, nullptr},
    {"size_field_runs_into_crc", [] { return with_header({0x40, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}); },
     msg_corrupt, nullptr},
    {"size_field_not_shortest", [] { return with_header(sizes_fields(0x40, {0x80, 0x00})); }, msg_corrupt, nullptr},
    {"reserved_block_flag_0x02", [] { return with_header(concat({{0x02}, lzma2_filter})); }, msg_unsupported, nullptr},
    {"reserved_block_flag_0x20", [] { return with_header(concat({{0x20}, lzma2_filter})); }, msg_unsupported, nullptr},
    {"first_filter_delta", [] { return with_header({0x01, 0x03, 0x01, 0x00, 0x21, 0x01, 0x10}); },
     msg_unsupported, nullptr},
    {"arm_filter_with_properties", [] { return with_header({0x01, 0x07, 0x01, 0x00, 0x21, 0x01, 0x10}); },
     msg_unsupported, nullptr},
    {"two_filters_no_room", [] { return with_header({0x41, 0x05, 0x07}, sample, 1, 8); }, msg_unsupported, nullptr},
    {"last_filter_not_lzma2", [] { return with_header({0x00, 0x22, 0x01, 0x10}); }, msg_unsupported, nullptr},
    {"lzma2_property_size_2", [] { return with_header({0x00, 0x21, 0x02, 0x10, 0x00}); }, msg_unsupported, nullptr},
    {"lzma2_filter_no_room", [] { return with_header({0x40, 0x05, 0x21}, sample, 1, 8); }, msg_corrupt, nullptr},
    {"lzma2_property_missing", [] { return with_header({0x00, 0x21, 0x01}, sample, 1, 8); }, msg_corrupt, nullptr},
    {"nonzero_header_padding", [] { return with_header(concat({{0x00}, lzma2_filter}), sample, 1, 12, 0x01); },
     msg_unsupported, nullptr},
    {"nonzero_block_padding",
     [] {
       block b = plain_block(sample, 1);
       while ((b.header.size() + b.data.size()) % 4 == 0) b = plain_block(concat({sample, {0x41}}), 1);
       // The padding is covered neither by the check nor by the recorded size, so only the test of
       // the padding bytes themselves can notice this value.
       b.padding_byte = 0x01;
       return whole_stream({b}, 1);
     },
     msg_corrupt, nullptr},
    {"wrong_check",
     [] {
       block b = plain_block(sample, 1);
       // The data still decodes to the unchanged sample while the stored CRC32 is that of the
       // changed copy. The length stays the same, so the Index remains right.
       b.output[0] ^= 1;
       return whole_stream({b}, 1);
     },
     msg_corrupt, nullptr},
    {"index_records_swapped",
     [] {
       const block a = plain_block(sample, 1), b = plain_block(sample2, 1);
       // Swapping the records leaves both size totals unchanged. Only the CRC chained over the
       // running sums tells the two orders apart.
       const bytes idx = index_part({b.rec(), a.rec()});
       return concat({stream_header(1), a.encode(), b.encode(), idx, stream_footer(idx.size(), 1)});
     },
     msg_corrupt, nullptr},
    {"index_record_count_wrong",
     [] {
       const block a = plain_block(sample, 1);
       // Two records for one block: the decoder compares the count with the blocks it has decoded
       // and stops before it reads a record.
       const bytes idx = index_part({a.rec(), a.rec()});
       return concat({stream_header(1), a.encode(), idx, stream_footer(idx.size(), 1)});
     },
     msg_corrupt, nullptr},
    {"nonzero_index_padding",
     [] {
       const block a = plain_block(sample, 1);
       const bytes idx = index_part({a.rec()}, 0x01);
       return concat({stream_header(1), a.encode(), idx, stream_footer(idx.size(), 1)});
     },
     msg_corrupt, nullptr},
    {"wrong_index_crc",
     [] {
       bytes s = no_blocks(1);
       // The Stream Header takes 12 bytes and the empty Index 4, so this is the first byte of the
       // Index CRC.
       s[12 + 4] ^= 0x01;
       return s;
     },
     msg_corrupt, nullptr},
    {"footer_magic_wrong", [] {
       const bytes idx = index_part({});
       return concat({stream_header(1), idx, stream_footer(idx.size(), 1, {0x59, 0x59})}); },
     msg_corrupt, nullptr},
    {"footer_backward_size_wrong", [] {
       // The Index is 8 bytes long but 12 is passed, so the footer stores 2 where 1 belongs. Its
       // CRC is computed over the 2 and matches.
       const bytes idx = index_part({});
       return concat({stream_header(1), idx, stream_footer(idx.size() + 4, 1)}); },
     msg_corrupt, nullptr},
    {"footer_flags_differ", [] {
       const bytes idx = index_part({});
       return concat({stream_header(1), idx, stream_footer(idx.size(), 0)}); },
     msg_corrupt, nullptr},
    {"footer_crc_wrong", [] {
       bytes s = no_blocks(1);
       // The footer is the last 12 bytes and begins with its CRC, so this flips a bit of the CRC
       // alone.
       s[s.size() - 12] ^= 0x01;
       return s; },
     msg_corrupt, nullptr},
    {"check_id_4", [] { return concat({stream_header(4), no_blocks(4)}); }, msg_unsupported, nullptr},
    {"check_id_15", [] { return stream_header(15); }, msg_unsupported, nullptr},
    {"check_byte_0x10", [] { return stream_header(0x10); }, msg_unsupported, nullptr},
    {"first_flags_byte_nonzero", [] { return stream_header(1, 0x01); }, msg_unsupported, nullptr},
    {"header_crc_tested_before_flags",
     [] {
       // This header has two faults, an unsupported check byte and a wrong CRC. The expected
       // message shows which test comes first: damaged flags must be reported as corrupt, not as
       // unsupported.
       bytes h = stream_header(0x10);
       h[8] ^= 0x01;
       return h;
     },
     msg_corrupt, nullptr},
    {"wrong_magic", [] { bytes h = no_blocks(1); h[5] = 0x01; return h; }, msg_not_xz, nullptr},
    {"empty_input", [] { return bytes{}; }, msg_corrupt, nullptr},
    {"shorter_than_stream_header", [] { return bytes{0xFD, 0x37, 0x7A, 0x58, 0x5A}; }, msg_corrupt, nullptr},
};

class HandMadeStream : public testing::TestWithParam<stream_case> {};

TEST_P(HandMadeStream, GivesItsResult) {
  const stream_case& c = GetParam();
  const bytes in = c.make();
  const bytes expect = c.output ? c.output() : bytes{};
  // A refused stream has no known output size, so those cases go through unpack_unsized. Accepted
  // ones pass the exact expected length.
  const decode_result r = c.message ? unpack_unsized(in, 0) : unpack(in, expect.size());
  if (c.message == nullptr) {
    EXPECT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.calls, 0);
    EXPECT_TRUE(r.output == expect);
  } else {
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandMadeStream, testing::ValuesIn(stream_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// liblzma agrees on the hand-made streams that do not depend on this decoder's subset.
TEST(HandMadeStream, LiblzmaAgreesOnValidity) {
  for (const stream_case& c : stream_cases) {
    const std::string name = c.name;
    // The skipped cases are chosen by name. A new case whose outcome depends on what this decoder
    // supports needs one of these prefixes or a test of its own here.
    if (name.starts_with("property_") || name.starts_with("check_") || name == "first_flags_byte_nonzero")
      continue;
    const bytes in = c.make();
    // A filter that liblzma knows can still fail here as expected: the data for first_filter_delta
    // was encoded without that filter, so undoing it spoils the output and the CRC32 no longer
    // fits.
    EXPECT_EQ(liblzma_decode(in).has_value(), c.message == nullptr) << name;
  }
}

// Runs the container directly on a stream placed after some other bytes.
struct direct_run {
  // Declared ahead of the decoder pointer because the records come from the boot heap. It must
  // exist before xz_decoder_new runs and remain until the destructor body has given them back.
  boot_heap heap;
  xz_stream_state* st;
  bytes input;
  // The 0xAA fill makes bytes that were not written recognisable.
  bytes output = bytes(1 << 16, 0xAA);
  xz_buffers b{};
  direct_run(const bytes& prefix, const bytes& stream, const bytes& suffix) {
    // These tests bypass xz_unpack_buffer, which otherwise rebuilds the CRC table, so it has to be
    // built here before any decoding.
    crc32_build_lookup();
    st = xz_decoder_new(0, 0);
    input = concat({prefix, stream, suffix});
    // Output starts at 7 and input after the prefix, so a decoder that reset its positions to 0
    // instead of restoring them would be caught. The output limit is set to the largest value, so
    // it does not bound these short streams.
    b = {input.data(), static_cast<uint32_t>(prefix.size()), static_cast<uint32_t>(input.size()),
         output.data(), 7, 0xFFFFFFFF};
  }
  ~direct_run() { xz_decoder_free(st); }
};

TEST(StreamAdvance, StopsAtTheFooterAndLeavesTheSizeWord) {
  const bytes s = whole_stream({plain_block(sample, 1)}, 1);
  direct_run run({1, 2, 3}, s, {0x10, 0x20, 0x30, 0x40});
  EXPECT_EQ(xz_stream_advance(run.st, &run.b), xz_end);
  EXPECT_EQ(run.b.input_pos, run.b.input_size - 4);
  EXPECT_EQ(run.b.output_pos, 7 + sample.size());
}

TEST(StreamAdvance, FailureRestoresBothPositions) {
  bytes s = whole_stream({plain_block(sample, 1)}, 1);
  // The footer takes the last 12 bytes and the Index CRC the 4 before it. The block is decoded
  // before this byte is read, so both positions have moved by the time the failure is found.
  s[s.size() - 20] ^= 0x01;  // inside the Index
  direct_run run({1, 2, 3}, s, {});
  EXPECT_EQ(xz_stream_advance(run.st, &run.b), xz_corrupt);
  EXPECT_EQ(run.b.input_pos, 3u);
  EXPECT_EQ(run.b.output_pos, 7u);
}

TEST(StreamAdvance, TruncatedDataIsCorruptWhenAllInputIsConsumed) {
  const bytes s = whole_stream({plain_block(sample, 1)}, 1);
  // Cut inside the LZMA2 data: the data step consumes every byte.
  direct_run run({}, bytes(s.begin(), s.begin() + 100), {});
  // The decoder turns a stop into xz_corrupt only if no input is left; with bytes remaining it
  // would report xz_stalled.
  EXPECT_EQ(xz_stream_advance(run.st, &run.b), xz_corrupt);
}

TEST(StreamAdvance, BlockLargerThanDeclaredWritesNothingPastItsDeclaredSize) {
  const bytes s = with_header(sizes_fields(0x80, multibyte(sample.size() - 10)));
  direct_run run({}, s, {});
  EXPECT_EQ(xz_stream_advance(run.st, &run.b), xz_corrupt);
  // Output starts at 7; the block may write 7 .. 7 + size - 10 and not one byte more.
  EXPECT_EQ(run.output[7 + sample.size() - 11], sample[sample.size() - 11]);
  EXPECT_EQ(run.output[7 + sample.size() - 10], 0xAA);
}

// `result` is 1 for a whole integer, 0 when the bytes ran out and 7 for a bad encoding. `consumed`
// is checked for all three, `value` only for a whole integer.
struct multibyte_case {
  bytes in;
  uint32_t result;
  uint64_t value;
  uint32_t consumed;
};

TEST(MultibyteInteger, Cases) {
  // Nine bytes carry 63 bits, so 0x7FFFFFFFFFFFFFFF is the largest value. A ninth byte with its
  // high bit set is refused at once, which is why the ten-byte row consumes only 9.
  const multibyte_case cases[] = {
      {{0x00}, 1, 0, 1},
      {{0x7F, 0x55}, 1, 0x7F, 1},
      {{0x80, 0x01}, 1, 0x80, 2},
      {{0x80, 0x00}, 7, 0, 2},  // not the shortest encoding
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 1, 0x7FFFFFFFFFFFFFFF, 9},
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, 0x0100000000000001, 9},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x01}, 7, 0, 9},  // a tenth byte
      {{0x80, 0x80}, 0, 0, 2},  // ran out
      {{}, 0, 0, 0},
  };
  for (const multibyte_case& c : cases) {
    // Each case needs a fresh state, because a failed or unfinished read leaves its bit position
    // behind and the next call would carry on from there.
    xz_stream_state st{};
    uint32_t pos = 0;
    const uint32_t r = xz_read_multibyte_int(&st, c.in.data(), &pos, c.in.size());
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(pos, c.consumed);
    if (r == 1) EXPECT_EQ(st.int_value, c.value);
  }
}

TEST(MultibyteInteger, ResumesWhereTheBytesRanOut) {
  xz_stream_state st{};
  const uint8_t b[] = {0xE5, 0x8E, 0x26};  // 624485
  uint32_t pos = 0;
  // With only two bytes visible the call returns 0 but keeps their 14 bits. The next call adds the
  // third: 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485.
  EXPECT_EQ(xz_read_multibyte_int(&st, b, &pos, 2), 0u);
  EXPECT_EQ(xz_read_multibyte_int(&st, b, &pos, 3), 1u);
  EXPECT_EQ(st.int_value, 624485u);
}

TEST(ResultMessages, EveryResultHasItsMessage) {
  const struct {
    uint32_t result;
    const char* message;
  } table[] = {{0, msg_bug},      {2, msg_bug},         {3, msg_no_memory}, {4, msg_bug},
               {5, msg_not_xz},   {6, msg_unsupported}, {7, msg_corrupt},   {8, msg_corrupt},
               {9, msg_bug},      {0xFFFFFFFF, msg_bug}};
  // Numbers that stand for no reportable failure must still give a message, up to 0xFFFFFFFF, so
  // the lookup may not simply index a short table.
  for (const auto& t : table) EXPECT_STREQ(xz_result_message(t.result), t.message) << t.result;
}

}  // namespace
