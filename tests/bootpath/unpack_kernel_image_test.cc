// The decompression driver over the real XZ decoder, with streams made by xz the way the
// image builder makes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decompressor/fatal_stops_host.h"
#include "decompressor/payload_bounds_host.h"
#include "xz_decoder/xz_decoder.h"

namespace {

// Makes a kernel from ARM library code, compresses it with the xz command, appends its size and
// has unpack_kernel_image decode it in the test process. A halt arrives as a C++ exception, which
// run_driver turns into a flag beside the output bytes and the console text. The driver's state is
// global, so run_driver resets it before each run. One test covers an intact payload, the other
// flips a bit at three places in the stream.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A kernel of real ARM machine code and its payload: the xz stream plus the size word.
struct fixture_payload {
  std::vector<uint8_t> kernel, payload;
};

fixture_payload make_payload() {
  fixture_payload p;
  std::vector<uint8_t> lib = read_file(ORVEL_ARM_CODE_DIR "/libc.so.6");
  // At most 96 KiB are taken; a shorter library is used whole.
  p.kernel.assign(lib.begin(), lib.begin() + std::min<size_t>(lib.size(), 96 * 1024));
  std::string dir = testing::TempDir();
  // Each test runs as its own process, in parallel: the scratch names carry the process id.
  std::string in = dir + "/bootpath_kernel." + std::to_string(getpid()) + ".bin", out = in + ".xz";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xz reads it. A named stream could leave the tail unwritten.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(p.kernel.data()), p.kernel.size());
  std::string cmd = "xz --format=xz --check=crc32 --arm --lzma2=preset=9e --stdout " + in + " > " + out;
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed xz run is recorded
  // and the function goes on.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  p.payload = read_file(out);
  uint32_t n = static_cast<uint32_t>(p.kernel.size());
  // Lowest byte first: a full 96 KiB kernel is 98304 = 0x18000, stored as 00 80 01 00.
  for (int i = 0; i < 4; ++i) p.payload.push_back(static_cast<uint8_t>(n >> (8 * i)));
  std::remove(in.c_str());
  std::remove(out.c_str());
  return p;
}

struct run_result {
  bool halted;
  std::vector<uint8_t> output;
  std::string shown;
};

run_result run_driver(const std::vector<uint8_t>& payload, size_t kernel_size) {
  static std::vector<uint8_t> heap(0x10000);
  // The buffer is 64 bytes longer than the kernel and starts as 0xa5 throughout, so output that
  // was never written does not pass for zeros.
  run_result r{false, std::vector<uint8_t>(kernel_size + 64, 0xa5), {}};
  // An earlier run in the same process, perhaps one cut short by a halt, leaves its values in
  // these globals.
  boot_heap_next = 0;
  boot_heap_live = 0;
  emitted_text().clear();
  set_kernel_payload(payload.data(), static_cast<uint32_t>(payload.size()));
  try {
    unpack_kernel_image(reinterpret_cast<uintptr_t>(r.output.data()), reinterpret_cast<uintptr_t>(heap.data()),
                        reinterpret_cast<uintptr_t>(heap.data() + heap.size()), 0x183);
  } catch (const halted&) {
    r.halted = true;
  }
  r.shown = emitted_text();
  // These checks follow both outcomes: the driver must have stored its arguments even when it
  // halts later.
  EXPECT_EQ(output_base, reinterpret_cast<uintptr_t>(r.output.data()));
  EXPECT_EQ(boot_heap_start, reinterpret_cast<uintptr_t>(heap.data()));
  EXPECT_EQ(boot_heap_end, reinterpret_cast<uintptr_t>(heap.data() + heap.size()));
  EXPECT_EQ(machine_type, 0x183u);
  return r;
}

TEST(UnpackKernelImage, DecodesTheWholeKernelAndAnnouncesItExactly) {
  fixture_payload p = make_payload();
  run_result r = run_driver(p.payload, p.kernel.size());
  ASSERT_FALSE(r.halted) << r.shown;
  EXPECT_EQ(r.shown, "Uncompressing Orvel... done, booting the kernel.\n");
  EXPECT_TRUE(std::equal(p.kernel.begin(), p.kernel.end(), r.output.begin()));
}

TEST(UnpackKernelImage, ACorruptPayloadHaltsWithTheDecodersMessageAndNeverSaysDone) {
  fixture_payload p = make_payload();
  // The footer case steps back over the 4-byte size word, then 3 bytes into the stream: just
  // before the two closing magic bytes, in the stream flags.
  struct corruption {
    const char* name;
    size_t offset;  // from the start of the stream
  } cases[] = {{"stream header magic", 0}, {"compressed data", p.payload.size() / 2},
               {"stream footer", p.payload.size() - 4 - 3}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = p.payload;
    bad[c.offset] ^= 0x40;
    run_result r = run_driver(bad, p.kernel.size());
    EXPECT_TRUE(r.halted) << c.name;
    const std::string head = "Uncompressing Orvel...\n\n", tail = "\n\n -- System halted";
    // Must stop the test on failure: the substr below subtracts tail.size() from an unsigned size,
    // which would wrap on short text.
    ASSERT_GE(r.shown.size(), head.size() + tail.size()) << c.name << ": " << r.shown;
    EXPECT_EQ(r.shown.substr(0, head.size()), head) << c.name;
    EXPECT_EQ(r.shown.substr(r.shown.size() - tail.size()), tail) << c.name;
    // Head and tail are 24 and 19 characters, so at least 44 are needed for any message to stand
    // between them.
    EXPECT_GT(r.shown.size(), head.size() + tail.size()) << c.name << ": the decoder's message is missing";
    EXPECT_EQ(r.shown.find("done"), std::string::npos) << c.name;
  }
}

}  // namespace
