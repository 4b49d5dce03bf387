#include "fluid/kernels/forces_body.h"

namespace FluidCuda {

static __global__ void kGravity(float* face, float* faceOld, int n, float dv) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    face[i] += dv;
    if (faceOld != nullptr) faceOld[i] += dv;
}

static __global__ void kAxisForce(float* face, float* faceOld, int n, float dv) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    face[i] += dv;
    if (faceOld != nullptr) faceOld[i] += dv;
}

cudaError_t launchGravity(float* face, float* faceOld, int n, float dv) {
    PFX_LAUNCH_1D(kGravity, n, face, faceOld, n, dv);
    return cudaPeekAtLastError();
}

cudaError_t launchAxisForce(float* face, float* faceOld, int n, float dv) {
    PFX_LAUNCH_1D(kAxisForce, n, face, faceOld, n, dv);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
