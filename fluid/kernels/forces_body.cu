#include "fluid/kernels/forces_body.h"

#include "fluid/kernels/thread_runs.h"

namespace FluidCuda {

// A run of kCellRun faces per thread (one on the card; on the CPU the launcher's call per thread
// cost more than the add, and the run's loop vectorises).
static __global__ void kGravity(float* face, float* faceOld, int n, float dv) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kCellRun);
    for (int i = r.first; i < r.end; ++i) face[i] += dv;
    if (faceOld != nullptr)
        for (int i = r.first; i < r.end; ++i) faceOld[i] += dv;
}

static __global__ void kAxisForce(float* face, float* faceOld, int n, float dv) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kCellRun);
    for (int i = r.first; i < r.end; ++i) face[i] += dv;
    if (faceOld != nullptr)
        for (int i = r.first; i < r.end; ++i) faceOld[i] += dv;
}

cudaError_t launchGravity(float* face, float* faceOld, int n, float dv) {
    PFX_LAUNCH_1D(kGravity, runThreads(n, kCellRun), face, faceOld, n, dv);
    return cudaPeekAtLastError();
}

cudaError_t launchAxisForce(float* face, float* faceOld, int n, float dv) {
    PFX_LAUNCH_1D(kAxisForce, runThreads(n, kCellRun), face, faceOld, n, dv);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
