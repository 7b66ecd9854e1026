// write_walk_trees DIR: writes each row of the walk-and-bound table as DIR/NAME.dtb, for the
// QEMU scenarios that hand those trees to the image.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/host_trees/walk_and_bound_trees.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_walk_trees DIR\n");
    return 2;
  }
  for (const auto& row : orvel::test_trees::walk_and_bound_trees()) {
    const std::string path = std::string(argv[1]) + "/" + row.name + ".dtb";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(row.blob.data()), static_cast<std::streamsize>(row.blob.size()));
    if (!out) {
      std::fprintf(stderr, "write_walk_trees: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
