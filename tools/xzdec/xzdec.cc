// xzdec [--size-word] INPUT OUTPUT
// Decodes the .xz stream at the start of INPUT with the boot decoder's single-call run over a
// 64 KiB boot heap and writes OUTPUT. With --size-word, INPUT is an image payload: the stream
// followed by the little-endian 32-bit size of the decoded kernel, which must agree with the
// stream. Exit status 0 on success, 1 on any failure.
#include <sys/mman.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/output_files/output_files.h"
#include "tools/read_input_file.h"
#include "tools/standard_output.h"
#include "tools/xzdec/single_call.h"
#include "tools/xzdec/unsupported_setting.h"
#include "xz_decoder/xz_decoder.h"
#include "xz_decoder/xz_types.h"

namespace {

constexpr const char* kUsage = "usage: xzdec [--size-word] INPUT OUTPUT\n";

constexpr const char* kHelp =
    "Decodes the .xz stream at the start of INPUT with the image's own XZ decoder (check None\n"
    "or CRC32; LZMA2, or the ARM branch filter then LZMA2) and writes what it decodes to\n"
    "OUTPUT. Bytes after the stream are not decoded, as the image does not decode them; xzdec\n"
    "says how many there were.\n"
    "  --size-word  INPUT is an image's payload: the stream, then the kernel's size as four\n"
    "               little-endian bytes; that size word must equal the size the stream records\n"
    "INPUT must be a regular file. OUTPUT must be a regular file or not exist, and not be INPUT;\n"
    "a symbolic link is followed to the file it names, and refused when it names no file. The\n"
    "data goes to a temporary file beside OUTPUT, which replaces OUTPUT once it is complete; a\n"
    "new OUTPUT gets mode 0666 less the umask, a replaced one keeps its permission bits (never\n"
    "the set-user-ID, set-group-ID or sticky bit).\n"
    "Exit status 0 on success, 1 on any failure (the reason on stderr; OUTPUT is left as it was).\n";

int fail(const char* path, const char* why) {
  std::fprintf(stderr, "xzdec: %s: %s\n", path, why);
  return 1;
}


// Decodes data (read from in_path) and writes what it decodes to out. Exit status.
int decode_into(const char* in_path, const std::vector<uint8_t>& data, bool size_word, OutputFile& out) {
  // The decoder writes without an output bound and may reach 4 GiB past its start; a lazily
  // committed 4 GiB reservation plus a guard page holds anything it can write.
  const size_t span = (size_t{1} << 32) + 4096;
  void* area = mmap(nullptr, span, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) {
    std::fprintf(stderr, "xzdec: cannot reserve the output area\n");
    return 1;
  }
  mprotect(static_cast<uint8_t*>(area) + (size_t{1} << 32), 4096, PROT_NONE);
  auto* output = static_cast<uint8_t*>(area);

  std::vector<uint8_t> heap(64 * 1024);
  boot_heap_start = reinterpret_cast<uintptr_t>(heap.data());
  boot_heap_end = boot_heap_start + heap.size();
  boot_heap_next = 0;
  boot_heap_live = 0;

  const SingleCallRun run = run_single_call(data.data(), static_cast<uint32_t>(data.size()), output);
  if (run.result != xz_end) {
    std::string why = xz_result_message(run.result);
    if (run.result == xz_unsupported) {
      const std::string setting = unsupported_setting(data.data(), data.size());
      if (!setting.empty()) why += ": " + setting;
    }
    return fail(in_path, why.c_str());
  }
  // The stream ends where the decoder stopped reading, wherever that is in the file.
  size_t rest = data.size() - run.consumed;
  if (size_word) {
    char why[128];
    if (rest < 4) {
      if (rest == 0) {
        std::snprintf(why, sizeof why, "no size word behind the stream (it ends the file)");
      } else {
        std::snprintf(why, sizeof why, "no size word behind the stream (%zu bytes follow it)", rest);
      }
      return fail(in_path, why);
    }
    // The decoder has matched the Index's records against the blocks, so what it produced is
    // the size the stream records.
    const uint8_t* w = data.data() + run.consumed;
    const uint32_t word = w[0] | (uint32_t{w[1]} << 8) | (uint32_t{w[2]} << 16) | (uint32_t{w[3]} << 24);
    if (word != run.produced) {
      std::snprintf(why, sizeof why, "the size word says %u bytes, the stream's Index %u", word, run.produced);
      return fail(in_path, why);
    }
    rest -= 4;
  }

  const char* why = write_temporary(out, output, run.produced);
  const OutputFile* failed = nullptr;
  if (why == nullptr) why = replace_outputs({&out}, ".xzdec-", &failed);
  if (why != nullptr) {
    const std::string message = std::string("cannot write: ") + why;
    return fail(out.name.c_str(), message.c_str());
  }
  if (rest > 0) {
    std::fprintf(stderr, "xzdec: %s: %zu bytes after the %s were not read\n", in_path, rest,
                 size_word ? "size word" : "stream");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  check_standard_output_at_exit("xzdec", 1);
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  bool size_word = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--size-word") == 0) {
    size_word = true;
    ++arg;
  }
  if (argc - arg != 2 || argv[arg][0] == '-') {
    std::fprintf(stderr, "%s", kUsage);
    return 1;
  }
  const char* in_path = argv[arg];
  const char* out_path = argv[arg + 1];

  std::vector<uint8_t> data;
  struct stat input;
  if (const char* why = read_input_file(in_path, data, &input)) return fail(in_path, why);
  if (data.empty()) return fail(in_path, "the file is empty");

  OutputFile out;
  if (const char* why = check_output(out_path, out)) return fail(out_path, why);
  struct stat st;
  if (stat(out.target.c_str(), &st) == 0 && st.st_dev == input.st_dev && st.st_ino == input.st_ino) {
    return fail(out_path, "OUTPUT is INPUT (name another file)");
  }
  handle_output_signals("xzdec");
  if (const int err = create_temporary(out, ".xzdec-")) {
    const std::string why = std::string("cannot create a file in its directory: ") + std::strerror(err);
    return fail(out_path, why.c_str());
  }
  const int status = decode_into(in_path, data, size_word, out);
  if (status != 0) discard_outputs();
  return status;
}
