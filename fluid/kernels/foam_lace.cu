#include "fluid/kernels/foam_lace.h"

#include "fluid/kernels/whitewater_device.h"

namespace FluidCuda {

namespace {

__device__ inline int clampTexel(int t) {
    return t < 0 ? 0 : (t > kLaceSize - 1 ? kLaceSize - 1 : t);
}

__global__ void kFoamField(const float* lace, float* laceOut, const int32_t* columnTop, const float* u,
                           const float* v, GridP grid, float dt, float fade, float sharpen) {
    const int tx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int ty = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (tx >= kLaceSize || ty >= kLaceSize) return;
    const float h = grid.cellSize;
    const float cw = h * static_cast<float>(grid.nx) / static_cast<float>(kLaceSize);
    const float ch = h * static_cast<float>(grid.ny) / static_cast<float>(kLaceSize);
    const float wx = grid.originX + (static_cast<float>(tx) + 0.5f) * cw;
    const float wy = grid.originY + (static_cast<float>(ty) + 0.5f) * ch;
    const int ci = cellCoord(wx, grid.originX, h, grid.nx), cj = cellCoord(wy, grid.originY, h, grid.ny);
    const int top = columnTop[columnIndex(grid, ci, cj)];
    float* out = &laceOut[ty * kLaceSize + tx];
    if (top < 0) {
        *out = 0.0f;  // no water under the texel: no lace
        return;
    }

    // Back-trace along the surface velocity and read the field there (bilinear, clamped).
    const float zs = grid.originZ + h * (static_cast<float>(top) + 0.5f);
    const float U = sampleStaggered(u, 0, grid, wx, wy, zs), V = sampleStaggered(v, 1, grid, wx, wy, zs);
    const float gx = (wx - U * dt - grid.originX) / cw - 0.5f;
    const float gy = (wy - V * dt - grid.originY) / ch - 0.5f;
    const int x0 = pfxFloorToIntSat(gx), y0 = pfxFloorToIntSat(gy);
    float fx = gx - static_cast<float>(x0), fy = gy - static_cast<float>(y0);
    if (!(fx >= 0.0f && fx <= 1.0f)) fx = 0.0f;
    if (!(fy >= 0.0f && fy <= 1.0f)) fy = 0.0f;
    const int X0 = clampTexel(x0), X1 = clampTexel(x0 + 1), Y0 = clampTexel(y0), Y1 = clampTexel(y0 + 1);
    auto at = [lace](int x, int y) { return lace[y * kLaceSize + x]; };
    const float r0 = at(X0, Y0) + (at(X1, Y0) - at(X0, Y0)) * fx;
    const float r1 = at(X0, Y1) + (at(X1, Y1) - at(X0, Y1)) * fx;
    const float a = r0 + (r1 - r0) * fy;

    // Sharpen against the four neighbours of the source texel.
    const int xl = x0 > 0 ? X0 - 1 : X0, xr = (x0 > 0 ? x0 : 0) < kLaceSize - 1 ? X0 + 1 : X0;
    const int yl = y0 > 0 ? Y0 - 1 : Y0, yr = (y0 > 0 ? y0 : 0) < kLaceSize - 1 ? Y0 + 1 : Y0;
    const float sum4 = at(xl, Y0) + at(xr, Y0) + at(X0, yl) + at(X0, yr);
    const float s = (a + sharpen * (a - 0.25f * sum4)) * expf(-dt * fade);
    *out = s > 0.0f ? (s < 4.0f ? s : 4.0f) : 0.0f;  // NaN -> 0
}

}  // namespace

cudaError_t launchFoamField(const float* lace, float* laceOut, const int32_t* columnTop, const float* u,
                            const float* v, const GridP& grid, float dt, float fade, float sharpen) {
    PFX_LAUNCH_2D(kFoamField, kLaceSize, kLaceSize, lace, laceOut, columnTop, u, v, grid, dt, fade, sharpen);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
