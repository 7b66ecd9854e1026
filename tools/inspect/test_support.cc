#include "tools/inspect/test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

CommandResult run_command(const std::string& shell_command) {
  // The parentheses make the redirection cover the whole command; in "a; b 2>&1" it would apply to
  // b alone.
  const std::string cmd = "( " + shell_command + " ) 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + shell_command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe is read to its end first, since closing it early could kill a command that is still
  // writing.
  const int st = pclose(p);
  // A shell killed by signal 9 gives 137.
  const int status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return {status, out};
}

std::string quote(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting makes the kernel from write_arm_kernel repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, char> file_kinds(const std::string& dir) {
  std::map<std::string, char> kinds;
  for (const auto& n : list_dir(dir)) {
    struct stat st;
    char k = '?';
    if (lstat((dir + "/" + n).c_str(), &st) == 0) {
      k = S_ISREG(st.st_mode)    ? '-'
          : S_ISDIR(st.st_mode)  ? 'd'
          : S_ISLNK(st.st_mode)  ? 'l'
          : S_ISFIFO(st.st_mode) ? 'p'
          : S_ISCHR(st.st_mode)  ? 'c'
          : S_ISBLK(st.st_mode)  ? 'b'
                                 : 's';
    }
    kinds[n] = k;
  }
  return kinds;
}

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvel-image-test.XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // Permissions are restored first, because rm cannot empty a folder that lacks write permission.
  run_command("chmod -R u+rwx " + quote(path_) + "; rm -rf " + quote(path_));
}

void write_arm_kernel(const std::string& path, size_t size) {
  std::vector<std::string> sources;
  for (const std::string dir : {ORVEL_ARM_CODE_DIR, "/usr/arm-linux-gnueabi/lib"}) {
    for (const auto& n : list_dir(dir)) {
      const std::string p = dir + "/" + n;
      struct stat st;
      if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 52) sources.push_back(p);
    }
  }
  if (sources.empty()) throw std::runtime_error("no armel libraries installed");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  size_t written = 0;
  for (size_t i = 0; written < size; i = (i + 1) % sources.size()) {
    // Past the ELF file header: a kernel file starts with code, never with an ELF header.
    const auto bytes = read_file(sources[i]);
    const size_t skip = std::min<size_t>(bytes.size(), 52);
    const size_t take = std::min(bytes.size() - skip, size - written);
    out.write(reinterpret_cast<const char*>(bytes.data() + skip), std::streamsize(take));
    written += take;
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> target_archives() {
  const std::string dir = std::string(ORVEL_TARGET_BUILD_DIR) + "/lib";
  std::vector<std::string> archives;
  for (const auto& n : list_dir(dir)) {
    if (n.rfind("liborvel_", 0) == 0 && n.size() > 2 && n.substr(n.size() - 2) == ".a")
      archives.push_back(dir + "/" + n);
  }
  return archives;
}

std::string mkimage_command() {
  return quote(std::string(ORVEL_SOURCE_DIR) + "/tools/mkimage") + " --lib-dir " +
         quote(std::string(ORVEL_TARGET_BUILD_DIR) + "/lib");
}
