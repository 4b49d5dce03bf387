#include "fluid/engine/wide_text.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

namespace {

// Formats into a buffer that grows until the text fits (vswprintf reports overflow only as
// -1), then copies what fits into out.
int formatInto(wchar_t* out, int capacity, const wchar_t* format, va_list args) {
    if (!out || capacity <= 0) return 0;
    out[0] = L'\0';
    if (!format) return 0;
    std::vector<wchar_t> buffer(512);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0) break;
        if (buffer.size() >= (1u << 22)) {  // a malformed format, not a long text
            buffer[0] = L'\0';
            break;
        }
        buffer.resize(buffer.size() * 4);
    }
    int len = 0;
    while (len + 1 < capacity && buffer[len] != L'\0') {
        out[len] = buffer[len];
        ++len;
    }
    out[len] = L'\0';
    return len;
}

}  // namespace

int formatWideCut(wchar_t* out, int capacity, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = formatInto(out, capacity, format, args);
    va_end(args);
    return n;
}

int appendWideCut(wchar_t* out, int capacity, const wchar_t* format, ...) {
    if (!out || capacity <= 0) return 0;
    int used = 0;
    while (used < capacity && out[used] != L'\0') ++used;
    if (used >= capacity) {  // not terminated: terminate at the end
        out[capacity - 1] = L'\0';
        return capacity - 1;
    }
    va_list args;
    va_start(args, format);
    const int n = formatInto(out + used, capacity - used, format, args);
    va_end(args);
    return used + n;
}

void copyCut(char* dst, size_t cap, const char* src) {
    if (dst == nullptr || cap == 0) return;
    size_t n = 0;
    while (src != nullptr && n + 1 < cap && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}
