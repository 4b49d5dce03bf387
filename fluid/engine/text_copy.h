// Bounded copies of narrow texts into the engine's fixed-size records (device names, event
// categories and messages, the session id).
#pragma once

#include <cstddef>

// Copies the zero-terminated src into dst[cap], cut to cap - 1 characters; dst is always
// terminated when cap >= 1. A null src copies nothing.
void copyCut(char* dst, size_t cap, const char* src);
