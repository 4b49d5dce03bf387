// pfxRunBake: the host program's way to press a bake button (declared in bakes.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "fluid/files/bakes.h"
#include "fluid/files/sequence_names.h"
#include "platform/win/wide_text.h"

extern "C" __attribute__((visibility("default"))) int pfxRunBake(const char* kind, const char* path,
                                                                 int first, int last) {
    if (!kind || !path) return -1;
    const std::wstring file = utf8ToWide(path);
    if (std::strcmp(kind, "cache") == 0) return bakeSequence(file, first, last, true);
    if (std::strcmp(kind, "prt") == 0) return bakeSequence(file, first, last, false);
    if (std::strcmp(kind, "whitewater") == 0) return bakeWhitewaterIntoCache(sequenceStem(file), first, last);
    return -1;
}

extern "C" __attribute__((visibility("default"))) int pfxLastBakeHeldFrames(char* out, int capacity) {
    const std::string text = wideToUtf8(lastBakeHeldText());
    if (out && capacity > 0) {
        const size_t n = std::min(text.size(), size_t(capacity - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return int(lastBakeHeldFrames().size());
}
