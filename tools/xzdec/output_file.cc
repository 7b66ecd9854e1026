#include "tools/xzdec/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/read_input_file.h"

namespace {

// The temporary file's name while it exists, for the signal handler; empty otherwise.
char temp_path[PATH_MAX];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temp_and_end(int sig) {
  if (temp_path[0] != '\0') unlink(temp_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

void block_signals(bool block, sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCleanupSignals) sigaddset(&set, sig);
  sigprocmask(block ? SIG_BLOCK : SIG_SETMASK, block ? &set : old, block ? old : nullptr);
}

// Follows path through symbolic links (as open would) to the name of the file it leads to,
// which may not exist yet. Returns null or the reason.
const char* resolve_links(const char* path, std::string& target, struct stat& st, bool& exists) {
  std::string p = path;
  for (int links = 0;; ++links) {
    if (lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::strerror(errno);
      exists = false;
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    if (links == 40) return std::strerror(ELOOP);
    char link[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n < 0) return std::strerror(errno);
    link[n] = '\0';
    const size_t slash = p.rfind('/');
    // A relative link is relative to the directory that holds it.
    p = link[0] == '/' || slash == std::string::npos ? std::string(link) : p.substr(0, slash + 1) + link;
  }
  target = p;
  return nullptr;
}

}  // namespace

const char* open_output(const char* path, const struct stat& input, OutputFile& out) {
  out.name = path;
  struct stat st;
  bool exists = false;
  if (const char* why = resolve_links(path, out.target, st, exists)) return why;
  if (exists) {
    if (const char* why = refuse_non_regular(st)) return why;
    if (st.st_dev == input.st_dev && st.st_ino == input.st_ino) return "OUTPUT is INPUT (name another file)";
    out.mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    out.mode = 0666 & ~mask;
  }
  // A short name of its own, so that a target name of any allowed length still leaves room.
  const size_t slash = out.target.rfind('/');
  const std::string temp = (slash == std::string::npos ? std::string() : out.target.substr(0, slash + 1)) + ".xzdec-XXXXXX";
  if (temp.size() >= sizeof temp_path) return std::strerror(ENAMETOOLONG);
  // A signal the program was started to ignore (as for a background job) stays ignored.
  for (int sig : kCleanupSignals) {
    if (signal(sig, remove_temp_and_end) == SIG_IGN) signal(sig, SIG_IGN);
  }
  sigset_t old;
  block_signals(true, &old);
  std::memcpy(temp_path, temp.c_str(), temp.size() + 1);
  out.fd = mkstemp(temp_path);
  const int err = errno;
  if (out.fd < 0) temp_path[0] = '\0';
  block_signals(false, &old);
  if (out.fd < 0) {
    static char why[128];
    std::snprintf(why, sizeof why, "cannot create a file in its directory: %s", std::strerror(err));
    return why;
  }
  return nullptr;
}

const char* finish_output(OutputFile& out, const uint8_t* data, size_t size) {
  const char* why = nullptr;
  if (fchmod(out.fd, out.mode) != 0) why = std::strerror(errno);
  for (size_t done = 0; why == nullptr && done < size;) {
    const ssize_t n = write(out.fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) why = std::strerror(n < 0 ? errno : EIO);
    else done += static_cast<size_t>(n);
  }
  if (close(out.fd) != 0 && why == nullptr) why = std::strerror(errno);
  out.fd = -1;
  if (why == nullptr && rename(temp_path, out.target.c_str()) != 0) why = std::strerror(errno);
  if (why != nullptr) {
    static char message[128];
    std::snprintf(message, sizeof message, "cannot write: %s", why);
    discard_output(out);
    return message;
  }
  temp_path[0] = '\0';
  return nullptr;
}

void discard_output(OutputFile& out) {
  if (out.fd >= 0) close(out.fd);
  out.fd = -1;
  sigset_t old;
  block_signals(true, &old);
  if (temp_path[0] != '\0') unlink(temp_path);
  temp_path[0] = '\0';
  block_signals(false, &old);
}
