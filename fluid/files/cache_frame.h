#pragma once
// The particle cache frame file ("PELF"): one simulated frame of the liquid, the program's own
// format, little-endian, uncompressed.
//
//   offset          size  field
//   0               4     magic "PELF"
//   4               4     version, int32 1
//   8               28    the grid (GridP: nx, ny, nz int32; cellSize, originX, originY, originZ)
//   36              4     N, fluid particles, int32
//   40              4     M, whitewater slots stored, int32 (0 = none)
//   44              16 N  fluid positions   (x, y, z, w = temperature)
//   44 + 16 N       16 N  fluid velocities  (x, y, z, w = random key fixed at birth, < 0 asleep)
//   44 + 32 N       16 M  whitewater positions  (w = age in seconds, < 0 for a free slot)
//   44 + 32 N + 16M 16 M  whitewater velocities (w = WhitewaterClass + remaining-life fraction)
//
// The file is 44 + 32 N + 32 M bytes. Fluid particles are in pool order, whitewater slots in slot
// order with free slots included. One file is one frame; sequences are named by
// sequence_names.h ("<stem>_0007.pel").
//
// Writing is atomic: the frame goes to a temporary file in the same folder and replaces the
// target only when every byte and the close succeeded, so a failed write (a full disk) never
// destroys the previous good frame. Reading trusts nothing in the file: every count is checked
// against the file's real length before anything is allocated or read, and the caller's arrays
// change only when the frame loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "fluid/kernels/engine_records.h"
#include "fluid/plugin_exports.h"  // pfxWriteCacheFrame

constexpr char kCacheFrameMagic[4] = {'P', 'E', 'L', 'F'};
constexpr int32_t kCacheFrameVersion = 1;
// Largest fluid count a frame may declare, and largest whitewater block a reader loads (a larger
// block is written in full but read back without whitewater).
constexpr int32_t kCacheFrameMaxFluid = 200000000;
constexpr int32_t kCacheFrameMaxWhitewater = 16000000;

struct CacheFrameHeader {
    char magic[4];            // "PELF"
    int32_t version;          // 1
    GridP grid;               // the grid the frame was simulated on
    int32_t fluidCount;       // N
    int32_t whitewaterCount;  // M
};
static_assert(sizeof(CacheFrameHeader) == 44, "the cache frame header is 44 bytes");
static_assert(offsetof(CacheFrameHeader, version) == 4 && offsetof(CacheFrameHeader, grid) == 8 &&
                  offsetof(CacheFrameHeader, fluidCount) == 36 &&
                  offsetof(CacheFrameHeader, whitewaterCount) == 40,
              "cache frame header layout");

// One frame in memory. Each array holds header.fluidCount or header.whitewaterCount entries.
struct CacheFrameFile {
    CacheFrameHeader header{};
    std::vector<float4> fluidPositions;
    std::vector<float4> fluidVelocities;
    std::vector<float4> whitewaterPositions;
    std::vector<float4> whitewaterVelocities;
};

// Writes the engine's current state to `path`: the solver's grid, every live fluid particle and
// the first min(whitewater working set, pool size) whitewater slots. False, with no file created
// or replaced, when the solver is not set up, holds no particle, copies back another number of
// particles than it reports, the path cannot be written or any write or the close fails. A
// whitewater copy that comes back short writes the frame without whitewater.
bool writeCacheFrame(const std::wstring& path);

// Reads a frame. Returns N and fills the fluid arrays (N entries each); 0 on any failure, with
// the four arrays left as they were and *whitewaterCount and the grid cleared to 0 (they are
// cleared first, whatever follows). *whitewaterCount (when given) receives M only when the whitewater
// block is present and complete with 1 <= M <= kCacheFrameMaxWhitewater (the whitewater arrays then
// hold M entries), else 0 with the whitewater arrays untouched: a frame with a missing, short or
// oversized whitewater block still loads. grid (7 floats, may be null) receives nx, ny, nz as
// floats, then the cell size and the origin.
//
// Refused: a missing or unreadable file, fewer than 44 bytes, another magic, a version other than
// 1, N outside 1..kCacheFrameMaxFluid, a file shorter than 44 + 32 N bytes, a fluid position that
// is not a finite number, or memory that cannot be had for the arrays.
int32_t readCacheFrame(const std::wstring& path, std::vector<float4>& fluidPositions,
                       std::vector<float4>& fluidVelocities, std::vector<float4>& whitewaterPositions,
                       std::vector<float4>& whitewaterVelocities, int32_t* whitewaterCount, float* grid);

// What a read found besides its result, for the caller to tell: why a frame was refused when the
// reason is more than "unreadable" (null otherwise), and whether the frame declares whitewater
// that is not all there (a negative count, or a block cut short: the frame loads without it).
struct CacheFrameNotes {
    const char* refused = nullptr;
    bool whitewaterCut = false;
};

// The same reading into the caller's arrays, reusing the storage they hold (a player reading
// frame after frame touches no fresh memory): returns N as readCacheFrame does; on a failure 0,
// with *whitewaterCount and the grid 0 and the arrays holding no frame (their contents are then
// unspecified). The whitewater arrays are emptied when the frame has no whitewater. `notes` (may
// be null) receives what the read found.
int32_t readCacheFrameReusing(const std::wstring& path, std::vector<float4>& fluidPositions,
                              std::vector<float4>& fluidVelocities, std::vector<float4>& whitewaterPositions,
                              std::vector<float4>& whitewaterVelocities, int32_t* whitewaterCount,
                              float* grid, CacheFrameNotes* notes = nullptr);

// The same reading into one record: true with `frame` replaced (header.whitewaterCount is the
// whitewater actually loaded, 0 when none), false with `frame` untouched.
bool loadCacheFrame(const std::wstring& path, CacheFrameFile& frame);

// Writes a frame from memory (atomically, as writeCacheFrame). The header's magic and version
// are written as "PELF" 1 whatever they hold; its counts must match the arrays (false otherwise).
bool saveCacheFrame(const std::wstring& path, const CacheFrameFile& frame);

// Rewrites `path` with the grid and the fluid of `frame` unchanged and the engine's current
// whitewater (as writeCacheFrame takes it) in place of the frame's own. Used by the whitewater
// bake; the old file stays intact unless the new one was written completely.
bool rewriteCacheFrameWhitewater(const std::wstring& path, const CacheFrameFile& frame);
