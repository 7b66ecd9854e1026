// Images built by tools/mkimage from kernels of different sizes, checked with the inspector,
// with xz (the payload) and with pefile (the PE fields); mkimage's refusals; and the link
// checks that keep the image position independent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

#include "tools/inspect/image_inspector.h"
#include "tools/inspect/test_support.h"

namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& p : v) s += p + "\n";
  return s;
}

std::map<std::string, uint64_t> parse_fields(const std::string& text, std::vector<std::string>& other) {
  std::map<std::string, uint64_t> fields;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find(" = 0x");
    if (eq == std::string::npos) {
      if (!line.empty()) other.push_back(line);
      continue;
    }
    fields[line.substr(0, eq)] = std::stoull(line.substr(eq + 5), nullptr, 16);
  }
  return fields;
}

struct KernelCase {
  const char* name;
  size_t size;
  uint32_t bss;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class ImageFromKernel : public testing::TestWithParam<KernelCase> {};

TEST_P(ImageFromKernel, LayoutPayloadAndPeFieldsAgree) {
  const KernelCase& c = GetParam();
  ScratchDir dir;
  const std::string kernel = dir.file("kernel.bin");
  const std::string image = dir.file("kernel.img");
  write_arm_kernel(kernel, c.size);
  auto built = run_command(mkimage_command() + " --bss " + std::to_string(c.bss) + " " + quote(kernel) +
                           " " + quote(image));
  ASSERT_EQ(built.status, 0) << built.output;
  const auto file = read_file(image);

  const auto r = inspect_image(file);
  EXPECT_TRUE(r.problems.empty()) << joined(r.problems);
  EXPECT_EQ(file.size(), r.field("boot_image_header.image_end"));
  EXPECT_EQ(file.size(), r.field("SECTION[.data].PointerToRawData") + r.field("SECTION[.data].SizeOfRawData"));
  EXPECT_EQ(r.field("extension_table.kernel_bss_bytes"), c.bss);

  // The size word, assembled from its bytes wherever the stream's length left it.
  const size_t at = size_t(r.size_word_offset);
  const uint32_t size_word = uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 |
                             uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
  EXPECT_EQ(size_word, c.size);

  // xz decodes the payload bytes back to the kernel.
  write_file(dir.file("payload.xz"),
             std::vector<uint8_t>(file.begin() + long(r.payload_start), file.begin() + long(r.payload_end)));
  auto unpacked = run_command("xz -d -c " + quote(dir.file("payload.xz")) + " > " + quote(dir.file("out")) +
                              " && cmp " + quote(kernel) + " " + quote(dir.file("out")));
  EXPECT_EQ(unpacked.status, 0) << unpacked.output;
  auto listed = run_command("xz --robot -l " + quote(dir.file("payload.xz")));
  EXPECT_NE(listed.output.find("\tCRC32\t"), std::string::npos) << listed.output;

  // pefile reads the same PE fields and has nothing to warn about.
  auto pe = run_command("/usr/bin/python3 " + quote(std::string(ORVEL_SOURCE_DIR) + "/tools/inspect/pe_fields.py") +
                        " " + quote(image));
  ASSERT_EQ(pe.status, 0) << pe.output;
  std::vector<std::string> other;
  const auto pe_fields = parse_fields(pe.output, other);
  EXPECT_TRUE(other.empty()) << joined(other);
  EXPECT_GE(pe_fields.size(), 68u);
  for (const auto& [name, value] : pe_fields) {
    SCOPED_TRACE(name);
    EXPECT_EQ(r.field(name), value);
  }
  std::cout << "kernel " << c.size << " bytes: image " << file.size() << " bytes, overhead " << r.overhead
            << " bytes\n";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageFromKernel,
                         testing::Values(KernelCase{"few_kib", 5 * 1024 + 3, 0},
                                         KernelCase{"megabytes", 3 * 1024 * 1024 + 1, 0x38f08},
                                         KernelCase{"tens_of_mib", 24 * 1024 * 1024 + 2, 0xffffffff}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every refusal: non-zero status, a message naming the cause, no output file at all, and the
// kernel as it was.
TEST(Mkimage, RefusesBadInputWithoutLeavingOutput) {
  ScratchDir dir;
  const std::string good = dir.file("good.bin");
  write_arm_kernel(good, 4096);
  const auto kernel_bytes = read_file(good);
  write_file(dir.file("empty.bin"), {});
  ASSERT_EQ(run_command("truncate -s 4294967296 " + quote(dir.file("huge.bin"))).status, 0);
  ASSERT_EQ(run_command("mkdir " + quote(dir.file("adir"))).status, 0);
  // An xz that fails after writing part of a stream.
  ASSERT_EQ(run_command("mkdir " + quote(dir.file("fakebin"))).status, 0);
  const std::string fake_xz = "#!/bin/sh\nprintf '\\375\\067zXZ'\necho boom >&2\nexit 1\n";
  write_file(dir.file("fakebin/xz"), std::vector<uint8_t>(fake_xz.begin(), fake_xz.end()));
  ASSERT_EQ(run_command("chmod +x " + quote(dir.file("fakebin/xz"))).status, 0);
  write_arm_kernel(dir.file("secret.bin"), 4096);
  ASSERT_EQ(run_command("chmod 000 " + quote(dir.file("secret.bin"))).status, 0);
  // Root reads any file: drop to an unprivileged user for that case.
  const bool root = geteuid() == 0;
  const std::string drop = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  ASSERT_EQ(run_command("chmod 755 " + quote(dir.path())).status, 0);
  // The kernel under other names: a symlink and a hard link to it.
  ASSERT_EQ(run_command("ln -s good.bin " + quote(dir.file("link.bin")) + " && ln " + quote(good) + " " +
                        quote(dir.file("hard.bin"))).status, 0);
  // Outputs that are not regular files, directly or through a symlink, and a symlink to nothing.
  ASSERT_EQ(run_command("cd " + quote(dir.path()) + " && mkfifo fifo && ln -s fifo to-fifo && ln -s adir to-dir"
                        " && ln -s out/k.img dangling").status, 0);
  const bool device = root && run_command("mknod " + quote(dir.file("null")) + " c 1 3 && ln -s null " +
                                          quote(dir.file("to-null"))).status == 0;
  // An ELF file where the raw kernel belongs.
  ASSERT_EQ(run_command("arm-none-eabi-objcopy -I binary -O elf32-littlearm " + quote(good) + " " +
                        quote(dir.file("kernel.elf"))).status, 0);
  // An earlier image and a hard link to it.
  ASSERT_EQ(run_command("cd " + quote(dir.path()) + " && echo old > old.img && ln old.img old-link.img").status, 0);
  // Kernels that a parallel writer changes while xz reads them: one grows for as long as xz
  // reads it and is then as it was, size and time (only the stream tells); one gets a byte
  // overwritten in place after xz has read it.
  for (const char* k : {"grows.bin", "rewritten.bin"}) write_arm_kernel(dir.file(k), 4096);
  const std::string only_compressing = "case \"$*\" in *--stdout*) ;; *) exec /usr/bin/xz \"$@\" ;; esac\n"
                                       "for k; do :; done\n";
  const std::string grow_xz = "#!/bin/sh\n" + only_compressing +
                              "t=$(stat -c %.9Y \"$k\")\nprintf x >>\"$k\"\n/usr/bin/xz \"$@\"; st=$?\n"
                              "truncate -s -1 \"$k\"\ntouch -d \"@$t\" \"$k\"\nexit $st\n";
  const std::string rewrite_xz = "#!/bin/sh\n" + only_compressing +
                                 "/usr/bin/xz \"$@\"; st=$?\nsleep 0.05\n"
                                 "printf Z | dd of=\"$k\" bs=1 conv=notrunc status=none\nexit $st\n";
  for (const auto& [folder, script] : {std::pair{"growbin", grow_xz}, std::pair{"rewritebin", rewrite_xz}}) {
    ASSERT_EQ(run_command("mkdir " + quote(dir.file(folder))).status, 0);
    write_file(dir.file(std::string(folder) + "/xz"), std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_EQ(run_command("chmod +x " + quote(dir.file(std::string(folder) + "/xz"))).status, 0);
  }
  // Archive folders that are not the target build's: one archive missing; one archive of host
  // objects in place of the target's; files that are no archives at all.
  const auto archives = target_archives();
  ASSERT_EQ(archives.size(), 4u);
  for (const char* d : {"partial", "hostlib", "textlib"}) {
    ASSERT_EQ(run_command("mkdir " + quote(dir.file(d))).status, 0);
  }
  for (size_t i = 0; i < archives.size(); ++i) {
    const std::string name = archives[i].substr(archives[i].rfind('/') + 1);
    if (i > 0) ASSERT_EQ(run_command("cp " + quote(archives[i]) + " " + quote(dir.file("partial/" + name))).status, 0);
    const std::string host = std::string(ORVEL_BUILD_DIR) + "/decompressor/liborvel_decompressor.a";
    ASSERT_EQ(run_command("cp " + quote(name == "liborvel_decompressor.a" ? host : archives[i]) + " " +
                          quote(dir.file("hostlib/" + name))).status, 0);
    ASSERT_EQ(run_command("echo text > " + quote(dir.file("textlib/" + name))).status, 0);
  }

  struct Case {
    const char* what;
    std::string prefix;  // environment or wrapper before the command
    std::string args;
    const char* expected;
    std::string output = "";  // the output argument when it is not the usual one
  };
  const std::string out_dir = dir.file("out");
  ASSERT_EQ(run_command("mkdir -m 777 " + quote(out_dir)).status, 0);
  const std::string out = out_dir + "/k.img";
  // Only when the unprivileged user can reach the builder, the archives and the folders.
  const bool can_drop =
      root && run_command(drop + "sh -c " +
                          quote("test -x " + quote(std::string(ORVEL_SOURCE_DIR) + "/tools/mkimage") +
                                " && test -r " + quote(archives.at(0)) + " && test -w " +
                                quote(out_dir) + " && test -w \"${TMPDIR:-/tmp}\"")).status == 0;
  const std::vector<Case> cases = {
      {"missing kernel", "", quote(dir.file("none.bin")), "no such file"},
      {"directory", "", quote(dir.file("adir")), "not a regular file"},
      {"empty kernel", "", quote(dir.file("empty.bin")), "empty kernel file"},
      {"kernel over 4 GiB - 1", "", quote(dir.file("huge.bin")), "do not fit the 32-bit size word"},
      {"failing xz", "PATH=" + quote(dir.file("fakebin")) + ":\"$PATH\" ", quote(good), "xz failed"},
      {"bss not a number", "", "--bss 12k " + quote(good), "--bss"},
      {"bss over 32 bits", "", "--bss 4294967296 " + quote(good), "--bss"},
      {"no archives", "", "--lib-dir " + quote(dir.file("adir")) + " " + quote(good), "no liborvel_"},
      {"an archive missing", "", "--lib-dir " + quote(dir.file("partial")) + " " + quote(good),
       "liborvel_decompressor.a missing"},
      {"host archives", "", "--lib-dir " + quote(dir.file("hostlib")) + " " + quote(good),
       "liborvel_decompressor.a: not an archive of 32-bit ARM objects"},
      {"not archives", "", "--lib-dir " + quote(dir.file("textlib")) + " " + quote(good),
       "not an archive of 32-bit ARM objects"},
      {"not an archive given by --lib", "", "--lib " + quote(dir.file("textlib/liborvel_platform.a")) + " " + quote(good),
       "not an archive of 32-bit ARM objects"},
      {"unreadable kernel", can_drop ? drop : "", quote(dir.file("secret.bin")), "not readable"},
      {"output is the kernel", "", quote(good), "is the kernel file itself", quote(good)},
      {"output is the kernel through a symlink", "", quote(good), "is the kernel file itself",
       quote(dir.file("link.bin"))},
      {"output is the kernel by another path", "", quote(good), "is the kernel file itself",
       quote(dir.file("adir/../good.bin"))},
      {"output is a hard link to the kernel", "", quote(good), "is the kernel file itself",
       quote(dir.file("hard.bin"))},
      {"output is the kernel spelled ./", "cd " + quote(dir.path()) + " && ", "good.bin",
       "is the kernel file itself", "./good.bin"},
      {"ELF output is the kernel", "", "--elf " + quote(good) + " " + quote(good), "is the kernel file itself"},
      {"empty output name", "", quote(good), "output name is empty", "''"},
      {"empty kernel name", "", "''", "the kernel name is empty"},
      {"empty ELF file name", "", "--elf= " + quote(good), "the --elf name is empty"},
      {"empty map name", "", "--map '' " + quote(good), "the --map name is empty"},
      // Refused before the build: the failing xz is never reached.
      {"output name of 256 bytes", "PATH=" + quote(dir.file("fakebin")) + ":\"$PATH\" ", quote(good),
       "File name too long", quote(out_dir + "/" + std::string(256, 'n'))},
      {"map name of 256 bytes", "PATH=" + quote(dir.file("fakebin")) + ":\"$PATH\" ",
       "--map " + quote(out_dir + "/" + std::string(256, 'n')) + " " + quote(good), "File name too long"},
      {"ELF file as the kernel", "", quote(dir.file("kernel.elf")), "arm-none-eabi-objcopy -O binary"},
      {"kernel grows while xz reads it", "PATH=" + quote(dir.file("growbin")) + ":\"$PATH\" ",
       quote(dir.file("grows.bin")), "changed while it was compressed"},
      {"kernel rewritten while xz reads it", "PATH=" + quote(dir.file("rewritebin")) + ":\"$PATH\" ",
       quote(dir.file("rewritten.bin")), "changed while it was compressed"},
      {"output is a FIFO", "", quote(good), "is not a regular file (a FIFO)", quote(dir.file("fifo"))},
      {"output is a symlink to a FIFO", "", quote(good), "is not a regular file (a FIFO)", quote(dir.file("to-fifo"))},
      {"output is a directory", "", quote(good), "is a directory", quote(dir.file("adir"))},
      {"output is a symlink to a directory", "", quote(good), "is a directory", quote(dir.file("to-dir"))},
      {"output is a dangling symlink", "", quote(good), "names no file", quote(dir.file("dangling"))},
      {"output is a device", "", quote(good), "is not a regular file (a character device)", quote(dir.file("null"))},
      {"output is a symlink to a device", "", quote(good), "is not a regular file (a character device)", quote(dir.file("to-null"))},
      {"ELF file is the output", "", "--elf " + quote(out) + " " + quote(good), "--elf and OUTPUT name the same file"},
      {"map is the output", "", "--map " + quote(out_dir + "/../out/k.img") + " " + quote(good),
       "--map and OUTPUT name the same file"},
      {"ELF file and map the same", "", "--elf " + quote(out_dir + "/k.elf") + " --map " + quote(out_dir + "/k.elf") +
       " " + quote(good), "--elf and --map name the same file"},
      {"map through a symlink to the output", "", "--map " + quote(dir.file("dangling")) + " " + quote(good),
       "--map and OUTPUT name the same file"},
      {"ELF file a hard link to the output", "", "--elf " + quote(dir.file("old-link.img")) + " " + quote(good),
       "--elf and OUTPUT name the same file", quote(dir.file("old.img"))},
      {"map is the kernel", "", "--map " + quote(dir.file("link.bin")) + " " + quote(good), "is the kernel file itself"},
  };
  const auto kinds_before = file_kinds(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "unreadable kernel" && root && !can_drop) continue;
    if (std::string(c.what).find("device") != std::string::npos && !device) continue;
    const std::string cmd = c.prefix + mkimage_command() + " " + c.args + " " + (c.output.empty() ? quote(out) : c.output);
    auto result = run_command(cmd);
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    EXPECT_EQ(list_dir(out_dir), std::vector<std::string>{}) << "left behind in the output folder";
    EXPECT_EQ(read_file(good), kernel_bytes) << "the kernel changed";
    EXPECT_EQ(list_dir(dir.path()).size(), device ? 25u : 23u) << "left behind beside the kernel";
    EXPECT_EQ(file_kinds(dir.path()), kinds_before) << "a file beside the kernel replaced";
    EXPECT_EQ(read_file(dir.file("old.img")), std::vector<uint8_t>({'o', 'l', 'd', '\n'}));
  }
  // The same inputs otherwise build, and say nothing when no terminal watches.
  auto ok = run_command(mkimage_command() + " " + quote(good) + " " + quote(out));
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(ok.output, "");
}

// Help goes to standard output with status 0, and tells what the kernel and --bss must be.
TEST(Mkimage, Help) {
  for (const char* flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    auto help = run_command(mkimage_command() + " " + flag + " 2>/dev/null");
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"usage: mkimage", "uncompressed", "first byte", "RAM start + 0x8000", "--bss",
                             ".bss", "0x"}) {
      EXPECT_NE(help.output.find(text), std::string::npos) << text << "\n" << help.output;
    }
    EXPECT_EQ(run_command(mkimage_command() + " " + flag + " >/dev/null").output, "");
  }
  auto wrong = run_command(mkimage_command() + " only-one-argument 2>&1 >/dev/null");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.output.find("usage: mkimage"), std::string::npos) << wrong.output;
}

// On a terminal the compressor shows its progress (a large kernel takes tens of seconds).
TEST(Mkimage, ShowsProgressOnATerminal) {
  ScratchDir dir;
  write_arm_kernel(dir.file("k.bin"), 200000);
  auto run = run_command("script -qec " + quote(mkimage_command() + " " + quote(dir.file("k.bin")) + " " +
                                                quote(dir.file("k.img"))) + " /dev/null");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("100 %"), std::string::npos) << run.output;
  EXPECT_TRUE(inspect_image(read_file(dir.file("k.img"))).problems.empty());
}

// Objects linked into an image beside the real archives (their code in a section the linker
// script keeps): anything that would need a loader to fix an address, or run before the
// image's own start, must stop the link.
TEST(ImageLink, RefusesWhatIsNotPositionIndependent) {
  struct Case {
    const char* what;
    const char* assembly;
    const char* expected;  // empty: the link succeeds
  };
  const Case cases[] = {
      {"PC-relative distance", ".section .text.cpu_9_extra,\"ax\"\n.word payload_end - .\n", ""},
      {"absolute word in the code", ".section .text.cpu_9_extra,\"ax\"\n.word payload_start\n",
       "absolute relocation R_ARM_ABS32"},
      {"absolute word in data", ".section .text.cpu_9_extra,\"ax\"\n.word 1f - .\n.data\n1: .word __stack_end\n",
       "absolute relocation R_ARM_ABS32"},
      {"MOVW/MOVT address", ".arch armv7-a\n.section .text.cpu_9_extra,\"ax\"\nmovw r0, #:lower16:payload_start\n"
       "movt r0, #:upper16:payload_start\n", "R_ARM_MOVW_ABS_NC"},
      {"static constructor", ".section .init_array,\"aw\"\n.word 0\n", "constructor"},
      {"fdt_strerror", ".section .text.cpu_9_extra,\"ax\"\nbl fdt_strerror\n", "fdt_strerror"},
      {"short enums", ".eabi_attribute 26, 1\n.section .text.cpu_9_extra,\"ax\"\n.word 0\n", "32-bit enums"},
      {"unplaced section", ".section .text.cpu_9_extra,\"ax\"\n.word 1f - .\n.section .mystery,\"a\"\n1: .word 1\n",
       "orphan"},
  };
  const auto archives = target_archives();
  ASSERT_FALSE(archives.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir.file("extra.S"), std::vector<uint8_t>(c.assembly, c.assembly + strlen(c.assembly)));
    auto as = run_command("arm-none-eabi-as -o " + quote(dir.file("extra.o")) + " " + quote(dir.file("extra.S")));
    ASSERT_EQ(as.status, 0) << as.output;
    write_arm_kernel(dir.file("k.bin"), 1000);
    std::string cmd = quote(std::string(ORVEL_SOURCE_DIR) + "/tools/mkimage") + " --lib " + quote(dir.file("extra.o"));
    for (const auto& a : archives) cmd += " --lib " + quote(a);
    cmd += " " + quote(dir.file("k.bin")) + " " + quote(dir.file("k.img"));
    auto result = run_command(cmd);
    if (*c.expected == 0) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_TRUE(inspect_image(read_file(dir.file("k.img"))).problems.empty());
    } else {
      EXPECT_NE(result.status, 0) << result.output;
      EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
      EXPECT_FALSE(file_exists(dir.file("k.img")));
    }
  }
}

}  // namespace
