// The file xzdec writes: OUTPUT followed through symbolic links to the file it names, written
// as a temporary file beside that file and renamed over it once every byte is written, so a
// failure or a signal leaves OUTPUT as it was.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct OutputFile {
  const char* name = nullptr;  // OUTPUT as it was given
  std::string target;  // the file OUTPUT names, after its links
  int fd = -1;         // the temporary file, open for writing
  mode_t mode = 0;     // what the target will have: its present mode, or what the umask gives
};

// Checks OUTPUT (path) and creates the temporary file beside its target. OUTPUT must be a
// regular file or not exist, and must not be the input file (input is its status). Returns
// null, or the reason, with nothing created. From here until finish_output or discard_output,
// SIGINT, SIGTERM and SIGHUP remove the temporary file before they end the program.
const char* open_output(const char* path, const struct stat& input, OutputFile& out);

// Writes size bytes at data to the temporary file and renames it over the target. Returns null,
// or the reason, with the temporary file removed.
const char* finish_output(OutputFile& out, const uint8_t* data, size_t size);

// Removes the temporary file.
void discard_output(OutputFile& out);
