#include "fluid/kernels/engine_kernels.h"

#include "fluid/kernels/thread_runs.h"

namespace FluidCuda {

// Runs of kCellRun items per thread (thread_runs.h): on the CPU the loop becomes vector stores.
static __global__ void kClearF(float* a, int n) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kCellRun);
    for (int i = run.first; i < run.end; ++i) a[i] = 0.0f;
}

static __global__ void kClearI(int* a, int n) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kCellRun);
    for (int i = run.first; i < run.end; ++i) a[i] = 0;
}

static __global__ void kScaleF(float* a, int n, float s) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kCellRun);
    for (int i = run.first; i < run.end; ++i) a[i] *= s;
}

static __global__ void kWWClear(float4* pos, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    pos[i].w = -1.0f;
}

cudaError_t launchClearF(float* a, int n) {
    PFX_LAUNCH_1D(kClearF, runThreads(n, kCellRun), a, n);
    return cudaPeekAtLastError();
}

cudaError_t launchClearI(int* a, int n) {
    PFX_LAUNCH_1D(kClearI, runThreads(n, kCellRun), a, n);
    return cudaPeekAtLastError();
}

cudaError_t launchScaleF(float* a, int n, float s) {
    PFX_LAUNCH_1D(kScaleF, runThreads(n, kCellRun), a, n, s);
    return cudaPeekAtLastError();
}

cudaError_t launchWWClear(float4* pos, int n) {
    PFX_LAUNCH_1D(kWWClear, n, pos, n);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
