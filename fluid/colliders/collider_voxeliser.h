#pragma once
// Collider voxeliser: the picked collider nodes as the solver's solid description for one
// instant, uploaded to the engine.
//
// Contract of voxeliseColliders (the frame evaluation calls it once in an evaluation that steps
// or resets, and the substep callback at the substeps' times, both through sampleColliders):
// - Does nothing unless the solver is set up and the grid has cells.
// - A change hash over the domain transform (`worldToDomain`), every listed collider's object
//   transform, handle, mesh vertex and face counts and local bounding box, together with the
//   collider list version and the compared settings (SOLID INTERIORS, `colOffset`,
//   `colQuality`, `colSub`, `colGridFill`, `colProxy`), skips the work when nothing changed.
//   An unchanged call uploads nothing, except once after motion stopped: then the velocities
//   are uploaded as zeros and `maxColliderSpeed` becomes 0.
// - Otherwise it rebuilds and uploads, per grid cell (x fastest, nx ny nz cells):
//   `solidMask` (1 = solid: sampled, proxy, filled interior or dilated), `solidVelocity`
//   (three floats per cell, units/s: (P - Q) * 4800 / elapsedTicks between this sample P and
//   the collider's previous one Q; 0 when elapsedTicks is 0 or the collider is new), the
//   interior mask (solid or enclosed: what particles are purged from), `staticColliderMask`
//   (1 where a collider that is not a floating body stamped a sample; floaters are solid but
//   never static), and with a subdivision n >= 2 the sub-cell bits `fineSolidBits` (bit
//   i + nx n (j + ny n k) per sub-cell) with `fineSolidCounts` (set sub-cells per cell).
// - `collidersChanged` is true when the list or a compared setting changed (not for motion).
// - At most kColliderStampBudget stamps per call, sweeps included; faces past it are sampled
//   coarser (each still stamps at least its first corner) and a warning is logged.
// - Memory that cannot be had clears the engine's colliders and logs an error; nothing throws.
#include <cstdint>
#include <vector>

#include "platform/max/max_types.h"

struct ColliderGrids;
struct DomainView;

constexpr uint64_t kColliderHashSeed = 0x14650fb0739d0383ull;
constexpr uint64_t kColliderHashPrime = 0x100000001b3ull;
constexpr int64_t kColliderSubCellBudget = int64_t(1) << 28;
constexpr int64_t kColliderStampBudget = 900000000;
constexpr int kColliderSweepCap = 96;

// Writes `grids` for the colliders at t in the view's domain (grid and world-to-domain
// transform; the view's settings take the status figures). elapsedTicks: signed scene time since
// the previous collider sample (see collider_substeps.h).
void voxeliseColliders(ColliderGrids& grids, const DomainView& view, TimeValue t, int elapsedTicks);

// The grid one sample is stamped into.
struct ColliderSampleGrid {
    float subCell = 1.f;                         // hs = cell size / n
    float ox = 0.f, oy = 0.f, oz = 0.f;          // grid origin
    int64_t fineNx = 0, fineNy = 0, fineNz = 0;  // nx n, ny n, nz n
    int n = 1;                                   // subdivision
    int64_t nx = 0, ny = 0, nz = 0;              // cells
    int64_t n3 = 1;                              // n^3, the most sub-cells of a cell
    bool isStatic = true;                        // the current collider is not a floating body
};

// The subdivision used for `colSub` on an nx by ny by nz grid: colSub held within its slider's
// range, lowered while the sub-cells exceed kColliderSubCellBudget.
int colliderSubdivision(int colSub, int64_t nx, int64_t ny, int64_t nz);

// Words of the sub-cell bitmask at subdivision n (0 when n < 2): ceil(cells n^3 / 32).
int64_t colliderFineWords(int n, int64_t nx, int64_t ny, int64_t nz);

// `passes` rounds of six-neighbour dilation of a cell mask.
void dilateSolidMask(std::vector<uint8_t>& mask, int nx, int ny, int nz, int passes);

// Three in-place passes over the non-border cells: a solid cell of zero velocity takes the
// velocity of its first solid, moving neighbour in the order -X, +X, -Y, +Y, -Z, +Z. Cells set
// in `keep` (when given; the static colliders' cells) keep their own velocity, so a floating
// body beside a static collider does not set it moving.
void extendSolidVelocity(const std::vector<uint8_t>& mask, std::vector<float>& velocity, int nx, int ny,
                         int nz, const uint8_t* keep = nullptr);

// Figures of the latest full voxelisation (diagnostics and benchmarks): samples stamped
// (sweeps included), seconds spent stamping, and seconds of everything else: the whole-grid
// work (clearing, proxies, flood, interior fill, dilation, velocity extension, grid-wall test
// and uploads).
struct ColliderVoxeliseStats {
    int64_t stamps = 0;
    double stampSeconds = 0.0;
    double gridSeconds = 0.0;
};
ColliderVoxeliseStats lastColliderVoxeliseStats();

// A number that changes whenever any object's `staticColliderMask` may have been written (a
// full voxelisation, or colliders dropped): a reader that saw the same mask at the same number
// knows it unchanged without comparing it.
uint64_t staticColliderMaskGeneration();

// Forgets the compared-settings snapshot (scene reset, tests).
void resetColliderVoxeliserProcessState();
