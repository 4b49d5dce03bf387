// The foam-lace field: a 384 x 384 texture over the domain's horizontal extent that births
// deposit into, carried by the surface flow, sharpened and faded once per frame.
//
// The launch function runs one thread per texel (24 x 24 blocks of 16 x 16 threads) on the
// default stream and returns cudaPeekAtLastError() after the launch
// (the error is left pending; see fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// kFoamField: every texel of laceOut becomes the value of lace back-traced along the surface
// velocity of its column (the face velocities u, v sampled half a cell above the column's top
// layer), sharpened against its four neighbours by `sharpen`, faded by exp(-dt * fade) and
// clamped to [0, 4]; 0 over an empty column (columnTop < 0).
//   lace, columnTop, u, v: input   laceOut: output
cudaError_t launchFoamField(const float* lace, float* laceOut, const int32_t* columnTop, const float* u,
                            const float* v, const GridP& grid, float dt, float fade, float sharpen);

}  // namespace FluidCuda
