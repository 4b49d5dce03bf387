// The frames cache playback reads: the numbered sequence file of a frame, else the single file.
#include <filesystem>

#include "fluid/files/cache_frame.h"
#include "fluid/files/playback_frames.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/cache_playback.h"
#include "platform/win/files.h"
#include "platform/win/wide_text.h"

namespace {

// Reads `path` into `out`; true when a frame with at least one particle was read. `why` receives
// the reason a file was refused, when the reader gives one.
bool readInto(const std::wstring& path, PlaybackFrame& out, std::wstring* why = nullptr) {
    if (path.empty()) return false;
    int32_t whitewater = 0;
    CacheFrameNotes notes;
    const int32_t n = readCacheFrameReusing(path, out.positions, out.velocities, out.whitewaterPositions,
                                            out.whitewaterVelocities, &whitewater, out.grid, &notes);
    if (n < 1) {
        if (why && notes.refused) *why = utf8ToWide(notes.refused);
        return false;
    }
    out.count = n;
    out.whitewaterCount = whitewater;
    out.whitewaterCut = notes.whitewaterCut;
    out.path = path;
    return true;
}

}  // namespace

void readPlaybackFrameFiles(const std::wstring& stem, int frame, PlaybackFrame& out) {
    // A fresh record, but with the arrays' storage kept for the read (see readCacheFrameReusing).
    PlaybackFrame fresh;
    fresh.positions.swap(out.positions);
    fresh.velocities.swap(out.velocities);
    fresh.whitewaterPositions.swap(out.whitewaterPositions);
    fresh.whitewaterVelocities.swap(out.whitewaterVelocities);
    out = std::move(fresh);
    // The numbered name is shown even when it is too long to be read.
    const std::wstring numbered = formatWideString(L"%ls_%04d.pel", stem.c_str(), frame);
    out.name = pathFileName(numbered);
    const std::wstring path = sequenceFramePath(stem, frame, L"pel");
    std::wstring why;
    if (readInto(path, out, &why)) return;
    std::error_code ec;
    out.unreadable = !path.empty() && std::filesystem::exists(widePath(path.c_str()), ec);
    if (out.unreadable) out.unreadableWhy = why;
    const std::wstring single = stem + L".pel";
    if (single.size() <= kSequencePathMaxChars && readInto(single, out)) {
        out.single = true;
        out.name = pathFileName(single);
    }
}
