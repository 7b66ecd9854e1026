// Names the setting of an .xz stream that the boot decoder does not take.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// For a stream the decoder refused as encoded with settings it does not support: which one (the
// integrity check of the Stream Header, or a filter of the first Block Header) and how to make a
// stream it takes. Empty when neither holds one it refuses.
std::string unsupported_setting(const uint8_t* stream, size_t size);
