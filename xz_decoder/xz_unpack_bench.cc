// Decoding speed of xz_unpack_buffer against liblzma's single-call buffer decoder on a
// payload of real ARM machine code (Debian's armel libraries), compressed the way the image
// builder does it. Runs alternate; prints both times and the ratio liblzma / ours.
// Usage: xz_unpack_bench [ROUNDS [PAYLOAD_BYTES]]
#include <dirent.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xz_decoder/xz_decoder.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Shared objects and archives of Debian's armel libraries, subfolders included.
void list_arm_files(const std::string& dir, std::vector<std::string>& names) {
  // A folder that can't be opened adds no names, so a missing library directory shows up in main
  // as an empty payload.
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string path = dir + "/" + n;
    // d_type describes the entry itself, so symbolic links are neither followed nor listed, and a
    // library reached through several link names is not added again for them.
    if (e->d_type == DT_DIR) {
      list_arm_files(path, names);
    } else if (e->d_type == DT_REG && (n.find(".so") != std::string::npos || n.ends_with(".a"))) {
      names.push_back(path);
    }
  }
  closedir(d);
}

std::vector<uint8_t> arm_code(size_t want) {
  std::vector<std::string> names;
  list_arm_files(ORVEL_ARM_CODE_DIR, names);
  // readdir gives no fixed order; sorting keeps the payload the same from run to run over the same
  // files.
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> out;
  for (const auto& n : names) {
    // Whole files are appended until the wanted size is reached, then the excess is cut off. If
    // the files run out first, the payload is simply shorter.
    if (out.size() >= want) break;
    auto f = read_file(n);
    out.insert(out.end(), f.begin(), f.end());
  }
  if (out.size() > want) out.resize(want);
  return out;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& raw) {
  char tmpl[] = "/tmp/xz_bench_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return {};
  const std::string path = tmpl;
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before xz reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()),
                                                static_cast<std::streamsize>(raw.size()));
  }
  const std::string cmd =
      "xz --format=xz --check=crc32 --arm --lzma2=preset=9e -c " + path + " > " + path + ".xz";
  std::vector<uint8_t> packed;
  // If the command fails, packed stays empty, and main takes that as a failed build of the
  // payload.
  if (std::system(cmd.c_str()) == 0) packed = read_file(path + ".xz");
  std::remove(path.c_str());
  std::remove((path + ".xz").c_str());
  return packed;
}

// Error callback for xz_unpack_buffer. It ends the process, which is why main can ignore the
// return value of the timed call.
void fail(const char* message) {
  std::fprintf(stderr, "xz_unpack_buffer: %s\n", message);
  std::exit(1);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  // Base 0 lets the size be given in decimal or as 0x hex; the default is 6 * 1048576 = 6291456
  // bytes.
  const size_t want = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 6u << 20;
  const std::vector<uint8_t> raw = arm_code(want);
  std::vector<uint8_t> packed = compress(raw);
  if (raw.empty() || packed.empty()) {
    std::fprintf(stderr, "cannot build the payload\n");
    return 1;
  }
  // The image carries the stream followed by the size word.
  for (int i = 0; i < 4; ++i) packed.push_back(static_cast<uint8_t>(raw.size() >> (8 * i)));

  std::vector<uint8_t> heap(64 * 1024);
  // ours must have the full payload size before the first round, since xz_unpack_buffer is not
  // told where its output area ends.
  std::vector<uint8_t> ours(raw.size()), theirs(raw.size());
  // The best times start far above any real round, so the first round replaces them.
  double t_ours = 0, t_theirs = 0, best_ours = 1e9, best_theirs = 1e9;
  for (int i = 0; i < rounds; ++i) {
    boot_heap_start = reinterpret_cast<uintptr_t>(heap.data());
    boot_heap_end = boot_heap_start + heap.size();
    auto t0 = std::chrono::steady_clock::now();
    xz_unpack_buffer(packed.data(), static_cast<uint32_t>(packed.size()), ours.data(), fail);
    const double a = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    uint64_t memlimit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    // The size passed here leaves out the four appended bytes, so liblzma sees the stream alone,
    // while xz_unpack_buffer above gets them as trailing input.
    const lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &in_pos,
                                                   packed.size() - 4, theirs.data(), &out_pos,
                                                   theirs.size());
    const double b = seconds_since(t0);
    // Checked after b is taken, so the test adds nothing to the measured time.
    if (ret != LZMA_OK || out_pos != raw.size()) {
      std::fprintf(stderr, "liblzma failed: %d\n", static_cast<int>(ret));
      return 1;
    }
    t_ours += a;
    t_theirs += b;
    best_ours = std::min(best_ours, a);
    best_theirs = std::min(best_theirs, b);
  }
  // Compares what the last round left in both buffers, outside the timed sections.
  if (ours != raw || theirs != raw) {
    std::fprintf(stderr, "decoded output differs from the payload\n");
    return 1;
  }
  std::printf("payload %zu bytes, stream %zu bytes, %d rounds\n", raw.size(), packed.size() - 4,
              rounds);
  // Speed counts decoded bytes in units of 10^6: 6291456 bytes in 0.1 s print as 62.9 MB/s.
  std::printf("xz_unpack_buffer: %.2f ms mean, %.2f ms best (%.1f MB/s)\n",
              1e3 * t_ours / rounds, 1e3 * best_ours, raw.size() / best_ours / 1e6);
  std::printf("liblzma:          %.2f ms mean, %.2f ms best (%.1f MB/s)\n",
              1e3 * t_theirs / rounds, 1e3 * best_theirs, raw.size() / best_theirs / 1e6);
  // Above 1 means xz_unpack_buffer was faster. The totals can stand in for the means because both
  // would be divided by the same number of rounds.
  std::printf("ratio (liblzma time / xz_unpack_buffer time): %.3f mean, %.3f best\n",
              t_theirs / t_ours, best_theirs / best_ours);
  return 0;
}
