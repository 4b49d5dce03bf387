#include "fluid/kernels/engine_kernels.h"

namespace FluidCuda {

static __global__ void kClearF(float* a, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    a[i] = 0.0f;
}

static __global__ void kClearI(int* a, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    a[i] = 0;
}

static __global__ void kScaleF(float* a, int n, float s) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    a[i] *= s;
}

static __global__ void kWWClear(float4* pos, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    pos[i].w = -1.0f;
}

cudaError_t launchClearF(float* a, int n) {
    PFX_LAUNCH_1D(kClearF, n, a, n);
    return cudaPeekAtLastError();
}

cudaError_t launchClearI(int* a, int n) {
    PFX_LAUNCH_1D(kClearI, n, a, n);
    return cudaPeekAtLastError();
}

cudaError_t launchScaleF(float* a, int n, float s) {
    PFX_LAUNCH_1D(kScaleF, n, a, n, s);
    return cudaPeekAtLastError();
}

cudaError_t launchWWClear(float4* pos, int n) {
    PFX_LAUNCH_1D(kWWClear, n, pos, n);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
