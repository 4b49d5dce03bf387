#include "fluid/kernels/pressure_multigrid.h"

#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_lanes.h"
#endif

namespace FluidCuda {

namespace {

static_assert(kMgBlock % kCellRun == 0, "a run of cells stays inside its block");

// The cells of a thread of a dense pass over a level (runs of kCellRun cells, thread_runs.h), the
// blocks of threads visited in scrambled order (transfer_sampling.h).
__device__ inline ItemRun mgCellRun(const MgDims& d) {
    const long long t = scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x);
    return itemRun(t, static_cast<int>(mgCells(d)), kCellRun);
}

// The list entries [first, end) of a thread of a list launch over entries [from, to).
__device__ inline ItemRun mgEntryRun(int from, int to) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, to - from);
    return ItemRun{from + r.first, from + r.end};
}

__host__ __device__ inline int mgIndex(const MgDims& d, int i, int j, int k) {
    return i + d.nx * (j + d.ny * k);
}

// The sum of x over the liquid neighbours named by a list entry's code.
__device__ inline float mgNeighbourSum(const float* x, int idx, unsigned int code, int sy, int sz) {
    float sum = 0.0f;
    if (code & 1u) sum += x[idx - 1];
    if (code & 2u) sum += x[idx + 1];
    if (code & 4u) sum += x[idx - sy];
    if (code & 8u) sum += x[idx + sy];
    if (code & 16u) sum += x[idx - sz];
    if (code & 32u) sum += x[idx + sz];
    return sum;
}

// (A x) of a list entry: n x - sum of its liquid neighbours; 0 when n is 0.
__device__ inline float mgApplyEntry(const float* x, int idx, unsigned int code, int sy, int sz) {
    const int n = mgCodeN(static_cast<uint16_t>(code));
    if (n < 1) return 0.0f;
    return static_cast<float>(n) * x[idx] - mgNeighbourSum(x, idx, code, sy, sz);
}

// A thread's largest finite |v| so far (non-finite values are left out).
__device__ inline void mgKeepMax(float& m, float v) {
    const float a = fabsf(v);
    if (a > m && finiteF(a)) m = a;
}
// The largest |v| into *bits: float bits of non-negative floats order as (positive) integers.
__device__ inline void mgMaxInto(int* bits, float m) {
    if (m > 0.0f) pfxBlockMax(bits, __float_as_int(m));
}

// Counts of a run's liquid cells by colour, kept in two registers: a count indexed by the colour
// would live in memory, each increment waiting for the one before it.
struct MgColourCounts {
    int all = 0, black = 0;
    __device__ void add(int colour) {
        ++all;
        black += colour;
    }
    __device__ int of(int colour) const { return colour == 0 ? all - black : black; }
};

// One neighbour of a cell for its equation: a liquid neighbour sets its bit of the code and
// counts, an air neighbour counts (x = 0), a solid one adds nothing; beyond the grid's edge an
// open side counts.
__device__ inline void mgLink(const uint8_t* label, bool inside, int nb, bool open, unsigned int bit,
                              unsigned int& code, int& n) {
    if (!inside) {
        if (open) ++n;
        return;
    }
    // Without branches: at the liquid's surface the labels vary from cell to cell. Labels are
    // air, liquid or solid, so "not solid" is "air or liquid".
    const uint8_t l = label[nb];
    code |= l == kMgLiquid ? bit : 0u;
    n += l != kMgSolid ? 1 : 0;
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

// 1 / n of a list entry, 0 when n is 0 (a multiplication is far cheaper than a division, and
// most cells have all six neighbours).
__device__ inline float mgInvN(unsigned int code) {
    const int n = mgCodeN(static_cast<uint16_t>(code));
    if (n == 6) return 1.0f / 6.0f;
    if (n == 5) return 0.2f;
    if (n == 4) return 0.25f;
    if (n == 3) return 1.0f / 3.0f;
    if (n == 2) return 0.5f;
    return n == 1 ? 1.0f : 0.0f;
}

// The weights of the four fine cells 2c - 1 .. 2c + 2 along one axis (nf fine cells) in the
// prolongation from coarse cell c (nc coarse cells); 0 beyond the fine grid.
__device__ inline void mgRestrictWeights(int c, int nc, int nf, float w[4]) {
    for (int a = 0; a < 4; ++a) {
        const int f = 2 * c - 1 + a;
        w[a] = f >= 0 && f < nf ? mgWeight(f, c, nc) : 0.0f;
    }
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/pressure_multigrid_cpu.inl"
#else
// The card's threads take one cell or entry each: the CPU shape's shortcuts over runs and groups
// of four never apply.
__device__ inline bool mgLabelAirRun(const int*, const uint8_t*, uint8_t*, float*, const ItemRun&) {
    return false;
}
__device__ inline bool mgRestrictFour(const float*, const MgDims&, float*, float*, const MgList&, int, int) {
    return false;
}
__device__ inline bool mgProlongFour(const float*, const MgDims&, float*, const MgList&, int, int, int,
                                     const int3&) {
    return false;
}
__device__ inline int mgDirectionFours(float*, float*, const float*, float, const MgList&, const ItemRun& run,
                                       double&) {
    return run.first;
}
#endif

}  // namespace

// A launch of a list kernel over `entries` entries (runs of kRun, blocks of kRunBlock threads).
#define PFX_MG_LIST_LAUNCH(kernel, entries, ...) \
    PFX_LAUNCH_1D_BLOCK(kernel, runThreads(entries), kRunBlock, __VA_ARGS__)
// A launch of a dense kernel over a level's cells (runs of kCellRun, blocks of kRunBlock threads:
// on the CPU 1,024 cells, whole blocks of kMgBlock cells, so a block's list slots are still
// taken in memory order; 32 blocks over the fine level would leave threads idle).
#define PFX_MG_CELL_LAUNCH(kernel, cells, ...) \
    PFX_LAUNCH_1D_BLOCK(kernel, runThreads(cells, kCellRun), kRunBlock, __VA_ARGS__)
static_assert((kRunBlock * kCellRun) % kMgBlock == 0, "a launch block holds whole blocks of kMgBlock cells");

static __global__ void kMgLabelFine(const int* count, const uint8_t* solid, uint8_t* label, MgDims d,
                                    int* blockCounts, float* clearOther) {
    PFX_BLOCK_SUMS;
    const ItemRun run = mgCellRun(d);
    if (run.first >= run.end) return;
    if (mgLabelAirRun(count, solid, label, clearOther, run)) return;
    int3 c = decodeIndex(run.first, d.nx, d.ny);
    MgColourCounts liquid;
    for (int idx = run.first; idx < run.end; ++idx, stepCell(c, d.nx, d.ny)) {
        const uint8_t l = solid[idx] != 0 ? kMgSolid : (count[idx] != 0 ? kMgLiquid : kMgAir);
        label[idx] = l;
        if (l == kMgLiquid)
            liquid.add((c.x + c.y + c.z) & 1);
        else if (clearOther != nullptr)
            clearOther[idx] = 0.0f;
    }
    const int blk = run.first / kMgBlock;
    if (liquid.of(0) != 0) pfxBlockAdd(&blockCounts[2 * blk], liquid.of(0));
    if (liquid.of(1) != 0) pfxBlockAdd(&blockCounts[2 * blk + 1], liquid.of(1));
}

static __global__ void kMgLabelCoarse(const uint8_t* fineLabel, MgDims f, uint8_t* coarseLabel, MgDims c,
                                      int* blockCounts) {
    PFX_BLOCK_SUMS;
    const ItemRun run = mgCellRun(c);
    if (run.first >= run.end) return;
    int3 cc = decodeIndex(run.first, c.nx, c.ny);
    MgColourCounts liquidCount;
    for (int idx = run.first; idx < run.end; ++idx, stepCell(cc, c.nx, c.ny)) {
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
                    air |= l == kMgAir;  // no short-circuit: no branch per child
                    liquid |= l == kMgLiquid;
                }
            }
        }
        const uint8_t l = air ? kMgAir : (liquid ? kMgLiquid : kMgSolid);
        coarseLabel[idx] = l;
        if (l == kMgLiquid) liquidCount.add((cc.x + cc.y + cc.z) & 1);
    }
    const int blk = run.first / kMgBlock;
    if (liquidCount.of(0) != 0) pfxBlockAdd(&blockCounts[2 * blk], liquidCount.of(0));
    if (liquidCount.of(1) != 0) pfxBlockAdd(&blockCounts[2 * blk + 1], liquidCount.of(1));
}

// A run's liquid cells take consecutive slots of their block and colour: one claim per colour
// and run, then the writes in memory order.
static __global__ void kMgListWrite(const uint8_t* label, MgDims d, uint32_t open, int* cursors, int* cell,
                                    uint16_t* code, float* clear0, float* clear1) {
    const ItemRun run = mgCellRun(d);
    if (run.first >= run.end) return;
    const int sy = d.nx, sz = d.nx * d.ny;
    // The clears and the test for liquid in loops of their own (they vectorise); a run without
    // liquid (most of the air) is done after them.
    if (clear0 != nullptr)
        for (int idx = run.first; idx < run.end; ++idx) clear0[idx] = 0.0f;
    if (clear1 != nullptr)
        for (int idx = run.first; idx < run.end; ++idx) clear1[idx] = 0.0f;
    int anyLiquid = 0;
    for (int idx = run.first; idx < run.end; ++idx) anyLiquid |= label[idx] == kMgLiquid ? 1 : 0;
    if (anyLiquid == 0) return;
    uint16_t codes[kCellRun] = {};  // zeroed for the compiler: only liquid cells are read, each written first
    MgColourCounts liquid;
    int3 c = decodeIndex(run.first, d.nx, d.ny);
    for (int idx = run.first; idx < run.end; ++idx, stepCell(c, d.nx, d.ny)) {
        if (label[idx] != kMgLiquid) continue;
        unsigned int bits = 0;
        int n = 0;
        mgLink(label, c.x > 0, idx - 1, (open & 1u) != 0, 1u, bits, n);
        mgLink(label, c.x < d.nx - 1, idx + 1, (open & 2u) != 0, 2u, bits, n);
        mgLink(label, c.y > 0, idx - sy, (open & 4u) != 0, 4u, bits, n);
        mgLink(label, c.y < d.ny - 1, idx + sy, (open & 8u) != 0, 8u, bits, n);
        mgLink(label, c.z > 0, idx - sz, (open & 16u) != 0, 16u, bits, n);
        mgLink(label, c.z < d.nz - 1, idx + sz, (open & 32u) != 0, 32u, bits, n);
        codes[idx - run.first] = static_cast<uint16_t>(bits | (static_cast<unsigned int>(n) << 8));
        liquid.add((c.x + c.y + c.z) & 1);
    }
    const int blk = run.first / kMgBlock;
    const int red = liquid.of(0), black = liquid.of(1);
    int slotRed = red != 0 ? atomicAdd(&cursors[2 * blk], red) : 0;
    int slotBlack = black != 0 ? atomicAdd(&cursors[2 * blk + 1], black) : 0;
    c = decodeIndex(run.first, d.nx, d.ny);
    for (int idx = run.first; idx < run.end; ++idx, stepCell(c, d.nx, d.ny)) {
        if (label[idx] != kMgLiquid) continue;
        const int colour = (c.x + c.y + c.z) & 1;
        const int at = colour != 0 ? slotBlack : slotRed;
        slotBlack += colour;
        slotRed += 1 - colour;
        cell[at] = idx;
        code[at] = codes[idx - run.first];
    }
}

static __global__ void kMgResidual(float* x, const float* b, float bScale, float* r, MgList list,
                                   int* maxBits) {
    const ItemRun run = mgEntryRun(0, list.count);
    if (run.first >= run.end) return;
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    float rMax = 0.0f, bMax = 0.0f;
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        const unsigned int code = list.code[t];
        if (mgCodeN(static_cast<uint16_t>(code)) < 1) {
            // Closed on every side: no equation (the pressure cannot move this cell's faces).
            r[idx] = 0.0f;
            x[idx] = 0.0f;
            continue;
        }
        const float rhs = bScale * b[idx];
        const float res = rhs - mgApplyEntry(x, idx, code, sy, sz);
        r[idx] = res;
        mgKeepMax(rMax, res);
        mgKeepMax(bMax, rhs);
    }
    if (maxBits != nullptr) {
        mgMaxInto(&maxBits[0], rMax);
        mgMaxInto(&maxBits[1], bMax);
    }
}

// The red residual of entries [first, end): r = b - A x.
__device__ inline void mgResidualRedRange(const float* x, const float* b, float* r, const MgList& list,
                                          int first, int end) {
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    for (int t = first; t < end; ++t) {
        const int idx = list.cell[t];
        r[idx] = b[idx] - mgApplyEntry(x, idx, list.code[t], sy, sz);
    }
}

static __global__ void kMgResidualRed(const float* x, const float* b, float* r, MgList list) {
    const ItemRun run = mgEntryRun(0, list.red);
    mgResidualRedRange(x, b, r, list, run.first, run.end);
}

static __global__ void kMgFirstRed(float* x, const float* b, MgList list) {
    const ItemRun run = mgEntryRun(0, list.red);
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        x[idx] = b[idx] * mgInvN(list.code[t]);
    }
}

// One Gauss-Seidel update of entry t: x = (b + the liquid neighbours' x) / n; gives x and b.
__device__ inline float mgSweepEntry(float* x, const float* b, const MgList& list, int t, int sy, int sz,
                                     float& bi) {
    const int idx = list.cell[t];
    const unsigned int code = list.code[t];
    bi = b[idx];
    const float v = (bi + mgNeighbourSum(x, idx, code, sy, sz)) * mgInvN(code);
    x[idx] = v;
    return v;
}

// kDot: the sweep also adds the sum of b x over its cells to *dot. Most sweeps have no dot, and
// without the template the sum's chain of double additions ran in every sweep anyway.
template <bool kDot>
static __global__ void kMgSmooth(float* x, const float* b, MgList list, int first, int end, double* dot) {
    PFX_BLOCK_SUMS;
    const ItemRun run = mgEntryRun(first, end);
    if (run.first >= run.end) return;
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    double sum = 0.0;
    for (int t = run.first; t < run.end; ++t) {
        float bi;
        const float v = mgSweepEntry(x, b, list, t, sy, sz, bi);
        if (kDot) sum += static_cast<double>(bi) * static_cast<double>(v);
    }
    if (kDot) pfxBlockAdd(dot, sum);
}

// Gathers, for one coarse cell, the fine cells whose prolongation reaches it (2I - 1 .. 2I + 2
// per axis) with the prolongation's weights: the transpose of kMgProlongRed. Only red fine cells
// hold a residual, two of the four in each row of the gather.
static __global__ void kMgRestrict(const float* fineR, MgDims f, float* coarseB, float* coarseX,
                                   MgList list) {
    const ItemRun run = mgEntryRun(0, list.count);
    if (run.first >= run.end) return;
    const MgDims c = list.dims;
    for (int t = run.first; t < run.end; ++t) {
        if (mgRestrictFour(fineR, f, coarseB, coarseX, list, t, run.end)) {
            t += 3;
            continue;
        }
        const int idx = list.cell[t];
        const int3 cc = decodeIndex(idx, c.nx, c.ny);
        float wx[4], wy[4], wz[4];
        mgRestrictWeights(cc.x, c.nx, f.nx, wx);
        mgRestrictWeights(cc.y, c.ny, f.ny, wy);
        mgRestrictWeights(cc.z, c.nz, f.nz, wz);
        const int i0 = 2 * cc.x - 1, j0 = 2 * cc.y - 1, k0 = 2 * cc.z - 1;
        float sum = 0.0f;
        if (i0 >= 0 && i0 + 3 < f.nx && j0 >= 0 && j0 + 3 < f.ny && k0 >= 0 && k0 + 3 < f.nz) {
            // Inside the fine grid: the weights are 1/4, 3/4, 3/4, 1/4 on every axis (what the
            // general loop below computes, without its tests).
            const float w[4] = {0.25f, 0.75f, 0.75f, 0.25f};
            const int parity = (i0 + j0 + k0) & 1;
            for (int a = 0; a < 4; ++a)
                for (int bb = 0; bb < 4; ++bb) {
                    const int row = mgIndex(f, i0, j0 + bb, k0 + a);
                    const int e0 = (parity + a + bb) & 1;
                    const float rowSum =
                        (e0 ? 0.75f : 0.25f) * fineR[row + e0] + (e0 ? 0.25f : 0.75f) * fineR[row + e0 + 2];
                    sum += (w[bb] * w[a]) * rowSum;
                }
        } else {
            for (int a = 0; a < 4; ++a) {
                if (wz[a] == 0.0f) continue;
                for (int bb = 0; bb < 4; ++bb) {
                    const float wyz = wy[bb] * wz[a];
                    if (wyz == 0.0f) continue;
                    const int row = mgIndex(f, i0, j0 + bb, k0 + a);
                    // The red cells of the row: i + j + k even.
                    const int e0 = (i0 + j0 + bb + k0 + a) & 1;
                    float rowSum = 0.0f;
                    if (wx[e0] != 0.0f) rowSum += wx[e0] * fineR[row + e0];
                    if (wx[e0 + 2] != 0.0f) rowSum += wx[e0 + 2] * fineR[row + e0 + 2];
                    sum += wyz * rowSum;
                }
            }
        }
        const float bc = 0.5f * sum;
        coarseB[idx] = bc;
        if (t < list.red) coarseX[idx] = bc * mgInvN(list.code[t]);
    }
}

// Trilinear weights of the prolongation: 27, 9, 3 and 1 sixty-fourths for the coarse cell a fine
// cell lies in, the three next to it toward the fine cell, the three beyond those, and the far
// corner (the taps clamp at the grid's edge).
// The coarse correction of the red entries [first, end).
__device__ inline void mgProlongRange(const float* coarseX, const MgDims& c, float* fineX, const MgList& list,
                                      int first, int end) {
    const ItemRun run{first, end};
    const MgDims f = list.dims;
    const int sy = c.nx, sz = c.nx * c.ny;
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        const int3 fc = decodeIndex(idx, f.nx, f.ny);
        if (mgProlongFour(coarseX, c, fineX, list, t, run.end, idx, fc)) {
            t += 3;
            continue;
        }
        const MgTaps tx = mgTaps(fc.x, c.nx), ty = mgTaps(fc.y, c.ny), tz = mgTaps(fc.z, c.nz);
        const int c0 = mgIndex(c, tx.c0, ty.c0, tz.c0);
        const int dx = tx.c1 - tx.c0, dy = (ty.c1 - ty.c0) * sy, dz = (tz.c1 - tz.c0) * sz;
        const float near = coarseX[c0];
        const float faces = coarseX[c0 + dx] + coarseX[c0 + dy] + coarseX[c0 + dz];
        const float edges = coarseX[c0 + dx + dy] + coarseX[c0 + dx + dz] + coarseX[c0 + dy + dz];
        const float corner = coarseX[c0 + dx + dy + dz];
        fineX[idx] += (27.0f / 64.0f) * near + (9.0f / 64.0f) * faces + (3.0f / 64.0f) * edges +
                      (1.0f / 64.0f) * corner;
    }
}

static __global__ void kMgProlongRed(const float* coarseX, MgDims c, float* fineX, MgList list) {
    const ItemRun run = mgEntryRun(0, list.red);
    mgProlongRange(coarseX, c, fineX, list, run.first, run.end);
}

static __global__ void kPcgStep(float* x, float* r, const float* s, const float* q, float alpha, float* z,
                                MgList list, int* maxBits, float* keep) {
    const ItemRun run = mgEntryRun(0, list.count);
    if (run.first >= run.end) return;
    float rMax = 0.0f;
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        const float xv = x[idx];
        if (keep != nullptr) keep[idx] = xv;
        x[idx] = xv + alpha * s[idx];
        const float res = r[idx] - alpha * q[idx];
        r[idx] = res;
        mgKeepMax(rMax, res);
        if (t < list.red) z[idx] = res * mgInvN(list.code[t]);
    }
    mgMaxInto(maxBits, rMax);
}

static __global__ void kPcgDirection(float* s, float* q, const float* z, float beta, MgList list,
                                     double* dot) {
    PFX_BLOCK_SUMS;
    const ItemRun run = mgEntryRun(0, list.count);
    if (run.first >= run.end) return;
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    double sum = 0.0;
    int t = run.first;
    t = mgDirectionFours(s, q, z, beta, list, run, sum);
    for (; t < run.end; ++t) {
        const int idx = list.cell[t];
        const float az = mgApplyEntry(z, idx, list.code[t], sy, sz);
        float sv = z[idx], qv = az;
        if (beta != 0.0f) {
            sv += beta * s[idx];
            qv += beta * q[idx];
        }
        s[idx] = sv;
        q[idx] = qv;
        sum += static_cast<double>(sv) * static_cast<double>(qv);
    }
    pfxBlockAdd(dot, sum);
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/pressure_multigrid_fused_cpu.inl"
#endif

cudaError_t launchMgSweepPair(float* x, const float* b, const MgList& list, int colour) {
#if PFX_CPU_SHAPES
    if (mgSerialPairs()) {
        PFX_LAUNCH_1D_BLOCK(kMgSweepPairSerial, 1, 1, x, b, list, colour);
        return cudaPeekAtLastError();
    }
#endif
    launchMgSmooth(x, b, list, colour, nullptr);
    return launchMgSmooth(x, b, list, colour ^ 1, nullptr);
}

cudaError_t launchMgSweepResidualRed(float* x, const float* b, float* r, const MgList& list) {
#if PFX_CPU_SHAPES
    if (mgSerialPairs()) {
        PFX_LAUNCH_1D_BLOCK(kMgSweepResidualRedSerial, 1, 1, x, b, r, list);
        return cudaPeekAtLastError();
    }
#endif
    launchMgSmooth(x, b, list, 1, nullptr);
    return launchMgResidualRed(x, b, r, list);
}

cudaError_t launchMgProlongSweep(const float* coarseX, const MgDims& coarse, float* x, const float* b,
                                 const MgList& list) {
#if PFX_CPU_SHAPES
    if (mgSerialPairs()) {
        PFX_LAUNCH_1D_BLOCK(kMgProlongSweepSerial, 1, 1, coarseX, coarse, x, b, list);
        return cudaPeekAtLastError();
    }
#endif
    launchMgProlongRed(coarseX, coarse, x, list);
    return launchMgSmooth(x, b, list, 1, nullptr);
}

cudaError_t launchMgLabelFine(const GridView& g, uint8_t* label, int* blockCounts, float* clearOther) {
    const MgDims dims{g.grid.nx, g.grid.ny, g.grid.nz};
    PFX_MG_CELL_LAUNCH(kMgLabelFine, mgCells(dims), g.cellCount, g.solid, label, dims, blockCounts,
                       clearOther);
    return cudaPeekAtLastError();
}

cudaError_t launchMgLabelCoarse(const uint8_t* fineLabel, const MgDims& fine, uint8_t* coarseLabel,
                                const MgDims& coarse, int* blockCounts) {
    PFX_MG_CELL_LAUNCH(kMgLabelCoarse, mgCells(coarse), fineLabel, fine, coarseLabel, coarse, blockCounts);
    return cudaPeekAtLastError();
}

void mgListOffsets(int* blockCounts, int blocks, int* red, int* count) {
    int at = 0;
    for (int b = 0; b < blocks; ++b) {
        const int n = blockCounts[2 * b];
        blockCounts[2 * b] = at;
        at += n;
    }
    *red = at;
    for (int b = 0; b < blocks; ++b) {
        const int n = blockCounts[2 * b + 1];
        blockCounts[2 * b + 1] = at;
        at += n;
    }
    *count = at;
}

cudaError_t launchMgListWrite(const uint8_t* label, const MgDims& dims, uint32_t openSides, int* cursors,
                              int* cell, uint16_t* code, float* clear0, float* clear1) {
    PFX_MG_CELL_LAUNCH(kMgListWrite, mgCells(dims), label, dims, openSides, cursors, cell, code, clear0,
                       clear1);
    return cudaPeekAtLastError();
}

cudaError_t launchMgResidual(float* x, const float* b, float bScale, float* r, const MgList& list,
                             int* maxBits) {
    PFX_MG_LIST_LAUNCH(kMgResidual, list.count, x, b, bScale, r, list, maxBits);
    return cudaPeekAtLastError();
}

cudaError_t launchMgResidualRed(const float* x, const float* b, float* r, const MgList& list) {
    PFX_MG_LIST_LAUNCH(kMgResidualRed, list.red, x, b, r, list);
    return cudaPeekAtLastError();
}

cudaError_t launchMgFirstRed(float* x, const float* b, const MgList& list) {
    PFX_MG_LIST_LAUNCH(kMgFirstRed, list.red, x, b, list);
    return cudaPeekAtLastError();
}

cudaError_t launchMgSmooth(float* x, const float* b, const MgList& list, int colour, double* dot) {
    const int first = colour == 0 ? 0 : list.red;
    const int end = colour == 0 ? list.red : list.count;
    if (dot != nullptr)
        PFX_MG_LIST_LAUNCH(kMgSmooth<true>, end - first, x, b, list, first, end, dot);
    else
        PFX_MG_LIST_LAUNCH(kMgSmooth<false>, end - first, x, b, list, first, end, dot);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRestrict(const float* fineR, const MgDims& fine, float* coarseB, float* coarseX,
                             const MgList& coarse) {
    PFX_MG_LIST_LAUNCH(kMgRestrict, coarse.count, fineR, fine, coarseB, coarseX, coarse);
    return cudaPeekAtLastError();
}

cudaError_t launchMgProlongRed(const float* coarseX, const MgDims& coarse, float* fineX, const MgList& fine) {
    PFX_MG_LIST_LAUNCH(kMgProlongRed, fine.red, coarseX, coarse, fineX, fine);
    return cudaPeekAtLastError();
}

cudaError_t launchPcgStep(float* x, float* r, const float* s, const float* q, float alpha, float* z,
                          const MgList& list, int* maxBits, float* keep) {
    PFX_MG_LIST_LAUNCH(kPcgStep, list.count, x, r, s, q, alpha, z, list, maxBits, keep);
    return cudaPeekAtLastError();
}

cudaError_t launchPcgDirection(float* s, float* q, const float* z, float beta, const MgList& list,
                               double* dot) {
    PFX_MG_LIST_LAUNCH(kPcgDirection, list.count, s, q, z, beta, list, dot);
    return cudaPeekAtLastError();
}

// The root of a cell's region: follow the parents to a cell that is its own parent. Parents only
// ever move to lower cells of the same region, so a read that races a join still ends at a
// root (perhaps one that is being joined: the union retries).
__device__ inline int mgRegionRoot(const int* parent, int c) {
    const volatile int* p = parent;
    int q = p[c];
    while (q != c) {
        c = q;
        q = p[c];
    }
    return c;
}

// Joins the regions of cells a and b: the higher root is hung under the lower one, retried
// until both cells have one root. Returns a cell of the joined region on the path to its root
// (the root it hung the other under, or their common root), where a later join of a's region
// may start its walk.
__device__ inline int mgRegionJoin(int* parent, int a, int b) {
    for (;;) {
        a = mgRegionRoot(parent, a);
        b = mgRegionRoot(parent, b);
        if (a == b) return a;
        if (a < b) {
            const int t = a;
            a = b;
            b = t;
        }
        const int old = atomicMin(&parent[a], b);
        if (old == a) return b;
        a = old;  // a was hung elsewhere meanwhile: join from there
    }
}

__device__ inline int mgLiquidNeighbours(unsigned int code) {
    int n = 0;
    for (unsigned int bit = 1u; bit < 64u; bit <<= 1) n += (code & bit) ? 1 : 0;
    return n;
}

static __global__ void kMgRegionInit(int* parent, int* flag, MgList list) {
    const ItemRun run = mgEntryRun(0, list.count);
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        parent[idx] = idx;
        flag[idx] = 0;
    }
}

static __global__ void kMgRegionUnion(int* parent, MgList list) {
    const ItemRun run = mgEntryRun(0, list.count);
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        const unsigned int code = list.code[t];
        // Each join walks on from where the one before it ended, not from the cell again.
        int at = idx;
        if (code & 2u) at = mgRegionJoin(parent, at, idx + 1);
        if (code & 8u) at = mgRegionJoin(parent, at, idx + sy);
        if (code & 32u) mgRegionJoin(parent, at, idx + sz);
    }
}

static __global__ void kMgRegionFlatten(int* parent, MgList list) {
    const ItemRun run = mgEntryRun(0, list.count);
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        parent[idx] = mgRegionRoot(parent, idx);
    }
}

static __global__ void kMgRegionMarkOpen(const int* parent, int* flag, MgList list) {
    const ItemRun run = mgEntryRun(0, list.count);
    for (int t = run.first; t < run.end; ++t) {
        const unsigned int code = list.code[t];
        const int n = mgCodeN(static_cast<uint16_t>(code));
        if (n < 1 || n > mgLiquidNeighbours(code)) atomicMax(&flag[parent[list.cell[t]]], 1);
    }
}

static __global__ void kMgRegionNumber(const int* parent, int* flag, MgList list, int* counter) {
    const ItemRun run = mgEntryRun(0, list.count);
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        if (parent[idx] == idx && flag[idx] == 0) flag[idx] = 2 + atomicAdd(counter, 1);
    }
}

// The sealed region id of a list cell, -1 when its region is not sealed.
__device__ inline int mgSealedId(const int* parent, const int* flag, int idx) {
    const int f = flag[parent[idx]];
    return f >= 2 ? f - 2 : -1;
}

static __global__ void kMgRegionSums(const int* parent, const int* flag, const float* b, const float* x,
                                     MgList list, double* sums, int* cells) {
    const ItemRun run = mgEntryRun(0, list.count);
    // A run's cells mostly share one region: summed locally, added once per change of region.
    int id = -1, count = 0;
    double sb = 0.0, sx = 0.0;
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        const int r = mgSealedId(parent, flag, idx);
        if (r != id) {
            if (id >= 0) {
                atomicAdd(&sums[2 * id], sb);
                atomicAdd(&sums[2 * id + 1], sx);
                atomicAdd(&cells[id], count);
            }
            id = r;
            count = 0;
            sb = sx = 0.0;
        }
        if (r < 0) continue;
        sb += static_cast<double>(b[idx]);
        sx += static_cast<double>(x[idx]);
        ++count;
    }
    if (id >= 0) {
        atomicAdd(&sums[2 * id], sb);
        atomicAdd(&sums[2 * id + 1], sx);
        atomicAdd(&cells[id], count);
    }
}

static __global__ void kMgRegionShift(const int* parent, const int* flag, float* b, float* x, MgList list,
                                      const double* sums, const int* cells) {
    const ItemRun run = mgEntryRun(0, list.count);
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        const int r = mgSealedId(parent, flag, idx);
        if (r < 0 || cells[r] < 1) continue;
        const double inv = 1.0 / static_cast<double>(cells[r]);
        b[idx] = static_cast<float>(static_cast<double>(b[idx]) - sums[2 * r] * inv);
        x[idx] = static_cast<float>(static_cast<double>(x[idx]) - sums[2 * r + 1] * inv);
    }
}

static __global__ void kMgCopy(const float* x, float* keep, MgList list) {
    const ItemRun run = mgEntryRun(0, list.count);
    for (int t = run.first; t < run.end; ++t) {
        const int idx = list.cell[t];
        keep[idx] = x[idx];
    }
}

cudaError_t launchMgRegionInit(int* parent, int* flag, const MgList& list) {
    PFX_MG_LIST_LAUNCH(kMgRegionInit, list.count, parent, flag, list);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRegionUnion(int* parent, const MgList& list) {
    PFX_MG_LIST_LAUNCH(kMgRegionUnion, list.count, parent, list);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRegionFlatten(int* parent, const MgList& list) {
    PFX_MG_LIST_LAUNCH(kMgRegionFlatten, list.count, parent, list);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRegionMarkOpen(const int* parent, int* flag, const MgList& list) {
    PFX_MG_LIST_LAUNCH(kMgRegionMarkOpen, list.count, parent, flag, list);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRegionNumber(const int* parent, int* flag, const MgList& list, int* counter) {
    PFX_MG_LIST_LAUNCH(kMgRegionNumber, list.count, parent, flag, list, counter);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRegionSums(const int* parent, const int* flag, const float* b, const float* x,
                               const MgList& list, double* sums, int* cells) {
    PFX_MG_LIST_LAUNCH(kMgRegionSums, list.count, parent, flag, b, x, list, sums, cells);
    return cudaPeekAtLastError();
}

cudaError_t launchMgRegionShift(const int* parent, const int* flag, float* b, float* x, const MgList& list,
                                const double* sums, const int* cells) {
    PFX_MG_LIST_LAUNCH(kMgRegionShift, list.count, parent, flag, b, x, list, sums, cells);
    return cudaPeekAtLastError();
}

cudaError_t launchMgCopy(const float* x, float* keep, const MgList& list) {
    PFX_MG_LIST_LAUNCH(kMgCopy, list.count, x, keep, list);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
