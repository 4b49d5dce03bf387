#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "fluid/files/cache_frame.h"
#include "fluid/files/atomic_file.h"
#include "fluid/files/files_engine.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/cache_playback.h"
#include "platform/win/files.h"
#include "platform/win/wide_text.h"

// The arrays are written and read as the host holds them; the format is little-endian.
static_assert(std::endian::native == std::endian::little, "cache frames are stored in host order");
static_assert(sizeof(float4) == 16, "a stored particle vector is four floats");

namespace {

constexpr uint64_t kHeaderBytes = sizeof(CacheFrameHeader);
constexpr uint64_t kVectorBytes = sizeof(float4);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool readExactly(std::FILE* f, void* data, uint64_t bytes) {
    return bytes == 0 || std::fread(data, 1, size_t(bytes), f) == bytes;
}

// Writes a frame atomically. n >= 1 fluid particles, m >= 0 whitewater slots.
bool writeFrame(const std::wstring& path, const GridP& grid, const float4* fluidPos, const float4* fluidVel,
                int32_t n, const float4* wwPos, const float4* wwVel, int32_t m) {
    if (path.empty() || n < 1 || m < 0 || !fluidPos || !fluidVel) return false;
    if (m > 0 && (!wwPos || !wwVel)) return false;
    CacheFrameHeader header{};
    std::memcpy(header.magic, kCacheFrameMagic, sizeof header.magic);
    header.version = kCacheFrameVersion;
    header.grid = grid;
    header.fluidCount = n;
    header.whitewaterCount = m;

    AtomicFile file;
    if (!file.open(widePath(path.c_str()))) return false;
    file.write(&header, sizeof header);
    file.write(fluidPos, size_t(n) * kVectorBytes);
    file.write(fluidVel, size_t(n) * kVectorBytes);
    if (m > 0) {
        file.write(wwPos, size_t(m) * kVectorBytes);
        file.write(wwVel, size_t(m) * kVectorBytes);
    }
    return file.commit();
}

// The whitewater a frame stores: the first min(working set, pool size) slots. Returns the count
// copied into pos and vel, 0 when there is none or the copy came back short.
int32_t readEngineWhitewater(const SolverConfig& config, std::vector<float4>& pos, std::vector<float4>& vel) {
    const FilesEngine& engine = filesEngine();
    int32_t m = engine.getWhitewaterRoom();
    if (m > config.maxWhitewater) m = config.maxWhitewater;
    if (m <= 0) return 0;
    try {
        pos.assign(size_t(m), float4{});
        vel.assign(size_t(m), float4{});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (engine.readWhitewaterParticles(pos.data(), vel.data(), m) != m) return 0;
    // A free slot (negative age) keeps whatever its last particle or the allocation left there;
    // readers skip it. It is written as zeros with its age, so that a frame's file depends only
    // on the live whitewater, not on what the pool held before a reset.
    for (int32_t i = 0; i < m; ++i) {
        float4& p = pos[size_t(i)];
        if (p.w >= 0.0f) continue;
        p = float4{0.0f, 0.0f, 0.0f, p.w};
        vel[size_t(i)] = float4{};
    }
    return m;
}

}  // namespace

bool writeCacheFrame(const std::wstring& path) {
    const FilesEngine& engine = filesEngine();
    SolverConfig config{};
    if (!engine.getSolverConfig(&config)) return false;
    const int32_t n = engine.getParticleCount();
    if (n <= 0) return false;
    std::vector<float4> pos, vel, wwPos, wwVel;
    try {
        pos.assign(size_t(n), float4{});
        vel.assign(size_t(n), float4{});
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (engine.readParticles(pos.data(), vel.data(), n) != n) return false;
    const int32_t m = readEngineWhitewater(config, wwPos, wwVel);
    return writeFrame(path, config.grid, pos.data(), vel.data(), n, wwPos.data(), wwVel.data(), m);
}

namespace {

// Reads the frame at `path` into `loaded`, whose arrays are resized in place (storage they
// already hold is reused). True when a whole frame was read; false otherwise, with `loaded`
// holding whatever the attempt left.
bool readFrameRecord(const std::wstring& path, CacheFrameFile& loaded, CacheFrameNotes* notes = nullptr) {
    if (notes) *notes = CacheFrameNotes{};
    if (path.empty()) return false;
    const std::filesystem::path p = widePath(path.c_str());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return false;
    FilePtr file(openStdioFile(p, "rb"));
    if (!file) return false;
    const uint64_t length = std::filesystem::file_size(p, ec);
    if (ec || length < kHeaderBytes) return false;

    CacheFrameHeader& h = loaded.header;
    if (!readExactly(file.get(), &h, kHeaderBytes)) return false;
    if (std::memcmp(h.magic, kCacheFrameMagic, sizeof h.magic) != 0) return false;
    if (h.version != kCacheFrameVersion) return false;
    if (h.fluidCount < 1 || h.fluidCount > kCacheFrameMaxFluid) return false;
    const uint64_t n = uint64_t(h.fluidCount);
    const uint64_t fluidEnd = kHeaderBytes + 2 * n * kVectorBytes;
    if (length < fluidEnd) return false;
    try {
        loaded.fluidPositions.resize(n);
        loaded.fluidVelocities.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!readExactly(file.get(), loaded.fluidPositions.data(), n * kVectorBytes) ||
        !readExactly(file.get(), loaded.fluidVelocities.data(), n * kVectorBytes)) {
        return false;
    }
    // A position that is not a finite number would poison the grid, the mesh and every export.
    for (const float4& p : loaded.fluidPositions)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            if (notes) notes->refused = "a particle position is not a finite number";
            return false;
        }

    // The whitewater block is optional: anything wrong with it loads the frame without it.
    const int32_t m = h.whitewaterCount;
    h.whitewaterCount = 0;
    if (m >= 1 && m <= kCacheFrameMaxWhitewater && length >= fluidEnd + 2 * uint64_t(m) * kVectorBytes) {
        try {
            loaded.whitewaterPositions.resize(size_t(m));
            loaded.whitewaterVelocities.resize(size_t(m));
            if (readExactly(file.get(), loaded.whitewaterPositions.data(), uint64_t(m) * kVectorBytes) &&
                readExactly(file.get(), loaded.whitewaterVelocities.data(), uint64_t(m) * kVectorBytes)) {
                h.whitewaterCount = m;
            }
        } catch (const std::bad_alloc&) {
        }
    }
    // Declared whitewater that is not all there (a cut or damaged file); an oversized block is a
    // frame written whole that readers load without whitewater.
    if (notes)
        notes->whitewaterCut = m < 0 || (m >= 1 && m <= kCacheFrameMaxWhitewater && h.whitewaterCount == 0);
    if (h.whitewaterCount == 0) {
        loaded.whitewaterPositions.clear();
        loaded.whitewaterVelocities.clear();
    }
    return true;
}

// The scalar outputs of the readers: the whitewater count and the grid of a frame read.
void frameScalars(const CacheFrameFile& frame, int32_t* whitewaterCount, float* grid) {
    if (whitewaterCount) *whitewaterCount = frame.header.whitewaterCount;
    if (grid) {
        const GridP& g = frame.header.grid;
        grid[0] = float(g.nx);
        grid[1] = float(g.ny);
        grid[2] = float(g.nz);
        grid[3] = g.cellSize;
        grid[4] = g.originX;
        grid[5] = g.originY;
        grid[6] = g.originZ;
    }
}

}  // namespace

bool loadCacheFrame(const std::wstring& path, CacheFrameFile& frame) {
    CacheFrameFile loaded;
    if (!readFrameRecord(path, loaded)) return false;
    frame = std::move(loaded);
    return true;
}

int32_t readCacheFrame(const std::wstring& path, std::vector<float4>& fluidPositions,
                       std::vector<float4>& fluidVelocities, std::vector<float4>& whitewaterPositions,
                       std::vector<float4>& whitewaterVelocities, int32_t* whitewaterCount, float* grid) {
    // The scalar outputs are cleared before anything can fail, so that no caller takes the
    // whitewater count or the grid of an earlier frame for this one's.
    if (whitewaterCount) *whitewaterCount = 0;
    if (grid) std::fill(grid, grid + 7, 0.0f);
    CacheFrameFile frame;
    if (!loadCacheFrame(path, frame)) return 0;
    fluidPositions.swap(frame.fluidPositions);
    fluidVelocities.swap(frame.fluidVelocities);
    if (frame.header.whitewaterCount > 0) {
        whitewaterPositions.swap(frame.whitewaterPositions);
        whitewaterVelocities.swap(frame.whitewaterVelocities);
    }
    frameScalars(frame, whitewaterCount, grid);
    return frame.header.fluidCount;
}

int32_t readCacheFrameReusing(const std::wstring& path, std::vector<float4>& fluidPositions,
                              std::vector<float4>& fluidVelocities, std::vector<float4>& whitewaterPositions,
                              std::vector<float4>& whitewaterVelocities, int32_t* whitewaterCount,
                              float* grid, CacheFrameNotes* notes) {
    if (whitewaterCount) *whitewaterCount = 0;
    if (grid) std::fill(grid, grid + 7, 0.0f);
    CacheFrameFile frame;
    frame.fluidPositions.swap(fluidPositions);
    frame.fluidVelocities.swap(fluidVelocities);
    frame.whitewaterPositions.swap(whitewaterPositions);
    frame.whitewaterVelocities.swap(whitewaterVelocities);
    const bool read = readFrameRecord(path, frame, notes);
    fluidPositions.swap(frame.fluidPositions);
    fluidVelocities.swap(frame.fluidVelocities);
    whitewaterPositions.swap(frame.whitewaterPositions);
    whitewaterVelocities.swap(frame.whitewaterVelocities);
    if (!read) return 0;
    frameScalars(frame, whitewaterCount, grid);
    return frame.header.fluidCount;
}

bool saveCacheFrame(const std::wstring& path, const CacheFrameFile& frame) {
    const CacheFrameHeader& h = frame.header;
    if (h.fluidCount < 1 || h.whitewaterCount < 0) return false;
    if (frame.fluidPositions.size() != size_t(h.fluidCount) ||
        frame.fluidVelocities.size() != size_t(h.fluidCount) ||
        frame.whitewaterPositions.size() != size_t(h.whitewaterCount) ||
        frame.whitewaterVelocities.size() != size_t(h.whitewaterCount)) {
        return false;
    }
    return writeFrame(path, h.grid, frame.fluidPositions.data(), frame.fluidVelocities.data(), h.fluidCount,
                      frame.whitewaterPositions.data(), frame.whitewaterVelocities.data(), h.whitewaterCount);
}

bool rewriteCacheFrameWhitewater(const std::wstring& path, const CacheFrameFile& frame) {
    const CacheFrameHeader& h = frame.header;
    if (h.fluidCount < 1 || frame.fluidPositions.size() != size_t(h.fluidCount) ||
        frame.fluidVelocities.size() != size_t(h.fluidCount)) {
        return false;
    }
    std::vector<float4> wwPos, wwVel;
    SolverConfig config{};
    const int32_t m = filesEngine().getSolverConfig(&config) ? readEngineWhitewater(config, wwPos, wwVel) : 0;
    return writeFrame(path, h.grid, frame.fluidPositions.data(), frame.fluidVelocities.data(), h.fluidCount,
                      wwPos.data(), wwVel.data(), m);
}

extern "C" int pfxWriteCacheFrame(const char* stemUtf8, int frame) {
    if (!stemUtf8 || !*stemUtf8) return 0;
    const std::wstring path = sequenceFramePath(utf8ToWide(stemUtf8), frame, L"pel");
    if (path.empty()) return 0;
    // A frame played from a cache: that frame, which the engine need not hold.
    if (const PlaybackFrame* played = playedCacheFrame()) {
        // The file's dimensions, which came as floats (exact to 2^24; a damaged one is kept in range).
        auto dim = [](float v) { return std::isfinite(v) ? int32_t(std::clamp(v, -2e9f, 2e9f)) : 0; };
        GridP grid{};
        grid.nx = dim(played->grid[0]);
        grid.ny = dim(played->grid[1]);
        grid.nz = dim(played->grid[2]);
        grid.cellSize = played->grid[3];
        grid.originX = played->grid[4];
        grid.originY = played->grid[5];
        grid.originZ = played->grid[6];
        const int32_t n = played->count, m = played->whitewaterCount;
        if (n < 1 || played->positions.size() < size_t(n) || played->velocities.size() < size_t(n) || m < 0 ||
            played->whitewaterPositions.size() < size_t(m) || played->whitewaterVelocities.size() < size_t(m))
            return 0;
        return writeFrame(path, grid, played->positions.data(), played->velocities.data(), n,
                          played->whitewaterPositions.data(), played->whitewaterVelocities.data(), m)
                   ? 1
                   : 0;
    }
    return writeCacheFrame(path) ? 1 : 0;
}
