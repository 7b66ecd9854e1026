// Creation of the decoder's three records from the boot heap.
#pragma once
#include <stdint.h>

#include "xz_decoder/xz_stream.h"

// Takes the stream, filter and LZMA2 records in that order; null when the heap is exhausted
// (the records already taken are given back).
xz_stream_state* xz_decoder_new(uint32_t call_mode, uint32_t window_size_max);

// Gives back the three records of a decoder.
void xz_decoder_free(xz_stream_state* st);
