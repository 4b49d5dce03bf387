// Copy and triad kernels: pure streaming, one item per thread.
#include "fluid/kernels/memory_yardstick.h"

#include "platform/cuda/pfx_cuda.h"

// out[i] = in[i].
static __global__ void kCopy(const float* __restrict__ in,  // input, n floats
                             float* __restrict__ out,       // output, n floats
                             int64_t n) {
    const int64_t i = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= n) return;
    out[i] = in[i];
}

// a[i] = b[i] + s * c[i].
static __global__ void kTriad(float* __restrict__ a,        // output, n floats
                              const float* __restrict__ b,  // input, n floats
                              const float* __restrict__ c,  // input, n floats
                              float s, int64_t n) {
    const int64_t i = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= n) return;
    a[i] = b[i] + s * c[i];
}

cudaError_t launchCopy(const float* in, float* out, int64_t n) {
    PFX_LAUNCH_1D(kCopy, n, in, out, n);
    return cudaPeekAtLastError();
}

cudaError_t launchTriad(float* a, const float* b, const float* c, float s, int64_t n) {
    PFX_LAUNCH_1D(kTriad, n, a, b, c, s, n);
    return cudaPeekAtLastError();
}
