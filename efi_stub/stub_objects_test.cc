// The stub runs before the decompressor fixes up the GOT and outside the BSS that the
// decompressor clears: every target object of the stub must reach its globals relative to
// the program counter and keep its globals in initialised data.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

const std::string kArchive = std::string(ORVEL_TARGET_BUILD_DIR) + "/lib/liborvel_efi_stub.a";

TEST(StubObjects, NoGotSlotLoadsNoAbsoluteWords) {
  std::string text = run("arm-none-eabi-readelf -r " + kArchive + " 2>&1");
  ASSERT_NE(text.find("File: "), std::string::npos) << text.substr(0, 500);
  // Branches, PC-relative words and unwind offsets only.
  const std::set<std::string> allowed = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_REL32",
                                         "R_ARM_V4BX", "R_ARM_PREL31", "R_ARM_NONE"};
  std::istringstream lines(text);
  std::string line, member;
  std::map<std::string, std::set<std::string>> bad;
  while (std::getline(lines, line)) {
    if (line.rfind("File: ", 0) == 0) member = line.substr(6);
    std::istringstream words(line);
    std::string offset, info, type;
    if (!(words >> offset >> info >> type) || type.rfind("R_ARM_", 0) != 0) continue;
    if (!allowed.count(type)) bad[member].insert(type);
  }
  for (const auto& [m, types] : bad) {
    for (const auto& t : types) ADD_FAILURE() << m << ": " << t;
  }
}

TEST(StubObjects, NoZeroInitialisedData) {
  std::string text = run("arm-none-eabi-size -A " + kArchive + " 2>&1");
  ASSERT_NE(text.find("section"), std::string::npos) << text.substr(0, 500);
  std::istringstream lines(text);
  std::string line, member;
  while (std::getline(lines, line)) {
    if (line.find("(ex ") != std::string::npos) member = line;
    std::istringstream words(line);
    std::string name;
    unsigned long size = 0;
    if (words >> name >> size && (name.rfind(".bss", 0) == 0 || name == "COMMON") && size > 0) {
      ADD_FAILURE() << member << ": " << name << " holds " << size << " bytes";
    }
  }
}

}  // namespace
