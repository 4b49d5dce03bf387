// The kernels of the pressure solve: a conjugate-gradient iteration preconditioned by one
// geometric multigrid V-cycle, on the liquid cells of the grid and on a hierarchy of coarser
// grids.
//
// Every level is a grid of cells labelled air, liquid or solid. The equation of a liquid cell is
// n x - sum(x of its liquid neighbours) = b, with n the number of its neighbours inside the grid
// that are not solid plus one per open domain side it touches (air and the outside of an open
// side hold x = 0; closed walls and solids add nothing: zero gradient). On the finest level this
// is the pressure equation of the projection (b = -div h^2, x = p); a level of cells twice as
// large is the same equation on its own cells. A coarse cell is air when any of its children is
// air, else liquid when any is liquid, else solid.
//
// Transfers between levels are cell-centred trilinear: a fine cell takes 3/4 of the coarse cell
// it lies in and 1/4 of the next one toward it along each axis (clamped at the grid's edge);
// the restriction is the exact transpose of that prolongation times 1/2 (the scale of the
// Galerkin product of the two operators), so the V-cycle (red-black Gauss-Seidel sweeps, in
// reverse colour order after the coarse correction) is a symmetric preconditioner.
//
// The work runs over each level's list of liquid cells (MgList), not over the grid: the liquid
// is usually a fraction of the domain, and the list carries each cell's equation (which
// neighbours are liquid, and n), so a sweep reads no labels and tests no grid edges. A list is
// made once per solve from the labels (launchMgLabel*, then mgListOffsets on the host, then
// launchMgListWrite) and holds the red cells ((i + j + k) even) first, then the black ones.
//
// Three facts of red-black Gauss-Seidel let the cycle skip work without changing what it
// computes: a red half sweep from x = 0 reads only zeros (x = b / n); after a black half sweep
// the residual of every black cell is 0, so the residual that is restricted is computed on red
// cells only (its black entries stay 0); and a black half sweep overwrites whatever its cells
// held, so the coarse correction is prolonged to red cells only when a black sweep follows.
//
// Vectors hold one float per cell of their level. Values outside the liquid are never read
// through a list, except by the transfers: the restriction reads the fine residual and the
// prolongation the coarse x at every tap, so those two vectors must hold 0 outside the liquid
// (launchMgListWrite clears them; list kernels write liquid cells only). Launch functions return
// cudaPeekAtLastError() after their launch (fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Cell labels of the multigrid levels.
constexpr uint8_t kMgAir = 0;
constexpr uint8_t kMgLiquid = 1;
constexpr uint8_t kMgSolid = 2;

// Cells per block of the labelling launches: the lists are built block by block.
constexpr int kMgBlock = 256;

// The cell counts of one level.
struct MgDims {
    int nx = 0, ny = 0, nz = 0;
};

__host__ __device__ inline long long mgCells(const MgDims& d) {
    return static_cast<long long>(d.nx) * d.ny * d.nz;
}
// Blocks of kMgBlock cells of a level (each has a red and a black count in the count array).
__host__ __device__ inline int mgBlocks(const MgDims& d) {
    return static_cast<int>((mgCells(d) + kMgBlock - 1) / kMgBlock);
}
// The next coarser level: half the cells per axis, rounded up.
__host__ __device__ inline MgDims mgCoarser(const MgDims& d) {
    MgDims c;
    c.nx = (d.nx + 1) / 2;
    c.ny = (d.ny + 1) / 2;
    c.nz = (d.nz + 1) / 2;
    return c;
}

// The equation of a list entry, packed: bits 0-5 tell which neighbours are liquid (-x, +x, -y,
// +y, -z, +z), bits 8-10 hold n (0 for a cell closed on every side: it has no equation and
// keeps x = 0).
__host__ __device__ inline int mgCodeN(uint16_t code) {
    return (code >> 8) & 7;
}

// A level's liquid cells: entries [0, red) are red, [red, count) black; each in memory order
// within its block of kMgBlock cells, the blocks in order (within a block the GPU build writes
// them in any order).
struct MgList {
    const int* cell = nullptr;       // the cell index of each entry
    const uint16_t* code = nullptr;  // its equation (mgCodeN)
    int red = 0;
    int count = 0;
    MgDims dims;
};

// Labels of the finest level: solid where solid != 0, liquid where count != 0, else air. Per
// block b of kMgBlock cells, the liquid cells of each colour are added to blockCounts[2 b]
// (red) and [2 b + 1] (black) (clear them first). With clearOther, that vector is set to 0
// in the cells that are not liquid.
// The level's dims are the grid's.   g.cellCount, g.solid: in; label: out; blockCounts, clearOther: in/out
cudaError_t launchMgLabelFine(const GridView& g, uint8_t* label, int* blockCounts, float* clearOther);

// Labels of a coarse level from those of the level below it, with the block counts as above.
//   fineLabel: in; coarseLabel: out; blockCounts: in/out
cudaError_t launchMgLabelCoarse(const uint8_t* fineLabel, const MgDims& fine, uint8_t* coarseLabel,
                                const MgDims& coarse, int* blockCounts);

// Host side: turns a level's block counts into the list positions where each block's cells of
// each colour start (in place, same layout) and gives the red and total entry counts.
void mgListOffsets(int* blockCounts, int blocks, int* red, int* count);

// Writes a level's list: every liquid cell takes the next slot of its block and colour
// (cursors: the positions of mgListOffsets, advanced), with its equation. clear0 and clear1
// (optional) are set to 0 in every cell of the level.
//   label: in; cursors: in/out; cell, code, clear0, clear1: out
cudaError_t launchMgListWrite(const uint8_t* label, const MgDims& dims, uint32_t openSides, int* cursors,
                              int* cell, uint16_t* code, float* clear0, float* clear1);

// Over every entry: r = bScale * b - A x (0 with x = 0 in a cell without equation). With
// maxBits, the largest |r| and |bScale b| are maxed into maxBits[0] and maxBits[1] as float
// bits (clear them first).   x: in/out; b: in; r: out; maxBits: in/out
cudaError_t launchMgResidual(float* x, const float* b, float bScale, float* r, const MgList& list,
                             int* maxBits);

// Red entries only: r = b - A x (used after a black half sweep, when the black residuals are 0).
//   x, b: in; r: out
cudaError_t launchMgResidualRed(const float* x, const float* b, float* r, const MgList& list);

// The first red half sweep from x = 0: x = b / n in red cells.   b: in; x: out (red cells)
cudaError_t launchMgFirstRed(float* x, const float* b, const MgList& list);

// One Gauss-Seidel half sweep over the entries of one colour (0 red, 1 black):
// x = (b + sum of the liquid neighbours' x) / n (0 when n is 0). With dot, the sum of b x over
// the swept cells is added to *dot.   x: in/out; b: in; dot: in/out
cudaError_t launchMgSmooth(float* x, const float* b, const MgList& list, int colour, double* dot);

// Coarse right side and start, over the coarse entries: b = 1/2 (P^T fineR), and in red cells
// x = b / n (the first red half sweep). fineR must hold 0 outside the fine liquid.
//   fineR: in; coarseB, coarseX: out
cudaError_t launchMgRestrict(const float* fineR, const MgDims& fine, float* coarseB, float* coarseX,
                             const MgList& coarse);

// Coarse correction of the red fine cells: fineX += P coarseX (coarseX 0 outside the coarse
// liquid).   coarseX: in; fineX: in/out
cudaError_t launchMgProlongRed(const float* coarseX, const MgDims& coarse, float* fineX, const MgList& fine);

// Two passes over a level in a row, as the V-cycle runs them; each gives what its two launches
// above give (the CPU build with one worker makes both in one walk over the list, while the
// cells between the two passes are still in the cache).
// A half sweep of `colour`, then of the other colour (no dot).   x: in/out; b: in
cudaError_t launchMgSweepPair(float* x, const float* b, const MgList& list, int colour);
// A black half sweep, then launchMgResidualRed.   x: in/out; b: in; r: out
cudaError_t launchMgSweepResidualRed(float* x, const float* b, float* r, const MgList& list);
// launchMgProlongRed, then a black half sweep.   coarseX, b: in; x: in/out
cudaError_t launchMgProlongSweep(const float* coarseX, const MgDims& coarse, float* x, const float* b,
                                 const MgList& list);
// Over every entry: x += alpha s, r -= alpha q, the largest |r| afterwards maxed into
// maxBits[0]; and in red cells z = r / n (the first red half sweep of the next V-cycle). With
// keep, the iterate before the update is copied into it.
//   s, q: in; x, r: in/out; z, keep: out (z red cells); maxBits: in/out
cudaError_t launchPcgStep(float* x, float* r, const float* s, const float* q, float alpha, float* z,
                          const MgList& list, int* maxBits, float* keep = nullptr);

// Over every entry: s = z + beta s and q = A z + beta q (= A s when q held A s; with beta 0,
// s = z and q = A z whatever they held); the sum of s q is added to *dot.
//   z: in; s, q: in/out; dot: in/out
cudaError_t launchPcgDirection(float* s, float* q, const float* z, float beta, const MgList& list,
                               double* dot);

// Connected regions of a level's liquid, for the regions without air: a region of liquid cells
// whose every neighbour is liquid, solid or a closed wall has a singular equation (any constant
// can be added to its x), solvable only when its right side sums to 0 over the region. The
// regions are found by a lock-free union-find over the list (parent: one int per cell of the
// level, read only at list cells; the root of a region is its lowest cell index), then each
// sealed region is numbered, its sums are taken and its right side and start are shifted by
// their means.

// parent = own cell, flag = 0 at every list cell.   parent, flag: out
cudaError_t launchMgRegionInit(int* parent, int* flag, const MgList& list);

// Joins every list cell with its liquid neighbours along +x, +y and +z.   parent: in/out
cudaError_t launchMgRegionUnion(int* parent, const MgList& list);

// parent = the root of the cell's region, at every list cell.   parent: in/out
cudaError_t launchMgRegionFlatten(int* parent, const MgList& list);

// flag of a region's root = 1 when any of its cells has an air neighbour or touches an open side
// (n above its liquid neighbours), or when it has no equation at all (n = 0: it keeps x = 0).
//   parent: in; flag: in/out
cudaError_t launchMgRegionMarkOpen(const int* parent, int* flag, const MgList& list);

// Numbers the sealed regions: the root of each region whose flag is still 0 takes flag = 2 + id,
// id counted in *counter (clear it first).   parent: in; flag, counter: in/out
cudaError_t launchMgRegionNumber(const int* parent, int* flag, const MgList& list, int* counter);

// Per sealed region id: sums[2 id] += b, sums[2 id + 1] += x and cells[id] += 1 over its cells
// (clear them first).   parent, flag, b, x: in; sums, cells: in/out
cudaError_t launchMgRegionSums(const int* parent, const int* flag, const float* b, const float* x,
                               const MgList& list, double* sums, int* cells);

// Over the cells of sealed regions: b -= mean of b, x -= mean of x over the region.
//   parent, flag, sums, cells: in; b, x: in/out
cudaError_t launchMgRegionShift(const int* parent, const int* flag, float* b, float* x, const MgList& list,
                                const double* sums, const int* cells);

// Over every entry: keep = x (a copy of the iterate).   x: in; keep: out
cudaError_t launchMgCopy(const float* x, float* keep, const MgList& list);

}  // namespace FluidCuda
