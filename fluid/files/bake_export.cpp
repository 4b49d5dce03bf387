// pfxRunBake: the host program's way to press a bake button (declared in bakes.h).
#include <cstring>

#include "fluid/files/bakes.h"
#include "fluid/files/sequence_names.h"
#include "platform/win/wide_text.h"

extern "C" __attribute__((visibility("default"))) int pfxRunBake(const char* kind, const char* path, int first,
                                                                 int last) {
    if (!kind || !path) return -1;
    const std::wstring file = utf8ToWide(path);
    if (std::strcmp(kind, "cache") == 0) return bakeSequence(file, first, last, true);
    if (std::strcmp(kind, "prt") == 0) return bakeSequence(file, first, last, false);
    if (std::strcmp(kind, "whitewater") == 0) return bakeWhitewaterIntoCache(sequenceStem(file), first, last);
    return -1;
}
