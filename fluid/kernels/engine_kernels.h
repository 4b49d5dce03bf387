// The engine's utility launches: clears and scales of flat arrays used by the step, and the
// whitewater slot clear used by setup and the fills. Every launch function runs 1-D over n items
// (nothing for n <= 0) on the default stream and returns cudaPeekAtLastError() after the launch
// (the launch-error rule of fluid/kernels/README.md).
#pragma once

#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// a[i] = 0 for i < n.   a: output
cudaError_t launchClearF(float* a, int n);
// a[i] = 0 for i < n.   a: output
cudaError_t launchClearI(int* a, int n);
// a[i] *= s for i < n.   a: input and output
cudaError_t launchScaleF(float* a, int n, float s);
// pos[i].w = -1 (slot free) for i < n.   pos: input and output
cudaError_t launchWWClear(float4* pos, int n);

}  // namespace FluidCuda
