// Single-call XZ decoding of the kernel payload.
//
// The decompression driver sets boot_heap_start and boot_heap_end (the 64 KiB after the
// stack) and then calls xz_unpack_buffer with the whole payload, the payload's length (the
// stream plus its size word) and the kernel destination. The output area is the decoder's
// dictionary and is not bounded: the caller must give room for the whole kernel. The globals
// below live in BSS and are reached through the global offset table, so the call must come
// after the table's fix-up and the BSS clear.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Boot heap: the decoder takes its three state records from here for the length of a call.
extern uintptr_t boot_heap_start;  // first byte of the heap
extern uintptr_t boot_heap_end;    // first byte past the heap; 0 means no limit
extern uintptr_t boot_heap_next;   // next free byte; 0 until the first take
extern int32_t boot_heap_live;     // blocks taken and not yet given back

// CRC-32 table of the reflected polynomial 0xEDB88320, rebuilt by every decoding call.
extern uint32_t crc32_lookup[256];

// Decodes the one .xz stream at input into output. Returns 0 on success; otherwise calls
// error_fn once with the reason and returns -1. Bytes after the Stream Footer are not read.
int xz_unpack_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output,
                     void (*error_fn)(const char* message));
}
