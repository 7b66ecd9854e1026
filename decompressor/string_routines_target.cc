// The C names of the byte-wise routines, for the image's own code and for libfdt. This file is
// built with -fno-builtin -fno-tree-loop-distribute-patterns so that no loop is turned back
// into a call of the routine it implements.
#include "decompressor/string_routines.h"

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) { return byte_string::memcpy(dst, src, n); }
void* memmove(void* dst, const void* src, size_t n) { return byte_string::memmove(dst, src, n); }
size_t strlen(const char* s) { return byte_string::strlen(s); }
size_t strnlen(const char* s, size_t max) { return byte_string::strnlen(s, max); }
int memcmp(const void* a, const void* b, size_t n) { return byte_string::memcmp(a, b, n); }
int strcmp(const char* a, const char* b) { return byte_string::strcmp(a, b); }
void* memchr(const void* s, int c, size_t n) { return byte_string::memchr(s, c, n); }
char* strchr(const char* s, int c) { return byte_string::strchr(s, c); }
char* strrchr(const char* s, int c) { return byte_string::strrchr(s, c); }
void* memset(void* s, int c, size_t n) { return byte_string::memset(s, c, n); }

}  // extern "C"
