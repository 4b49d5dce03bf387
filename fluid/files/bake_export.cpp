// pfxRunBake: the host program's way to press a bake button (declared in bakes.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "fluid/files/bakes.h"
#include "fluid/files/sequence_names.h"
#include "platform/win/wide_text.h"

// Maps a kind name to a bake: "cache" writes .pel frames and "prt" writes .prt frames through
// bakeSequence, while "whitewater" rewrites an existing cache found by its stem. Returns the
// bake's count, or -1 for a null argument or an unknown kind.
extern "C" int pfxRunBake(const char* kind, const char* path, int first, int last) {
    if (!kind || !path) return -1;
    const std::wstring file = utf8ToWide(path);
    if (std::strcmp(kind, "cache") == 0) return bakeSequence(file, first, last, true);
    if (std::strcmp(kind, "prt") == 0) return bakeSequence(file, first, last, false);
    if (std::strcmp(kind, "whitewater") == 0) return bakeWhitewaterIntoCache(sequenceStem(file), first, last);
    return -1;
}

namespace {

// Copies `text` as UTF-8 into out (cut to capacity - 1 bytes, terminated); returns `count`.
int framesOut(const std::wstring& text, size_t count, char* out, int capacity) {
    const std::string utf8 = wideToUtf8(text);
    if (out && capacity > 0) {
        // Keeps one byte for the terminator: with capacity 8 and a 20-byte text, 7 bytes are
        // copied and out[7] is set to 0.
        const size_t n = std::min(utf8.size(), size_t(capacity - 1));
        std::memcpy(out, utf8.data(), n);
        out[n] = '\0';
    }
    // The frame count comes back whether or not anything was copied, so a null buffer or capacity
    // 0 still yields it.
    return int(count);
}

}  // namespace

extern "C" int pfxLastBakeHeldFrames(char* out, int capacity) {
    return framesOut(lastBakeHeldText(), lastBakeHeldFrames().size(), out, capacity);
}

extern "C" int pfxLastBakeMissingFrames(char* out, int capacity) {
    return framesOut(lastBakeMissingText(), lastBakeMissingFrames().size(), out, capacity);
}

// A bake that must rewind calls the listener with the start frame; a nonzero answer makes the
// rewind skip its own fills from objects.
extern "C" void pfxSetBakeRewindListener(int (*listener)(int frame, void* user), void* user) {
    setBakeRewindListener(listener, user);
}
