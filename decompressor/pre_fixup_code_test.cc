// The processor-table routines, the RAM-start test and the self-copy's placement run before
// the global offset table is fixed up: their objects, as built for the image, must neither
// load a GOT slot nor hold an absolute address. objdump lists the relocations the linker
// would apply to them.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

std::string relocations(const std::string& object) {
  std::string cmd = "arm-none-eabi-objdump -r '" + object + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  return out;
}

TEST(PreFixupCode, NoGotSlotsNoAbsoluteWords) {
  const std::string dir = ORVEL_TARGET_BUILD_DIR "/decompressor/CMakeFiles/orvel_decompressor.dir/";
  const std::regex forbidden("R_ARM_(GOT32|GOT_BREL|GOT_PREL|GOT_ABS|ABS32|ABS16|ABS8|TARGET1)\\b");
  for (const char* object : {"memory_start.cc.obj", "fdt_structure.cc.obj", "copy_destination.cc.obj",
                             "cpu_cache_on.S.obj", "section_table.S.obj", "cpu_cache_table.S.obj", "cpu_cache_off.S.obj",
                             "cpu_cache_clean.S.obj"}) {
    std::string r = relocations(dir + object);
    EXPECT_NE(r.find("file format elf32-littlearm"), std::string::npos) << object << ": " << r;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(r, m, forbidden)) << object << ": " << m.str() << "\n" << r;
  }
}

}  // namespace
