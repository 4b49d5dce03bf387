/*
 * Copies text into a fixed buffer, cut so the terminating zero always fits.
 */
#include "fluid/engine/text_copy.h"

void copyCut(char* dst, size_t cap, const char* src) {
    if (dst == nullptr || cap == 0) return;
    size_t n = 0;
    while (src != nullptr && n + 1 < cap && src[n]) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
}
