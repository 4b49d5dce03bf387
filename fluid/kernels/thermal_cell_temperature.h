// Cell temperature: the mean temperature (pos.w) of the particles in each cell, rebuilt every
// substep while temperature is simulated. Cells without particles read 0.
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Launch functions: 1-D, nothing for n <= 0; each returns cudaPeekAtLastError() after its
// launch (the launch-error rule of fluid/kernels/README.md).

// One thread per particle: adds its temperature to its cell (coordinates clamped to the grid,
// truncated), atomically. cellTemp must be zeroed first.
//   pos: in   g.cellTemp: in/out
cudaError_t launchTempScatter(const GridViewRW& g, const float4* pos, int count);

// One thread per cell: cellTemp = cellTemp / count when count >= 1, else 0. count is the
// substep's particle count per cell (held narrow-band cells report their bank there, so a held
// cell without particles reads 0).
//   g.cellCount: in   g.cellTemp: in/out
cudaError_t launchTempNorm(const GridViewRW& g);

}  // namespace FluidCuda
