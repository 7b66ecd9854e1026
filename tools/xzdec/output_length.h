// How many bytes a stream decodes to, read from its Index (the decoder itself does not say).
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

// The sum of the Uncompressed Sizes in the Index of the stream that ends at the end of
// data, or nothing when the footer or Index cannot be read.
std::optional<uint64_t> indexed_output_length(const std::vector<uint8_t>& data);
