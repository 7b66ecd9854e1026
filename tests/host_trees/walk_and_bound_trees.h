// Trees on which a structure walk that steps otherwise than libfdt's, or a header trusted
// past what any boot loader hands over, goes wrong. Each row says whether the tree is taken
// and whether it holds the memory bank of broken_structure_trees.h (0x70000000, 1 MiB): a
// reader that takes such a tree finds that bank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decompressor/fdt_structure.h"
#include "tests/host_trees/broken_structure_trees.h"

namespace orvel::test_trees {

struct walk_tree {
  const char* name;
  std::vector<std::uint8_t> blob;
  bool taken;
  bool has_bank;
};

// The memory tree padded with zero bytes to the given total size.
inline std::vector<std::uint8_t> memory_tree_of_size(std::uint32_t total) {
  std::vector<std::uint8_t> blob = sound_memory_tree();
  blob.resize(total, 0);
  set_header_word(blob, 4, total);
  return blob;
}

// Before version 16 the memory tree's names are full paths and its 8-byte "reg" value starts
// on an 8-byte boundary of the structure block: 4 bytes after its name offset, at block offset
// 56.
inline structure_block old_memory_structure(bool nop_first) {
  structure_block s(true);
  if (nop_first) s.word(4);
  s.begin_node("/").begin_node("/mem");
  s.prop(0, {'m', 'e', 'm', 'o', 'r', 'y', 0}).prop(12, {0x70, 0, 0, 0, 0, 0x10, 0, 0});
  s.end_node().end_node().end();
  return s;
}

inline std::vector<walk_tree> walk_and_bound_trees() {
  std::vector<walk_tree> rows;
  // Version 15 with the structure block at 0x3c: a PROP of length 8 at block offset 8, whose
  // value libfdt takes from block offset 24 (8-aligned in the block), then at block offset 32
  // a PROP of length 0xfffffff0, whose step brings libfdt back onto the same PROP. Aligned by
  // blob offset instead, the value starts at 20 and an END follows at 28.
  {
    structure_block s;
    s.begin_node("/");
    s.word(3).word(8).word(0).word(0).word(0).word(9);
    s.word(3).word(0xfffffff0).word(0).word(2).word(9);
    rows.push_back({"old_version_property_back_onto_itself",
                    tree_blob(s, 15, std::string("y\0", 2), 4), false, false});
  }
  // A sound version-3 tree as dtc writes it, its structure block moved to 4 mod 8 in the blob.
  rows.push_back({"old_version_block_at_4_mod_8",
                  tree_blob(old_memory_structure(false), 3, memory_tree_strings, 4), true, true});
  // A NOP before a version-3 root: the root is the first node all the same.
  rows.push_back({"old_version_nop_before_root",
                  tree_blob(old_memory_structure(true), 3), true, true});
  // Total sizes on both sides of the largest a header is trusted with.
  rows.push_back({"total_size_at_the_bound", memory_tree_of_size(fdt_trusted_total_size), true,
                  true});
  rows.push_back({"total_size_one_byte_over_the_bound",
                  memory_tree_of_size(fdt_trusted_total_size + 1), false, true});
  // A header alone, sound by its own fields, claiming 2 GiB less a byte with the structure
  // block 1 GiB in.
  {
    std::vector<std::uint8_t> blob = tree_blob(structure_block().begin_node("").end_node().end());
    blob.resize(66, 0);
    set_header_word(blob, 4, 0x7fffffff);
    set_header_word(blob, 8, 0x40000000);
    set_header_word(blob, 12, 56);
    set_header_word(blob, 32, 10);
    set_header_word(blob, 36, 0x100);
    rows.push_back({"header_claims_2_gib", blob, false, false});
  }
  // A sound tree with only a root, whose header claims 2 GiB less a byte: only the self-copy's
  // placement reads that size.
  {
    std::vector<std::uint8_t> blob = tree_blob(structure_block().begin_node("").end_node().end());
    set_header_word(blob, 4, 0x7fffffff);
    rows.push_back({"sound_root_claiming_2_gib", blob, false, false});
  }
  return rows;
}

}  // namespace orvel::test_trees
