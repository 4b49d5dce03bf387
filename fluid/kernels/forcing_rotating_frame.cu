#include "fluid/kernels/forcing_rotating_frame.h"

#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

static __global__ void kRotFrame(float* face, float* faceOld, int n, GridP grid, int axis, float wx, float wy,
                                 float wz, float ax, float ay, float az, float cx, float cy, float cz,
                                 float dt, const float* u, const float* v, const float* w) {
    const int idx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (idx >= n) return;
    const int3 dims = faceDims(grid, axis);
    const int i = idx % dims.x;
    const int j = (idx / dims.x) % dims.y;
    const int k = idx / (dims.x * dims.y);
    const float3 p = facePosition(grid, axis, i, j, k);
    const float3 g = gridCoord(grid, p.x, p.y, p.z);

    const float own = face[idx];
    const float vx = axis == 0 ? own : applyStencil(gatherStencil(grid, 0, g), u);
    const float vy = axis == 1 ? own : applyStencil(gatherStencil(grid, 1, g), v);
    const float vz = axis == 2 ? own : applyStencil(gatherStencil(grid, 2, g), w);

    const float3 a = rotatingFrameAccel(make_float3(wx, wy, wz), make_float3(ax, ay, az),
                                        make_float3(p.x - cx, p.y - cy, p.z - cz), make_float3(vx, vy, vz));
    const float dv = (axis == 0 ? a.x : (axis == 1 ? a.y : a.z)) * dt;
    face[idx] = own + dv;
    if (faceOld != nullptr) faceOld[idx] += dv;
}

cudaError_t launchRotFrame(const GridViewRW& g, int axis, float3 omega, float3 alpha, float3 centre,
                           float dt) {
    const GridP& grid = g.grid;
    const float *u = g.u, *v = g.v, *w = g.w;
    float* face = axis == 0 ? g.u : (axis == 1 ? g.v : g.w);
    float* faceOld = axis == 0 ? g.uOld : (axis == 1 ? g.vOld : g.wOld);
    const int n =
        static_cast<int>(axis == 0 ? gridFacesU(grid) : (axis == 1 ? gridFacesV(grid) : gridFacesW(grid)));
    PFX_LAUNCH_1D(kRotFrame, n, face, faceOld, n, grid, axis, omega.x, omega.y, omega.z, alpha.x, alpha.y,
                  alpha.z, centre.x, centre.y, centre.z, dt, u, v, w);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
