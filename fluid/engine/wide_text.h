// Bounded text for the engine's status texts and reports: wide formatting and narrow copies.
#pragma once

#include <cstddef>

// printf-style formatting into out[capacity] (wide). The format follows the C library: a
// narrow string argument is %s, a wide one %ls. Output longer than capacity - 1 characters is
// cut, never overrun; out is always terminated when capacity >= 1. Returns the length written.
int formatWideCut(wchar_t* out, int capacity, const wchar_t* format, ...);

// Appends formatted text at the end of the zero-terminated text in out[capacity], cut the same
// way. Returns the new total length.
int appendWideCut(wchar_t* out, int capacity, const wchar_t* format, ...);

// Copies the zero-terminated src into dst[cap], cut to cap - 1 characters; dst is always
// terminated when cap >= 1.
void copyCut(char* dst, size_t cap, const char* src);
