#include "tools/output_files/output_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/read_input_file.h"

namespace {

// What the signal handler reads: for each output its temporary file, its target, the hard link
// that keeps the target's previous file while the new one stands in its place, and whether the
// new file is in place. Every change is made with the signals held, together with the system
// call it records, so the handler never sees a file that is not recorded or a record of a file
// that is gone.
struct Slot {
  char temp[PATH_MAX];
  char target[PATH_MAX];
  char backup[PATH_MAX];
  volatile sig_atomic_t placed;
};
Slot slots[kMaxOutputs];
volatile sig_atomic_t slot_count = 0;
volatile pid_t child = 0;
void (*volatile cleanup)() = nullptr;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void hold_signals(sigset_t* old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, old);
}

void release_signals(const sigset_t* old) { sigprocmask(SIG_SETMASK, old, nullptr); }

// Async-signal-safe: puts every output back as it was, the last placed first.
void undo_all() {
  for (int i = slot_count - 1; i >= 0; --i) {
    Slot& s = slots[i];
    if (s.placed) {
      // The previous file goes back under its name; a target that did not exist goes away.
      if (s.backup[0] != '\0') {
        if (rename(s.backup, s.target) == 0) s.backup[0] = '\0';
      } else {
        unlink(s.target);
      }
      s.placed = 0;
    }
    if (s.backup[0] != '\0') unlink(s.backup);
    if (s.temp[0] != '\0') unlink(s.temp);
    s.backup[0] = s.temp[0] = '\0';
  }
  slot_count = 0;
}

const char* program = "";

// Says so on stderr, with what async-signal-safe calls allow.
void say_ended(int sig) {
  char line[160];
  size_t n = 0;
  auto add = [&](const char* text) {
    for (; *text != '\0' && n < sizeof line; ++text) line[n++] = *text;
  };
  const char* abbrev = sigabbrev_np(sig);
  add(program);
  add(": ended by SIG");
  add(abbrev != nullptr ? abbrev : "?");
  add(slot_count > 0 ? "; every output is as it was\n" : "\n");
  ssize_t r = write(STDERR_FILENO, line, n);
  (void)r;
}

void end_by_signal(int sig) {
  if (child > 0) {
    kill(child, SIGTERM);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    child = 0;
  }
  if (cleanup != nullptr) cleanup();
  say_ended(sig);
  undo_all();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Writes all size bytes, across short writes and interruptions. Returns null or the reason.
const char* write_all(int fd, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::strerror(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  return nullptr;
}

void copy_path(char* to, const std::string& from) { std::memcpy(to, from.c_str(), from.size() + 1); }

// The test pause described in the header.
void pause_at(const char* where) {
  const char* at = std::getenv("ORVEL_TEST_PAUSE_AT");
  const char* file = std::getenv("ORVEL_TEST_PAUSE_FILE");
  if (at == nullptr || file == nullptr || std::strcmp(at, where) != 0) return;
  const int fd = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  struct timespec left = {5, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void pause_at_step(int step) {
  char word[16];
  std::snprintf(word, sizeof word, "%d", step);
  pause_at(word);
}

// Follows target through symbolic links as far as they lead. Returns null or the reason.
const char* resolve_links(const char* path, std::string& target, struct stat& st, bool& exists) {
  target = follow_links(path);
  if (lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::strerror(errno);
    // A link to nothing would create a file where the link points, out of sight of whoever
    // named the link.
    if (target != path) return "a symbolic link that names no file; name the file to write";
    exists = false;
    return nullptr;
  }
  if (S_ISLNK(st.st_mode)) return std::strerror(ELOOP);
  exists = true;
  return nullptr;
}

// A name beside path that does not exist yet, made of prefix and random characters, for a
// hard link (which mkstemp cannot make).
std::string fresh_name(const std::string& folder, const char* prefix, unsigned attempt) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 32) ^
                         (attempt * 0x9e3779b97f4a7c15ull);
  std::string name = folder + "/" + prefix;
  for (int i = 0; i < 6; ++i, v /= 62) name += kChars[v % 62];
  return name;
}

// Keeps the target's present file (if any) under a second name, so that it can be put back.
// Returns 0 or an errno.
int keep_previous(const OutputFile& out, const char* prefix) {
  Slot& s = slots[out.slot];
  struct stat st;
  if (lstat(out.target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  // What is there now is not what was checked: something replaced it during the build.
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
  const std::string folder = target_folder(out);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = fresh_name(folder, prefix, attempt);
    if (name.size() >= PATH_MAX) return ENAMETOOLONG;
    sigset_t old;
    hold_signals(&old);
    const int r = link(out.target.c_str(), name.c_str());
    const int err = errno;
    if (r == 0) copy_path(s.backup, name);
    release_signals(&old);
    if (r == 0) return 0;
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

}  // namespace

std::string follow_links(const char* path) {
  std::string p = path;
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char link[PATH_MAX];
    const ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
    if (n < 0) break;
    link[n] = '\0';
    const size_t slash = p.rfind('/');
    // A relative link is relative to the directory that holds it.
    p = link[0] == '/' || slash == std::string::npos ? std::string(link) : p.substr(0, slash + 1) + link;
  }
  return p;
}

void handle_output_signals(const char* name) {
  program = name;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = end_by_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction was;
    sigaction(sig, nullptr, &was);
    // A signal the program was started to ignore (as for a background job) stays ignored.
    if (was.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
}

const char* check_output(const char* name, OutputFile& out) {
  out.name = name;
  if (*name == '\0') return "the name is empty";
  // A name ending in "/" can only name a folder.
  if (name[std::strlen(name) - 1] == '/') return "is a directory";
  struct stat st;
  bool exists = false;
  if (const char* why = resolve_links(name, out.target, st, exists)) return why;
  if (exists) {
    if (const char* why = refuse_non_regular(st)) return why;
    out.mode = st.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    out.mode = 0666 & ~mask;
  }
  // A name the folder cannot hold fails here, not at the rename after all the work.
  const std::string folder = target_folder(out);
  const size_t slash = out.target.rfind('/');
  const size_t base = slash == std::string::npos ? out.target.size() : out.target.size() - slash - 1;
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  // (A folder that is missing fails when the temporary file is created in it.)
  if (name_max > 0 && base > static_cast<size_t>(name_max)) return std::strerror(ENAMETOOLONG);
  if (out.target.size() >= PATH_MAX) return std::strerror(ENAMETOOLONG);
  return nullptr;
}

std::string target_folder(const OutputFile& out) {
  const size_t slash = out.target.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return out.target.substr(0, slash);
}

int create_temporary(OutputFile& out, const char* prefix) {
  if (slot_count == kMaxOutputs) return EMFILE;
  // A short name of its own, so that a target name of any allowed length still leaves room.
  std::string temp = target_folder(out) + "/" + prefix + "XXXXXX";
  if (temp.size() >= PATH_MAX) return ENAMETOOLONG;
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  sigset_t old;
  hold_signals(&old);
  out.fd = mkostemp(name.data(), O_CLOEXEC);
  const int err = errno;
  if (out.fd >= 0) {
    pause_at("temporary");
    out.slot = slot_count;
    Slot& s = slots[out.slot];
    copy_path(s.temp, name.data());
    copy_path(s.target, out.target);
    s.backup[0] = '\0';
    s.placed = 0;
    slot_count = slot_count + 1;
    out.temp = name.data();
  }
  release_signals(&old);
  return out.fd >= 0 ? 0 : err;
}

const char* write_temporary(OutputFile& out, const uint8_t* data, size_t size) {
  const char* why = write_all(out.fd, data, size);
  const char* closed = close_temporary(out);
  return why != nullptr ? why : closed;
}

const char* copy_to_temporary(OutputFile& out, const char* from) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  const char* why = in < 0 ? std::strerror(errno) : nullptr;
  static uint8_t buffer[1 << 20];
  while (why == nullptr) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    why = write_all(out.fd, buffer, static_cast<size_t>(n));
  }
  if (in >= 0) close(in);
  const char* closed = close_temporary(out);
  return why != nullptr ? why : closed;
}

const char* close_temporary(OutputFile& out) {
  const char* why = nullptr;
  // Set by descriptor: the name could meanwhile lead elsewhere.
  if (fchmod(out.fd, out.mode) != 0) why = std::strerror(errno);
  if (close(out.fd) != 0 && why == nullptr) why = std::strerror(errno);
  out.fd = -1;
  return why;
}

const char* replace_outputs(const std::vector<OutputFile*>& outs, const char* prefix, const OutputFile** failed) {
  int step = 0;
  for (size_t i = 0; i < outs.size(); ++i) {
    const OutputFile& out = *outs[i];
    Slot& s = slots[out.slot];
    const bool last = i + 1 == outs.size();
    int err = 0;
    // The last rename decides, and needs nothing put back: rename replaces in one step.
    if (!last) {
      pause_at_step(step++);
      err = keep_previous(out, prefix);
    }
    if (err == 0) {
      pause_at_step(step++);
      sigset_t old;
      hold_signals(&old);
      if (rename(s.temp, s.target) == 0) {
        s.temp[0] = '\0';
        s.placed = 1;
        // Complete: a signal from here on changes nothing.
        if (last) {
          for (int sig : kEndingSignals) signal(sig, SIG_IGN);
        }
      } else {
        err = errno;
      }
      release_signals(&old);
    }
    if (err != 0) {
      *failed = &out;
      discard_outputs();
      return std::strerror(err);
    }
  }
  pause_at_step(step);
  // The previous files are no longer needed.
  sigset_t old;
  hold_signals(&old);
  for (int i = 0; i < slot_count; ++i) {
    if (slots[i].backup[0] != '\0') unlink(slots[i].backup);
  }
  slot_count = 0;
  release_signals(&old);
  return nullptr;
}

void discard_outputs() {
  sigset_t old;
  hold_signals(&old);
  undo_all();
  release_signals(&old);
}

void set_output_child(pid_t pid) { child = pid; }

void set_signal_cleanup(void (*fn)()) { cleanup = fn; }
