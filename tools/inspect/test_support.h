#pragma once
// Helpers for the image tests: shell commands, scratch folders, files and kernel files made of
// real ARM machine code.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CommandResult {
  int status;  // exit status, or 128 + signal
  std::string output;  // stdout and stderr together
};

CommandResult run_command(const std::string& shell_command);
std::string quote(const std::string& s);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);
// Each entry of a folder with its kind as ls -l shows it ('-', 'd', 'l', 'p', 'c', ...).
std::map<std::string, char> file_kinds(const std::string& dir);

// A scratch folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `size` bytes of ARM machine code: Debian's armel libraries without their ELF file
// headers, concatenated (and repeated when they run out).
void write_arm_kernel(const std::string& path, size_t size);

// The target archives and the builder, as the build left them.
std::vector<std::string> target_archives();
std::string mkimage_command();
