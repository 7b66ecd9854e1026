// Makes a command-line tool fail when what it prints cannot reach standard output: a report
// redirected to a full disk, or printed with stdout closed, is lost, and the exit status must
// say so rather than report success.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standard_output_detail {
inline const char* tool = "";
inline int failure_status = 1;
inline bool stdout_was_closed = false;

// Flushes and closes stdout; on failure says why on stderr and ends with the failure status.
inline void finish() {
  const bool failed_before = std::ferror(stdout) != 0;
  errno = 0;
  int err = std::fflush(stdout) != 0 ? errno : 0;
  if (std::fclose(stdout) != 0 && err == 0) err = errno;
  if (!failed_before && err == 0) return;
  if (stdout_was_closed) {
    std::fprintf(stderr, "%s: cannot write to standard output: it is closed\n", tool);
  } else if (err != 0) {
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", tool, std::strerror(err));
  } else {
    std::fprintf(stderr, "%s: cannot write to standard output: part of the output was lost\n", tool);
  }
  _exit(failure_status);
}
}  // namespace standard_output_detail

// Called first in main. When the program ends through exit or a return from main, stdout is
// flushed and closed, and a failure of either prints "NAME: cannot write to standard output:
// CAUSE" and ends the program with failure_status instead of its own status.
// A closed stdout or stderr is first taken by /dev/null opened read-only: a write to it fails
// as a write to a closed descriptor does, and no file the program opens later gets descriptor
// 1 or 2 and receives its messages.
inline void check_standard_output_at_exit(const char* name, int failure_status) {
  standard_output_detail::tool = name;
  standard_output_detail::failure_status = failure_status;
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) standard_output_detail::stdout_was_closed = true;
    // With stdin closed too, open gives descriptor 0, which is moved to fd.
    const int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
  std::atexit(standard_output_detail::finish);
}
