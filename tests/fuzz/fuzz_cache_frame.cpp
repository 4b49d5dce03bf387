// Fuzz target of the particle cache frame reader (readCacheFrame and loadCacheFrame).
//
// Contract checked on every input:
// - refused: the caller's arrays are exactly as they were, its whitewater count and grid are
//   cleared to 0 (no caller takes an earlier frame's for this one's), and loadCacheFrame refuses
//   too, leaving its record alone;
// - loaded: the header, the counts and every particle vector agree with the bytes of the file
//   (N from the header, M only when its block is whole and within the limit), and the frame
//   written back by saveCacheFrame is the same bytes (the file cut after its last block, with
//   M = 0 when no whitewater loaded) and reads back to the same frame.
#include <cstring>
#include <string>
#include <vector>

#include "fluid/files/cache_frame.h"
#include "fuzz/fuzz_support.h"

namespace {

bool sameBytes(const std::vector<float4>& v, const uint8_t* p, uint64_t count) {
    return v.size() == count && (count == 0 || std::memcmp(v.data(), p, count * sizeof(float4)) == 0);
}

bool sameVectors(const std::vector<float4>& a, const std::vector<float4>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float4)) == 0);
}

// What a caller holds before a read, with values no file in the corpus makes by chance.
struct CallerState {
    std::vector<float4> fp{float4{1, 2, 3, 4}}, fv{float4{5, 6, 7, 8}}, wp{float4{9, 9, 9, 9}},
        wv{float4{7, 7, 7, 7}};
    int32_t wwCount = -77;
    float grid[7] = {-1, -2, -3, -4, -5, -6, -7};
};

bool sameArrays(const CallerState& a, const CallerState& b) {
    return sameVectors(a.fp, b.fp) && sameVectors(a.fv, b.fv) && sameVectors(a.wp, b.wp) &&
           sameVectors(a.wv, b.wv);
}

bool outputsCleared(const CallerState& s) {
    const float zeros[7] = {};
    return s.wwCount == 0 && std::memcmp(s.grid, zeros, sizeof zeros) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path file = fuzz::scratch().path("frame.pel");
    const std::filesystem::path copy = fuzz::scratch().path("copy.pel");
    fuzz::writeBytes(file, data, size);

    CallerState s;
    const CallerState before;
    const int32_t n = readCacheFrame(file.wstring(), s.fp, s.fv, s.wp, s.wv, &s.wwCount, s.grid);
    CacheFrameFile frame;
    frame.header.fluidCount = -5;
    const bool loaded = loadCacheFrame(file.wstring(), frame);
    FUZZ_CHECK(loaded == (n != 0), "readCacheFrame and loadCacheFrame disagree");
    // The player's reader, into arrays that already hold storage and another frame.
    CallerState r;
    r.fp.assign(7, float4{1.f, 2.f, 3.f, 4.f});
    r.wp.assign(3, float4{5.f, 6.f, 7.f, 8.f});
    const int32_t reused = readCacheFrameReusing(file.wstring(), r.fp, r.fv, r.wp, r.wv, &r.wwCount, r.grid);
    FUZZ_CHECK(reused == n, "readCacheFrameReusing and readCacheFrame disagree");
    if (n == 0)
        FUZZ_CHECK(outputsCleared(r), "a refused frame left a whitewater count or grid in the player");
    if (n != 0) {
        FUZZ_CHECK(sameVectors(r.fp, s.fp) && sameVectors(r.fv, s.fv) && r.wwCount == s.wwCount &&
                       std::memcmp(r.grid, s.grid, sizeof r.grid) == 0,
                   "readCacheFrameReusing and readCacheFrame read different frames");
        FUZZ_CHECK(
            s.wwCount > 0 ? sameVectors(r.wp, s.wp) && sameVectors(r.wv, s.wv) : r.wp.empty() && r.wv.empty(),
            "readCacheFrameReusing left whitewater that the frame does not hold");
    }
    if (n == 0) {
        FUZZ_CHECK(sameArrays(s, before), "a refused frame changed the caller's arrays");
        FUZZ_CHECK(outputsCleared(s), "a refused frame left the whitewater count or the grid of before");
        FUZZ_CHECK(frame.header.fluidCount == -5 && frame.fluidPositions.empty(),
                   "a refused frame changed the record");
        return 0;
    }

    // The header, read here from the bytes.
    FUZZ_CHECK(size >= 44, "a frame shorter than its header loaded");
    FUZZ_CHECK(std::memcmp(data, "PELF", 4) == 0 && fuzz::load<int32_t>(data + 4) == 1,
               "a frame with another magic or version loaded");
    const int32_t fileN = fuzz::load<int32_t>(data + 36);
    const int32_t fileM = fuzz::load<int32_t>(data + 40);
    FUZZ_CHECK(n == fileN && n >= 1 && n <= kCacheFrameMaxFluid, "N differs from the header");
    const uint64_t fluidEnd = 44 + 32 * uint64_t(n);
    FUZZ_CHECK(size >= fluidEnd, "a frame shorter than its fluid block loaded");
    const bool wwWhole =
        fileM >= 1 && fileM <= kCacheFrameMaxWhitewater && size >= fluidEnd + 32 * uint64_t(fileM);
    const int32_t m = wwWhole ? fileM : 0;
    FUZZ_CHECK(s.wwCount == m,
               "whitewater count " + std::to_string(s.wwCount) + ", the bytes say " + std::to_string(m));
    FUZZ_CHECK(sameBytes(s.fp, data + 44, uint64_t(n)), "fluid positions differ from the bytes");
    FUZZ_CHECK(sameBytes(s.fv, data + 44 + 16 * uint64_t(n), uint64_t(n)), "fluid velocities differ");
    if (m > 0) {
        FUZZ_CHECK(sameBytes(s.wp, data + fluidEnd, uint64_t(m)), "whitewater positions differ");
        FUZZ_CHECK(sameBytes(s.wv, data + fluidEnd + 16 * uint64_t(m), uint64_t(m)),
                   "whitewater velocities differ");
    } else {
        FUZZ_CHECK(sameVectors(s.wp, before.wp) && sameVectors(s.wv, before.wv),
                   "a frame without whitewater changed the caller's whitewater arrays");
    }
    const GridP g = fuzz::load<GridP>(data + 8);
    const float grid[7] = {float(g.nx), float(g.ny), float(g.nz), g.cellSize,
                           g.originX,   g.originY,   g.originZ};
    FUZZ_CHECK(std::memcmp(grid, s.grid, sizeof grid) == 0, "grid differs from the header");
    FUZZ_CHECK(frame.header.fluidCount == n && frame.header.whitewaterCount == m &&
                   sameVectors(frame.fluidPositions, s.fp) && sameVectors(frame.fluidVelocities, s.fv) &&
                   std::memcmp(&frame.header.grid, &g, sizeof g) == 0,
               "loadCacheFrame and readCacheFrame loaded different frames");

    // Written back: the same bytes, cut after the last block read, with M as loaded.
    FUZZ_CHECK(saveCacheFrame(copy.wstring(), frame), "a loaded frame cannot be saved");
    std::string expected(reinterpret_cast<const char*>(data), size_t(fluidEnd + 32 * uint64_t(m)));
    std::memcpy(expected.data() + 40, &m, 4);
    FUZZ_CHECK(fuzz::readBytes(copy) == expected, "the saved frame is not the bytes that were read");
    CacheFrameFile again;
    FUZZ_CHECK(loadCacheFrame(copy.wstring(), again), "a saved frame does not load");
    FUZZ_CHECK(again.header.fluidCount == n && again.header.whitewaterCount == m &&
                   sameVectors(again.fluidPositions, frame.fluidPositions) &&
                   sameVectors(again.whitewaterVelocities, frame.whitewaterVelocities),
               "the round trip changed the frame");
    return 0;
}
