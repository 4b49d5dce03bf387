// The CPU shape of the scatter (included by transfer_p2g.cu in the CPU build, inside namespace
// FluidCuda; the lanes and the dispatch helper come from platform/cuda/cpu_dispatch.h, which the
// .cu includes with the standard headers this file uses). One worker adds every particle in
// order, into its copy of (momentum, weight) pairs (PairsTarget) or straight into the grid
// (PlainTarget); several cut the cell layers into slabs, each scattered by one thread into its
// worker's sums or straight into the grid (launchP2GSlabs).

namespace {

using Float4 = pfx_lanes::F4;
using Float2 = pfx_lanes::F2;
using Int4 = pfx_lanes::I4;

// Plain adds straight into the grid's arrays: one worker without a copy, or one slab's thread
// (no other thread of its round reaches the faces it adds to, see kP2GSlabRounds).
struct PlainTarget {
    float* face[3];
    float* weight[3];
    int* cellCount;
    template <int c>
    __forceinline__ void row(int idx, int sx, float m0, float w0, float m1, float w1) {
        face[c][idx] += m0;
        weight[c][idx] += w0;
        face[c][idx + sx] += m1;
        weight[c][idx + sx] += w1;
    }
    __forceinline__ void count(int cell, int) { cellCount[cell] += 1; }
    template <int c>
    __forceinline__ void touched(int, int, int) {}
    // A row of two faces (idx and idx + 1) from (m0, w0, m1, w1) in lanes: the same adds as row().
    template <int c>
    __forceinline__ void laneRow(int idx, Float4 mw) {
        Float2 f, w;
        std::memcpy(&f, face[c] + idx, sizeof(f));
        std::memcpy(&w, weight[c] + idx, sizeof(w));
        f += Float2{mw[0], mw[2]};
        w += Float2{mw[1], mw[3]};
        std::memcpy(face[c] + idx, &f, sizeof(f));
        std::memcpy(weight[c] + idx, &w, sizeof(w));
    }
};

// Plain adds into the one worker's copy of (momentum, weight) pairs, the counts straight into
// the grid. Two faces side by side are four floats in a row, added with one 16-byte vector add.
struct PairsTarget {
    static constexpr bool kFourRows = true;
    float2* pairs[3];
    int* cellCount;
    template <int c>
    __forceinline__ void row(int idx, int sx, float m0, float w0, float m1, float w1) {
        float2* q = pairs[c] + idx;
        if (sx == 1) {
            addRow(q, Float4{m0, w0, m1, w1});
        } else {
            q->x += m0;
            q->y += w0;
            q->x += m1;
            q->y += w1;
        }
    }
    __forceinline__ void count(int cell, int) { cellCount[cell] += 1; }
    // The four rows of a component without the affine term at once (the rows' order and each
    // weight's x-y-z product as row() gets them from scatterComponent, so the same bits): the
    // weights of rows (b, d) = (0, 0), (1, 0), (0, 1), (1, 1) as lanes of two vectors (x = 0 and
    // x = 1), the momenta vc * w, then each row's (m0, w0, m1, w1) by shuffles.
    template <int c>
    __forceinline__ void fourRows(int base, int sx, int sy, int sz, const float* wx, const float* wy,
                                  const float* wz, float vc) {
        const Float4 y = {wy[0], wy[1], wy[0], wy[1]}, z = {wz[0], wz[0], wz[1], wz[1]};
        const Float4 w0 = (wx[0] * y) * z, w1 = (wx[1] * y) * z;
        const Float4 m0 = vc * w0, m1 = vc * w1;
        if (sx != 1) {  // a clamped upper x bound: both faces of a row are one
            const int offset[4] = {0, sy, sz, sy + sz};
            for (int r = 0; r < 4; ++r) row<c>(base + offset[r], sx, m0[r], w0[r], m1[r], w1[r]);
            return;
        }
        // Row r's (momentum, weight) pairs of the two x faces: lanes r of m0, w0, m1, w1.
        const pfx_lanes::Quad rows = pfx_lanes::transpose(m0, w0, m1, w1);
        addRow(pairs[c] + base, rows.x);
        addRow(pairs[c] + base + sy, rows.y);
        addRow(pairs[c] + base + sz, rows.z);
        addRow(pairs[c] + base + sy + sz, rows.w);
    }
    static __forceinline__ void addRow(float2* q, Float4 add) {
        Float4 sums;
        std::memcpy(&sums, q, sizeof(sums));
        sums += add;
        std::memcpy(q, &sums, sizeof(sums));
    }
    template <int c>
    __forceinline__ void laneRow(int idx, Float4 mw) {
        addRow(pairs[c] + idx, mw);
    }
    template <int c>
    __forceinline__ void touched(int, int, int) {}
};

}  // namespace

// A thread scatters a run of kP2GRun consecutive particles, so that the launcher's call
// per thread (the kernel's arguments reloaded) is paid once per run. A block covers
// kP2GRun * 256 particles.
constexpr int kP2GRun = 16;

// particleLerps of the x, y and z lanes of a grid coordinate at once (lane 3 unused): the same
// clamps, truncations and fractions, so the same values. n: the cells per axis.
struct LerpLanes {
    Int4 cell, own0, own1, across0, across1;
    Float4 ownF, acrossF;
};
__forceinline__ LerpLanes lerpLanes(const Float4 g, const Int4 n) {
    const Float4 zero = {};
    const auto clamp = [&](Float4 c, Float4 hi) {  // clampCoord: a maximum, then a minimum
        const Float4 low = c > zero ? c : zero;
        return low < hi ? low : hi;
    };
    const Int4 n1 = n - 1;
    const Float4 hiOwn = pfx_lanes::convert<Float4>(n), hiAcross = pfx_lanes::convert<Float4>(n1);
    LerpLanes l;
    l.cell = pfx_lanes::convert<Int4>(clamp(g, hiAcross));
    const Float4 own = clamp(g, hiOwn), across = clamp(g - 0.5f, hiAcross);
    l.own0 = pfx_lanes::convert<Int4>(own);
    l.own1 = l.own0 < n ? l.own0 + 1 : l.own0;
    l.ownF = own - pfx_lanes::convert<Float4>(l.own0);
    l.across0 = pfx_lanes::convert<Int4>(across);
    l.across1 = l.across0 < n1 ? l.across0 + 1 : l.across0;
    l.acrossF = across - pfx_lanes::convert<Float4>(l.across0);
    return l;
}
__forceinline__ ParticleLerps fromLanes(const LerpLanes& v) {
    ParticleLerps l;
    l.ci = v.cell[0], l.cj = v.cell[1], l.ck = v.cell[2];
    for (int a = 0; a < 3; ++a) {
        l.own[a] = AxisLerp{v.own0[a], v.own1[a], v.ownF[a]};
        l.across[a] = AxisLerp{v.across0[a], v.across1[a], v.acrossF[a]};
    }
    return l;
}

// The particles a run takes: consecutive ones from `first`, or the ones a list names.
struct ConsecutiveItems {
    int first;
    __forceinline__ int operator[](int k) const { return first + k; }
    __forceinline__ ConsecutiveItems from(int k) const { return ConsecutiveItems{first + k}; }
};
struct ListedItems {
    const int* index;
    __forceinline__ int operator[](int k) const { return index[k]; }
    __forceinline__ ListedItems from(int k) const { return ListedItems{index + k}; }
};

// A thread's run of n (at most kP2GRun) particles scattered: the grid coordinates and lerps of
// all first, four lanes at a time (the same values as gridCoord's and particleLerps'), so that
// each particle's scatter starts from them rather than from three divisions and the scalar
// clamps its addresses wait for.
template <bool kAffine, class Target, class Items>
__forceinline__ void scatterRun(const Items& items, int n, const float4* pos, const float4* vel,
                                const GridP& grid, const float* affine, Target& target) {
    const Float4 origin = {grid.originX, grid.originY, grid.originZ, 0.0f};
    const Float4 h = {grid.cellSize, grid.cellSize, grid.cellSize, grid.cellSize};
    const Int4 cells = {grid.nx, grid.ny, grid.nz, 1};
    LerpLanes lanes[kP2GRun];
    for (int k = 0; k < n; ++k) {
        Float4 p;
        std::memcpy(&p, pos + items[k], sizeof(p));
        lanes[k] = lerpLanes((p - origin) / h, cells);
    }
    for (int k = 0; k < n; ++k)
        scatterParticleWith<kAffine>(items[k], pos[items[k]], fromLanes(lanes[k]), vel, grid, affine, target);
}

// The scatter without the affine term on eight particles at a time, each lane of a
// vector one particle: the grid coordinates, lerps, cells, face indices, weights and momenta of
// eight particles in lanes, by the scalar operations in their order on each lane (the same
// quotients and products, no fused multiply-adds), so the same values as particleLerps and
// PairsTarget::fourRows give; then the particles' adds one particle after another, in the
// scalar order (count, then the four rows of u, v and w), so every face sums the same floats in
// the same order. A particle with a clamped x bound on some component (both faces of a row one
// face) takes the scalar body in its place in that order. The lanes are AVX2 vectors: every
// helper is built for AVX2 (which brings no fused multiply-add) and inlined into p2gLaneRun,
// called only on processors that have it.
#define PFX_P2G_LANE static inline __attribute__((always_inline)) PFX_CPU_AVX2
using P2GLanes = pfx_lanes::F8;
using P2GInts = pfx_lanes::I8;
constexpr int kP2GLanes = 8;

PFX_P2G_LANE P2GLanes p2gSplat(float v) {
    return pfx_lanes::splat8(v);
}
PFX_P2G_LANE P2GInts p2gSplatInt(int v) {
    return pfx_lanes::splat8i(v);
}
// Records items[l] and items[l + 4] of r in one 32-byte row.
template <class Items>
PFX_P2G_LANE P2GLanes p2gRows(const float4* r, const Items& items, int l) {
    return pfx_lanes::join(pfx_lanes::load<pfx_lanes::F4>(&r[items[l]].x),
                           pfx_lanes::load<pfx_lanes::F4>(&r[items[l + 4]].x));
}
// Eight float4 records (items[0] .. items[7] of r) as lanes of x, y and z (a 4 x 4 transpose
// within each 16-byte half).
template <class Items>
PFX_P2G_LANE void p2gLoadXYZ(const float4* r, const Items& items, P2GLanes& x, P2GLanes& y, P2GLanes& z) {
    const P2GLanes a = p2gRows(r, items, 0), b = p2gRows(r, items, 1), c = p2gRows(r, items, 2),
                   d = p2gRows(r, items, 3);
    const P2GLanes t0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    const P2GLanes t1 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
    const P2GLanes t2 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    const P2GLanes t3 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
    x = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
    y = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
    z = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
}
// The eight records r[0] .. r[7].
PFX_P2G_LANE void p2gLoadXYZ(const float4* r, P2GLanes& x, P2GLanes& y, P2GLanes& z) {
    p2gLoadXYZ(r, ConsecutiveItems{0}, x, y, z);
}

// scatterAxis on eight coordinates (clampCoord: a maximum, then a minimum; NaN gives 0), with
// hi = n along a face's own axis and n - 1 across.
struct P2GAxis {
    P2GInts i0, i1;
    P2GLanes f;
};
PFX_P2G_LANE P2GLanes p2gClamp(const P2GLanes& c, int hi) {
    const P2GLanes zero = p2gSplat(0.0f), top = p2gSplat(static_cast<float>(hi));
    const P2GLanes low = c > zero ? c : zero;
    return low < top ? low : top;
}
PFX_P2G_LANE void p2gAxis(const P2GLanes& c, int hi, P2GAxis& a) {
    const P2GLanes v = p2gClamp(c, hi);
    a.i0 = __builtin_convertvector(v, P2GInts);
    a.i1 = a.i0 < p2gSplatInt(hi) ? a.i0 + 1 : a.i0;
    a.f = v - __builtin_convertvector(a.i0, P2GLanes);
}

// What the adds of a group of eight particles take, found in lanes.
struct alignas(32) P2GLaneGroup {
    // (m0, w0, m1, w1) of row r of component c: particle p (< 4) in the low half of
    // rows[c][r][p], particle p + 4 in its high half.
    P2GLanes rows[3][4][4];
    int face[3][4][kP2GLanes];  // the row's first face, per particle
    int cell[kP2GLanes];
    int clamped;  // bit p: particle p has a clamped x bound on some component
};

// Component c's four rows of the group (scatterComponent, fourRows): ax, ay, az its lerps, vc
// its velocity component.
template <int c>
PFX_P2G_LANE int p2gComponent(const GridP& grid, const P2GAxis& ax, const P2GAxis& ay, const P2GAxis& az,
                              const P2GLanes& vc, P2GLaneGroup& g) {
    const int3 dims = faceDims(grid, c);
    const P2GInts row = ay.i0 + dims.y * az.i0;
    const P2GInts base = ax.i0 + dims.x * row;
    const P2GInts sx = ax.i1 - ax.i0;
    const P2GInts sy = dims.x * (ay.i1 - ay.i0), sz = (dims.x * dims.y) * (az.i1 - az.i0);
    const P2GInts offset[4] = {base, base + sy, base + sz, base + sy + sz};
    for (int r = 0; r < 4; ++r) std::memcpy(g.face[c][r], &offset[r], sizeof(P2GInts));
    const P2GLanes one = p2gSplat(1.0f);
    const P2GLanes wx0 = one - ax.f, wy[2] = {one - ay.f, ay.f}, wz[2] = {one - az.f, az.f};
    for (int r = 0; r < 4; ++r) {
        const P2GLanes& y = wy[r & 1];
        const P2GLanes& z = wz[r >> 1];
        const P2GLanes w0 = (wx0 * y) * z, w1 = (ax.f * y) * z;
        const P2GLanes m0 = vc * w0, m1 = vc * w1;
        // Transposed to each particle's (m0, w0, m1, w1).
        const P2GLanes t0 = __builtin_shufflevector(m0, w0, 0, 8, 1, 9, 4, 12, 5, 13);
        const P2GLanes t1 = __builtin_shufflevector(m1, w1, 0, 8, 1, 9, 4, 12, 5, 13);
        const P2GLanes t2 = __builtin_shufflevector(m0, w0, 2, 10, 3, 11, 6, 14, 7, 15);
        const P2GLanes t3 = __builtin_shufflevector(m1, w1, 2, 10, 3, 11, 6, 14, 7, 15);
        g.rows[c][r][0] = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
        g.rows[c][r][1] = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
        g.rows[c][r][2] = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        g.rows[c][r][3] = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    }
    return pfx_lanes::maskBits(sx != p2gSplatInt(1));
}

// The group of particles items[0] .. items[7] in lanes.
template <class Items>
PFX_P2G_LANE void p2gGroup(const Items& items, const float4* pos, const float4* vel, const GridP& grid,
                           P2GLaneGroup& g) {
    P2GLanes px, py, pz, vx, vy, vz;
    p2gLoadXYZ(pos, items, px, py, pz);
    p2gLoadXYZ(vel, items, vx, vy, vz);
    const P2GLanes h = p2gSplat(grid.cellSize);
    const P2GLanes gx = (px - p2gSplat(grid.originX)) / h, gy = (py - p2gSplat(grid.originY)) / h,
                   gz = (pz - p2gSplat(grid.originZ)) / h;
    // A velocity that is not finite scatters as 0.
    const P2GLanes zero = p2gSplat(0.0f);
    const P2GInts finite = ((vx - vx) == zero) & ((vy - vy) == zero) & ((vz - vz) == zero);
    vx = finite ? vx : zero;
    vy = finite ? vy : zero;
    vz = finite ? vz : zero;
    const P2GInts ci = __builtin_convertvector(p2gClamp(gx, grid.nx - 1), P2GInts);
    const P2GInts cj = __builtin_convertvector(p2gClamp(gy, grid.ny - 1), P2GInts);
    const P2GInts ck = __builtin_convertvector(p2gClamp(gz, grid.nz - 1), P2GInts);
    const P2GInts cell = ci + grid.nx * (cj + grid.ny * ck);
    std::memcpy(g.cell, &cell, sizeof(cell));
    const P2GLanes half = p2gSplat(0.5f);
    P2GAxis own[3], across[3];
    p2gAxis(gx, grid.nx, own[0]), p2gAxis(gx - half, grid.nx - 1, across[0]);
    p2gAxis(gy, grid.ny, own[1]), p2gAxis(gy - half, grid.ny - 1, across[1]);
    p2gAxis(gz, grid.nz, own[2]), p2gAxis(gz - half, grid.nz - 1, across[2]);
    g.clamped = p2gComponent<0>(grid, own[0], across[1], across[2], vx, g) |
                p2gComponent<1>(grid, across[0], own[1], across[2], vy, g) |
                p2gComponent<2>(grid, across[0], across[1], own[2], vz, g);
}

// Particle p of group g added through the target: its count, then its rows.
template <class Target>
PFX_P2G_LANE void p2gAddParticle(const P2GLaneGroup& g, int p, Target& target) {
    target.count(g.cell[p], 0);
    const float* rows = reinterpret_cast<const float*>(&g.rows[0][0][0]) + 8 * (p & 3) + 4 * (p >> 2);
    const auto component = [&](auto cc) {
        constexpr int c = decltype(cc)::value;
        for (int r = 0; r < 4; ++r) {
            Float4 add;
            std::memcpy(&add, rows + 32 * (4 * c + r), sizeof(add));
            target.template laneRow<c>(g.face[c][r][p], add);
        }
    };
    component(std::integral_constant<int, 0>{});
    component(std::integral_constant<int, 1>{});
    component(std::integral_constant<int, 2>{});
}

// The n particles items[0, n) through the target, eight at a time; returns how many it took (all
// but fewer than eight).
template <class Target, class Items>
PFX_CPU_AVX2 static int p2gLaneRun(const Items& items, int n, const float4* pos, const float4* vel,
                                   const GridP& grid, Target& target) {
    const GridP g = grid;
    Target local = target;  // the arrays in locals: the adds cannot change them, so they stay in registers
    P2GLaneGroup group;
    int k = 0;
    for (; k + kP2GLanes <= n; k += kP2GLanes) {
        const Items eight = items.from(k);
        p2gGroup(eight, pos, vel, g, group);
        for (int p = 0; p < kP2GLanes; ++p) {
            if (group.clamped & (1 << p))
                scatterParticle<false>(eight[p], pos, vel, g, nullptr, local);
            else
                p2gAddParticle(group, p, local);
        }
    }
    return k;
}
#undef PFX_P2G_LANE

// The n particles items[0, n) through the target: eight at a time in vector lanes (p2gLaneRun)
// where the processor has AVX2 and there is no affine term, the rest in pieces of kP2GRun as
// scatterRun.
template <bool kAffine, class Target, class Items>
__forceinline__ void scatterItemsLanes(const Items& items, int n, const float4* pos, const float4* vel,
                                       const GridP& grid, const float* affine, Target& target) {
    int k = 0;
    if (!kAffine && pfxCpuHasAvx2()) k = p2gLaneRun(items, n, pos, vel, grid, target);
    for (; k < n; k += kP2GRun)
        scatterRun<kAffine>(items.from(k), std::min(kP2GRun, n - k), pos, vel, grid, affine, target);
}
// Run r (consecutive particles) the same way.
template <bool kAffine, class Target>
__forceinline__ void scatterRunLanes(const ItemRun& r, const float4* pos, const float4* vel,
                                     const GridP& grid, const float* affine, Target& target) {
    scatterItemsLanes<kAffine>(ConsecutiveItems{r.first}, r.end - r.first, pos, vel, grid, affine, target);
}

// One worker without a copy: plain adds straight into the grid.
template <bool kAffine>
static __global__ void kP2GSerial(const float4* pos, const float4* vel, int count, GridP grid, float* u,
                                  float* uWeight, float* v, float* vWeight, float* w, float* wWeight,
                                  int* cellCount, const float* affine) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kP2GRun);
    PlainTarget target{{u, v, w}, {uWeight, vWeight, wWeight}, cellCount};
    for (int t = r.first; t < r.end; ++t) scatterParticle<kAffine>(t, pos, vel, grid, affine, target);
}

// One worker with its copy: plain adds into the copy, whose (momentum, weight) pairs put both
// sums of a face in one 8-byte entry (one cache line per face instead of two; the reduction then
// normalises as it copies to the grid).
// A thread takes kP2GSerialRun particles (one launcher call per run), eight at a time in vector
// lanes where the processor has AVX2 (p2gLaneRun; not with the affine term), the rest in runs of
// kP2GRun as scatterRun.
constexpr int kP2GSerialRun = 256;
template <bool kAffine>
static __global__ void kP2GSerialPairs(const float4* pos, const float4* vel, int count, GridP grid,
                                       int* cellCount, const float* affine, P2GCopies copies) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kP2GSerialRun);
    float2* base = copies.pairs;
    PairsTarget target{{base, base + copies.offsetV, base + copies.offsetW}, cellCount};
    scatterRunLanes<kAffine>(r, pos, vel, grid, affine, target);
}

// value = m / w (0 for w <= 1e-8) as kNormalize, four at a time (no branch on the weight; a
// lane's quotient is exact as the scalar one), the last few one by one: face[k] = faceOld[k] =
// value and weight[k] = w for k in [0, n).
__forceinline__ void storeNormalized(const float* m, const float* wt, int n, float* face, float* weight,
                                     float* faceOld) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        Float4 m4, w4;
        std::memcpy(&m4, m + k, sizeof(m4));
        std::memcpy(&w4, wt + k, sizeof(w4));
        const Float4 value = w4 > 1e-8f ? m4 / w4 : Float4{};
        std::memcpy(face + k, &value, sizeof(value));
        std::memcpy(faceOld + k, &value, sizeof(value));
        if (weight != wt) std::memcpy(weight + k, &w4, sizeof(w4));
    }
    for (; k < n; ++k) {
        const float value = wt[k] > 1e-8f ? m[k] / wt[k] : 0.0f;
        face[k] = value;
        faceOld[k] = value;
        if (weight != wt) weight[k] = wt[k];
    }
}

// The (momentum, weight) pairs q[begin, end) written to the grid arrays' faces [begin, end), the
// pairs left zero, kP2GReduceRun faces at a time. Without faceOld, added to face and weight. With
// it, the normalisation of kNormalize as well (face = faceOld = m / w, 0 for w <= 1e-8, and
// weight = w), the grid's sums added first where `shared`; where `raw`, the sums stored as they
// are instead (for a neighbouring slab to finish).
constexpr int kP2GReduceRun = 256;
void writePairs(float2* q, long long begin, long long end, float* face, float* weight, float* faceOld,
                bool shared, bool raw) {
    float m[kP2GReduceRun], wt[kP2GReduceRun];
    for (long long f = begin; f < end; f += kP2GReduceRun) {
        const int n = static_cast<int>(std::min<long long>(kP2GReduceRun, end - f));
        for (int k = 0; k < n; ++k) {
            m[k] = q[f + k].x;
            wt[k] = q[f + k].y;
        }
        std::memset(static_cast<void*>(q + f), 0, sizeof(float2) * static_cast<size_t>(n));
        if (faceOld == nullptr || shared) {
            for (int k = 0; k < n; ++k) {
                m[k] = face[f + k] + m[k];
                wt[k] = weight[f + k] + wt[k];
            }
        }
        if (faceOld == nullptr || raw) {
            std::memcpy(face + f, m, sizeof(float) * static_cast<size_t>(n));
            std::memcpy(weight + f, wt, sizeof(float) * static_cast<size_t>(n));
        } else {
            storeNormalized(m, wt, n, face + f, weight + f, faceOld + f);
        }
    }
}

// The copy's sums of component c (faces [offset, offset + n) of the copy) into its grid arrays
// (writePairs), the copy left zero; a thread takes a run of kP2GReduceRun faces.
constexpr unsigned kP2GReduceBlock = 8;  // threads per block: blocks enough for the launcher to share out
static __global__ void kP2GReduce(P2GCopies copies, long long offset, int n, float* face, float* weight,
                                  float* faceOld) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kP2GReduceRun);
    if (r.first >= r.end) return;
    writePairs(copies.pairs + offset, r.first, r.end, face, weight, faceOld, false, false);
}

namespace {

// Several workers: the scatter by slabs of cell layers (launchP2GSlabs). A particle in cell
// layer k (its clamped cell's z) adds to face layers k - 1 .. k + 1 of each component and counts
// in its own cell. One thread per slab adds the slab's particles in particle order, into its
// worker's own sums of the slab's reach (kP2GSlabSums, the one worker's fast adds) or, where
// those would pass their bound, straight into the grid (kP2GSlabRounds). The particles are found
// by chunks of the pool: each chunk's lowest and highest layer are measured first (and each
// particle's layer within its chunk kept as a byte). After the step's sort by cell a chunk is a
// run of cells, but as particles move between sorts its particles spread over two or three
// layers. A chunk whose lowest layer lies in a slab and which reaches no more than `spill` layers
// past that slab's top is the slab's, whole; of a chunk no slab owns (spread wider), each slab it
// reaches picks its own layers' particles by those bytes. A slab's reach is so its layers, one
// below and spill + 1 above; two neighbours' reaches meet in the band [lo - 1, lo + spill] at the
// upper one's first layer lo, and slabs at least spill + 2 layers thick keep a slab's two bands
// apart. Into the sums the slabs go in any order and meet only in their bands (SlabFlow); straight
// into the grid, even slabs first, then odd ones. Each face's sums come out with the same bits
// on every run at a worker count, whatever the threads' timing. With the normalisation no pass
// before or after: the slabs clear and normalise their layers themselves.
constexpr int kP2GChunk = 1024;  // particles per chunk

// The layer of a particle: the z of its clamped cell, as particleLerps finds it.
__forceinline__ int particleLayer(const GridP& grid, const float4& p) {
    return static_cast<int>(
        clampCoord((p.z - grid.originZ) / grid.cellSize, static_cast<float>(grid.nz - 1)));
}

__forceinline__ bool inLayers(int k, int lo, int hi) {
    return k >= lo && k <= hi;
}

struct P2GSlabArgs {
    const float4* pos;
    const float4* vel;
    int count;
    GridP grid;
    const float* affine;
    ScatterGrid out;        // faceOld[0] null: add only, the caller has cleared the sums
    const int* layerFirst;  // slab s: cell layers layerFirst[s] .. layerFirst[s + 1] - 1
    int slabs;
    // A slab's whole chunks may reach this many layers past its top (each slab is at least
    // spill + 2 layers thick).
    int spill;
    const int* chunkLayers;  // chunk c: its lowest and highest layer at 2c and 2c + 1
    const int* chunkOwner;   // chunk c: the slab that scatters it whole, or -1 (picked by layer)
    int chunks;
    // Particle t's layer less its chunk's lowest (where the chunk spans fewer than
    // kP2GWideChunk layers), so that a slab picks its particles out of a shared chunk by
    // comparing bytes.
    const uint8_t* layerInChunk;
};

// A chunk spanning this many layers or more keeps no bytes of layers (its slabs find its
// particles' layers afresh).
constexpr int kP2GWideChunk = 255;

// The layers of particles [t, end) into k[0, ...), eight at a time in vector lanes where the
// processor has AVX2 (as particleLayer finds them: the same quotient, clamp and truncation);
// returns the first particle left (fewer than eight).
PFX_CPU_AVX2 static int layerLanes(const float4* pos, int t, int end, const GridP& grid, int* k) {
    const P2GLanes origin = pfx_lanes::splat8(grid.originZ), h = pfx_lanes::splat8(grid.cellSize);
    const P2GLanes zero = pfx_lanes::splat8(0.0f), top = pfx_lanes::splat8(static_cast<float>(grid.nz - 1));
    for (int* out = k; t + kP2GLanes <= end; t += kP2GLanes, out += kP2GLanes) {
        P2GLanes x, y, z;
        p2gLoadXYZ(pos + t, x, y, z);
        const P2GLanes g = (z - origin) / h;
        const P2GLanes low = g > zero ? g : zero;
        const P2GInts layer = __builtin_convertvector(low < top ? low : top, P2GInts);
        std::memcpy(out, &layer, sizeof(layer));
    }
    return t;
}

// One thread per chunk of kP2GChunk particles: the chunk's lowest and highest layer, and each
// particle's layer less the lowest as a byte (layerInChunk; not for a chunk as wide as
// kP2GWideChunk).
static __global__ void kP2GChunkLayers(const float4* pos, int count, GridP grid, int* chunkLayers,
                                       uint8_t* layerInChunk, int chunks) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= chunks) return;
    const int first = c * kP2GChunk, end = std::min(count, first + kP2GChunk);
    int k[kP2GChunk];
    int t = first;
    if (pfxCpuHasAvx2()) t = layerLanes(pos, t, end, grid, k);
    for (; t < end; ++t) k[t - first] = particleLayer(grid, pos[t]);
    int lo = INT_MAX, hi = -1;
    for (int i = 0; i < end - first; ++i) {
        lo = k[i] < lo ? k[i] : lo;
        hi = k[i] > hi ? k[i] : hi;
    }
    chunkLayers[2 * c] = lo;
    chunkLayers[2 * c + 1] = hi;
    if (hi - lo < kP2GWideChunk)
        for (int i = 0; i < end - first; ++i) layerInChunk[first + i] = static_cast<uint8_t>(k[i] - lo);
}

// Face layers [l0, l1] of every component (clipped to its layers): cleared (both sums), or
// normalised in place (face = faceOld = m / w as kNormalize, the weight kept). Straight into the
// grid, a slab clears before it scatters the layers no earlier slab reaches (an even slab its
// whole reach, an odd one its inside, between the bands, and at the top the layers above) and
// normalises after it the layers no later slab reaches (an even slab its inside and the grid's
// bottom or top layers where it ends the grid, an odd one its whole reach).
void clearFaceLayers(const P2GSlabArgs& a, int l0, int l1) {
    for (int c = 0; c < 3; ++c) {
        const int3 d = faceDims(a.grid, c);
        const long long layer = static_cast<long long>(d.x) * d.y;
        const int from = std::max(l0, 0), to = std::min(l1, d.z - 1);
        if (from > to) continue;
        const size_t bytes = sizeof(float) * static_cast<size_t>(layer * (to - from + 1));
        std::memset(a.out.face[c] + layer * from, 0, bytes);
        std::memset(a.out.weight[c] + layer * from, 0, bytes);
    }
}
void normalizeFaceLayers(const P2GSlabArgs& a, int l0, int l1) {
    for (int c = 0; c < 3; ++c) {
        const int3 d = faceDims(a.grid, c);
        const long long layer = static_cast<long long>(d.x) * d.y;
        const int from = std::max(l0, 0), to = std::min(l1, d.z - 1);
        for (long long f = layer * from; f < layer * (to + 1); f += kP2GReduceRun) {
            const int n = static_cast<int>(std::min<long long>(kP2GReduceRun, layer * (to + 1) - f));
            storeNormalized(a.out.face[c] + f, a.out.weight[c] + f, n, a.out.face[c] + f, a.out.weight[c] + f,
                            a.out.faceOld[c] + f);
        }
    }
}

// The particles a slab thread takes from a chunk that no slab owns, by their indices (and room
// for a group of eight written whole past the last).
struct SlabPick {
    int index[kP2GChunk + 8];
};
thread_local SlabPick t_slabPick;

// The particles [first, end) in layers [lo, hi], their indices listed in pick in order; returns
// how many. Eight at a time in vector lanes where the processor has AVX2 (the layers as
// particleLayer finds them: the same quotient, clamp and truncation), the rest one by one.
__forceinline__ void pickOne(int t, SlabPick& pick, int& n) {
    pick.index[n++] = t;
}
PFX_CPU_AVX2 static int pickSlabLanes(const P2GSlabArgs& a, int t, int end, int lo, int hi, SlabPick& pick,
                                      int& n) {
    const P2GLanes origin = pfx_lanes::splat8(a.grid.originZ), h = pfx_lanes::splat8(a.grid.cellSize);
    const P2GInts low = pfx_lanes::splat8i(lo), high = pfx_lanes::splat8i(hi);
    const float top = static_cast<float>(a.grid.nz - 1);
    for (; t + kP2GLanes <= end; t += kP2GLanes) {
        P2GLanes x, y, z;
        p2gLoadXYZ(a.pos + t, x, y, z);
        const P2GLanes zero = pfx_lanes::splat8(0.0f), hiZ = pfx_lanes::splat8(top);
        const P2GLanes g = (z - origin) / h;
        const P2GLanes clamped0 = g > zero ? g : zero;
        const P2GInts k = __builtin_convertvector(clamped0 < hiZ ? clamped0 : hiZ, P2GInts);
        int bits = pfx_lanes::maskBits((k >= low) & (k <= high));
        if (bits == 0xff) {
            for (int p = 0; p < kP2GLanes; ++p) pick.index[n + p] = t + p;
            n += kP2GLanes;
            continue;
        }
        for (; bits != 0; bits &= bits - 1) pickOne(t + __builtin_ctz(bits), pick, n);
    }
    return t;
}
// Bit i of a byte mask set: the i-th set bit's position, in byte i of the entry.
constexpr std::array<uint64_t, 256> kPickPositions = [] {
    std::array<uint64_t, 256> table{};
    for (int mask = 0; mask < 256; ++mask)
        for (int bit = 0, n = 0; bit < 8; ++bit)
            if (mask & (1 << bit))
                table[static_cast<size_t>(mask)] |= static_cast<uint64_t>(bit) << (8 * n++);
    return table;
}();

// The same from a chunk's bytes of layers (layerInChunk, the chunk's lowest layer `base`):
// eight bytes at a time, each in the layers where byte - (lo - base) (wrapping) <= hi - lo; a
// group's picks written whole without a branch per particle (from kPickPositions).
__forceinline__ int pickSlabBytes(const P2GSlabArgs& a, int first, int end, int lo, int hi, int base,
                                  SlabPick& pick) {
    using Bytes = pfx_lanes::B8;
    const int from = std::max(lo - base, 0), to = std::min(hi - base, kP2GWideChunk);
    const Bytes start = Bytes{} + static_cast<uint8_t>(from),
                span = Bytes{} + static_cast<uint8_t>(to - from);
    int* const index = pick.index;
    int n = 0, t = first;
    for (; t + 8 <= end; t += 8) {
        Bytes b;
        std::memcpy(&b, a.layerInChunk + t, sizeof(b));
        const Bytes in = static_cast<Bytes>((b - start) <= span);
        uint64_t bits;
        std::memcpy(&bits, &in, sizeof(bits));
        if (bits == 0) continue;
        // One bit per byte (its top bit moved to bit i of the top byte).
        const unsigned mask =
            static_cast<unsigned>(((bits >> 7) & 0x0101010101010101ull) * 0x0102040810204080ull >> 56);
        const uint64_t at = kPickPositions[mask];
        int* out = index + n;
        for (int p = 0; p < 8; ++p) out[p] = t + static_cast<int>((at >> (8 * p)) & 0xff);
        n += __builtin_popcount(mask);
    }
    for (; t < end; ++t)
        if (inLayers(a.layerInChunk[t], from, to)) pickOne(t, pick, n);
    return n;
}

__forceinline__ int pickSlabParticles(const P2GSlabArgs& a, int c, int first, int end, int lo, int hi,
                                      SlabPick& pick) {
    const int base = a.chunkLayers[2 * c], top = a.chunkLayers[2 * c + 1];
    if (top - base < kP2GWideChunk) return pickSlabBytes(a, first, end, lo, hi, base, pick);
    int n = 0, t = first;
    if (pfxCpuHasAvx2()) t = pickSlabLanes(a, t, end, lo, hi, pick, n);
    for (; t < end; ++t)
        if (inLayers(particleLayer(a.grid, a.pos[t]), lo, hi)) pickOne(t, pick, n);
    return n;
}

// The particles of slab s (layers [lo, hi]) through the target, in particle order: the chunks
// it owns (chunkOwner), whole; of a chunk no slab owns, its particles in the layers, by their
// indices (through the vector lanes as a whole chunk's are).
template <bool kAffine, class Target>
__forceinline__ void slabParticles(const P2GSlabArgs& a, int s, int lo, int hi, Target& target) {
    for (int c = 0; c < a.chunks; ++c) {
        const int clo = a.chunkLayers[2 * c], chi = a.chunkLayers[2 * c + 1];
        if (chi < lo || clo > hi) continue;
        const int owner = a.chunkOwner[c];
        if (owner >= 0 && owner != s) continue;
        const int first = c * kP2GChunk, end = std::min(a.count, first + kP2GChunk);
        if (owner == s) {
            scatterRunLanes<kAffine>(ItemRun{first, end}, a.pos, a.vel, a.grid, a.affine, target);
            continue;
        }
        SlabPick& pick = t_slabPick;
        const int n = pickSlabParticles(a, c, first, end, lo, hi, pick);
        scatterItemsLanes<kAffine>(ListedItems{pick.index}, n, a.pos, a.vel, a.grid, a.affine, target);
    }
}

// Slab s: its layers and where it sits (`even`: its round, straight into the grid).
struct SlabPlace {
    int lo, hi;
    bool even, bottom, top;
};
__forceinline__ SlabPlace slabPlace(const P2GSlabArgs& a, int s) {
    return SlabPlace{a.layerFirst[s], a.layerFirst[s + 1] - 1, (s & 1) == 0, s == 0, s == a.slabs - 1};
}

// The reach of layers [lo, hi] in component c's face layers: [first, last] (the layers, one more
// below and spill + 1 above, clipped to the component's layers); returns its faces.
__forceinline__ long long layersReach(const GridP& grid, int lo, int hi, int spill, int c, int& first,
                                      int& last) {
    const int3 d = faceDims(grid, c);
    first = std::max(lo - 1, 0);
    last = std::min(hi + 1 + spill, d.z - 1);
    return static_cast<long long>(d.x) * d.y * (last - first + 1);
}
// All three components' faces of one layer.
inline long long facesPerLayer(const GridP& grid) {
    long long faces = 0;
    for (int c = 0; c < 3; ++c) faces += static_cast<long long>(faceDims(grid, c).x) * faceDims(grid, c).y;
    return faces;
}
__forceinline__ long long slabReach(const P2GSlabArgs& a, const SlabPlace& p, int c, int& first, int& last) {
    return layersReach(a.grid, p.lo, p.hi, a.spill, c, first, last);
}

// Slab s straight into the grid's arrays (where the workers' sums would pass their bound, see
// launchP2GSlabs).
template <bool kAffine>
void scatterSlabPlain(const P2GSlabArgs& a, int s, const SlabPlace& p) {
    const bool normalize = a.out.faceOld[0] != nullptr;
    if (normalize)
        clearFaceLayers(a, p.even ? p.lo - 1 : p.lo + a.spill + 1,
                        p.even || p.top ? p.hi + 1 + a.spill : p.hi - 1);
    PlainTarget target{{a.out.face[0], a.out.face[1], a.out.face[2]},
                       {a.out.weight[0], a.out.weight[1], a.out.weight[2]},
                       a.out.cellCount};
    slabParticles<kAffine>(a, s, p.lo, p.hi, target);
    if (normalize)
        normalizeFaceLayers(a, p.even && !p.bottom ? p.lo + a.spill + 1 : p.lo - 1,
                            p.even && !p.top ? p.hi - 1 : p.hi + 1 + a.spill);
}

// The workers' sums of the slabs they scatter: `need` (momentum, weight) pairs per worker for the
// reach of its slab (the slab's layers, one more below and spill + 1 above), as the one worker's
// copy holds them (PairsTarget), zero between slabs. A thread of the launch takes a worker's
// sums on its first slab (the launch has no more blocks than `workers`, the number of sums).
struct SlabSums {
    float2* pairs;
    long long need;
    int workers;
    long long launch;  // the launch's id
};
std::atomic<long long> g_slabLaunches{0};  // one id per launch
std::atomic<int> g_slabSumsTaken{0};       // workers' sums taken in the running launch
struct SlabSumsClaim {
    long long launch;  // the launch the sums were taken in (0 = none)
    int worker;
};
static_assert(std::is_trivially_default_constructible_v<SlabSumsClaim>, "no dynamic initialisation");
thread_local SlabSumsClaim t_slabSumsClaim;

// This thread's sums in launch `launch`.
inline float2* slabSumsOfThread(const SlabSums& sums) {
    if (t_slabSumsClaim.launch != sums.launch) {
        t_slabSumsClaim.launch = sums.launch;
        t_slabSumsClaim.worker = g_slabSumsTaken.fetch_add(1, std::memory_order_relaxed);
        if (t_slabSumsClaim.worker >= sums.workers) {  // a launcher fault: more threads than blocks
            std::fprintf(stderr,
                         "pfx: particle-to-grid scatter ran on more threads (%d) than its %d workers\n",
                         t_slabSumsClaim.worker + 1, sums.workers);
            std::abort();
        }
    }
    return sums.pairs + sums.need * t_slabSumsClaim.worker;
}

// When a slab may go on. Straight into the grid the slabs go in two rounds, even ones first: each
// thread of the launch takes the next slab in the order even slabs first, then odd ones (whatever
// the launcher's blocks), so that every even slab is taken before any odd one, and an odd slab
// waits until the even slabs either side of it are done (by then taken, and an even slab waits
// for nothing). Into the workers' sums the slabs go in any order (the heaviest first), and two
// neighbours meet only in the band they share: the first to come stores its sums there as they
// are, the second adds its own to them (waiting, if need be, until the first has stored them) and
// finishes the band. Float addition is commutative, so a band's faces take the same bits
// whichever comes first.
struct SlabFlow {
    std::atomic<int>* next;
    const int* order;                // the slabs in the order they are taken (into the sums)
    std::atomic<uint32_t>* done;     // per slab: 1 once an even slab is done (straight into the grid)
    std::atomic<uint32_t>* arrived;  // per band b (between slabs b - 1 and b): neighbours come
    std::atomic<uint32_t>* stored;   // per band: 1 once the first has stored its sums
};

// Waits until flag is set (a few looks yielding the core between them, then asleep).
inline void waitForFlag(std::atomic<uint32_t>& flag) {
    for (int look = 0; flag.load(std::memory_order_acquire) == 0; ++look) {
        if (look < 16)
            std::this_thread::yield();
        else
            flag.wait(0, std::memory_order_acquire);
    }
}
inline void setFlag(std::atomic<uint32_t>& flag) {
    flag.store(1, std::memory_order_release);
    flag.notify_all();
}

// Slab s into its worker's sums (slabSumsOfThread), then written to the grid layer by layer: its
// inside finished (normalised), then each band it shares with a neighbour as SlabFlow tells.
template <bool kAffine>
void scatterSlabSums(const P2GSlabArgs& a, int s, const SlabPlace& p, const SlabSums& sums,
                     const SlabFlow& flow) {
    float2* const mine = slabSumsOfThread(sums);
    float2* pairs[3];
    int first[3], last[3];
    long long used = 0;
    for (int c = 0; c < 3; ++c) {
        const long long faces = slabReach(a, p, c, first[c], last[c]);
        const int3 d = faceDims(a.grid, c);
        pairs[c] = mine + used - static_cast<long long>(d.x) * d.y * first[c];
        used += faces;
    }
    PairsTarget target{{pairs[0], pairs[1], pairs[2]}, a.out.cellCount};
    slabParticles<kAffine>(a, s, p.lo, p.hi, target);
    const bool normalize = a.out.faceOld[0] != nullptr;
    // Band b's layers [lo - 1, lo + spill] of slab b's first layer lo.
    const auto band = [&](int l) {
        if (!p.bottom && l <= p.lo + a.spill) return s;
        if (!p.top && l >= p.hi) return s + 1;
        return -1;
    };
    const auto write = [&](int b, bool shared, bool raw) {
        for (int c = 0; c < 3; ++c) {
            const int3 d = faceDims(a.grid, c);
            const long long layer = static_cast<long long>(d.x) * d.y;
            for (int l = first[c]; l <= last[c]; ++l)
                if (band(l) == b)
                    writePairs(pairs[c], layer * l, layer * (l + 1), a.out.face[c], a.out.weight[c],
                               a.out.faceOld[c], shared, raw);
        }
    };
    write(-1, false, false);
    for (const int b : {s + 1, s}) {
        if ((b == s && p.bottom) || (b == s + 1 && p.top)) continue;
        if (flow.arrived[b].fetch_add(1, std::memory_order_acq_rel) == 0) {
            write(b, false, normalize);
            setFlag(flow.stored[b]);
        } else {
            waitForFlag(flow.stored[b]);
            write(b, normalize, false);
        }
    }
}

// One thread per slab, straight into the grid: two rounds (SlabFlow).
template <bool kAffine>
static __global__ void kP2GSlabRounds(P2GSlabArgs a, SlabFlow flow) {
    const int t = flow.next->fetch_add(1, std::memory_order_relaxed);
    if (t >= a.slabs) return;
    const int evens = (a.slabs + 1) / 2;
    const int s = t < evens ? 2 * t : 2 * (t - evens) + 1;
    if (s % 2 == 1) {
        waitForFlag(flow.done[s - 1]);
        if (s + 1 < a.slabs) waitForFlag(flow.done[s + 1]);
    }
    scatterSlabPlain<kAffine>(a, s, slabPlace(a, s));
    if (s % 2 == 0) setFlag(flow.done[s]);
}

// Into the workers' sums (SlabFlow): one thread per worker's sums, each taking slabs until none
// is left.
template <bool kAffine>
static __global__ void kP2GSlabSums(P2GSlabArgs a, SlabFlow flow, SlabSums sums) {
    for (int t; (t = flow.next->fetch_add(1, std::memory_order_relaxed)) < a.slabs;) {
        const int s = flow.order[t];
        scatterSlabSums<kAffine>(a, s, slabPlace(a, s), sums, flow);
    }
}

// The slabs' scratch, kept between scatters (host memory: the CPU build's device memory): a
// byte per particle, two ints per chunk of kP2GChunk particles, a few per layer, and the
// workers' sums (at most 4 bytes per face of the grid, see launchP2GSlabs).
struct SlabScratch {
    std::vector<int> chunkLayers, chunkOwner, layerFirst;
    std::vector<uint8_t> layerInChunk;  // one byte per particle (P2GSlabArgs)
    std::vector<double> work;
    std::vector<double> slabWork;                    // the slabs' estimated work
    std::vector<int> order;                          // SlabFlow
    std::vector<float2> sums;                        // the workers' sums (SlabSums), zero between scatters
    std::unique_ptr<std::atomic<uint32_t>[]> flags;  // SlabFlow's, two per slab
    int flagsSize = 0;
    std::atomic<int> next{0};
    std::mutex oneAtATime;  // the scratch serves one scatter (or release) at a time
};
SlabScratch& slabScratch() {
    static SlabScratch s;
    return s;
}

// Slabs of about equal work, estimated per layer as the particles in it (a chunk's spread evenly
// over its layers) and its faces (writing a cell's faces out costs about half a particle's adds).
// As many slabs as about two to four per worker, so that taken heaviest first they share out
// evenly; each as thick as lets chunks reaching `spill` layers past their slab stay whole, while
// the particles are dense enough: four layers (spill 2) where slabs of equal work are still four
// layers thick where the particles are densest, else three (spill 1), else two (spill 0; more
// chunks are then picked by every slab they reach). Into the workers' sums no slab is thicker than
// its reach lets fit `fit` pairs; where even the thinnest does not fit, the slabs add straight into
// the grid (fits false). Returns the spill; the slabs in layerFirst, their work in slabWork.
int planSlabs(SlabScratch& sc, const GridP& grid, int count, int workers, long long fit, bool& fits) {
    const int nz = grid.nz;
    const int chunks = static_cast<int>((static_cast<long long>(count) + kP2GChunk - 1) / kP2GChunk);
    std::vector<double>& work = sc.work;
    work.assign(static_cast<size_t>(nz) + 1, 0.0);
    const double layerFaces = 0.5 * static_cast<double>(grid.nx) * grid.ny;
    for (int c = 0; c < chunks; ++c) {
        const int lo = sc.chunkLayers[2 * static_cast<size_t>(c)],
                  hi = sc.chunkLayers[2 * static_cast<size_t>(c) + 1];
        if (lo > hi) continue;
        const double n = static_cast<double>(std::min(count - c * kP2GChunk, kP2GChunk)) / (hi - lo + 1);
        work[static_cast<size_t>(lo)] += n;
        work[static_cast<size_t>(hi) + 1] -= n;
    }
    double running = 0.0, total = 0.0;
    for (int l = 0; l < nz; ++l) {
        running += work[static_cast<size_t>(l)];
        work[static_cast<size_t>(l)] = running + layerFaces;
        total += work[static_cast<size_t>(l)];
    }
    // The most work in any three and any four layers in a row.
    double dense3 = 0.0, dense4 = 0.0;
    for (int l = 0; l < nz; ++l) {
        double sum = 0.0;
        for (int k = l; k < std::min(nz, l + 4); ++k) {
            sum += work[static_cast<size_t>(k)];
            if (k == l + 2) dense3 = std::max(dense3, sum);
            if (k == l + 3) dense4 = std::max(dense4, sum);
        }
    }
    int thinnest = 2, want = 4 * workers;
    for (int perWorker = 4; perWorker >= 2; --perWorker) {
        const double each = total / (perWorker * workers);
        if (each >= dense4 || each >= dense3) {
            thinnest = each >= dense4 ? 4 : 3;
            want = perWorker * workers;
            break;
        }
    }
    // The thickest slab whose reach fits the sums: thick enough, with its spill, that any run of
    // layers past it can be cut into slabs between the thinnest and the thickest (a thinner
    // thinnest where it is not).
    const long long layerPairs = facesPerLayer(grid);
    const long long fitLayers = fit / std::max(layerPairs, 1ll) - 2;
    while (thinnest > 2 && fitLayers - (thinnest - 2) < 2 * thinnest - 1) --thinnest;
    const int spill = thinnest - 2;
    fits = fitLayers - spill >= thinnest;
    const int thickest = fits ? static_cast<int>(std::min<long long>(fitLayers - spill, nz)) : nz;
    want = nz < 2 * thinnest ? 1 : std::max(1, std::min(nz / thinnest, want));
    sc.layerFirst.assign(1, 0);
    double done = 0.0;
    for (int l = 0; l < nz; ++l) {
        done += work[static_cast<size_t>(l)];
        const int made = static_cast<int>(sc.layerFirst.size()), thick = l + 1 - sc.layerFirst.back();
        const bool due = (made < want && done >= total * made / want) || thick >= thickest;
        if (due && thick >= thinnest && nz - (l + 1) >= thinnest) sc.layerFirst.push_back(l + 1);
    }
    // A last slab thicker than the thickest (the rest was too thin to cut off): the last two cut
    // again into equal slabs that are not, where those are still at least the thinnest (else the
    // slabs do not fit the sums, below).
    if (nz - sc.layerFirst.back() > thickest && sc.layerFirst.size() > 1) {
        const int start = sc.layerFirst[sc.layerFirst.size() - 2], layers = nz - start;
        const int pieces = (layers + thickest - 1) / thickest;
        if (layers / pieces >= thinnest) {
            sc.layerFirst.resize(sc.layerFirst.size() - 2);
            for (int k = 0; k < pieces; ++k) sc.layerFirst.push_back(start + layers * k / pieces);
        }
    }
    sc.layerFirst.push_back(nz);
    const int slabs = static_cast<int>(sc.layerFirst.size()) - 1;
    for (int s = 0; s < slabs; ++s)
        fits = fits &&
               sc.layerFirst[static_cast<size_t>(s) + 1] - sc.layerFirst[static_cast<size_t>(s)] <= thickest;
    sc.slabWork.assign(static_cast<size_t>(slabs), 0.0);
    for (int s = 0; s < slabs; ++s)
        for (int l = sc.layerFirst[static_cast<size_t>(s)]; l < sc.layerFirst[static_cast<size_t>(s) + 1];
             ++l)
            sc.slabWork[static_cast<size_t>(s)] += work[static_cast<size_t>(l)];
    return slabs == 1 ? 0 : spill;
}

// The scatter of several workers by slabs: the chunks' layers, the slabs (planSlabs), which
// chunks the slabs own, then the slabs (SlabFlow).
void launchP2GSlabs(const float4* pos, const float4* vel, int count, const GridP& grid,
                    const ScatterGrid& out, const float* affine) {
    // Launches from other host threads wait here, as they would for the pool.
    SlabScratch& sc = slabScratch();
    const std::lock_guard<std::mutex> lock(sc.oneAtATime);
    const int chunks = static_cast<int>((static_cast<long long>(count) + kP2GChunk - 1) / kP2GChunk);
    sc.chunkLayers.resize(2 * static_cast<size_t>(chunks));
    sc.layerInChunk.resize(static_cast<size_t>(count));
    if (chunks > 0)
        PFX_LAUNCH_1D_BLOCK(kP2GChunkLayers, chunks, 8, pos, count, grid, sc.chunkLayers.data(),
                            sc.layerInChunk.data(), chunks);
    if (cudaPeekAtLastError() != cudaSuccess) return;
    // All the threads' sums (8 bytes per face of a slab's reach) stay within 4 bytes per face of
    // the grid: as many threads as there are workers where each one's share holds the reach of a
    // slab of two layers (four layers of faces), else down to half of them; a grid too shallow
    // for that adds straight into the grid, all workers in two rounds.
    const int workers = pfxWorkerCount();
    const long long faces = gridFacesU(grid) + gridFacesV(grid) + gridFacesW(grid);
    const long long layerPairs = facesPerLayer(grid);
    const auto share = [&](int threads) { return faces / (2 * static_cast<long long>(threads)); };
    int threads = workers;
    while (threads > 1 && share(threads) < 4 * layerPairs) --threads;
    const bool sumsFit = 2 * threads >= workers && share(threads) >= 4 * layerPairs;
    if (!sumsFit) threads = workers;
    bool withSums = false;
    const int spill = planSlabs(sc, grid, count, threads, sumsFit ? share(threads) : 0, withSums);
    const int slabs = static_cast<int>(sc.layerFirst.size()) - 1;
    // A chunk is its lowest layer's slab's, whole, where it reaches no further than the slab's
    // spill above it; else each slab picks its particles.
    sc.chunkOwner.resize(static_cast<size_t>(chunks));
    for (int c = 0; c < chunks; ++c) {
        const int clo = sc.chunkLayers[2 * static_cast<size_t>(c)],
                  chi = sc.chunkLayers[2 * static_cast<size_t>(c) + 1];
        const int s = static_cast<int>(std::upper_bound(sc.layerFirst.begin(), sc.layerFirst.end(), clo) -
                                       sc.layerFirst.begin()) -
                      1;
        sc.chunkOwner[static_cast<size_t>(c)] =
            chi <= sc.layerFirst[static_cast<size_t>(s) + 1] - 1 + spill ? s : -1;
    }
    const P2GSlabArgs a{pos,
                        vel,
                        count,
                        grid,
                        affine,
                        out,
                        sc.layerFirst.data(),
                        slabs,
                        spill,
                        sc.chunkLayers.data(),
                        sc.chunkOwner.data(),
                        chunks,
                        sc.layerInChunk.data()};
    // Each worker's sums: the largest slab's reach.
    long long need = 0;
    for (int s = 0; withSums && s < slabs; ++s) {
        long long reach = 0;
        for (int c = 0; c < 3; ++c) {
            int first, last;
            reach += layersReach(grid, sc.layerFirst[s], sc.layerFirst[s + 1] - 1, spill, c, first, last);
        }
        need = std::max(need, reach);
    }
    if (withSums && static_cast<long long>(sc.sums.size()) < threads * need)
        sc.sums.assign(static_cast<size_t>(threads * need), float2{0.0f, 0.0f});
    // The flags, and the order: the heaviest slabs first.
    if (sc.flagsSize < 2 * slabs) {
        sc.flags = std::make_unique<std::atomic<uint32_t>[]>(2 * static_cast<size_t>(slabs));
        sc.flagsSize = 2 * slabs;
    }
    for (int f = 0; f < 2 * slabs; ++f) sc.flags[f].store(0, std::memory_order_relaxed);
    sc.order.resize(static_cast<size_t>(slabs));
    for (int s = 0; s < slabs; ++s) sc.order[static_cast<size_t>(s)] = s;
    std::stable_sort(sc.order.begin(), sc.order.end(), [&](int x, int y) {
        return sc.slabWork[static_cast<size_t>(x)] > sc.slabWork[static_cast<size_t>(y)];
    });
    sc.next.store(0, std::memory_order_relaxed);
    // A scatter goes either way, so the rounds' `done` and the bands' `arrived` share their flags.
    const SlabFlow flow{&sc.next, sc.order.data(), sc.flags.get(), sc.flags.get(), sc.flags.get() + slabs};
    g_slabSumsTaken.store(0, std::memory_order_relaxed);
    const SlabSums sums{sc.sums.data(), need, threads,
                        g_slabLaunches.fetch_add(1, std::memory_order_relaxed) + 1};
    const int sumsThreads = std::min(threads, slabs);
    if (withSums && affine != nullptr)
        PFX_LAUNCH_1D_BLOCK(kP2GSlabSums<true>, sumsThreads, 1, a, flow, sums);
    else if (withSums)
        PFX_LAUNCH_1D_BLOCK(kP2GSlabSums<false>, sumsThreads, 1, a, flow, sums);
    else if (affine != nullptr)
        PFX_LAUNCH_1D_BLOCK(kP2GSlabRounds<true>, slabs, 1, a, flow);
    else
        PFX_LAUNCH_1D_BLOCK(kP2GSlabRounds<false>, slabs, 1, a, flow);
}

uint64_t slabScratchBytes() {
    SlabScratch& sc = slabScratch();
    const std::lock_guard<std::mutex> lock(sc.oneAtATime);
    return sizeof(float2) * sc.sums.capacity() +
           sizeof(int) * (sc.chunkLayers.capacity() + sc.chunkOwner.capacity() + sc.layerFirst.capacity() +
                          sc.order.capacity()) +
           sc.layerInChunk.capacity() + sizeof(double) * (sc.work.capacity() + sc.slabWork.capacity()) +
           sizeof(std::atomic<uint32_t>) * static_cast<size_t>(sc.flagsSize);
}

void releaseSlabScratch() {
    SlabScratch& sc = slabScratch();
    const std::lock_guard<std::mutex> lock(sc.oneAtATime);
    std::vector<float2>().swap(sc.sums);  // swapped with empty ones: their memory goes
    std::vector<int>().swap(sc.chunkLayers);
    std::vector<int>().swap(sc.chunkOwner);
    std::vector<uint8_t>().swap(sc.layerInChunk);
    std::vector<int>().swap(sc.layerFirst);
    std::vector<double>().swap(sc.work);
    std::vector<double>().swap(sc.slabWork);
    std::vector<int>().swap(sc.order);
    sc.flags.reset();
    sc.flagsSize = 0;
}

// The scatter's CPU shape. One worker: into its copy when the copy serves the grid, then one
// reduction per component copies the sums into the grid (and normalises); without the copy
// straight into the grid, the normalisation its own pass. Several: by slabs (launchP2GSlabs).
void scatterRuns(const float4* pos, const float4* vel, int count, const GridP& grid, const ScatterGrid& out,
                 const float* affine, const P2GCopies* copies) {
    float* const* f = out.face;
    float* const* wt = out.weight;
    int* cellCount = out.cellCount;
    if (pfxWorkerCount() > 1) {
        launchP2GSlabs(pos, vel, count, grid, out, affine);
        return;
    }
    const long long faces[3] = {gridFacesU(grid), gridFacesV(grid), gridFacesW(grid)};
    if (copies == nullptr || copies->pairs == nullptr || copies->slots < 1 ||
        !p2gSameLayout(*copies, p2gCopiesLayout(grid, copies->slots))) {
        if (out.faceOld[0] != nullptr) clearFaceSums(grid, out);
        const long long runs = runThreads(count, kP2GRun);
        if (affine != nullptr)
            PFX_LAUNCH_1D(kP2GSerial<true>, runs, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2],
                          wt[2], cellCount, affine);
        else
            PFX_LAUNCH_1D(kP2GSerial<false>, runs, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2],
                          wt[2], cellCount, affine);
        if (out.faceOld[0] != nullptr) normalizeGrid(grid, out);
        return;
    }
    const long long serialRuns = runThreads(count, kP2GSerialRun);
    if (affine != nullptr)
        PFX_LAUNCH_1D(kP2GSerialPairs<true>, serialRuns, pos, vel, count, grid, cellCount, affine, *copies);
    else
        PFX_LAUNCH_1D(kP2GSerialPairs<false>, serialRuns, pos, vel, count, grid, cellCount, affine, *copies);
    const long long offsets[3] = {0, copies->offsetV, copies->offsetW};
    for (int c = 0; c < 3; ++c) {
        const dim3 blocks(
            static_cast<unsigned>(runThreads(runThreads(faces[c], kP2GReduceRun), kP2GReduceBlock)));
        const dim3 threads(kP2GReduceBlock);
        PFX_LAUNCH_GRID(kP2GReduce, blocks, threads, *copies, offsets[c], static_cast<int>(faces[c]), f[c],
                        wt[c], out.faceOld[c]);
    }
    // A failed reduction must not leave sums in the copy for the next scatter.
    if (cudaPeekAtLastError() != cudaSuccess)
        cudaMemset(copies->pairs, 0, sizeof(float2) * static_cast<size_t>(copies->stride));
}

}  // namespace
