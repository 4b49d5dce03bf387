// Foam binding: a grid of 512 x 512 bins over the domain's horizontal extent through which foam
// finds its neighbours, the binding of the pool's foam (springs and clumping) and the surface
// foam cohesion of the liquid particles tagged foam or fringe (surface lock, springs, an animated
// pattern of holes and strings, clumping and shear erosion).
//
// Bins: bin (bx, by) of a point (x, y) for bin size B is bx = trunc((x - originX) / B),
// by = trunc((y - originY) / B) (toward zero, so points up to one bin below the low edges fall in
// bin 0); a point has a bin only when both lie in 0..511. binCount (262,144 int32, index
// by * 512 + bx) counts every particle offered; binItems keeps the first 128 of each bin (entry k
// of bin b at b * 128 + k).
//
// Neighbours: within radius R of a particle, found in its own bin and the eight around it. The
// nine bins are sampled with one stride for all of them (so that which neighbours are used does
// not depend on their direction); at uniform density about 24 neighbours take part. Rest distance
// 0.3 R: closer pairs push (2.5 times harder), farther ones pull. Clumping pulls towards the
// fuller of the eight neighbouring bins, from their full counts.
//
// Every launch function runs on the default stream and returns cudaPeekAtLastError() after its
// launch (the error is left pending; see fluid/kernels/README.md). Launches over the bins use
// 1,024 blocks of 256 threads; the others one thread per slot or particle.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

constexpr int kFoamBinsPerAxis = 512;
constexpr int kFoamBins = kFoamBinsPerAxis * kFoamBinsPerAxis;  // 262,144
constexpr int kFoamBinItems = 128;                              // entries kept per bin
constexpr int kFoamNeighbourEntries = 72;  // entries examined per particle at most (plus one per bin)

// The bin of (x, y) for bin size B, or -1 when the point has none.
__host__ __device__ inline int foamBinOf(const GridP& g, float B, float x, float y) {
    const int bx = pfxFloatToIntSat((x - g.originX) / B);
    const int by = pfxFloatToIntSat((y - g.originY) / B);
    if (bx < 0 || bx >= kFoamBinsPerAxis || by < 0 || by >= kFoamBinsPerAxis) return -1;
    return by * kFoamBinsPerAxis + bx;
}

// The bin size of a pass: max(h * bindRadius, max(nx, ny) * h / 512), never finer than 1/512 of
// the longer domain side.
__host__ __device__ inline float foamBinSize(const GridP& g, float bindRadius) {
    const float a = g.cellSize * bindRadius;
    const int n = g.nx > g.ny ? g.nx : g.ny;
    const float b = static_cast<float>(n) * g.cellSize / static_cast<float>(kFoamBinsPerAxis);
    return a > b ? a : b;
}

// The spring weight of a neighbour at distance r within R: (r - 0.3 R) / R, times 2.5 when
// compressed (negative).
__host__ __device__ inline float foamSpringWeight(float r, float R) {
    float e = (r - 0.3f * R) / R;
    if (e < 0.0f) e *= 2.5f;
    return e;
}

// kFoamBinClear: every bin count 0.   binCount: output
cudaError_t launchFoamBinClear(int32_t* binCount);

// kFoamBinClearListed: the counts of the first `listed` bins of list 0.   binCount: output
// list: input
cudaError_t launchFoamBinClearListed(int32_t* binCount, const int32_t* list, int32_t listed);

// Whether launchFoamBinFillPCounted lists the bins it fills (the CPU build).
bool foamBinFillLists();

// kFoamBinFill: offers every live foam slot of the room (position w >= 0, 0 <= velocity w < 1)
// with a bin to its bin.   wwPos, wwVel: input   binCount, binItems: input and output
cudaError_t launchFoamBinFill(const float4* wwPos, const float4* wwVel, int32_t room, const GridP& grid,
                              int32_t* binCount, int32_t* binItems, float B);

// kFoamBinFillP: offers every liquid particle tagged Foam or Fringe with a bin to its bin; with
// surfaceOnly (and cellCount) only those whose cell 1.5 cells above is empty. Nothing when flags
// is null.   pos, flags, cellCount: input   binCount, binItems: input and output
cudaError_t launchFoamBinFillP(const float4* pos, const uint32_t* flags, int32_t count, const GridP& grid,
                               int32_t* binCount, int32_t* binItems, float B, const int32_t* cellCount,
                               int32_t surfaceOnly);

// kFoamBinFillP counting as kFoamBinStat does: stat[0] += the particles offered, stat[1] += the
// bins offered more than 128 (stat zeroed by the caller, at least three int32). The CPU build also
// lists every bin it offered to, once: stat[2] bins in list (kFoamBins int32), for
// launchFoamBindPBinned, and keeps each bin's particles in particle order at any worker count
// (its scratch is kept per calling thread, about 4 bytes per particle); the GPU build fills and counts as
// launchFoamBinFillP and launchFoamBinStat and makes no list.   pos, flags, cellCount: input   binCount,
// binItems, stat: input and output   list: output
cudaError_t launchFoamBinFillPCounted(const float4* pos, const uint32_t* flags, int32_t count,
                                      const GridP& grid, int32_t* binCount, int32_t* binItems, float B,
                                      const int32_t* cellCount, int32_t surfaceOnly, int32_t* stat,
                                      int32_t* list);

// kFoamBinStat: stat[0] += the particles offered to all bins, stat[1] += the bins offered more
// than 128.   binCount: input   stat: input and output (two int32, zeroed by the caller)
cudaError_t launchFoamBinStat(const int32_t* binCount, int32_t* stat);

// Everything kFoamBind reads and writes.
// The grid comes from GridView (engine_records.h); the kernel samples none of its fields.
struct FoamBindArgs : GridView {
    const float4* wwPos;  // input: position, w = age
    float4* wwVel;        // input and output: x and y change
    int32_t room;
    const int32_t* binCount;  // input: the bins of this pass's kFoamBinFill
    const int32_t* binItems;
    float B;         // bin size
    float R;         // neighbour radius
    float strength;  // foam binding
    float ageRef;    // foam life: foam this old binds at a quarter of the strength
    float dt;        // frame time
    float clumping;
};

// kFoamBind over args.room slots: live foam with a bin and a neighbour within R gets the spring
// and the clumping on its horizontal velocity.
cudaError_t launchFoamBind(const FoamBindArgs& args);

// Everything kFoamBindP reads and writes.
// The grid and the fields it samples come from GridView (engine_records.h): cellCount (null = no
// surface gate) and the face velocities u, v, w (null = no surface lock and no erosion).
struct FoamBindPArgs : GridView {
    const float4* pos;  // input: liquid particles
    float4* vel;        // input and output: x, y, z change, w kept
    uint32_t* flags;    // input and output: erosion turns foam and fringe into water
    int32_t count;
    const int32_t* binCount;  // input: the bins of this pass's kFoamBinFillP
    const int32_t* binItems;
    float B;
    float R;
    float strength;  // foam cohesion
    float clumping;
    float erosion;
    float dt;
    float pattern;
    float patternRadius;  // scene units
    float patternSpeed;
    float patternVar;
    float stringy;
    float surfaceLock;
    float time;  // simulated time at the end of the step
    // launchFoamBindPBinned on the CPU: the bins to walk (those launchFoamBinFillPCounted
    // listed), or null for every bin.
    const int32_t* binList;
    int32_t binListed;
};

// kFoamBindP over args.count liquid particles: foam and fringe particles at the surface (the
// cell 1.5 cells above empty, when cellCount exists) with a bin are bound (fringe at 0.55 of the
// strength of foam).
cudaError_t launchFoamBindP(const FoamBindPArgs& args);

// kFoamBindP on the particles the bins of this pass's kFoamBinFillP hold: the same result as
// launchFoamBindP when no bin was offered more than 128 particles (kFoamBinStat's stat[1] = 0),
// since every particle with a bin is then held by it. The CPU build walks the bins (args.binList
// or all); the GPU build runs launchFoamBindP.
cudaError_t launchFoamBindPBinned(const FoamBindPArgs& args);

}  // namespace FluidCuda
