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

// Every name under dir; names may hold newlines.
std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> names;
  auto listed = run_command("cd " + quote(dir) + " && find . -mindepth 1 -print0");
  std::string line;
  for (char ch : listed.output) {
    if (ch != '\0') {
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
    std::vector<std::string> kept = {};   // files the setup made that must not change (and the kernel)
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
      // Names ending in newlines, beside files whose names lack them.
      {"output name ending in a newline", "echo old > k.img", "k.bin " + quote("k.img\n"), "k.img\n", 0, {}, {},
       {"k.img"}},
      {"output through a symlink to a name ending in a newline, beside the kernel",
       "echo old > " + quote("k.bin\n") + " && ln -s " + quote("k.bin\n") + " link.img", "k.bin link.img", "k.bin\n",
       0, {"link.img"}},
      {"output in a folder whose name ends in a newline", "mkdir " + quote("d\n"), "k.bin " + quote("d\n/k.img"),
       "d\n/k.img", 0},
      {"ELF file named as OUTPUT and a newline", "", "--elf " + quote("k.img\n") + " k.bin k.img", "k.img", 0, {},
       {"k.img\n"}},
      {"map named as the ELF file and a newline", "", "--elf k.elf --map " + quote("k.elf\n") + " k.bin k.img",
       "k.img", 0, {}, {"k.elf", "k.elf\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_arm_kernel(dir.file("k.bin"), 4096);
    if (!c.setup.empty()) ASSERT_EQ(run_command("cd " + quote(dir.path()) + " && " + c.setup).status, 0);
    auto expected = tree(dir.path());
    std::vector<std::vector<uint8_t>> kept_bytes;
    for (const auto& k : c.kept) kept_bytes.push_back(read_file(dir.file(k)));
    const auto kernel = read_file(dir.file("k.bin"));
    auto built = run_command("cd " + quote(dir.path()) + " && " + mkimage_command() + " " + c.args);
    EXPECT_EQ(built.status, 0) << built.output;
    EXPECT_EQ(built.output, "");
    EXPECT_EQ(read_file(dir.file("k.bin")), kernel) << "the kernel changed";
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(read_file(dir.file(c.kept[i])), kept_bytes[i]) << c.kept[i];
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

// File systems that refuse the outputs: a tmpfs of one page, one with no inode left, one mounted
// read-only, each in a mount namespace of the run's own.
TEST(Mkimage, WriteFailureLeavesNoFile) {
  ScratchDir dir;
  const std::string full = dir.file("full");
  const std::string ok = dir.file("ok");
  ASSERT_EQ(run_command("mkdir " + quote(full) + " " + quote(ok)).status, 0);
  const auto probe = run_command("unshare -m sh -c " + quote("mount -t tmpfs -o size=4k none " + quote(full)));
  if (probe.status != 0) GTEST_SKIP() << "no mount namespace with a tmpfs here: " << probe.output;
  write_arm_kernel(dir.file("k.bin"), 4096);
  struct Case {
    const char* what;
    const char* options;  // of the tmpfs
    std::string args;     // before KERNEL OUTPUT
    std::string output;
    std::string message;
  };
  const std::string elf_ok = "--elf " + quote(ok + "/k.elf");
  const std::string map_ok = "--map " + quote(ok + "/k.map");
  const std::string no_space = ": No space left on device";
  const std::vector<Case> cases = {
      {"image", "size=4k", elf_ok + " " + map_ok, full + "/k.img", "cannot write " + full + "/k.img" + no_space},
      {"ELF file", "size=4k", "--elf " + quote(full + "/k.elf") + " " + map_ok, ok + "/k.img",
       "cannot write " + full + "/k.elf" + no_space},
      {"map", "size=4k", elf_ok + " --map " + quote(full + "/k.map"), ok + "/k.img",
       "cannot write " + full + "/k.map" + no_space},
      {"no inode left", "size=1m,nr_inodes=1", elf_ok, full + "/k.img", "cannot write in " + full + no_space},
      {"read-only", "ro", elf_ok + " " + map_ok, full + "/k.img", "cannot write in " + full + ": Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cmd = mkimage_command() + " " + c.args + " " + quote(dir.file("k.bin")) + " " + quote(c.output);
    auto run = run_command("unshare -m sh -c " +
                           quote("mount -t tmpfs -o " + std::string(c.options) + " none " + quote(full) + " && { " +
                                 cmd + "; st=$?; echo left:; ls -A " + quote(full) + "; exit $st; }"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.substr(0, run.output.find("left:")), "mkimage: " + c.message + "\n");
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

// A signal at each of the last steps, held at that step by the builder's test pause: the three
// outputs are all as before, with the signal's status, or, once the image is in place, all new,
// with status 0; nothing is left beside them or in the temporary folder. The steps: a temporary
// file just made (signals held), keeping the previous ELF file, renaming it, the same for the
// map, renaming the image, and the moment after.
TEST(Mkimage, SignalAtTheLastStepsLeavesAllOldOrAllNew) {
  ScratchDir dir;
  write_arm_kernel(dir.file("k.bin"), 4096);
  struct Case {
    const char* pause;
    bool previous;  // the outputs existed before the run
    bool all_new;
  };
  const std::vector<Case> cases = {
      {"temporary", true, false}, {"0", true, false}, {"1", true, false}, {"2", true, false}, {"3", true, false},
      {"4", true, false},         {"5", true, true},  {"1", false, false}, {"3", false, false}, {"4", false, false},
      {"5", false, true},
  };
  const std::vector<std::string> outputs = {"k.img", "k.elf", "k.map"};
  int run_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pause at ") + c.pause + (c.previous ? ", outputs existed" : ", new outputs"));
    const std::string tag = std::to_string(run_number++);
    const std::string out = dir.file("out" + tag);
    const std::string tmp = dir.file("tmp" + tag);
    const std::string paused = dir.file("paused" + tag);
    ASSERT_EQ(run_command("mkdir " + quote(out) + " " + quote(tmp)).status, 0);
    if (c.previous) {
      for (const auto& o : outputs) write_file(out + "/" + o, std::vector<uint8_t>(o.begin(), o.end()));
    }
    auto run = run_command(
        "ORVEL_TEST_PAUSE_AT=" + std::string(c.pause) + " ORVEL_TEST_PAUSE_FILE=" + quote(paused) +
        " TMPDIR=" + quote(tmp) + " " + mkimage_command() + " --elf " + quote(out + "/k.elf") + " --map " +
        quote(out + "/k.map") + " " + quote(dir.file("k.bin")) + " " + quote(out + "/k.img") + " & m=$!\n"
        "i=0; while [ ! -e " + quote(paused) + " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
        "[ -e " + quote(paused) + " ] || echo never paused\n"
        "kill -TERM $m; wait $m 2>/dev/null; echo status=$?\n");
    EXPECT_EQ(run.output, c.all_new ? "status=0\n" : "mkimage: ended by SIGTERM; every output is as it was\nstatus=143\n");
    std::vector<std::string> expected;
    if (c.previous || c.all_new) expected = {"k.elf", "k.img", "k.map"};
    EXPECT_EQ(list_dir(out), expected) << "left beside the outputs";
    EXPECT_EQ(list_dir(tmp), std::vector<std::string>{}) << "left in the temporary folder";
    for (const auto& o : outputs) {
      if (!file_exists(out + "/" + o)) continue;
      const auto bytes = read_file(out + "/" + o);
      if (c.all_new) {
        EXPECT_NE(bytes, std::vector<uint8_t>(o.begin(), o.end())) << o << " is the previous file";
      } else {
        EXPECT_EQ(bytes, std::vector<uint8_t>(o.begin(), o.end())) << o << " is not the previous file";
      }
    }
    if (c.all_new) EXPECT_TRUE(inspect_image(read_file(out + "/k.img")).problems.empty());
  }
}

// An output that something else turns into a directory while xz runs: a failure that names it,
// nothing left inside the directory, the other outputs as they were.
TEST(Mkimage, OutputTurnedIntoADirectoryDuringTheBuild) {
  ScratchDir dir;
  write_arm_kernel(dir.file("k.bin"), 4096);
  ASSERT_EQ(run_command("mkdir " + quote(dir.file("bin"))).status, 0);
  const std::string xz = "#!/bin/sh\ncase \"$*\" in *--stdout*) rm -f \"$TURN\"; mkdir \"$TURN\" ;; esac\n"
                         "exec /usr/bin/xz \"$@\"\n";
  write_file(dir.file("bin/xz"), std::vector<uint8_t>(xz.begin(), xz.end()));
  ASSERT_EQ(run_command("chmod +x " + quote(dir.file("bin/xz"))).status, 0);
  int run_number = 0;
  for (const char* turned : {"k.img", "k.elf"}) {
    for (bool previous : {false, true}) {
      SCOPED_TRACE(std::string(turned) + (previous ? " over a previous file" : " new"));
      const std::string out = dir.file("out" + std::to_string(run_number++));
      ASSERT_EQ(run_command("mkdir " + quote(out)).status, 0);
      if (previous) {
        for (const std::string o : {"k.img", "k.elf"}) write_file(out + "/" + o, std::vector<uint8_t>(o.begin(), o.end()));
      }
      auto run = run_command("TURN=" + quote(out + "/" + turned) + " PATH=" + quote(dir.file("bin")) + ":\"$PATH\" " +
                             mkimage_command() + " --elf " + quote(out + "/k.elf") + " " + quote(dir.file("k.bin")) +
                             " " + quote(out + "/k.img"));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.output, "mkimage: cannot write " + out + "/" + turned + ": Is a directory\n");
      EXPECT_EQ(list_dir(out + "/" + turned), std::vector<std::string>{}) << "left inside the directory";
      const std::string other = std::string(turned) == "k.img" ? "k.elf" : "k.img";
      std::vector<std::string> expected = {turned};
      if (previous) {
        EXPECT_EQ(read_file(out + "/" + other), std::vector<uint8_t>(other.begin(), other.end()));
        expected.push_back(other);
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(list_dir(out), expected) << "left beside the outputs";
    }
  }
}

// Standard output closed or on a full device: mkimage writes nothing there, and builds.
TEST(Mkimage, BuildsWithStandardOutputClosedOrFull) {
  for (const char* redirect : {">&-", ">/dev/full"}) {
    SCOPED_TRACE(redirect);
    ScratchDir dir;
    write_arm_kernel(dir.file("k.bin"), 4096);
    auto run = run_command(mkimage_command() + " " + quote(dir.file("k.bin")) + " " + quote(dir.file("k.img")) + " " +
                           redirect);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(file_exists(dir.file("k.img")) && inspect_image(read_file(dir.file("k.img"))).problems.empty());
  }
}

// The modes the outputs get: a new file 0666 less the umask; a replaced one its permission bits,
// without the set-user-ID, set-group-ID and sticky bits.
TEST(Mkimage, ModesOfTheOutputs) {
  struct Case {
    const char* previous;  // the previous files' mode, or null: none
    const char* expected;
  };
  const Case cases[] = {{nullptr, "640"}, {"600", "600"}, {"755", "755"}, {"4755", "755"}, {"2775", "775"},
                        {"1777", "777"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous != nullptr ? c.previous : "new");
    ScratchDir dir;
    write_arm_kernel(dir.file("k.bin"), 4096);
    if (c.previous != nullptr) {
      ASSERT_EQ(run_command("cd " + quote(dir.path()) + " && echo old > k.img && echo old > k.elf && chmod " +
                            c.previous + " k.img k.elf").status, 0);
    }
    auto run = run_command("cd " + quote(dir.path()) + " && umask 027 && " + mkimage_command() +
                           " --elf k.elf k.bin k.img && stat -c %a k.img k.elf");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, std::string(c.expected) + "\n" + c.expected + "\n");
  }
}

}  // namespace
