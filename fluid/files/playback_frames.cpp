// The frames cache playback reads: the numbered sequence file of a frame, else the single file.
#include <filesystem>

#include "fluid/files/cache_frame.h"
#include "fluid/files/playback_frames.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/cache_playback.h"
#include "platform/win/files.h"
#include "platform/win/wide_text.h"

namespace {

// Reads `path` into `out`; true when a frame with at least one particle was read.
bool readInto(const std::wstring& path, PlaybackFrame& out) {
    if (path.empty()) return false;
    int32_t whitewater = 0;
    const int32_t n = readCacheFrameReusing(path, out.positions, out.velocities, out.whitewaterPositions,
                                            out.whitewaterVelocities, &whitewater, out.grid);
    if (n < 1) return false;
    out.count = n;
    out.whitewaterCount = whitewater;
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
    if (readInto(path, out)) return;
    std::error_code ec;
    out.unreadable = !path.empty() && std::filesystem::exists(widePath(path.c_str()), ec);
    const std::wstring single = stem + L".pel";
    if (single.size() <= kSequencePathMaxChars && readInto(single, out)) {
        out.single = true;
        out.name = pathFileName(single);
    }
}
