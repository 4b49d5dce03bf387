// Pressure projection, volume correction and the boundary conditions of the face grids:
// density from counts, the fluid-cell count, the divergence with volume correction, the air
// scrub of the warm start, one Jacobi sweep, the projection of interior and open-side faces,
// the domain walls and the collider velocities on faces next to solids.
//
// Conventions: a cell with a non-zero particle count is fluid; with zero count and no solid it
// is air. Pressure carries the substep time (faces move by -grad p directly). Launch functions
// return cudaPeekAtLastError() after their launch (the launch-error rule of
// fluid/kernels/README.md).
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Thread count of the boundary-plane launches.
__host__ __device__ inline long long boundaryPlaneThreads(const GridP& g) {
    const long long a = static_cast<long long>(g.ny) * g.nz;
    const long long b = static_cast<long long>(g.nx) * g.nz;
    const long long c = static_cast<long long>(g.nx) * g.ny;
    return a > b ? (a > c ? a : c) : (b > c ? b : c);
}

// out[i] = float(count[i]).   count: in; out: out
cudaError_t launchCountToFloat(const int* count, float* out, int cells);

// The launches below take the grid as one GridViewRW (engine_records.h); each names the fields
// it reads (in) and writes (out). Fields it does not name may be null.

// One blur step of the counts: out = c + blend (mean of the neighbours' counts inside the grid -
// c) per cell, c its count; with fluidCells, the cells with count != 0 are added to it. One
// thread per run of cells (thread_runs.h).   g.cellCount: in; out: out; fluidCells: in/out
cudaError_t launchBlurCounts(const GridViewRW& g, float* out, float blend, int* fluidCells);

// Divergence of the face velocities per cell (0 in air and solid cells), minus the volume
// correction of over-packed interior cells (see pressure_kernels.cu); the corrected cells and
// the largest excess go into stats. With blurFrom, every cell's density is first made as one
// blur step of blurFrom (as launchBlurCounts, blend blurBlend) and written; else density is
// read as it stands.   g.u, g.v, g.w, g.cellCount, g.solid, blurFrom: in; g.density: in or out;
// g.divergence: out; stats: in/out
cudaError_t launchDivergence(const GridViewRW& g, const float* blurFrom, float blurBlend, float ppcInv,
                             float volumeStiff, float invDt, float gain, VolumeCorrectionStats* stats);

// p = 0 where count == 0 or solid != 0.   g.pressure: in/out; g.cellCount, g.solid: in
cudaError_t launchScrubAirP(const GridViewRW& g);

// The hydrostatic pressure of the liquid cells, one thread per column: perCell (|g_z| dt h in
// the solve's units) times the cell's depth in liquid cells below the nearest air or solid cell
// above it (the top liquid cell has depth 1, the air above it pressure 0). With onlyEmpty only
// liquid cells whose pressure is exactly 0 (new liquid) are written.   g.cellCount, g.solid: in;
// g.pressure: in/out
cudaError_t launchHydrostaticSeed(const GridViewRW& g, float perCell, bool onlyEmpty);

// One Jacobi sweep of the pressure Poisson equation, from g.pressure into pNext.
//   g.pressure, g.divergence, g.cellCount, g.solid: in; pNext: out
cudaError_t launchJacobi(const GridViewRW& g, float* pNext, float h2, uint32_t openSides);

// The largest residual of the pressure equation over the fluid cells that have one (n >= 1),
// |sum - n p - div h^2|, and the largest |div h^2| over the same cells, as float bits atomically maxed into
// maxBits[0] and maxBits[1] (clear them first). One thread per cell.   g.pressure, g.divergence,
// g.cellCount, g.solid: in; maxBits: in/out
cudaError_t launchPressureResidual(const GridViewRW& g, float h2, uint32_t openSides, unsigned int* maxBits);

// Interior faces: face -= (p_b - p_a) * invH between cells a (lower) and b (upper) when either
// holds particles and neither is solid. One thread per run of cells, each cell updating the
// faces on its low sides.   g.u, g.v, g.w: in/out; g.pressure, g.cellCount, g.solid: in
cudaError_t launchProject(const GridViewRW& g, float invH);

// Boundary faces of open sides whose inside cell holds particles and is not solid, against an
// outside pressure of 0. One thread per index up to the largest boundary plane.
//   g.u, g.v, g.w: in/out; g.pressure, g.cellCount, g.solid: in
cudaError_t launchProjectOpen(const GridViewRW& g, float invH, uint32_t openSides);

// Boundary faces: 0 on closed sides; on open sides only inflow is zeroed. Threads as in
// launchProjectOpen.   g.u, g.v, g.w: in/out
cudaError_t launchWalls(const GridViewRW& g, uint32_t openSides);

// For every solid cell, each shared face with a non-solid neighbour inside the grid takes the
// collider velocity component along the face's axis, and each face shared with another solid
// cell the mean of the two cells' components (faces on the domain boundary are left alone).
//   g.u, g.v, g.w: in/out; g.solid, g.solidVel: in
cudaError_t launchSolidBC(const GridViewRW& g);

}  // namespace FluidCuda
