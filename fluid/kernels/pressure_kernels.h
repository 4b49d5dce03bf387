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

// One blur step of the counts: out = c + blend (mean of the neighbours' counts inside the grid -
// c) per cell, c its count; with fluidCells, the cells with count != 0 are added to it. One
// thread per run of cells (thread_runs.h).   count: in; out: out; fluidCells: in/out
cudaError_t launchBlurCounts(const int* count, float* out, const GridP& grid, float blend, int* fluidCells);

// Divergence of the face velocities per cell (0 in air and solid cells), minus the volume
// correction of over-packed interior cells (see pressure_kernels.cu); the corrected cells and
// the largest excess go into stats. With blurFrom, every cell's density is first made as one
// blur step of blurFrom (as launchBlurCounts, blend blurBlend) and written; else density is
// read as it stands.   u, v, w, count, solid, blurFrom: in; density: in or out; div: out;
// stats: in/out
cudaError_t launchDivergence(const float* u, const float* v, const float* w, const int* count,
                             const uint8_t* solid, float* density, const float* blurFrom, float blurBlend,
                             float* div, const GridP& grid, float ppcInv, float volumeStiff, float invDt,
                             float gain, VolumeCorrectionStats* stats);

// p = 0 where count == 0 or solid != 0.   p: in/out; count, solid: in
cudaError_t launchScrubAirP(float* p, const int* count, const uint8_t* solid, const GridP& grid);

// The hydrostatic pressure of the liquid cells, one thread per column: perCell (|g_z| dt h in
// the solve's units) times the cell's depth in liquid cells below the nearest air or solid cell
// above it (the top liquid cell has depth 1, the air above it pressure 0). With onlyEmpty only
// liquid cells whose pressure is exactly 0 (new liquid) are written.   count, solid: in; p: in/out
cudaError_t launchHydrostaticSeed(float* p, const int* count, const uint8_t* solid, const GridP& grid,
                                  float perCell, bool onlyEmpty);

// One Jacobi sweep of the pressure Poisson equation.   pPrev, div, count, solid: in; pNext: out
cudaError_t launchJacobi(const float* pPrev, float* pNext, const float* div, const int* count,
                         const uint8_t* solid, const GridP& grid, float h2, uint32_t openSides);

// The largest residual of the pressure equation over the fluid cells that have one (n >= 1),
// |sum - n p - div h^2|, and the largest |div h^2| over the same cells, as float bits atomically maxed into
// maxBits[0] and maxBits[1] (clear them first). One thread per cell.   p, div, count, solid: in; maxBits:
// in/out
cudaError_t launchPressureResidual(const float* p, const float* div, const int* count, const uint8_t* solid,
                                   const GridP& grid, float h2, uint32_t openSides, unsigned int* maxBits);

// Interior faces: face -= (p_b - p_a) * invH between cells a (lower) and b (upper) when either
// holds particles and neither is solid. One thread per run of cells, each cell updating the
// faces on its low sides.   u, v, w: in/out
cudaError_t launchProject(float* u, float* v, float* w, const float* p, const int* count,
                          const uint8_t* solid, const GridP& grid, float invH);

// Boundary faces of open sides whose inside cell holds particles and is not solid, against an
// outside pressure of 0. One thread per index up to the largest boundary plane.
cudaError_t launchProjectOpen(float* u, float* v, float* w, const float* p, const int* count,
                              const uint8_t* solid, const GridP& grid, float invH, uint32_t openSides);

// Boundary faces: 0 on closed sides; on open sides only inflow is zeroed. Threads as in
// launchProjectOpen.   u, v, w: in/out
cudaError_t launchWalls(float* u, float* v, float* w, const GridP& grid, uint32_t openSides);

// For every solid cell, each shared face with a non-solid neighbour inside the grid takes the
// collider velocity component along the face's axis, and each face shared with another solid
// cell the mean of the two cells' components (faces on the domain boundary are left alone).
//   u, v, w: in/out; solid, solidVel: in
cudaError_t launchSolidBC(float* u, float* v, float* w, const uint8_t* solid, const float* solidVel,
                          const GridP& grid);

}  // namespace FluidCuda
