// The engine's utility kernels and their thin launch functions: clears and scales of flat
// arrays used by the step, and the whitewater slot clear used by setup and the fills.
// Every launch function runs 1-D over n items (nothing for n <= 0) on the default stream and
// returns the CUDA status after the launch (cudaGetLastError, which also clears it).
#pragma once

#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The kernels (defined and launched in engine_kernels.cu):
//   kClearF(float* a, int n)           a[i] = 0 for i < n            a: output
//   kClearI(int* a, int n)             a[i] = 0 for i < n            a: output
//   kScaleF(float* a, int n, float s)  a[i] *= s for i < n           a: input and output
//   kWWClear(float4* pos, int n)       pos[i].w = -1 (slot free)     pos: input and output

cudaError_t launchClearF(float* a, int n);
cudaError_t launchClearI(int* a, int n);
cudaError_t launchScaleF(float* a, int n, float s);
cudaError_t launchWWClear(float4* pos, int n);

}  // namespace FluidCuda
