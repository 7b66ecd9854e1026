// Reads the whole input file of a command-line tool, or says plainly why it cannot.
#pragma once
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

// Fills bytes with the file's contents and returns null, or returns the reason it could not.
inline const char* read_input_file(const char* path, std::vector<uint8_t>& bytes) {
  struct stat st;
  if (stat(path, &st) != 0) return std::strerror(errno);
  // A directory opens as a stream and fails only on the first read.
  if (S_ISDIR(st.st_mode)) return "is a directory";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::strerror(errno);
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return "read error";
  }
  return in.bad() ? "read error" : nullptr;
}
