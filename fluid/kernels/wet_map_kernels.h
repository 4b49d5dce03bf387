// The wet map: once per frame, every cell that holds liquid beside a collider wets toward 1 and
// every other cell dries toward 0; and the statistics of the wet cells.
#pragma once

#include <cstdint>

#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Cells at or below this wetness are not counted in the statistics.
constexpr float kWetCountThreshold = 0.001f;

// One step of one cell's wetness over dt seconds: wet += (1 - wet)(1 - exp(-wetRate dt)) when
// wetting, else wet -= wet (1 - exp(-dryRate dt)); clamped to [0, 1] (NaN reads as dry).
__host__ __device__ inline float wetStepValue(float wet, bool wetting, float wetRate, float dryRate,
                                              float dt) {
    if (wetting)
        wet += (1.0f - wet) * (1.0f - expf(-wetRate * dt));
    else
        wet -= wet * (1.0f - expf(-dryRate * dt));
    return wet > 0.0f ? (wet < 1.0f ? wet : 1.0f) : 0.0f;
}

// Launch functions: 1-D, nothing for n <= 0; each returns cudaPeekAtLastError() after its
// launch (the launch-error rule of fluid/kernels/README.md).

// One thread per cell: a cell that holds particles, is not solid and has a solid cell among its
// six face neighbours inside the grid wets; every other cell dries. The domain walls do not wet.
//   wet: in/out   g.cellCount, g.solid: in
cudaError_t launchWetStep(const GridViewRW& g, float* wet, float wetRate, float dryRate, float dt);

// One thread per cell: every cell with wet > 0.001 adds 1 to *countOut, its value to
// sumMaxOut[0] (both summed per block, one atomic add per block) and raises sumMaxOut[1] (an
// atomic maximum on the float's bit pattern, valid because the values are not negative).
//   wet: in   countOut, sumMaxOut: in/out (zeroed by the caller)
cudaError_t launchWetStat(const float* wet, int cells, int* countOut, float* sumMaxOut);

}  // namespace FluidCuda
