// Streams made by the xz command: every option the decoder takes must decode to the original
// bytes, every option it refuses must give its message; liblzma judges the damaged streams.
#include <gtest/gtest.h>

#include <set>

#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

// The random stretch of 70 KiB is longer than the 64 KiB an uncompressed LZMA2 chunk can hold, so
// it needs more than one chunk. Code and text after it check that decoding picks up compressed
// data again.
bytes mixed_payload() {
  // Compressible code and text around an incompressible stretch, which xz stores as
  // uncompressed chunks.
  return concat({arm_code(48 * 1024), random_bytes(70 * 1024, 7), text(20 * 1024),
                 arm_code(9000)});
}

struct accept_case {
  const char* name;
  const char* options;
};

// The 4 KiB and 6 KiB dictionaries are the two smallest the header can express, 2 << 11 and 3 <<
// 11. The rows with lc + lp = 4 sit at the limit LZMA2 allows. Block sizes 4097 and 10001 start
// later blocks off a 4-byte boundary of the payload, where the ARM filter must begin again at
// offset 0. With -T2, xz writes both sizes into the block headers.
const accept_case accept_cases[] = {
    {"check_none_lzma2", "--check=none --lzma2=preset=6"},
    {"check_crc32_lzma2", "--check=crc32 --lzma2=preset=6"},
    {"image_builder_options", "--check=crc32 --arm --lzma2=preset=9e"},
    {"arm_check_none", "--check=none --arm --lzma2=preset=1"},
    {"dict_4k", "--check=crc32 --lzma2=dict=4KiB"},
    {"dict_6k_arm", "--check=crc32 --arm --lzma2=dict=6KiB"},
    {"dict_64k", "--check=crc32 --lzma2=dict=64KiB,lc=3,lp=0,pb=2"},
    {"lc0_lp0_pb0", "--check=crc32 --lzma2=dict=1MiB,lc=0,lp=0,pb=0"},
    {"lc4_lp0_pb4", "--check=crc32 --lzma2=dict=1MiB,lc=4,lp=0,pb=4"},
    {"lc0_lp4_pb1", "--check=crc32 --lzma2=dict=1MiB,lc=0,lp=4,pb=1"},
    {"lc1_lp3_pb3", "--check=crc32 --lzma2=dict=1MiB,lc=1,lp=3,pb=3"},
    {"lc2_lp2_pb2", "--check=none --lzma2=dict=1MiB,lc=2,lp=2,pb=2"},
    {"several_blocks", "--check=crc32 --arm --lzma2=preset=6 --block-size=20000"},
    {"odd_block_sizes_arm", "--check=crc32 --arm --lzma2=preset=6 --block-size=4097"},
    {"sizes_in_headers", "--check=crc32 -T2 --block-size=32KiB --lzma2=preset=6"},
    {"sizes_in_headers_arm", "--check=none -T2 --block-size=10001 --arm --lzma2=preset=3"},
};

class XzAccepts : public testing::TestWithParam<accept_case> {};

TEST_P(XzAccepts, DecodesToTheOriginal) {
  const bytes raw = mixed_payload();
  const bytes packed = xz_compress(raw, GetParam().options);
  // An empty result means xz produced nothing. Here that is a failure and not a skip, since each
  // of these options has to be covered.
  ASSERT_FALSE(packed.empty());
  const decode_result r = unpack(packed, raw.size());
  EXPECT_EQ(r.rc, 0) << r.message;
  EXPECT_EQ(r.calls, 0);
  EXPECT_TRUE(r.output == raw);
}

INSTANTIATE_TEST_SUITE_P(Options, XzAccepts, testing::ValuesIn(accept_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XzStreams, EmptyInputFileDecodesToNothing) {
  // xz writes no block for an empty file, so the Index follows the Stream Header directly and the
  // filter options leave no trace in the stream.
  const bytes packed = xz_compress({}, "--check=crc32 --arm --lzma2=preset=9e");
  ASSERT_FALSE(packed.empty());
  const decode_result r = unpack(packed, 0);
  EXPECT_EQ(r.rc, 0) << r.message;
}

TEST(XzStreams, BytesAfterTheStreamAreIgnored) {
  const bytes raw = arm_code(30000);
  const bytes packed = xz_compress(raw, "--check=crc32 --arm --lzma2=preset=9e");
  // The payload's length, lowest byte first: 0x7530 is 30000.
  const bytes size_word = {0x30, 0x75, 0x00, 0x00};
  // The tail may be the size word, zeros, a second complete stream or noise. The second stream
  // matters most: it must not be decoded after the first.
  const bytes tails[] = {size_word, bytes(4, 0), packed, random_bytes(100, 3)};
  for (const bytes& tail : tails) {
    const decode_result r = unpack(concat({packed, tail}), raw.size());
    EXPECT_EQ(r.rc, 0) << r.message;
    EXPECT_TRUE(r.output == raw);
  }
}

TEST(XzStreams, RepeatedCallsGiveTheSameResult) {
  const bytes raw = text(5000);
  const bytes packed = xz_compress(raw, "--check=crc32 --lzma2=preset=6");
  boot_heap heap;
  bytes out1(raw.size()), out2(raw.size());
  // This test calls the decoder directly, so the shared error counter has to be cleared by hand.
  g_calls = 0;
  EXPECT_EQ(xz_unpack_buffer(packed.data(), packed.size(), out1.data(), record_error), 0);
  EXPECT_EQ(boot_heap_live, 0);
  // Giving back the last record returns the heap to its start, so a second call finds the same
  // room as the first. Without this, repeated calls would use the heap up.
  EXPECT_EQ(boot_heap_next, boot_heap_start);
  EXPECT_EQ(xz_unpack_buffer(packed.data(), packed.size(), out2.data(), record_error), 0);
  EXPECT_EQ(g_calls, 0);
  EXPECT_TRUE(out1 == raw);
  EXPECT_TRUE(out2 == raw);
}

struct refuse_case {
  const char* name;
  const char* options;
  const char* message;
};

const refuse_case refuse_cases[] = {
    {"check_crc64", "--check=crc64 --lzma2=preset=1", msg_unsupported},
    {"check_sha256", "--check=sha256 --lzma2=preset=1", msg_unsupported},
    {"delta_filter", "--check=crc32 --delta=dist=4 --lzma2=preset=1", msg_unsupported},
    {"x86_filter", "--check=crc32 --x86 --lzma2=preset=1", msg_unsupported},
    {"armthumb_filter", "--check=crc32 --armthumb --lzma2=preset=1", msg_unsupported},
    {"powerpc_filter", "--check=crc32 --powerpc --lzma2=preset=1", msg_unsupported},
    {"sparc_filter", "--check=crc32 --sparc --lzma2=preset=1", msg_unsupported},
    {"three_filters", "--check=crc32 --x86 --arm --lzma2=preset=1", msg_unsupported},
};

class XzRefuses : public testing::TestWithParam<refuse_case> {};

TEST_P(XzRefuses, WithTheMessageOfItsResult) {
  const bytes raw = arm_code(20000);
  const bytes packed = xz_compress(raw, GetParam().options);
  // An xz built without one of these filters yields no stream. That says nothing about the
  // decoder, so the case is skipped and does not fail.
  if (packed.empty()) GTEST_SKIP() << "this xz cannot write " << GetParam().options;
  // The stream is valid: liblzma takes it, this decoder refuses its settings.
  ASSERT_TRUE(liblzma_decode(packed).has_value());
  const decode_result r = unpack_unsized(packed, 0);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Options, XzRefuses, testing::ValuesIn(refuse_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XzStreams, OtherFormatsHaveWrongMagic) {
  const bytes raw = text(3000);
  const bytes inputs[] = {
      xz_compress(raw, "--format=lzma"), xz_compress(raw, "--format=raw"),
      read_file(ORVEL_ARM_CODE_DIR "/libc.so.6"), bytes(12, 0)};
  for (const bytes& in : inputs) {
    // The first 4096 bytes are enough, because the magic is tested as soon as the 12-byte header
    // is gathered. An input shorter than 12 bytes would give msg_corrupt instead, so the zero
    // input has exactly 12.
    const bytes head(in.begin(), in.begin() + std::min<size_t>(in.size(), 4096));
    const decode_result r = unpack_unsized(head, 0);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.message, msg_not_xz);
  }
}

// A small stream with every part: two blocks (the second with an uncompressed chunk), the
// ARM filter, CRC32 checks, Index and footer.
bytes small_stream(const bytes& raw, const char* check) {
  // A block size of 700 splits the inputs used below in two: 1100 bytes become 700 and 400, and
  // 800 become 700 and 100.
  return xz_compress(raw, std::string("--check=") + check +
                              " --arm --lzma2=preset=6 --block-size=700");
}

TEST(XzStreams, EveryTruncationIsCorrupt) {
  const bytes raw = concat({arm_code(800), random_bytes(300, 5)});
  for (const char* check : {"crc32", "none"}) {
    const bytes packed = small_stream(raw, check);
    // Runs from the empty input to one byte short of the whole. Even cuts inside the first 12
    // bytes count as corrupt, because the magic is not looked at until the header is complete.
    for (size_t n = 0; n < packed.size(); ++n) {
      const bytes cut(packed.begin(), packed.begin() + n);
      ASSERT_FALSE(liblzma_decode(cut).has_value());
      const decode_result r = unpack_unsized(cut, 0);
      ASSERT_EQ(r.rc, -1) << "cut at " << n;
      ASSERT_EQ(r.calls, 1);
      ASSERT_EQ(r.message, msg_corrupt) << "cut at " << n;
    }
  }
}

// The first of the five bytes that start an LZMA chunk's range decoder is shifted out unseen
// (encoders write 0 there): a flip there is the one damage liblzma refuses and this decoder
// takes, with undamaged output.
TEST(XzStreams, FlippedBitsFailWhereLiblzmaFails) {
  const bytes raw = concat({arm_code(600), random_bytes(200, 9)});
  for (const char* check : {"crc32", "none"}) {
    const bytes packed = small_stream(raw, check);
    // Holds positions, not flips: a byte whose three tested bits all go unnoticed counts once,
    // which the limit after the loop relies on.
    std::set<size_t> unseen_bytes;
    for (size_t i = 0; i < packed.size(); ++i) {
      for (int bit : {0, 3, 7}) {
        bytes bad = packed;
        bad[i] ^= static_cast<uint8_t>(1u << bit);
        const auto oracle = liblzma_decode(bad);
        const decode_result r = oracle ? unpack(bad, oracle->size()) : unpack_unsized(bad, raw.size());
        // The exception is kept narrow: the byte must have been 0 and the output must equal the
        // original. Any other stream that liblzma refuses and this decoder takes fails the test.
        if (!oracle && r.rc == 0 && packed[i] == 0 && r.output == raw) {
          unseen_bytes.insert(i);
          continue;
        }
        // A flip can leave a valid stream, for example inside an uncompressed chunk when there is
        // no check. The output is therefore compared with what liblzma made of the damaged bytes,
        // not with the original.
        if (oracle) {
          ASSERT_EQ(r.rc, 0) << "byte " << i << " bit " << bit << ": " << r.message;
          ASSERT_TRUE(r.output == *oracle) << "byte " << i << " bit " << bit;
        } else {
          ASSERT_EQ(r.rc, -1) << "byte " << i << " bit " << bit;
          ASSERT_EQ(r.calls, 1);
          const bool magic = i < 6;
          // For the two Stream Flags bytes only the refusal is required; the message is left open.
          const bool flags = i == 6 || i == 7;
          if (magic) {
            ASSERT_EQ(r.message, msg_not_xz);
          } else if (!flags) {
            ASSERT_TRUE(r.message == msg_corrupt || r.message == msg_unsupported)
                << "byte " << i << " bit " << bit << ": " << r.message;
          }
        }
      }
    }
    // One such byte per LZMA chunk: two blocks with one compressed chunk each.
    EXPECT_LE(unseen_bytes.size(), 2u);
  }
}

}  // namespace
