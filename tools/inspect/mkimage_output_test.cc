// What tools/mkimage writes: names and spellings it takes, write failures on a full file system,
// and runs ended by a signal. Each case checks the status, the message and what is left on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "tools/inspect/image_inspector.h"
#include "tools/inspect/test_support.h"

namespace {

std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> names;
  auto listed = run_command("cd " + quote(dir) + " && find . -mindepth 1");
  std::string line;
  for (char ch : listed.output) {
    if (ch != '\n') {
      line += ch;
    } else {
      names.insert(line);
      line.clear();
    }
  }
  return names;
}

TEST(Mkimage, TakesEveryValidNameAndSpelling) {
  const std::string n255 = std::string(251, 'n') + ".img";
  const std::string n241 = std::string(237, 'n') + ".img";
  struct Case {
    const char* what;
    std::string setup;  // run in the folder before mkimage
    std::string args;
    std::string image;  // where the image must be
    uint32_t bss;
    std::vector<std::string> links = {};  // must still be symlinks
    std::vector<std::string> also = {};   // other files that must be written
  };
  const std::vector<Case> cases = {
      {"output through a symlink", "echo old > target.img && ln -s target.img link.img", "k.bin link.img",
       "target.img", 0, {"link.img"}},
      {"output through a relative symlink in another folder",
       "mkdir a b && echo old > b/k.img && ln -s ../b/k.img a/k.img && ln -s a/k.img chain.img", "k.bin chain.img",
       "b/k.img", 0, {"a/k.img", "chain.img"}},
      {"output name of 255 bytes", "", "k.bin " + n255, n255, 0},
      {"output name of 241 bytes", "", "k.bin " + n241, n241, 0},
      {"names that start with '-' after --", "cp k.bin ./-k.bin", "-- -k.bin -k.img", "-k.img", 0},
      {"a kernel named -", "cp k.bin ./-", "-- - k.img", "k.img", 0},
      {"--bss in hex with leading zeros", "", "--bss 0x00000000ff k.bin k.img", "k.img", 0xff},
      {"--bss in decimal with leading zeros", "", "--bss 00000000001 k.bin k.img", "k.img", 1},
      {"--bss=N", "", "--bss=4096 k.bin k.img", "k.img", 4096},
      {"ELF file and map beside the image", "", "--elf=k.elf --map k.map k.bin k.img", "k.img", 0, {},
       {"k.elf", "k.map"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_arm_kernel(dir.file("k.bin"), 4096);
    if (!c.setup.empty()) ASSERT_EQ(run_command("cd " + quote(dir.path()) + " && " + c.setup).status, 0);
    auto expected = tree(dir.path());
    auto built = run_command("cd " + quote(dir.path()) + " && " + mkimage_command() + " " + c.args);
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(built.output, "");
    if (built.status != 0) continue;
    const auto r = inspect_image(read_file(dir.file(c.image)));
    EXPECT_TRUE(r.problems.empty()) << c.image << " holds no image";
    if (r.problems.empty()) EXPECT_EQ(r.field("extension_table.kernel_bss_bytes"), c.bss);
    for (const auto& l : c.links) {
      struct stat st;
      EXPECT_TRUE(lstat(dir.file(l).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << l << " is no longer a symlink";
    }
    // Nothing else appears: no temporary file, no replaced link.
    expected.insert("./" + c.image);
    for (const auto& a : c.also) {
      EXPECT_GT(read_file(dir.file(a)).size(), 0u) << a;
      expected.insert("./" + a);
    }
    EXPECT_EQ(tree(dir.path()), expected);
  }
}

// A file system with no room: a tmpfs of one page, mounted in a mount namespace of the run's own.
TEST(Mkimage, WriteFailureLeavesNoFile) {
  ScratchDir dir;
  const std::string full = dir.file("full");
  const std::string ok = dir.file("ok");
  ASSERT_EQ(run_command("mkdir " + quote(full) + " " + quote(ok)).status, 0);
  if (run_command("unshare -m sh -c " + quote("mount -t tmpfs -o size=4k none " + quote(full))).status != 0) {
    GTEST_SKIP() << "no mount namespace with a tmpfs here";
  }
  write_arm_kernel(dir.file("k.bin"), 4096);
  struct Case {
    const char* what;
    std::string args;  // before KERNEL OUTPUT
    std::string output;
    std::string named;  // the file the message names
  };
  const std::vector<Case> cases = {
      {"image", "--elf " + quote(ok + "/k.elf") + " --map " + quote(ok + "/k.map"), full + "/k.img", full + "/k.img"},
      {"ELF file", "--elf " + quote(full + "/k.elf") + " --map " + quote(ok + "/k.map"), ok + "/k.img", full + "/k.elf"},
      {"map", "--elf " + quote(ok + "/k.elf") + " --map " + quote(full + "/k.map"), ok + "/k.img", full + "/k.map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cmd = mkimage_command() + " " + c.args + " " + quote(dir.file("k.bin")) + " " + quote(c.output);
    auto run = run_command("unshare -m sh -c " +
                           quote("mount -t tmpfs -o size=4k none " + quote(full) + " && { " + cmd +
                                 "; st=$?; echo left:; ls -A " + quote(full) + "; exit $st; }"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("mkimage: cannot write " + c.named + ": No space left on device"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.substr(run.output.find("left:")), "left:\n") << "left on the full file system";
    EXPECT_EQ(list_dir(ok), std::vector<std::string>{});
  }
}

// A signal ends the run and the compressor with it, and leaves no file; the kernel is large
// enough for xz to be still at work when the signal comes.
TEST(Mkimage, SignalEndsTheCompressorToo) {
  ScratchDir dir;
  write_arm_kernel(dir.file("k.bin"), 8 * 1024 * 1024);
  ASSERT_EQ(run_command("mkdir " + quote(dir.file("bin"))).status, 0);
  // xz under its own name, saying its process id when it starts compressing.
  const std::string xz = "#!/bin/sh\ncase \"$*\" in *--stdout*) echo $$ >\"$XZ_PID_FILE\" ;; esac\n"
                         "exec /usr/bin/xz \"$@\"\n";
  write_file(dir.file("bin/xz"), std::vector<uint8_t>(xz.begin(), xz.end()));
  ASSERT_EQ(run_command("chmod +x " + quote(dir.file("bin/xz"))).status, 0);
  for (int sig : {SIGTERM, SIGHUP}) {
    const std::string name = sig == SIGTERM ? "TERM" : "HUP";
    SCOPED_TRACE(name);
    const std::string out = dir.file("out-" + name);
    const std::string tmp = dir.file("tmp-" + name);
    const std::string pid_file = dir.file("xz-" + name + ".pid");
    ASSERT_EQ(run_command("mkdir " + quote(out) + " " + quote(tmp)).status, 0);
    auto run = run_command(
        "TMPDIR=" + quote(tmp) + " XZ_PID_FILE=" + quote(pid_file) + " PATH=" + quote(dir.file("bin")) +
        ":\"$PATH\" " + mkimage_command() + " " + quote(dir.file("k.bin")) + " " + quote(out + "/k.img") +
        " & m=$!\n"
        "i=0; while [ ! -s " + quote(pid_file) + " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
        "sleep 0.3; kill -" + name + " $m; wait $m; echo status=$?\n"
        "x=$(cat " + quote(pid_file) + ")\n"
        "if kill -0 \"$x\" 2>/dev/null; then echo xz still running; kill \"$x\"; fi\n");
    EXPECT_NE(run.output.find("status=" + std::to_string(128 + sig) + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("xz still running"), std::string::npos) << run.output;
    EXPECT_EQ(list_dir(out), std::vector<std::string>{}) << "left beside the output";
    EXPECT_EQ(list_dir(tmp), std::vector<std::string>{}) << "left in the temporary folder";
  }
}

}  // namespace
