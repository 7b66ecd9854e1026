#pragma once
// Reads a boot image and checks every field of its boot header, PE/COFF headers, section
// table and extension table against the layout rules, plus the size word and the payload.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImageField {
  std::string name;
  uint64_t value;
};

struct ImageInspection {
  std::vector<ImageField> fields;     // in file order, for printing and comparing
  std::vector<std::string> problems;  // every broken rule; empty for a sound image
  uint64_t file_length = 0;
  uint64_t payload_start = 0;  // the XZ stream, [start, end)
  uint64_t payload_end = 0;
  uint64_t size_word_offset = 0;
  uint64_t kernel_size = 0;  // the size word's value
  uint64_t overhead = 0;     // file bytes that are not the XZ stream

  // The value of a field by name; throws std::out_of_range when it was not read.
  uint64_t field(std::string_view name) const;
};

ImageInspection inspect_image(std::span<const uint8_t> file);
