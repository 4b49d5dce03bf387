#include "fluid/kernels/viscosity_diffuse.h"

#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

namespace {

// Is face (x, y, z) of component axis a fluid face: one of the two cells it separates lies
// inside the grid and holds particles.
__host__ __device__ inline bool fluidFace(const int* mask, const GridP& g, int axis, int x, int y, int z) {
    int ax = x, ay = y, az = z;  // the cell below or behind the face
    if (axis == 0) --ax;
    if (axis == 1) --ay;
    if (axis == 2) --az;
    const bool aIn = ax >= 0 && ay >= 0 && az >= 0;
    const bool bIn = x < g.nx && y < g.ny && z < g.nz;
    if (aIn && mask[cellIndex(g, ax, ay, az)] != 0) return true;
    if (bIn && mask[cellIndex(g, x, y, z)] != 0) return true;
    return false;
}

}  // namespace

static __global__ void kDiffuseF(const float* src, float* dst, int sx, int sy, int sz, float blend,
                                 const int* mask, GridP grid, int axis, float tau) {
    const long long t = scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x);
    const long long n = static_cast<long long>(sx) * sy * sz;
    if (t >= n) return;
    const int idx = static_cast<int>(t);
    const int3 c = decodeIndex(idx, sx, sy);
    const int x = c.x, y = c.y, z = c.z;
    const float s = src[idx];
    const int sxy = sx * sy;

    if (mask == nullptr) {
        float sum = 0.0f;
        int cnt = 0;
        if (x > 0) sum += src[idx - 1], ++cnt;
        if (x < sx - 1) sum += src[idx + 1], ++cnt;
        if (y > 0) sum += src[idx - sx], ++cnt;
        if (y < sy - 1) sum += src[idx + sx], ++cnt;
        if (z > 0) sum += src[idx - sxy], ++cnt;
        if (z < sz - 1) sum += src[idx + sxy], ++cnt;
        dst[idx] = cnt > 0 ? s + blend * (sum / static_cast<float>(cnt) - s) : s;
        return;
    }

    if (!fluidFace(mask, grid, axis, x, y, z)) {
        dst[idx] = s;
        return;
    }
    float sum = 0.0f;
    int cnt = 0;
    if (x > 0 && fluidFace(mask, grid, axis, x - 1, y, z)) sum += src[idx - 1], ++cnt;
    if (x < sx - 1 && fluidFace(mask, grid, axis, x + 1, y, z)) sum += src[idx + 1], ++cnt;
    if (y > 0 && fluidFace(mask, grid, axis, x, y - 1, z)) sum += src[idx - sx], ++cnt;
    if (y < sy - 1 && fluidFace(mask, grid, axis, x, y + 1, z)) sum += src[idx + sx], ++cnt;
    if (z > 0 && fluidFace(mask, grid, axis, x, y, z - 1)) sum += src[idx - sxy], ++cnt;
    if (z < sz - 1 && fluidFace(mask, grid, axis, x, y, z + 1)) sum += src[idx + sxy], ++cnt;
    if (cnt == 0) {
        dst[idx] = s;
        return;
    }
    float D = sum / static_cast<float>(cnt) - s;
    if (tau > 0.0f) {
        const float a = fabsf(D);
        if (a <= tau) {
            dst[idx] = s;
            return;
        }
        D = D > 0.0f ? a - tau : -(a - tau);
    }
    dst[idx] = s + blend * D;
}

cudaError_t launchDiffuseF(const float* src, float* dst, int sx, int sy, int sz, float blend, const int* mask,
                           const GridP& grid, int axis, float tau) {
    const long long n = static_cast<long long>(sx) * sy * sz;
    PFX_LAUNCH_1D(kDiffuseF, n, src, dst, sx, sy, sz, blend, mask, grid, axis, tau);
    return cudaPeekAtLastError();
}

cudaError_t launchDiffuseFaces(const GridViewRW& g, int axis, float blend, float tau) {
    const GridP& grid = g.grid;
    float* const src[3] = {g.u, g.v, g.w};
    float* const dst[3] = {g.uWeight, g.vWeight, g.wWeight};
    return launchDiffuseF(src[axis], dst[axis], grid.nx + (axis == 0 ? 1 : 0), grid.ny + (axis == 1 ? 1 : 0),
                          grid.nz + (axis == 2 ? 1 : 0), blend, g.cellCount, grid, axis, tau);
}

}  // namespace FluidCuda
