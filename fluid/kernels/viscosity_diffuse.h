// The explicit diffusion kernel: with a fluid mask it smooths one velocity component across the
// liquid (optionally with a yield threshold that lets small differences survive); without a
// mask it blurs a scalar cell field (the density estimate).
#pragma once

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// One thread per entry of a field of sx x sy x sz entries (index x + sx (y + sy z)).
// Unmasked (mask null): dst = src + blend (mean - src), mean over the in-range neighbours among
// the six (dst = src when there are none).
// Masked: mask is the particle count per cell of grid; axis is the component (0 u, 1 v, 2 w).
// A fluid face (one of its two cells inside the grid holds particles) moves toward the mean of
// its fluid neighbour faces of the same component; the difference D = mean - src is shrunk by
// tau when tau > 0 (|D| <= tau: no change); dst = src + blend D. Other faces are copied.
//   src: in; dst: out (a different array)
cudaError_t launchDiffuseF(const float* src, float* dst, int sx, int sy, int sz, float blend, const int* mask,
                           const GridP& grid, int axis, float tau);

// The masked smoothing of launchDiffuseF on one face component of the grid (axis 0 u, 1 v, 2 w),
// into that component's weight array.   g.u / g.v / g.w: in; g.uWeight / g.vWeight / g.wWeight:
// out; g.cellCount: in (the mask)
cudaError_t launchDiffuseFaces(const GridViewRW& g, int axis, float blend, float tau);

}  // namespace FluidCuda
