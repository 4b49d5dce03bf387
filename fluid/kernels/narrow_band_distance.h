// Narrow band distance: for every cell, the distance in cells (six-neighbour steps) to the
// nearest air cell, capped. An air cell holds no particles, is not solid and is not held; solid
// and held cells pass distance through like liquid ones, and the domain boundary is not air.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Launch functions: 1-D, nothing for n <= 0; each returns cudaPeekAtLastError() after its
// launch (the launch-error rule of fluid/kernels/README.md).

// One thread per cell: dist = 0 for an air cell, far for every other cell.
//   count: in (particles per cell)   solid, heldMask: in (may be null: nothing solid / held)
//   dist: out
cudaError_t launchNbSeed(const int* count, const uint8_t* solid, const uint8_t* heldMask, int* dist,
                         int cells, int far);

// One relaxation pass, one thread per cell: distOut = min(distIn, the six in-grid neighbours'
// distIn + 1, cap).
//   distIn: in   distOut: out (a different array)
cudaError_t launchNbProp(const int* distIn, int* distOut, const GridP& grid, int cap);

}  // namespace FluidCuda
