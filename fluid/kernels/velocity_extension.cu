#include "fluid/kernels/velocity_extension.h"

#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

static __global__ void kMarkLiquidLayer(const int* count, const uint8_t* solid, float* layer, int cells) {
    const int i = static_cast<int>(scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x));
    if (i >= cells) return;
    layer[i] = (count[i] != 0 && solid[i] == 0) ? 0.0f : kFarLayer;
}

// An air cell not yet reached joins layer L when a face neighbour is in layer L - 1. Cells that
// join in this launch hold L, never L - 1, so reading a neighbour while it changes cannot
// change the outcome: the result does not depend on the order of threads.
static __global__ void kGrowLayer(float* layer, const uint8_t* solid, GridP grid, float L) {
    const int idx = static_cast<int>(scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x));
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const int nxy = nx * ny;
    if (idx >= nxy * nz) return;
    if (layer[idx] != kFarLayer || solid[idx] != 0) return;
    const int3 c = decodeIndex(idx, nx, ny);
    const float prev = L - 1.0f;
    const bool near = (c.x > 0 && layer[idx - 1] == prev) || (c.x < nx - 1 && layer[idx + 1] == prev) ||
                      (c.y > 0 && layer[idx - nx] == prev) || (c.y < ny - 1 && layer[idx + nx] == prev) ||
                      (c.z > 0 && layer[idx - nxy] == prev) || (c.z < nz - 1 && layer[idx + nxy] == prev);
    if (near) layer[idx] = L;
}

namespace {

// Layer of the face of `axis` at face coordinates (i, j, k): the lower layer of the cells on
// its two sides that lie inside the grid. `fixed` tells whether the face keeps its value (on the
// domain boundary or next to a solid cell).
__device__ inline float faceLayer(const float* layer, const uint8_t* solid, const GridP& g, int axis, int i,
                                  int j, int k, bool* fixed) {
    const int n = axis == 0 ? g.nx : (axis == 1 ? g.ny : g.nz);
    const int s = axis == 0 ? i : (axis == 1 ? j : k);
    const int step = axis == 0 ? 1 : (axis == 1 ? g.nx : g.nx * g.ny);
    float best = kFarLayer;
    bool fix = s == 0 || s == n;
    if (s > 0) {
        const int a = cellIndex(g, i, j, k) - step;
        best = layer[a];
        fix = fix || solid[a] != 0;
    }
    if (s < n) {
        const int b = cellIndex(g, i, j, k);
        best = layer[b] < best ? layer[b] : best;
        fix = fix || solid[b] != 0;
    }
    *fixed = fix;
    return best;
}

__device__ inline int faceIndex(const GridP& g, int axis, int i, int j, int k) {
    return axis == 0 ? uIndex(g, i, j, k) : (axis == 1 ? vIndex(g, i, j, k) : wIndex(g, i, j, k));
}

// One face of layer L: the mean of the same component's six neighbour faces of lower layers,
// in the grid and in the FLIP base.
__device__ inline void extendFace(float* cur, float* old, const float* layer, const uint8_t* solid, const GridP& g,
                                  int axis, int i, int j, int k, float L) {
    bool fixed = false;
    if (faceLayer(layer, solid, g, axis, i, j, k, &fixed) != L || fixed) return;
    const int fx = g.nx + (axis == 0 ? 1 : 0), fy = g.ny + (axis == 1 ? 1 : 0), fz = g.nz + (axis == 2 ? 1 : 0);
    const int di[6] = {-1, 1, 0, 0, 0, 0}, dj[6] = {0, 0, -1, 1, 0, 0}, dk[6] = {0, 0, 0, 0, -1, 1};
    float sum = 0.0f, sumOld = 0.0f;
    int n = 0;
    for (int q = 0; q < 6; ++q) {
        const int a = i + di[q], b = j + dj[q], c = k + dk[q];
        if (a < 0 || a >= fx || b < 0 || b >= fy || c < 0 || c >= fz) continue;
        bool f2 = false;
        if (!(faceLayer(layer, solid, g, axis, a, b, c, &f2) < L)) continue;
        const int fi = faceIndex(g, axis, a, b, c);
        sum += cur[fi];
        sumOld += old[fi];
        ++n;
    }
    if (n == 0) return;
    const int fi = faceIndex(g, axis, i, j, k);
    const float inv = 1.0f / static_cast<float>(n);
    cur[fi] = sum * inv;
    old[fi] = sumOld * inv;
}

}  // namespace

// Faces of layer L read only faces of lower layers, which no thread of this launch writes.
static __global__ void kExtendLayer(ExtendFaces f, const float* layer, const uint8_t* solid, GridP grid, float L) {
    const long long t = scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x);
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    if (t < static_cast<long long>(nx + 1) * ny * nz) {
        const int3 c = decodeIndex(static_cast<int>(t), nx + 1, ny);
        extendFace(f.u, f.uOld, layer, solid, grid, 0, c.x, c.y, c.z, L);
    }
    if (t < static_cast<long long>(nx) * (ny + 1) * nz) {
        const int3 c = decodeIndex(static_cast<int>(t), nx, ny + 1);
        extendFace(f.v, f.vOld, layer, solid, grid, 1, c.x, c.y, c.z, L);
    }
    if (t < static_cast<long long>(nx) * ny * (nz + 1)) {
        const int3 c = decodeIndex(static_cast<int>(t), nx, ny);
        extendFace(f.w, f.wOld, layer, solid, grid, 2, c.x, c.y, c.z, L);
    }
}

cudaError_t launchExtendVelocity(const ExtendFaces& faces, const int* count, const uint8_t* solid, float* layer,
                                 const GridP& grid, int layers) {
    const long long cells = gridCellCount(grid);
    PFX_LAUNCH_1D(kMarkLiquidLayer, cells, count, solid, layer, static_cast<int>(cells));
    long long faceThreads = static_cast<long long>(grid.nx + 1) * grid.ny * grid.nz;
    const long long fv = static_cast<long long>(grid.nx) * (grid.ny + 1) * grid.nz;
    const long long fw = static_cast<long long>(grid.nx) * grid.ny * (grid.nz + 1);
    faceThreads = fv > faceThreads ? fv : faceThreads;
    faceThreads = fw > faceThreads ? fw : faceThreads;
    for (int L = 1; L <= layers; ++L) {
        PFX_LAUNCH_1D(kGrowLayer, cells, layer, solid, grid, static_cast<float>(L));
        PFX_LAUNCH_1D(kExtendLayer, faceThreads, faces, layer, solid, grid, static_cast<float>(L));
    }
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
