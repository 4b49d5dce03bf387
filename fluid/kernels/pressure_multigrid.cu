#include "fluid/kernels/pressure_multigrid.h"

#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

namespace {

__device__ inline int mgItem() {
    return static_cast<int>(scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x));
}

__host__ __device__ inline int mgIndex(const MgDims& d, int i, int j, int k) {
    return i + d.nx * (j + d.ny * k);
}

// One neighbour of a liquid cell: a liquid neighbour adds its x and counts, an air neighbour
// counts (x = 0), a solid one adds nothing.
__device__ inline void mgNeighbour(const float* x, const uint8_t* label, int nb, float& sum, int& n) {
    const uint8_t l = label[nb];
    if (l == kMgLiquid) {
        sum += x[nb];
        ++n;
    } else if (l == kMgAir) {
        ++n;
    }
}

// The sum of x over the liquid neighbours of cell (i, j, k) and the count n of the equation's
// diagonal: non-solid neighbours inside the grid plus one per open side the cell touches.
__device__ inline float mgNeighbourSum(const float* x, const uint8_t* label, const MgDims& d, int idx, int i,
                                       int j, int k, uint32_t open, int* count) {
    const int sy = d.nx, sz = d.nx * d.ny;
    float sum = 0.0f;
    int n = 0;
    if (i > 0)
        mgNeighbour(x, label, idx - 1, sum, n);
    else if (open & 1u)
        ++n;
    if (i < d.nx - 1)
        mgNeighbour(x, label, idx + 1, sum, n);
    else if (open & 2u)
        ++n;
    if (j > 0)
        mgNeighbour(x, label, idx - sy, sum, n);
    else if (open & 4u)
        ++n;
    if (j < d.ny - 1)
        mgNeighbour(x, label, idx + sy, sum, n);
    else if (open & 8u)
        ++n;
    if (k > 0)
        mgNeighbour(x, label, idx - sz, sum, n);
    else if (open & 16u)
        ++n;
    if (k < d.nz - 1)
        mgNeighbour(x, label, idx + sz, sum, n);
    else if (open & 32u)
        ++n;
    *count = n;
    return sum;
}

// (A x) of a liquid cell: n x - sum of its liquid neighbours; 0 when n is 0 (a cell closed on
// every side has no equation).
__device__ inline float mgApplyAt(const float* x, const uint8_t* label, const MgDims& d, int idx,
                                  uint32_t open) {
    const int3 c = decodeIndex(idx, d.nx, d.ny);
    int n = 0;
    const float sum = mgNeighbourSum(x, label, d, idx, c.x, c.y, c.z, open, &n);
    return n < 1 ? 0.0f : static_cast<float>(n) * x[idx] - sum;
}

__device__ inline void mgMaxAbs(unsigned int* bits, float v) {
    const float a = fabsf(v);
    if (a > 0.0f && finiteF(a)) atomicMax(bits, __float_as_uint(a));
}

// The two coarse cells a fine cell f takes from along one axis (nc coarse cells): 3/4 of the
// one it lies in and 1/4 of the next one toward it, clamped to the grid.
struct MgTaps {
    int c0, c1;
};
__device__ inline MgTaps mgTaps(int f, int nc) {
    MgTaps t;
    t.c0 = f >> 1;
    if (f & 1)
        t.c1 = t.c0 + 1 < nc ? t.c0 + 1 : nc - 1;
    else
        t.c1 = t.c0 > 0 ? t.c0 - 1 : 0;
    return t;
}
// The weight fine cell f takes from coarse cell c along one axis (the prolongation's entry).
__device__ inline float mgWeight(int f, int c, int nc) {
    const MgTaps t = mgTaps(f, nc);
    return (t.c0 == c ? 0.75f : 0.0f) + (t.c1 == c ? 0.25f : 0.0f);
}

}  // namespace

static __global__ void kMgLabelFine(const int* count, const uint8_t* solid, uint8_t* label, int cells) {
    const int idx = mgItem();
    if (idx >= cells) return;
    label[idx] = solid[idx] != 0 ? kMgSolid : (count[idx] != 0 ? kMgLiquid : kMgAir);
}

static __global__ void kMgLabelCoarse(const uint8_t* fineLabel, MgDims f, uint8_t* coarseLabel, MgDims c) {
    const int idx = mgItem();
    if (idx >= c.nx * c.ny * c.nz) return;
    const int3 cc = decodeIndex(idx, c.nx, c.ny);
    bool air = false, liquid = false;
    for (int dk = 0; dk < 2; ++dk) {
        const int k = 2 * cc.z + dk;
        if (k >= f.nz) break;
        for (int dj = 0; dj < 2; ++dj) {
            const int j = 2 * cc.y + dj;
            if (j >= f.ny) break;
            for (int di = 0; di < 2; ++di) {
                const int i = 2 * cc.x + di;
                if (i >= f.nx) break;
                const uint8_t l = fineLabel[mgIndex(f, i, j, k)];
                air = air || l == kMgAir;
                liquid = liquid || l == kMgLiquid;
            }
        }
    }
    coarseLabel[idx] = air ? kMgAir : (liquid ? kMgLiquid : kMgSolid);
}

static __global__ void kMgResidual(float* x, const float* b, float bScale, float* r, const uint8_t* label,
                                   MgDims d, uint32_t open, int clearOther, unsigned int* maxBits) {
    const int idx = mgItem();
    if (idx >= d.nx * d.ny * d.nz) return;
    if (label[idx] != kMgLiquid) {
        r[idx] = 0.0f;
        if (clearOther) x[idx] = 0.0f;
        return;
    }
    const int3 c = decodeIndex(idx, d.nx, d.ny);
    int n = 0;
    const float sum = mgNeighbourSum(x, label, d, idx, c.x, c.y, c.z, open, &n);
    if (n < 1) {
        // Closed on every side: no equation (the pressure cannot move this cell's faces).
        r[idx] = 0.0f;
        if (clearOther) x[idx] = 0.0f;
        return;
    }
    const float rhs = bScale * b[idx];
    const float res = rhs - (static_cast<float>(n) * x[idx] - sum);
    r[idx] = res;
    if (maxBits != nullptr) {
        mgMaxAbs(&maxBits[0], res);
        mgMaxAbs(&maxBits[1], rhs);
    }
}

static __global__ void kMgApply(const float* x, float* y, const uint8_t* label, MgDims d, uint32_t open,
                                double* dot) {
    const int idx = mgItem();
    if (idx >= d.nx * d.ny * d.nz) return;
    if (label[idx] != kMgLiquid) {
        y[idx] = 0.0f;
        return;
    }
    const float ax = mgApplyAt(x, label, d, idx, open);
    y[idx] = ax;
    pfxBlockAdd(dot, static_cast<double>(ax) * static_cast<double>(x[idx]));
}

static __global__ void kMgSmooth(float* x, const float* b, const uint8_t* label, MgDims d, uint32_t open,
                                 int parity) {
    const int idx = mgItem();
    if (idx >= d.nx * d.ny * d.nz) return;
    if (label[idx] != kMgLiquid) return;
    const int3 c = decodeIndex(idx, d.nx, d.ny);
    if (((c.x + c.y + c.z) & 1) != parity) return;
    int n = 0;
    const float sum = mgNeighbourSum(x, label, d, idx, c.x, c.y, c.z, open, &n);
    x[idx] = n < 1 ? 0.0f : (b[idx] + sum) / static_cast<float>(n);
}

// Gathers, for one coarse cell, the fine cells whose prolongation reaches it (2I - 1 .. 2I + 2
// per axis) with the prolongation's weights: the transpose of kMgProlong.
static __global__ void kMgRestrict(const float* fineR, const uint8_t* fineLabel, MgDims f, float* coarseB,
                                   float* coarseX, const uint8_t* coarseLabel, MgDims c) {
    const int idx = mgItem();
    if (idx >= c.nx * c.ny * c.nz) return;
    coarseX[idx] = 0.0f;
    if (coarseLabel[idx] != kMgLiquid) {
        coarseB[idx] = 0.0f;
        return;
    }
    const int3 cc = decodeIndex(idx, c.nx, c.ny);
    float sum = 0.0f;
    for (int k = 2 * cc.z - 1; k <= 2 * cc.z + 2; ++k) {
        if (k < 0 || k >= f.nz) continue;
        const float wz = mgWeight(k, cc.z, c.nz);
        if (wz == 0.0f) continue;
        for (int j = 2 * cc.y - 1; j <= 2 * cc.y + 2; ++j) {
            if (j < 0 || j >= f.ny) continue;
            const float wy = mgWeight(j, cc.y, c.ny);
            if (wy == 0.0f) continue;
            for (int i = 2 * cc.x - 1; i <= 2 * cc.x + 2; ++i) {
                if (i < 0 || i >= f.nx) continue;
                const float wx = mgWeight(i, cc.x, c.nx);
                if (wx == 0.0f) continue;
                const int fi = mgIndex(f, i, j, k);
                if (fineLabel[fi] == kMgLiquid) sum += wx * wy * wz * fineR[fi];
            }
        }
    }
    coarseB[idx] = 0.5f * sum;
}

static __global__ void kMgProlong(const float* coarseX, MgDims c, float* fineX, const uint8_t* fineLabel,
                                  MgDims f) {
    const int idx = mgItem();
    if (idx >= f.nx * f.ny * f.nz) return;
    if (fineLabel[idx] != kMgLiquid) return;
    const int3 fc = decodeIndex(idx, f.nx, f.ny);
    const MgTaps tx = mgTaps(fc.x, c.nx), ty = mgTaps(fc.y, c.ny), tz = mgTaps(fc.z, c.nz);
    const int xs[2] = {tx.c0, tx.c1}, ys[2] = {ty.c0, ty.c1}, zs[2] = {tz.c0, tz.c1};
    const float w[2] = {0.75f, 0.25f};
    float sum = 0.0f;
    for (int a = 0; a < 2; ++a)
        for (int bb = 0; bb < 2; ++bb)
            for (int e = 0; e < 2; ++e)
                sum += w[a] * w[bb] * w[e] * coarseX[mgIndex(c, xs[e], ys[bb], zs[a])];
    fineX[idx] += sum;
}

static __global__ void kPcgStep(float* x, float* r, const float* s, const float* q, float alpha,
                                const uint8_t* label, int cells, unsigned int* maxBits) {
    const int idx = mgItem();
    if (idx >= cells) return;
    if (label[idx] != kMgLiquid) return;
    x[idx] += alpha * s[idx];
    const float res = r[idx] - alpha * q[idx];
    r[idx] = res;
    mgMaxAbs(maxBits, res);
}

static __global__ void kPcgDot(const float* a, const float* b, const uint8_t* label, int cells, double* dot) {
    const int idx = mgItem();
    if (idx >= cells) return;
    if (label[idx] != kMgLiquid) return;
    pfxBlockAdd(dot, static_cast<double>(a[idx]) * static_cast<double>(b[idx]));
}

static __global__ void kPcgDirection(float* s, const float* z, float beta, const uint8_t* label, int cells) {
    const int idx = mgItem();
    if (idx >= cells) return;
    if (label[idx] != kMgLiquid)
        s[idx] = 0.0f;
    else
        s[idx] = beta == 0.0f ? z[idx] : z[idx] + beta * s[idx];
}

cudaError_t launchMgLabelFine(const int* count, const uint8_t* solid, uint8_t* label, const MgDims& dims) {
    PFX_LAUNCH_1D(kMgLabelFine, mgCells(dims), count, solid, label, static_cast<int>(mgCells(dims)));
    return cudaPeekAtLastError();
}

cudaError_t launchMgLabelCoarse(const uint8_t* fineLabel, const MgDims& fine, uint8_t* coarseLabel,
                                const MgDims& coarse) {
    PFX_LAUNCH_1D(kMgLabelCoarse, mgCells(coarse), fineLabel, fine, coarseLabel, coarse);
    return cudaPeekAtLastError();
}

cudaError_t launchMgResidual(float* x, const float* b, float bScale, float* r, const uint8_t* label,
                             const MgDims& dims, uint32_t openSides, bool clearOther, unsigned int* maxBits) {
    PFX_LAUNCH_1D(kMgResidual, mgCells(dims), x, b, bScale, r, label, dims, openSides, clearOther ? 1 : 0,
                  maxBits);
    return cudaPeekAtLastError();
}

cudaError_t launchMgApply(const float* x, float* y, const uint8_t* label, const MgDims& dims,
                          uint32_t openSides, double* dot) {
    PFX_LAUNCH_1D(kMgApply, mgCells(dims), x, y, label, dims, openSides, dot);
    return cudaPeekAtLastError();
}

cudaError_t launchMgSmooth(float* x, const float* b, const uint8_t* label, const MgDims& dims,
                           uint32_t openSides, int parity) {
    PFX_LAUNCH_1D(kMgSmooth, mgCells(dims), x, b, label, dims, openSides, parity);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRestrict(const float* fineR, const uint8_t* fineLabel, const MgDims& fine, float* coarseB,
                             float* coarseX, const uint8_t* coarseLabel, const MgDims& coarse) {
    PFX_LAUNCH_1D(kMgRestrict, mgCells(coarse), fineR, fineLabel, fine, coarseB, coarseX, coarseLabel,
                  coarse);
    return cudaPeekAtLastError();
}

cudaError_t launchMgProlong(const float* coarseX, const MgDims& coarse, float* fineX,
                            const uint8_t* fineLabel, const MgDims& fine) {
    PFX_LAUNCH_1D(kMgProlong, mgCells(fine), coarseX, coarse, fineX, fineLabel, fine);
    return cudaPeekAtLastError();
}

cudaError_t launchPcgStep(float* x, float* r, const float* s, const float* q, float alpha,
                          const uint8_t* label, const MgDims& dims, unsigned int* maxBits) {
    PFX_LAUNCH_1D(kPcgStep, mgCells(dims), x, r, s, q, alpha, label, static_cast<int>(mgCells(dims)),
                  maxBits);
    return cudaPeekAtLastError();
}

cudaError_t launchPcgDot(const float* a, const float* b, const uint8_t* label, const MgDims& dims,
                         double* dot) {
    PFX_LAUNCH_1D(kPcgDot, mgCells(dims), a, b, label, static_cast<int>(mgCells(dims)), dot);
    return cudaPeekAtLastError();
}

cudaError_t launchPcgDirection(float* s, const float* z, float beta, const uint8_t* label,
                               const MgDims& dims) {
    PFX_LAUNCH_1D(kPcgDirection, mgCells(dims), s, z, beta, label, static_cast<int>(mgCells(dims)));
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
