// Device trees whose header, block offsets and sizes agree while their structure block is
// broken, so that a header check takes them. Each holds a memory node (device_type "memory",
// reg <0x70000000 0x100000>, one cell each): a reader that takes the tree finds that bank.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvel::test_trees {

// Structure tokens, in the structure block's big-endian words.
class structure_block {
 public:
  // Trees before version 16 start property values of 8 bytes or more on an 8-byte boundary of
  // the structure block; old_alignment builds such a block.
  explicit structure_block(bool old_alignment = false) : old_alignment_(old_alignment) {}
  structure_block& begin_node(const std::string& name) {
    word(1);
    bytes(std::vector<std::uint8_t>(name.begin(), name.end()), name.size() + 1);
    return *this;
  }
  structure_block& end_node() { return word(2); }
  structure_block& end() { return word(9); }
  // A property whose length word says declared bytes (the value's own size by default).
  structure_block& prop(std::uint32_t name_offset, const std::vector<std::uint8_t>& value,
                        std::int64_t declared = -1) {
    word(3);
    word(declared < 0 ? static_cast<std::uint32_t>(value.size())
                      : static_cast<std::uint32_t>(declared));
    word(name_offset);
    if (old_alignment_ && value.size() >= 8 && data.size() % 8 != 0) word(0);
    bytes(value, value.size());
    return *this;
  }
  // The memory node, its properties named at the offsets of memory_tree_strings.
  structure_block& memory_node() {
    begin_node("m");
    prop(0, {'m', 'e', 'm', 'o', 'r', 'y', 0});
    return prop(12, {0x70, 0, 0, 0, 0, 0x10, 0, 0});
  }
  // A raw big-endian word, for blocks no builder call makes.
  structure_block& word(std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(w >> shift));
    return *this;
  }
  std::vector<std::uint8_t> data;

 private:
  bool old_alignment_;
  // size bytes from b (zero beyond it), padded to a whole word.
  void bytes(const std::vector<std::uint8_t>& b, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) data.push_back(i < b.size() ? b[i] : 0);
    while (data.size() % 4 != 0) data.push_back(0);
  }
};

// "device_type" at 0, "reg" at 12, "y" at 16.
inline const std::string memory_tree_strings = std::string("device_type\0reg\0y\0", 18);

// A blob of the given version: header, an empty reservation block, struct_gap zero bytes, the
// structure, the strings. The last compatible version is the one dtc writes: 16 from version
// 16 on, 2 before.
inline std::vector<std::uint8_t> tree_blob(const structure_block& s, std::uint32_t version = 17,
                                           const std::string& strings = memory_tree_strings,
                                           std::uint32_t struct_gap = 0) {
  const std::uint32_t header = 40, reservations = 16;
  const std::uint32_t off_struct = header + reservations + struct_gap;
  const std::uint32_t off_strings = off_struct + static_cast<std::uint32_t>(s.data.size());
  const std::uint32_t total = off_strings + static_cast<std::uint32_t>(strings.size());
  const std::uint32_t fields[10] = {0xd00dfeed, total, off_struct, off_strings, header,
                                    version, version >= 16 ? 16u : 2u, 0, static_cast<std::uint32_t>(strings.size()),
                                    static_cast<std::uint32_t>(s.data.size())};
  std::vector<std::uint8_t> blob;
  for (std::uint32_t f : fields)
    for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(static_cast<std::uint8_t>(f >> shift));
  blob.resize(off_struct, 0);
  blob.insert(blob.end(), s.data.begin(), s.data.end());
  blob.insert(blob.end(), strings.begin(), strings.end());
  return blob;
}

// Sets the header's word at the given byte offset.
inline void set_header_word(std::vector<std::uint8_t>& blob, std::size_t at, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) blob[at + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
}

struct broken_tree {
  const char* name;
  std::vector<std::uint8_t> blob;
};

inline std::vector<broken_tree> broken_structure_trees() {
  return {
      {"second_top_level_node",
       tree_blob(structure_block().begin_node("").memory_node().end_node().end_node()
                     .begin_node("x").end_node().end())},
      {"extra_end_node",
       tree_blob(structure_block().begin_node("").memory_node().end_node().end_node()
                     .end_node().end())},
      {"end_inside_the_root",
       tree_blob(structure_block().begin_node("").memory_node().end_node().end())},
      // "y" says 8 bytes: its 4 and the memory node's END_NODE.
      {"property_swallows_end_node",
       tree_blob(structure_block().begin_node("").memory_node().prop(16, {0, 0, 0, 1}, 8)
                     .end_node().end_node().end())},
      // Before version 16 a node's name is its full path: the root's is "/".
      {"old_version_root_without_path",
       tree_blob(structure_block().begin_node("").end_node().end(), 3)},
  };
}

// The same memory tree with a sound structure.
inline std::vector<std::uint8_t> sound_memory_tree() {
  return tree_blob(structure_block().begin_node("").memory_node().end_node().end_node().end());
}

}  // namespace orvel::test_trees
