// Kernels of the substances: pouring and relabelling by a cell mask, the dominant substance of
// every cell, and the two per-frame passes between substances of one cell (heat exchange and
// density separation). The substance table is read from c_mat (material_table.h).
//
// A particle's cell: q = (x - origin) * (1 / cellSize) per axis, truncated toward zero (floored in
// the substance count), and the particle is skipped when any index lies outside 0..n-1. A
// particle whose position or temperature is not a finite number is skipped before any cell is
// looked up, so that it cannot poison a cell's sums or counts. The linear cell index is
// (k * ny + j) * nx + i.
//
// Launch functions run 1-D with 256 threads per block (nothing for counts <= 0) and return
// cudaPeekAtLastError() after the launch (the launch-error rule of fluid/kernels/README.md).
#pragma once

#include <cmath>
#include <cstdint>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/engine_records.h"
#include "fluid/kernels/particle_birth.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// What a pour gives its newborns and how it tops cells up.
struct PourParams {
    int perCell;        // candidates per marked cell, 1..16
    int material;       // substance index 0..15 (flags = material << 4)
    float vx, vy, vz;   // velocity of the newborns
    int heatOn;         // heat exchange on: pos.w = temperature, else 0
    float temperature;  // of the substance's entry
    float target;       // particles per cell to top up to; <= 0.5 pours perCell into every cell
    uint32_t seed;
};

// The pour's random stream: one linear congruential step per draw (increment inc) followed by
// a 32-bit mix; 24-bit uniform values in [0, 1). Shared with test references.
__host__ __device__ inline float pourDraw(uint32_t& s, uint32_t inc) {
    s = s * 1664525u + inc;
    uint32_t h = s;
    h ^= h >> 17;
    h *= 0xED5AD4BBu;
    h ^= h >> 11;
    h *= 0xAC4C1B51u;
    h ^= h >> 15;
    h *= 0x31848BABu;
    return static_cast<float>((h ^ (h >> 14)) & 0xFFFFFFu) * (1.0f / 16777216.0f);
}
constexpr uint32_t kPourDrawIncrement = 1013904223u;
constexpr uint32_t kPourKeyIncrement = 1013904228u;

// One thread per marked cell (cellList[0..marked)), looping over its candidates s < perCell,
// or fewer where the top-up rule asks for fewer: with target > 0.5 and cellCount given,
// need = trunc(target - cellCount[cell] + 0.5), and the cell takes min(need, perCell). Solid
// cells take nothing, nor do candidates in a fine solid voxel. Candidate t = cell * perCell + s
// (32-bit) draws its position uniformly in the cell and its key from the stream
// t * 0x9E3779B1 + seed. Each candidate claims claims[0] (64-bit) and lands in slot
// live + claim when that is below targets.limit; the claim counts either way. Newborns get
// fuel 0, flags = material << 4, the next stable id where ids exist, and cleared records.
//   solid, cellCount: input, or null   targets: output   claims: input and output   c_fine: input
cudaError_t launchEmitMaterial(const BirthTargets& targets, unsigned long long* claims, int live,
                               const int* cellList, int marked, const uint8_t* solid, const int* cellCount,
                               const GridP& grid, const PourParams& pour);

// One thread per live particle: in a cell whose mask byte is non-zero, bits 4-7 of the flags
// become material (the other bits stay), pos.w becomes temperature when heatOn, and counter
// is incremented.
//   mask: input   pos, flags: input and output   counter: input and output
cudaError_t launchStampMaterial(float4* pos, uint32_t* flags, int count, const GridP& grid,
                                const uint8_t* mask, int material, int heatOn, float temperature,
                                unsigned int* counter);

// One thread per live particle: counts[cell * 16 + material] += 1 (the cell floored).
//   pos, flags: input   counts: input and output (zeroed by the caller)
cudaError_t launchMatCount(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                           unsigned int* counts);

// One thread per cell: out[cell] = the first material with the strictly greatest count (ties
// go to the lower index; an empty cell gives emptyValue), zeroing the counts it read, so that the
// next count needs no clearing pass of its own.
//   counts: input, zero on return   out: output
cudaError_t launchMatArgmaxAndClear(unsigned int* counts, int cells, uint8_t* out, uint8_t emptyValue = 0);

// The dominant substance of every cell (out[cell] as launchMatArgmaxAndClear gives it from the
// counts launchMatCount makes), in one call. On the card it is those two launches, the counts
// cleared again on return. The CPU build counts without the counts table or atomics (see the
// launch function); counts is then left as it was.
//   pos, flags: input   counts: input and output (zero on entry and on return)   out: output
cudaError_t launchMatMap(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                         unsigned int* counts, uint8_t* out, uint8_t emptyValue = 0);

// One thread per live particle: sum[cell] += T * w, weight[cell] += w and maxWeight[cell] =
// max(maxWeight[cell], w), with T = pos.w and w = the heat weight of its entry (>= 0).
//   pos, flags, c_mat: input   sum, weight, maxWeight: input and output (zeroed by the caller)
cudaError_t launchMatHeatMix(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                             float* sum, float* weight, float* maxWeight);

// One thread per live particle: skipped when weight[cell] < 1e-6; mean = sum / weight;
// c = rate * dt, scaled down for the whole cell by s = min(1, 1 / (maxWeight * c)) so that no
// particle steps past the mean; T = clamp(T + w * c * s * (mean - T), 0, 1). Because the
// exchange is w-weighted and the scale is shared by the cell, the cell's heat (the sum of its
// temperatures) is unchanged up to rounding and the clamp.
//   sum, weight, maxWeight, flags, c_mat: input   pos: input and output (w only)
cudaError_t launchMatHeatApply(float4* pos, const uint32_t* flags, int count, const GridP& grid,
                               const float* sum, const float* weight, const float* maxWeight, float rate,
                               float dt);

// Zeroes sums (every cell of grid) for launchMatDensity over count particles.
cudaError_t launchMatZeroForDensity(int count, const GridP& grid, float2* sums);

// One thread per live particle: sums[cell].x += density of its entry, sums[cell].y += 1 (the
// cell's density sum and particle count side by side, so that the separation reads a cell's mean
// and count together).
//   pos, flags, c_mat: input   sums: input and output (zeroed by the caller)
cudaError_t launchMatDensity(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                             float2* sums);

// Density separation along the gravity vector (gx, gy, gz): one thread per live particle,
// skipped when its cell holds fewer than 1.5 particles. The ambient density "mean" is the
// trilinear blend of the cell means (sum / count) of the eight cells around the particle
// (cells without particles left out), so that a heavy layer resting on a light one sorts even
// where the interface lies on a cell face. Skipped when mean < 0.0001 or the particle's density
// equals it to rounding (a region of one substance stays at rest).
// a = (density - mean) / mean * |g| * strength, clamped to [-4|g|, 4|g|], is a buoyancy
// acceleration; the particle drifts along the unit gravity direction by a * kSeparationDriftTime
// * dt (heavier than the mean sinks, lighter rises), at most kSeparationPassCells cells;
// into another cell only when that cell holds particles, fewer than the particle's own cell or
// at most fillDensity - 1 (the particles per cell of the fill), and is lighter than the
// particle (sinking) or heavier (rising). Positions change; velocities do not, so the
// sorting adds no energy and the pool keeps its volume.
// A first pass over the cells turns each sum into the cell's mean (sums[cell].x / sums[cell].y
// where the count is >= 0.5), so each particle reads means rather than dividing sums.
// With next given, the launch also makes the next pass's sums, so that a pass of several reads
// each particle once: the cell pass zeroes next, and each particle then adds its density and
// a count of one to next at the cell it ends in: the sums launchMatDensity makes from the moved
// positions (in the CPU build grouped in the same runs, so bit for bit the same where one worker
// runs the launch; the card adds per particle).
// Without gravity or a time step nothing moves and next holds the sums of the positions as they
// are. Every substance density is positive (the table keeps it at least 0.001), so a cell's mean
// is above zero exactly where the cell holds particles.
//   pos: input and output   sums: launchMatDensity's, left holding (mean, count)   flags, c_mat: input
//   next: null, or output (the sums at the new positions; not sums itself)
cudaError_t launchMatSeparate(float4* pos, const uint32_t* flags, int count, const GridP& grid, float2* sums,
                              float gx, float gy, float gz, float strength, float dt, float fillDensity,
                              float2* next = nullptr);

// The CPU build's copies of the density sums that several workers add into (at most 64 MiB of host
// memory, kept between launches): given back, to be made again by the next launch that needs them.
// Not during a launch. Nothing on the card.
void releaseDensitySumsCopies();

// The settling time of density separation: a particle of buoyancy acceleration a drifts at
// a * kSeparationDriftTime. A time, so the sort's pace is the same in seconds at any resolution
// and frame rate, and at any scene scale (a scales with the scene's gravity).
constexpr float kSeparationDriftTime = 0.01f;
// The farthest a particle drifts in one pass, in cells.
constexpr float kSeparationPassCells = 0.5f;
// Passes of the frame's drift (frameDt split evenly among them) so that the fastest drift, at
// the acceleration's bound 4 |g|, moves no more than kSeparationPassCells cells per pass: 1 to 16.
inline int separationPasses(float g, float cellSize, float frameDt) {
    const float cells = 4.0f * g * kSeparationDriftTime * frameDt / (kSeparationPassCells * cellSize);
    if (!(cells > 1.0f)) return 1;
    return cells < 16.0f ? static_cast<int>(ceilf(cells)) : 16;
}

}  // namespace FluidCuda
