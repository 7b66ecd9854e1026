// The LZMA2 chunk parser run directly on raw LZMA2 data; liblzma's raw encoder and decoder
// are the oracle.
#include <gtest/gtest.h>

#include "xz_decoder/crc32.h"
#include "xz_decoder/xz_decoder_new.h"
#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

struct chunk_run {
  xz_result result;
  bytes output;
  uint32_t input_pos;
};

// One block's LZMA2 data as the container hands it over, with `tail` bytes after it. Data
// whose decoded size is known is decoded into an area that ends right after it.
chunk_run run_chunks(const bytes& data, const bytes& tail = {}, uint32_t dict = 1u << 24,
                     std::optional<size_t> size = std::nullopt) {
  boot_heap heap;
  crc32_build_lookup();
  xz_stream_state* st = xz_decoder_new(0, 0);
  lzma2_state* s = st->lzma2_state_ptr;
  lzma2_begin_block(s, dict);
  const bytes in = concat({data, tail});
  std::optional<guarded_area> sized;
  uint8_t* out = size ? sized.emplace(*size).data() : output_area();
  xz_buffers b{in.empty() ? reinterpret_cast<const uint8_t*>("") : in.data(), 0,
               static_cast<uint32_t>(in.size()), out, 0, 0xFFFFFFFF};
  const xz_result r = lzma2_decode_chunks(s, &b);
  chunk_run run{r, bytes(out, out + b.output_pos), b.input_pos};
  if (!size) madvise(out, size_t{1} << 32, MADV_DONTNEED);
  xz_decoder_free(st);
  return run;
}

// Control bytes of the chunks of valid LZMA2 data, and the unpacked size of each.
std::vector<std::pair<uint8_t, uint32_t>> chunks_of(const bytes& d) {
  std::vector<std::pair<uint8_t, uint32_t>> out;
  for (size_t i = 0; i < d.size();) {
    const uint8_t c = d[i];
    if (c == 0) break;
    if (c < 0x80) {
      const uint32_t n = (d[i + 1] << 8 | d[i + 2]) + 1;
      out.push_back({c, n});
      i += 3 + n;
    } else {
      const uint32_t unpacked = ((c & 0x1F) << 16 | d[i + 1] << 8 | d[i + 2]) + 1;
      const uint32_t packed = (d[i + 3] << 8 | d[i + 4]) + 1;
      out.push_back({c, unpacked});
      i += 5 + (c >= 0xC0 ? 1 : 0) + packed;
    }
  }
  return out;
}

struct model_case {
  uint32_t lc, lp, pb;
};

TEST(Lzma2Chunks, DecodesLiblzmaDataWithAndWithoutInputBehindIt) {
  const bytes raw = concat({arm_code(30000), text(9000), random_bytes(3000, 1), arm_code(5000)});
  const model_case models[] = {{3, 0, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 0}, {1, 3, 1}, {2, 2, 3}};
  for (const model_case& m : models) {
    const bytes data = lzma2_raw_encode(raw, m.lc, m.lp, m.pb);
    ASSERT_TRUE(lzma2_raw_decode(data, raw.size()) == raw);
    // Without bytes behind the data its last compressed bytes go through staging.
    for (const bytes& tail : {bytes{}, bytes(5, 0x77), random_bytes(100, 2)}) {
      const chunk_run run = run_chunks(data, tail, 1u << 24, raw.size());
      EXPECT_EQ(run.result, xz_end) << m.lc << m.lp << m.pb;
      EXPECT_TRUE(run.output == raw) << m.lc << m.lp << m.pb;
      EXPECT_EQ(run.input_pos, data.size());
    }
  }
}

TEST(Lzma2Chunks, LargestChunkSizes) {
  // Zeros compress into LZMA chunks of close to the largest unpacked size (2 MiB).
  const bytes raw(5u << 20, 0);
  const bytes data = lzma2_raw_encode(raw);
  const auto chunks = chunks_of(data);
  ASSERT_FALSE(chunks.empty());
  EXPECT_GT(chunks[0].second, 2000000u);
  const chunk_run run = run_chunks(data, {}, 1u << 24, raw.size());
  EXPECT_EQ(run.result, xz_end);
  EXPECT_TRUE(run.output == raw);

  // An uncompressed chunk of the largest size: size bytes FF FF declare 65,536 bytes.
  const bytes copied = random_bytes(65536, 8);
  const bytes copy_chunk = concat({{0x01, 0xFF, 0xFF}, copied, {0x00}});
  ASSERT_TRUE(lzma2_raw_decode(copy_chunk, 70000) == copied);
  const chunk_run copy_run = run_chunks(copy_chunk, {}, 1u << 24, copied.size());
  EXPECT_EQ(copy_run.result, xz_end);
  EXPECT_TRUE(copy_run.output == copied);
}

TEST(Lzma2Chunks, UncompressedChunksThenLzmaChunkWithoutDictionaryReset) {
  // liblzma stores incompressible data as uncompressed chunks and goes on with an LZMA chunk
  // that keeps the dictionary (class 0x80..0xDF).
  const bytes raw = concat({text(20000), random_bytes(200000, 3), text(30000)});
  const bytes data = lzma2_raw_encode(raw);
  const auto chunks = chunks_of(data);
  bool copy_then_lzma = false;
  for (size_t i = 1; i < chunks.size(); ++i)
    if (chunks[i - 1].first == 0x02 && chunks[i].first >= 0x80 && chunks[i].first < 0xE0)
      copy_then_lzma = true;
  EXPECT_TRUE(copy_then_lzma);
  const chunk_run run = run_chunks(data, {}, 1u << 24, raw.size());
  EXPECT_EQ(run.result, xz_end);
  EXPECT_TRUE(run.output == raw);
}

struct control_case {
  const char* name;
  bytes data;
  xz_result result;
};

TEST(Lzma2Chunks, ControlBytesAndProperties) {
  // lc = lp = pb = 0: the chunk decodes the same whatever the window holds before it.
  const bytes lzma = lzma2_raw_encode(text(500), 0, 0, 0);  // E0 chunk, then 00
  ASSERT_EQ(lzma[0], 0xE0);
  // The same LZMA chunk behind an uncompressed chunk that reset the dictionary: a class
  // 0xC0 control byte (properties, no reset) is then enough.
  bytes c0 = lzma;
  c0[0] = 0xC0;
  const bytes after_copy_c0 = concat({{0x01, 0x00, 0x02, 'a', 'b', 'c'}, c0});
  const auto oracle = lzma2_raw_decode(after_copy_c0, 10000);
  ASSERT_TRUE(oracle.has_value());

  bytes lzma_no_end(lzma.begin(), lzma.end() - 1);
  const control_case cases[] = {
      {"only_end", {0x00}, xz_end},
      {"first_chunk_0x02", {0x02, 0x00, 0x00, 'x', 0x00}, xz_corrupt},
      {"first_chunk_0x80", {0x80, 0x00, 0x00, 0x00, 0x05}, xz_corrupt},
      {"first_chunk_0xa0", {0xA0, 0x00, 0x00, 0x00, 0x05}, xz_corrupt},
      {"first_chunk_0xc0", {0xC0, 0x00, 0x00, 0x00, 0x05, 0x5D}, xz_corrupt},
      {"reserved_0x03", {0x03}, xz_corrupt},
      {"reserved_0x7f", {0x01, 0x00, 0x00, 'x', 0x7F}, xz_corrupt},
      {"copy_then_0x80", {0x01, 0x00, 0x00, 'x', 0x80, 0x00, 0x00, 0x00, 0x05}, xz_corrupt},
      {"copy_then_0xbf", {0x01, 0x00, 0x00, 'x', 0xBF, 0x00, 0x00, 0x00, 0x05}, xz_corrupt},
      {"copy_then_0xc0", after_copy_c0, xz_end},
      {"copy_without_reset_after_reset", {0x01, 0x00, 0x00, 'x', 0x02, 0x00, 0x00, 'y', 0x00}, xz_end},
      {"properties_225", {0xE0, 0x00, 0x00, 0x00, 0x05, 225}, xz_corrupt},
      {"properties_224_lc_plus_lp", {0xE0, 0x00, 0x00, 0x00, 0x05, 224}, xz_corrupt},
      {"properties_0x0d_lc4_lp1", {0xE0, 0x00, 0x00, 0x00, 0x05, 0x0D}, xz_corrupt},
      {"packed_4_with_properties", {0xE0, 0x00, 0x00, 0x00, 0x03, 0x5D}, xz_corrupt},
      {"packed_4_without_properties", concat({lzma_no_end, {0x80, 0x00, 0x00, 0x00, 0x03, 0x00}}), xz_corrupt},
      {"truncated_in_sizes", {0xE0, 0x00}, xz_more},
      {"truncated_in_start_bytes", {0xE0, 0x00, 0x00, 0x00, 0x05, 0x5D, 0x00, 0x00}, xz_more},
      {"truncated_copy", {0x01, 0x00, 0x05, 'a', 'b'}, xz_more},
  };
  for (const control_case& c : cases) {
    const auto oracle = lzma2_raw_decode(c.data, 10000);
    EXPECT_EQ(oracle.has_value(), c.result == xz_end) << c.name;
    const chunk_run run =
        oracle ? run_chunks(c.data, {}, 1u << 24, oracle->size()) : run_chunks(c.data);
    EXPECT_EQ(run.result, c.result) << c.name;
    if (oracle) EXPECT_TRUE(run.output == *oracle) << c.name;
  }
}

TEST(Lzma2Chunks, EveryTruncationAsksForMoreInput) {
  const bytes data = lzma2_raw_encode(concat({text(3000), {0x01}, arm_code(2000)}));
  for (size_t n = 0; n + 1 < data.size(); ++n) {
    const chunk_run run = run_chunks(bytes(data.begin(), data.begin() + n));
    ASSERT_EQ(run.result, xz_more) << "cut at " << n;
    ASSERT_EQ(run.input_pos, n);
  }
}

TEST(Lzma2Chunks, ChunkEndMustMatchItsData) {
  const bytes raw = text(4000);
  const bytes data = lzma2_raw_encode(raw);
  ASSERT_EQ(chunks_of(data).size(), 1u);
  // Unpacked size one byte too small (the last symbol overruns it) or too large, and
  // compressed bytes left over at the chunk's end.
  bytes short_unpacked = data, long_unpacked = data, extra_packed = data;
  const uint32_t unpacked = (data[1] << 8 | data[2]);
  short_unpacked[1] = static_cast<uint8_t>((unpacked - 1) >> 8);
  short_unpacked[2] = static_cast<uint8_t>(unpacked - 1);
  long_unpacked[1] = static_cast<uint8_t>((unpacked + 1) >> 8);
  long_unpacked[2] = static_cast<uint8_t>(unpacked + 1);
  const uint32_t packed = (data[3] << 8 | data[4]) + 1;
  extra_packed[3] = static_cast<uint8_t>(packed >> 8);
  extra_packed[4] = static_cast<uint8_t>(packed);
  extra_packed.insert(extra_packed.end() - 1, 0x00);
  for (const bytes& bad : {short_unpacked, long_unpacked, extra_packed}) {
    EXPECT_FALSE(lzma2_raw_decode(bad, 10000).has_value());
    const chunk_run run = run_chunks(bad, bytes(30, 0));
    EXPECT_EQ(run.result, xz_corrupt);
  }
}

TEST(Lzma2Chunks, DistanceBeyondTheDictionaryIsCorrupt) {
  // Data with a repeat 5,000 bytes back, encoded for a 64 KiB dictionary, then decoded as if
  // the Block Header had declared 4 KiB.
  const bytes part = random_bytes(5000, 4);
  const bytes raw = concat({part, part});
  const bytes data = lzma2_raw_encode(raw, 3, 0, 2, 64 * 1024);
  EXPECT_EQ(run_chunks(data, {}, 64 * 1024, raw.size()).result, xz_end);
  EXPECT_EQ(run_chunks(data, {}, 4096).result, xz_corrupt);
  EXPECT_FALSE(lzma2_raw_decode(data, raw.size(), 4096).has_value());
}

}  // namespace
