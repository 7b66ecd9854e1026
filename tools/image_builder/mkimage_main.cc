// mkimage [--bss BYTES] [--lib-dir DIR | --lib ARCHIVE...] [--elf FILE] [--map FILE] KERNEL OUTPUT
// Builds a boot image from a kernel file. This program owns the files: it checks every name as
// it was given, makes the temporary files beside the outputs, runs the build steps
// (tools/link_image: xz, the assembler, the linker, the position-independence check) as a child
// process in a scratch folder, and puts the outputs in place, the image last. A failure or a
// signal before the image is in place leaves every output as it was.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/output_files/output_files.h"

namespace {

constexpr const char* kSynopsis =
    "usage: mkimage [--bss BYTES] [--lib-dir DIR | --lib ARCHIVE...] [--elf FILE] [--map FILE] KERNEL OUTPUT\n";

constexpr const char* kHelp =
    "Builds a boot image, a raw ARM boot image that is also a PE32 UEFI application, which carries\n"
    "KERNEL as one XZ stream, decompresses it to RAM start + 0x8000 and enters it there.\n"
    "\n"
    "  KERNEL         the kernel proper as a raw, uncompressed image (not an ELF file: make it\n"
    "                 from the kernel's ELF file with arm-none-eabi-objcopy -O binary) that\n"
    "                 starts executing at its first byte and is linked to run at\n"
    "                 RAM start + 0x8000; 1 byte to 4 GiB - 1\n"
    "  OUTPUT         the boot image to write (never the kernel file itself): a new or regular\n"
    "                 file; through a symlink, the file the link names\n"
    "  --bss BYTES    the kernel's BSS size, recorded in the image's extension table for boot\n"
    "                 loaders (default 0): the size of the .bss section of the kernel's ELF file\n"
    "                 (arm-none-eabi-size -A on it), or the distance between its BSS start and\n"
    "                 end symbols; decimal, or hex with 0x; below 4 GiB\n"
    "  --lib-dir DIR  the target archives liborvel_*.a (default: build/target/lib of this tree)\n"
    "  --lib ARCHIVE  link exactly these archives instead (may be given several times)\n"
    "  --elf FILE     also keep the linked ELF file (symbols, for tests and debugging)\n"
    "  --map FILE     also keep the linker map\n"
    "Each option also takes its value as --OPTION=VALUE; after -- every argument is a name.\n"
    "On a terminal the compressor shows its progress: a kernel of 100 MB takes about two minutes.\n";

constexpr const char* kTemporaryPrefix = ".mkimage.";

[[noreturn]] void usage() {
  std::fprintf(stderr, "%s(mkimage --help tells more)\n", kSynopsis);
  std::exit(2);
}

// The scratch folder of the build steps, and the files they leave in it.
char work[PATH_MAX];
constexpr const char* kWorkFiles[] = {"payload.xz", "payload.S", "payload.o", "image.elf", "image.map", "image.bin"};

// Async-signal-safe.
void remove_work();

[[noreturn]] void die(const std::string& message) {
  remove_work();
  discard_outputs();
  std::fprintf(stderr, "mkimage: %s\n", message.c_str());
  std::exit(1);
}

void remove_work() {
  if (work[0] == '\0') return;
  const int dir = open(work, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    for (const char* f : kWorkFiles) unlinkat(dir, f, 0);
    close(dir);
  }
  rmdir(work);
  work[0] = '\0';
}

// The file a name leads to, compared as realpath -m would: the folder's real path and the last
// name, for a file that does not exist yet.
std::string where_it_leads(const std::string& name) {
  const std::string target = follow_links(name.c_str());
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real) == nullptr) return target;
  return std::string(real) + "/" + target.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return where_it_leads(a) == where_it_leads(b);
}

// A child process (the build steps) that the signal handler ends first. Exit status, or
// 128 + the signal that ended it.
int run_build(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child starts with the dispositions this program was given.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction sa;
      sigaction(sig, nullptr, &sa);
      if (sa.sa_handler != SIG_IGN) signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "mkimage: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  if (pid > 0) set_output_child(pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) die(std::string("cannot start the build: ") + std::strerror(errno));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die(std::string("cannot wait for the build: ") + std::strerror(errno));
  }
  sigprocmask(SIG_BLOCK, &all, &old);
  set_output_child(0);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Descriptors 0 to 2 closed by the caller would be taken by the first files opened, and a
  // step's output would land in them: give them /dev/null.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null != fd) return 1;
    }
  }

  std::string bss = "0";
  std::string lib_dir = std::string(ORVEL_SOURCE_DIR) + "/build/target/lib";
  std::vector<std::string> archives;
  std::optional<std::string> elf_name, map_name;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string value;
    std::string_view option = a;
    bool inline_value = false;
    if (a.starts_with("--") && a.find('=') != std::string_view::npos) {
      option = a.substr(0, a.find('='));
      value = std::string(a.substr(a.find('=') + 1));
      inline_value = true;
    }
    if (option == "--bss" || option == "--lib-dir" || option == "--lib" || option == "--elf" || option == "--map") {
      if (!inline_value) {
        if (i + 1 >= argc) usage();
        value = argv[++i];
      }
      if (option == "--bss") bss = value;
      else if (option == "--lib-dir") lib_dir = value;
      else if (option == "--lib") archives.push_back(value);
      else if (option == "--elf") elf_name = value;
      else map_name = value;
    } else if (a == "-h" || a == "--help") {
      std::printf("%s%s", kSynopsis, kHelp);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    } else if (a == "--") {
      for (++i; i < argc; ++i) names.emplace_back(argv[i]);
    } else if (a.starts_with("-")) {
      std::fprintf(stderr, "mkimage: unknown option %s\n", argv[i]);
      usage();
    } else {
      names.emplace_back(a);
    }
  }
  if (names.size() != 2) usage();
  const std::string kernel = names[0];
  if (kernel.empty()) die("the kernel name is empty");
  // Each output with the words that name it in a refusal; the image comes last.
  struct Named {
    std::string name;
    const char* role;
    const char* built;  // what the build steps leave in the scratch folder
    OutputFile file;
  };
  std::vector<Named> outputs;
  if (elf_name) outputs.push_back({*elf_name, "--elf", "image.elf", {}});
  if (map_name) outputs.push_back({*map_name, "--map", "image.map", {}});
  outputs.push_back({names[1], "OUTPUT", "image.bin", {}});
  for (const Named& o : outputs) {
    if (o.name.empty()) die(std::string("the ") + (o.role == std::string_view("OUTPUT") ? "output" : o.role) + " name is empty");
  }
  // An output written over the kernel or over another output would lose it.
  struct stat ks;
  const bool kernel_exists = stat(kernel.c_str(), &ks) == 0;
  for (const Named& o : outputs) {
    struct stat os;
    if (kernel_exists && stat(o.name.c_str(), &os) == 0 && os.st_dev == ks.st_dev && os.st_ino == ks.st_ino) {
      die(o.name + ": is the kernel file itself; name another output");
    }
  }
  const Named& image = outputs.back();
  for (size_t i = 0; i + 1 < outputs.size(); ++i) {
    if (same_file(outputs[i].name, image.name)) {
      die(std::string(outputs[i].role) + " and OUTPUT name the same file: " + outputs[i].name);
    }
  }
  if (elf_name && map_name && same_file(*elf_name, *map_name)) die("--elf and --map name the same file: " + *elf_name);

  for (Named& o : outputs) {
    OutputFile& f = o.file;
    const char* why = check_output(o.name.c_str(), f);
    const std::string what = f.target.empty() || f.target == o.name ? o.name : o.name + " (a symbolic link to " + f.target + ")";
    if (why != nullptr) die(what + ": " + why);
    struct stat ds;
    const std::string folder = target_folder(f);
    if (stat(folder.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) die(folder + ": no such directory");
  }

  handle_output_signals("mkimage");
  set_signal_cleanup(remove_work);
  for (Named& o : outputs) {
    if (const int err = create_temporary(o.file, kTemporaryPrefix)) {
      die("cannot write in " + target_folder(o.file) + ": " + std::strerror(err));
    }
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string scratch = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/mkimage.XXXXXX";
  if (scratch.size() >= sizeof work) die("TMPDIR: " + std::string(std::strerror(ENAMETOOLONG)));
  {
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    std::memcpy(work, scratch.c_str(), scratch.size() + 1);
    if (mkdtemp(work) == nullptr) work[0] = '\0';
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (work[0] == '\0') die("cannot make a scratch folder in " + scratch.substr(0, scratch.rfind('/')) + ": " + std::strerror(errno));
  }

  std::vector<std::string> build = {std::string(ORVEL_SOURCE_DIR) + "/tools/link_image", bss, lib_dir, kernel, work};
  build.insert(build.end(), archives.begin(), archives.end());
  const int status = run_build(build);
  if (status > 128) die("the build steps were ended by signal " + std::to_string(status - 128));
  if (status != 0) {
    // They said why.
    remove_work();
    discard_outputs();
    return status;
  }

  // The outputs from the scratch folder into the temporary files.
  for (Named& o : outputs) {
    const std::string from = std::string(work) + "/" + o.built;
    if (const char* why = copy_to_temporary(o.file, from.c_str())) die("cannot write " + o.name + ": " + why);
  }
  remove_work();

  std::vector<OutputFile*> order;
  for (Named& o : outputs) order.push_back(&o.file);
  const OutputFile* failed = nullptr;
  if (const char* why = replace_outputs(order, ".mkimage-old.", &failed)) die("cannot write " + failed->name + ": " + why);
  return 0;
}
