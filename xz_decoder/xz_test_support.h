// Helpers shared by the decoder's host tests: heap set-up, output areas, the error callback,
// and outside oracles (the xz command and liblzma).
#pragma once
#include <lzma.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "xz_decoder/xz_decoder.h"

namespace xz_test {

using bytes = std::vector<uint8_t>;

inline constexpr const char* msg_corrupt = "XZ-compressed data is corrupt";
inline constexpr const char* msg_not_xz = "Input is not in the XZ format (wrong magic bytes)";
inline constexpr const char* msg_unsupported =
    "Input was encoded with settings that are not supported by this XZ decoder";
inline constexpr const char* msg_no_memory = "XZ decompressor ran out of memory";
inline constexpr const char* msg_bug = "Bug in the XZ decompressor";

// A 64 KiB boot heap, as the decompression driver sets it up.
struct boot_heap {
  explicit boot_heap(size_t size = 64 * 1024) : memory(size + 8) {
    boot_heap_start = reinterpret_cast<uintptr_t>(memory.data());
    boot_heap_end = boot_heap_start + size;
    boot_heap_next = 0;
    boot_heap_live = 0;
  }
  std::vector<uint8_t> memory;
};

// The decoder writes without a bound, at most 4 GiB - 1 bytes: a lazily committed 4 GiB
// reservation with a guard page behind it holds anything it can write.
inline uint8_t* output_area() {
  static uint8_t* area = [] {
    const size_t span = (size_t{1} << 32) + 4096;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) std::abort();
    mprotect(static_cast<uint8_t*>(p) + (size_t{1} << 32), 4096, PROT_NONE);
    return static_cast<uint8_t*>(p);
  }();
  return area;
}

// Exactly `size` bytes followed by an inaccessible page, for output whose size is known: in
// the image whatever lies behind the kernel's end may be live, so a write past it must fault.
// The same serves as input, so that a read past its last byte faults.
class guarded_area {
 public:
  explicit guarded_area(size_t size) : span_((size + 4095) / 4096 * 4096 + 4096) {
    void* p = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_ + span_ - 4096, 4096, PROT_NONE);
    data_ = base_ + span_ - 4096 - size;
  }
  guarded_area(const uint8_t* bytes, size_t size) : guarded_area(size) {
    if (size > 0) std::memcpy(data_, bytes, size);
  }
  guarded_area(const guarded_area&) = delete;
  guarded_area& operator=(const guarded_area&) = delete;
  ~guarded_area() { munmap(base_, span_); }
  uint8_t* data() const { return data_; }

 private:
  size_t span_;
  uint8_t* base_;
  uint8_t* data_;
};

struct decode_result {
  int rc;
  int calls;             // error callback calls
  std::string message;   // the last message
  bytes output;          // the first bytes of the output area
};

inline int g_calls;
inline std::string g_message;
inline void record_error(const char* m) {
  ++g_calls;
  g_message = m;
}

inline decode_result unpack_into(const bytes& in, uint8_t* out, size_t shown) {
  boot_heap heap;
  g_calls = 0;
  g_message.clear();
  const uint8_t* src = in.empty() ? reinterpret_cast<const uint8_t*>("") : in.data();
  const int rc = xz_unpack_buffer(src, static_cast<uint32_t>(in.size()), out, record_error);
  return decode_result{rc, g_calls, g_message, bytes(out, out + shown)};
}

// Decodes through xz_unpack_buffer a stream that must decode to `size` bytes, into an area
// that ends right after them.
inline decode_result unpack(const bytes& in, size_t size) {
  guarded_area out(size);
  return unpack_into(in, out.data(), size);
}

// Decodes a stream whose output size is not known (damaged or refused) into the 4 GiB area;
// copies `shown` bytes of output back.
inline decode_result unpack_unsized(const bytes& in, size_t shown) {
  uint8_t* out = output_area();
  decode_result r = unpack_into(in, out, shown);
  madvise(out, size_t{1} << 32, MADV_DONTNEED);
  return r;
}

// liblzma's verdict on one stream (bytes after it ignored) and its output.
inline std::optional<bytes> liblzma_decode(const bytes& in) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, UINT64_MAX, 0) != LZMA_OK) return std::nullopt;
  bytes out;
  uint8_t buf[1 << 16];
  s.next_in = in.data();
  s.avail_in = in.size();
  lzma_ret ret;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    ret = lzma_code(&s, LZMA_FINISH);
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    if (out.size() > (size_t{512} << 20)) ret = LZMA_DATA_ERROR;
  } while (ret == LZMA_OK);
  lzma_end(&s);
  if (ret != LZMA_STREAM_END) return std::nullopt;
  return out;
}

// Raw LZMA2 data from liblzma's encoder, with the given model properties.
inline bytes lzma2_raw_encode(const bytes& in, uint32_t lc = 3, uint32_t lp = 0,
                              uint32_t pb = 2, uint32_t dict = 1u << 20, uint32_t preset = 6) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, preset);
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  opt.dict_size = dict;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes out(in.size() + in.size() / 2 + 1024);
  size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos,
                             out.size()) != LZMA_OK)
    std::abort();
  out.resize(pos);
  return out;
}

// liblzma's raw LZMA2 decoder as the oracle for hand-made LZMA2 data.
inline std::optional<bytes> lzma2_raw_decode(const bytes& in, size_t max_out,
                                             uint32_t dict = 1u << 20) {
  lzma_options_lzma opt{};
  opt.dict_size = dict;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  bytes out(max_out);
  size_t in_pos = 0, out_pos = 0;
  const lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, in.data(), &in_pos, in.size(),
                                              out.data(), &out_pos, out.size());
  if (ret != LZMA_OK) return std::nullopt;
  out.resize(out_pos);
  return out;
}

inline bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Compresses with the xz command and the given options.
inline bytes xz_compress(const bytes& in, const std::string& options) {
  char tmpl[] = "/tmp/xz_test_XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) std::abort();
  close(fd);
  const std::string path = tmpl;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  const std::string cmd = "xz --format=xz " + options + " -c " + path + " > " + path + ".xz";
  bytes out;
  if (std::system(cmd.c_str()) == 0) out = read_file(path + ".xz");
  std::remove(path.c_str());
  std::remove((path + ".xz").c_str());
  return out;
}

// Test data: ARM machine code from Debian's armel C library, random bytes and text.
inline bytes arm_code(size_t n) {
  bytes b = read_file(ORVEL_ARM_CODE_DIR "/libc.so.6");
  if (b.size() > n) b.resize(n);
  return b;
}

inline bytes random_bytes(size_t n, uint32_t seed) {
  bytes b(n);
  for (auto& v : b) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

inline bytes text(size_t n) {
  const std::string words = "the quick brown fox jumps over the lazy dog; boot image payload ";
  bytes b;
  for (size_t i = 0; b.size() < n; ++i) b.push_back(static_cast<uint8_t>(words[(i * 7) % words.size()]));
  return b;
}

inline bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace xz_test
