// The payloads of the images that the target build links decode through the decoder, with
// the size their size word gives, to what liblzma makes of the same stream.
#include <dirent.h>
#include <gtest/gtest.h>

#include <regex>

#include "xz_decoder/xz_test_support.h"

using namespace xz_test;

namespace {

// Address of a symbol in a GNU ld map file (the image is linked at 0, so it is the offset).
std::optional<uint32_t> map_symbol(const std::string& map_path, const std::string& name) {
  std::ifstream f(map_path);
  const std::regex line("^\\s+0x([0-9a-fA-F]+)\\s+" + name + "\\s*$");
  std::smatch m;
  for (std::string s; std::getline(f, s);)
    if (std::regex_match(s, m, line)) return static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
  return std::nullopt;
}

TEST(ImagePayload, DecodesToItsSizeWordAndToLiblzmasOutput) {
  const std::string dir = std::string(ORVEL_TARGET_BUILD_DIR) + "/images";
  std::vector<std::string> images;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.ends_with(".img")) images.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  if (images.empty()) GTEST_SKIP() << "no images in " << dir;
  for (const std::string& name : images) {
    const bytes image = read_file(dir + "/" + name + ".img");
    const auto start = map_symbol(dir + "/" + name + ".map", "payload_start");
    const auto end = map_symbol(dir + "/" + name + ".map", "payload_end");
    ASSERT_TRUE(start && end) << name;
    ASSERT_LT(*start + 4, *end) << name;
    ASSERT_LE(*end, image.size()) << name;
    // The stream and the size word behind it, as the decompression driver passes them.
    const bytes payload(image.begin() + *start, image.begin() + *end);
    const uint8_t* w = payload.data() + payload.size() - 4;
    const uint32_t size = w[0] | w[1] << 8 | w[2] << 16 | uint32_t{w[3]} << 24;
    const auto oracle = liblzma_decode(payload);
    ASSERT_TRUE(oracle.has_value()) << name;
    EXPECT_EQ(oracle->size(), size) << name;
    const decode_result r = unpack(payload, size);
    EXPECT_EQ(r.rc, 0) << name << ": " << r.message;
    EXPECT_TRUE(r.output == *oracle) << name;
  }
}

}  // namespace
