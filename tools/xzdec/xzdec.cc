// xzdec [--size-word] INPUT OUTPUT
// Decodes INPUT with xz_unpack_buffer over a 64 KiB boot heap and writes OUTPUT. With
// --size-word, INPUT is an image payload: the stream followed by the little-endian 32-bit
// size of the decoded kernel. Exit status 0 on success, 1 on any failure.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/xzdec/output_length.h"
#include "xz_decoder/xz_decoder.h"

namespace {

void print_error(const char* message) { std::fprintf(stderr, "xzdec: %s\n", message); }

int usage() {
  std::fprintf(stderr, "usage: xzdec [--size-word] INPUT OUTPUT\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool size_word = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--size-word") == 0) {
    size_word = true;
    ++arg;
  }
  if (argc - arg != 2) return usage();
  const char* in_path = argv[arg];
  const char* out_path = argv[arg + 1];

  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "xzdec: cannot read %s\n", in_path);
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "xzdec: %s is too large\n", in_path);
    return 1;
  }

  // The decoder writes without an output bound and may reach 4 GiB past its start; a lazily
  // committed 4 GiB reservation plus a guard page holds anything it can write.
  const size_t span = (size_t{1} << 32) + 4096;
  void* area = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) {
    std::fprintf(stderr, "xzdec: cannot reserve the output area\n");
    return 1;
  }
  mprotect(static_cast<uint8_t*>(area) + (size_t{1} << 32), 4096, PROT_NONE);
  auto* output = static_cast<uint8_t*>(area);

  std::vector<uint8_t> heap(64 * 1024);
  boot_heap_start = reinterpret_cast<uintptr_t>(heap.data());
  boot_heap_end = boot_heap_start + heap.size();
  boot_heap_next = 0;
  boot_heap_live = 0;

  const uint8_t* input = data.empty() ? reinterpret_cast<const uint8_t*>("") : data.data();
  if (xz_unpack_buffer(input, static_cast<uint32_t>(data.size()), output, print_error) != 0)
    return 1;

  uint64_t length = 0;
  if (size_word) {
    const uint8_t* w = data.data() + data.size() - 4;
    length = w[0] | (uint32_t{w[1]} << 8) | (uint32_t{w[2]} << 16) | (uint32_t{w[3]} << 24);
  } else if (auto n = indexed_output_length(data)) {
    length = *n;
  } else {
    std::fprintf(stderr, "xzdec: the stream's Index gives no output size\n");
    return 1;
  }

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(output), static_cast<std::streamsize>(length));
  out.close();
  if (!out) {
    std::fprintf(stderr, "xzdec: cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}
