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
// Vectors hold one float per cell of their level. Kernels read neighbours only through the
// labels, so values in air and solid cells are never read; every kernel that writes a vector
// writes 0 in the cells that are not liquid. Launch functions run one thread per cell and return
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

// The cell counts of one level.
struct MgDims {
    int nx = 0, ny = 0, nz = 0;
};

__host__ __device__ inline long long mgCells(const MgDims& d) {
    return static_cast<long long>(d.nx) * d.ny * d.nz;
}
// The next coarser level: half the cells per axis, rounded up.
__host__ __device__ inline MgDims mgCoarser(const MgDims& d) {
    MgDims c;
    c.nx = (d.nx + 1) / 2;
    c.ny = (d.ny + 1) / 2;
    c.nz = (d.nz + 1) / 2;
    return c;
}

// Labels of the finest level: solid where solid != 0, liquid where count != 0, else air.
//   count, solid: in; label: out
cudaError_t launchMgLabelFine(const int* count, const uint8_t* solid, uint8_t* label, const MgDims& dims);

// Labels of a coarse level from those of the level below it.   fineLabel: in; coarseLabel: out
cudaError_t launchMgLabelCoarse(const uint8_t* fineLabel, const MgDims& fine, uint8_t* coarseLabel,
                                const MgDims& coarse);

// r = bScale * b - A x in liquid cells, 0 elsewhere and in liquid cells closed on every side
// (n = 0: no equation). With clearOther, x is also set to 0 in the cells that are not liquid
// and in those closed cells. With maxBits, the largest |r| and |bScale b| over the liquid cells
// are maxed into maxBits[0] and maxBits[1] as float bits (clear them first).
//   x: in (out with clearOther); b, label: in; r: out
cudaError_t launchMgResidual(float* x, const float* b, float bScale, float* r, const uint8_t* label,
                             const MgDims& dims, uint32_t openSides, bool clearOther, unsigned int* maxBits);

// y = A x in liquid cells, 0 elsewhere; the sum of x y over the liquid cells is added to *dot.
//   x, label: in; y: out; dot: in/out
cudaError_t launchMgApply(const float* x, float* y, const uint8_t* label, const MgDims& dims,
                          uint32_t openSides, double* dot);

// One Gauss-Seidel half sweep: every liquid cell with (i + j + k) % 2 == parity takes
// x = (b + sum of its liquid neighbours' x) / n (0 when n is 0).   x: in/out; b, label: in
cudaError_t launchMgSmooth(float* x, const float* b, const uint8_t* label, const MgDims& dims,
                           uint32_t openSides, int parity);

// Coarse right side and start: b = 1/2 (P^T fineR) in liquid coarse cells (0 elsewhere), x = 0.
//   fineR, fineLabel, coarseLabel: in; coarseB, coarseX: out
cudaError_t launchMgRestrict(const float* fineR, const uint8_t* fineLabel, const MgDims& fine, float* coarseB,
                             float* coarseX, const uint8_t* coarseLabel, const MgDims& coarse);

// Coarse correction: fineX += P coarseX in liquid fine cells.   coarseX, fineLabel: in; fineX: in/out
cudaError_t launchMgProlong(const float* coarseX, const MgDims& coarse, float* fineX,
                            const uint8_t* fineLabel, const MgDims& fine);

// In liquid cells: x += alpha s, r -= alpha q; the largest |r| afterwards is maxed into *maxBits
// (float bits).   s, q, label: in; x, r: in/out; maxBits: in/out
cudaError_t launchPcgStep(float* x, float* r, const float* s, const float* q, float alpha,
                          const uint8_t* label, const MgDims& dims, unsigned int* maxBits);

// *dot += the sum of a b over the liquid cells.   a, b, label: in; dot: in/out
cudaError_t launchPcgDot(const float* a, const float* b, const uint8_t* label, const MgDims& dims,
                         double* dot);

// s = z + beta s in liquid cells (s = z when beta is 0, whatever s held), 0 elsewhere.
//   z, label: in; s: in/out
cudaError_t launchPcgDirection(float* s, const float* z, float beta, const uint8_t* label,
                               const MgDims& dims);

}  // namespace FluidCuda
