// inspect IMAGE: prints every header field of a boot image, its payload bounds and overhead,
// and each broken layout rule. Exit status 0 for a sound image, 1 for a broken one, 2 when the
// arguments are wrong, the file cannot be read or the report cannot be written.
#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/inspect/image_inspector.h"
#include "tools/read_input_file.h"
#include "tools/standard_output.h"

namespace {

constexpr const char* kUsage = "usage: inspect IMAGE\n";

constexpr const char* kHelp =
    "Prints every field of a boot image made by tools/mkimage (the boot header, the PE/COFF\n"
    "headers and section table, the extension table, the size word), the XZ payload's bounds\n"
    "and the image's overhead (file bytes that are not the XZ stream), and checks each field\n"
    "against what the file determines. Two fields it cannot judge from the file alone:\n"
    "AddressOfEntryPoint must only be an ARM instruction (4-byte aligned) in the code, before\n"
    "the extension table, and kernel_bss_bytes is printed as the builder was given it.\n"
    "Exit status: 0 for a sound image, 1 for a broken one (each broken rule on a FAIL line),\n"
    "2 when the arguments are wrong, the file cannot be read or the report cannot be written\n"
    "to standard output.\n";

// Returns the status for main to pass on. The reason goes to stderr, which leaves stdout to the
// report.
int refuse(const char* path, const char* why) {
  std::fprintf(stderr, "inspect: %s: %s\n", path, why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  check_standard_output_at_exit("inspect", 2);
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != '\0')) {
    std::fprintf(stderr, "%s(inspect --help tells more)\n", kUsage);
    return 2;
  }
  const char* path = argv[1];
  std::vector<uint8_t> file;
  if (const char* why = read_input_file(path, file)) return refuse(path, why);

  const ImageInspection r = inspect_image(file);
  for (const auto& f : r.fields) {
    std::printf("%s = 0x%llx\n", f.name.c_str(), static_cast<unsigned long long>(f.value));
  }
  // Without a payload the overhead says nothing.
  if (r.payload_end > r.payload_start) {
    std::printf("overhead: %llu bytes (file %llu bytes, payload %llu bytes)\n",
                static_cast<unsigned long long>(r.overhead), static_cast<unsigned long long>(r.file_length),
                static_cast<unsigned long long>(r.payload_end - r.payload_start));
  }
  for (const auto& p : r.problems) std::printf("FAIL: %s\n", p.c_str());
  if (!r.problems.empty()) {
    std::printf("%zu problem(s)\n", r.problems.size());
    return 1;
  }
  std::printf("image OK\n");
  return 0;
}
