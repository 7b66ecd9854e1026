// inspect IMAGE: prints every header field of a boot image, its payload bounds and overhead,
// and each broken layout rule. Exit status 0 for a sound image, 1 for a broken one, 2 when the
// file cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tools/inspect/image_inspector.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inspect IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "inspect: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "inspect: %s: read error\n", argv[1]);
    return 2;
  }
  const ImageInspection r = inspect_image(file);
  for (const auto& f : r.fields) {
    std::printf("%s = 0x%llx\n", f.name.c_str(), static_cast<unsigned long long>(f.value));
  }
  std::printf("overhead: %llu bytes (file %llu bytes, payload %llu bytes)\n",
              static_cast<unsigned long long>(r.overhead), static_cast<unsigned long long>(r.file_length),
              static_cast<unsigned long long>(r.payload_end - r.payload_start));
  for (const auto& p : r.problems) std::printf("FAIL: %s\n", p.c_str());
  if (!r.problems.empty()) {
    std::printf("%zu problem(s)\n", r.problems.size());
    return 1;
  }
  std::printf("image OK\n");
  return 0;
}
