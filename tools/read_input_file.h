// Reads the whole input file of a command-line tool, or says plainly why it cannot.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// The largest image, and so the largest XZ stream, that can exist: an image is loaded whole
// into the 32-bit address space and the PE32 header gives its sizes in 32-bit fields, and the
// decoder takes the stream's length as a 32-bit count. Anything larger is no image or payload
// of this system and is refused before a byte of it is read.
inline constexpr uint64_t kLargestInputFile = 0xFFFFFFFFu;

// What kind of file st describes, for a refusal.
inline const char* file_kind(const struct stat& st) {
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a file";
}

// Null when st is a regular file, else the reason it is not.
inline const char* refuse_non_regular(const struct stat& st) {
  static char why[64];
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) {
    std::snprintf(why, sizeof why, "is not a regular file (%s)", file_kind(st));
    return why;
  }
  return nullptr;
}

// Null when st is a regular file of at most kLargestInputFile bytes, else the reason it is not.
inline const char* refuse_input_kind(const struct stat& st) {
  static char why[128];
  if (const char* kind = refuse_non_regular(st)) return kind;
  if (static_cast<uint64_t>(st.st_size) > kLargestInputFile) {
    std::snprintf(why, sizeof why, "%llu bytes, more than an image or its XZ stream can be (%llu bytes)",
                  static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(kLargestInputFile));
    return why;
  }
  return nullptr;
}

// Fills bytes with the file's contents and returns null, or returns the reason it could not.
// identity, when given, receives the file's status (its device and inode name the file). Only a
// regular file is opened, so no device is touched; it is opened without waiting, so a FIFO put
// in its place after the check cannot block, and checked again once open.
inline const char* read_input_file(const char* path, std::vector<uint8_t>& bytes, struct stat* identity = nullptr) {
  struct stat st;
  if (stat(path, &st) != 0) return std::strerror(errno);
  if (const char* why = refuse_input_kind(st)) return why;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const char* why = nullptr;
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if ((why = refuse_input_kind(st)) == nullptr) {
    try {
      bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      why = "not enough memory to read it";
    }
  }
  size_t done = 0;
  while (why == nullptr && done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A file that shrank or grew while it was read is not the file that was measured.
  uint8_t extra;
  if (why == nullptr && (done != bytes.size() || read(fd, &extra, 1) != 0)) why = "the file changed while it was read";
  close(fd);
  if (why == nullptr && identity != nullptr) *identity = st;
  return why;
}
