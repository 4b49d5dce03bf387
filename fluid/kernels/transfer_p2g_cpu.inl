// The CPU shape of the scatter (included by transfer_p2g.cu in the CPU build, inside namespace
// FluidCuda; the lanes and the dispatch helper come from platform/cuda/cpu_dispatch.h, which the
// .cu includes with the standard headers this file uses).

namespace {

// The threads of a block run one after another on one OS thread, so a block's
// contributions to the same face are summed in a small direct-mapped cache of that thread and
// reach the grid with one atomic add per face and array: when its slot is taken by another
// face, and when the block's last thread has scattered. The particles of a block are mostly
// neighbours, so most of the 48 atomic adds per particle become plain adds. The sums are the
// same; only the order of the float additions differs (as it does between GPU runs).
class ScatterCache {
public:
    // Adds (m, w) to face idx of component ci, whose arrays are face and weight.
    void add(int ci, float* face, float* weight, int idx, float m, float w) {
        Component& c = comp_[ci];
        c.face = face;  // the cache is empty between launches, so these only change then
        c.weight = weight;
        const int s = static_cast<int>((static_cast<uint32_t>(idx) * 2654435761u) >> (32 - kSlotBits));
        Slot& slot = c.slots[s];
        if (slot.key == idx + 1) {
            slot.m += m;
            slot.w += w;
            return;
        }
        if (slot.key != 0) {  // hand the previous face of this slot to the grid
            atomicAdd(&face[slot.key - 1], slot.m);
            atomicAdd(&weight[slot.key - 1], slot.w);
        } else {
            c.used[c.nUsed++] = s;
        }
        slot.key = idx + 1;
        slot.m = m;
        slot.w = w;
    }
    // Hands every cached sum to the grid and empties the cache.
    void flush() {
        for (Component& c : comp_) {
            for (int u = 0; u < c.nUsed; ++u) {
                Slot& slot = c.slots[c.used[u]];
                atomicAdd(&c.face[slot.key - 1], slot.m);
                atomicAdd(&c.weight[slot.key - 1], slot.w);
                slot.key = 0;
            }
            c.nUsed = 0;
        }
    }

private:
    static constexpr int kSlotBits = 10;
    static constexpr int kSlots = 1 << kSlotBits;  // per component
    // One face's sums; key, momentum and weight side by side (one cache line holds four).
    struct Slot {
        int key;  // 1 + the face index held by the slot, 0 = empty
        float m;
        float w;
        int pad;
    };
    struct Component {
        Slot slots[kSlots];
        int used[kSlots];  // slots taken since the last flush
        int nUsed;
        float* face;
        float* weight;
    };
    Component comp_[3];
};

// Zero-initialised (no constructor), so reaching it needs no initialisation check; kP2G takes
// it once per particle.
static_assert(std::is_trivially_default_constructible_v<ScatterCache>, "no dynamic initialisation");
thread_local ScatterCache t_scatter;

// CPU build, several workers with private copies (P2GCopies): each thread that runs blocks of
// the launch claims a slot on its first particle and adds with plain adds into the slot's own
// (momentum, weight) pairs, noting per component the range of faces it touched; a second launch
// sums the slots into the grid face by face and leaves them zero. The launcher runs a launch on
// at most pfxWorkerCount() threads (launch.h), which is the number of slots the caller makes.
std::atomic<long long> g_copiesLaunch{0};  // one id per private-copy launch
std::atomic<int> g_slotsClaimed{0};        // slots claimed in the running launch
struct SlotClaim {
    long long launch;  // the launch the slot belongs to (0 = none)
    int slot;
};
static_assert(std::is_trivially_default_constructible_v<SlotClaim>, "no dynamic initialisation");
thread_local SlotClaim t_claim;

// Which particles a block of the launch scatters. The particles are split into one run of blocks
// per slot; a block of the launch takes the next block of its thread's own run, or, once that is
// done, of the next run with blocks left. So a thread scatters mostly one stretch of the particle
// array (neighbours in space, as the fill and compaction order them) and its copy's touched part
// stays small enough for its cache, where blocks shared out by the launcher would send every
// thread over the whole liquid. Each block of the launch takes exactly one particle block.
constexpr int kMaxRuns = 1024;  // the pool's worker limit
struct alignas(64) Run {
    std::atomic<long long> next;  // the run's next particle block (may pass the end)
    long long end;
};
Run g_runs[kMaxRuns];
thread_local long long t_particleBlock;  // the particle block of the block this thread runs

void startRuns(int slots, long long blocks) {
    for (int s = 0; s < slots; ++s) {
        g_runs[s].next.store(blocks * s / slots, std::memory_order_relaxed);
        g_runs[s].end = blocks * (s + 1) / slots;
    }
}

long long takeParticleBlock(int slot, int slots) {
    for (int k = 0; k < slots; ++k) {
        Run& r = g_runs[(slot + k) % slots];
        if (r.next.load(std::memory_order_relaxed) >= r.end) continue;
        const long long b = r.next.fetch_add(1, std::memory_order_relaxed);
        if (b < r.end) return b;
    }
    std::fprintf(stderr, "pfx: particle-to-grid scatter ran out of particle blocks\n");
    std::abort();
}

// This thread's slot in launch `launch` (claimed on first use).
inline int copySlot(long long launch, int slots) {
    if (t_claim.launch != launch) {
        t_claim.launch = launch;
        t_claim.slot = g_slotsClaimed.fetch_add(1, std::memory_order_relaxed);
        if (t_claim.slot >= slots) {  // a launcher fault: more threads than workers
            std::fprintf(stderr,
                         "pfx: particle-to-grid scatter ran on more threads (%d) than its %d copies\n",
                         t_claim.slot + 1, slots);
            std::abort();
        }
    }
    return t_claim.slot;
}

// Several workers without copies: the thread's cache and its atomic adds.
struct CachedTarget {
    float* face[3];
    float* weight[3];
    int* cellCount;
    ScatterCache& cache;
    template <int c>
    void row(int idx, int sx, float m0, float w0, float m1, float w1) {
        if (w0 != 0.0f) cache.add(c, face[c], weight[c], idx, m0, w0);
        if (w1 != 0.0f) cache.add(c, face[c], weight[c], idx + sx, m1, w1);
    }
    void count(int cell, int) { atomicAdd(&cellCount[cell], 1); }
    template <int c>
    void touched(int, int, int) {}
};
// One worker without a copy: plain adds into the grid.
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
};
// Plain adds into a copy of (momentum, weight) pairs: one worker's (kShared false: the counts go
// straight to the grid), or the thread's own of several (kShared: the counts go to the slot's
// own counts, and the touched range per component, [lo, hi] in range[2c] and range[2c + 1], the
// cells' in range[6] and range[7], and the row marks are kept for the reduction). Two faces
// side by side are four floats in a row, added with one 16-byte vector add. The ranges are
// kept in `span` (a local of the kernel's run, so in registers: the row marks' byte stores
// would otherwise make the compiler reload them from memory after every mark) and merged into
// `range` by finish().
using Float4 = pfx_lanes::F4;
using Int4 = pfx_lanes::I4;
template <bool kShared>
struct PairsTarget {
    static constexpr bool kFourRows = true;
    float2* pairs[3];
    int* range;
    unsigned char* rows[4];  // kShared: the slot's row marks per component and of the cells (P2GCopies)
    int* cellCount;          // the grid's counts, or (kShared) the slot's
    int span[8] = {INT_MAX, -1, INT_MAX, -1, INT_MAX, -1, INT_MAX, -1};
    void finish() {
        if (!kShared) return;
        for (int k = 0; k < 8; k += 2) {
            if (span[k] < range[k]) range[k] = span[k];
            if (span[k + 1] > range[k + 1]) range[k + 1] = span[k + 1];
        }
    }
    template <int c>
    __forceinline__ void row(int idx, int sx, float m0, float w0, float m1, float w1) {
        float2* q = pairs[c] + idx;
        if (sx == 1) {
            Float4 sums;
            std::memcpy(&sums, q, sizeof(sums));
            sums += Float4{m0, w0, m1, w1};
            std::memcpy(q, &sums, sizeof(sums));
        } else {
            q->x += m0;
            q->y += w0;
            q->x += m1;
            q->y += w1;
        }
    }
    __forceinline__ void count(int cell, int row) {
        cellCount[cell] += 1;
        if (!kShared) return;
        span[6] = cell < span[6] ? cell : span[6];
        span[7] = cell > span[7] ? cell : span[7];
        rows[3][row] = 1;
    }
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
        const Float4 lo0 = __builtin_shufflevector(m0, w0, 0, 4, 1, 5),
                     lo1 = __builtin_shufflevector(m1, w1, 0, 4, 1, 5);
        const Float4 hi0 = __builtin_shufflevector(m0, w0, 2, 6, 3, 7),
                     hi1 = __builtin_shufflevector(m1, w1, 2, 6, 3, 7);
        addRow(pairs[c] + base, __builtin_shufflevector(lo0, lo1, 0, 1, 4, 5));
        addRow(pairs[c] + base + sy, __builtin_shufflevector(lo0, lo1, 2, 3, 6, 7));
        addRow(pairs[c] + base + sz, __builtin_shufflevector(hi0, hi1, 0, 1, 4, 5));
        addRow(pairs[c] + base + sy + sz, __builtin_shufflevector(hi0, hi1, 2, 3, 6, 7));
    }
    static __forceinline__ void addRow(float2* q, Float4 add) {
        Float4 sums;
        std::memcpy(&sums, q, sizeof(sums));
        sums += add;
        std::memcpy(q, &sums, sizeof(sums));
    }
    template <int c>
    __forceinline__ void touched(int lo, int hi, int row) {
        if (!kShared) return;
        span[2 * c] = lo < span[2 * c] ? lo : span[2 * c];
        span[2 * c + 1] = hi > span[2 * c + 1] ? hi : span[2 * c + 1];
        rows[c][row] = 1;
    }
};

}  // namespace

// One thread per particle through each thread's cache (several workers and no copies).
// kAffine: the launch has affine matrices.
template <bool kAffine>
static __global__ void kP2GCached(const float4* pos, const float4* vel, int count, GridP grid, float* u,
                                  float* uWeight, float* v, float* vWeight, float* w, float* wWeight,
                                  int* cellCount, const float* affine) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= count) return;
    CachedTarget target{{u, v, w}, {uWeight, vWeight, wWeight}, cellCount, t_scatter};
    scatterParticle<kAffine>(t, pos, vel, grid, affine, target);
    // The block's last particle hands the block's sums to the grid.
    if (threadIdx.x == blockDim.x - 1 || t == count - 1) t_scatter.flush();
}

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
    const Float4 hiOwn = __builtin_convertvector(n, Float4), hiAcross = __builtin_convertvector(n1, Float4);
    LerpLanes l;
    l.cell = __builtin_convertvector(clamp(g, hiAcross), Int4);
    const Float4 own = clamp(g, hiOwn), across = clamp(g - 0.5f, hiAcross);
    l.own0 = __builtin_convertvector(own, Int4);
    l.own1 = l.own0 < n ? l.own0 + 1 : l.own0;
    l.ownF = own - __builtin_convertvector(l.own0, Float4);
    l.across0 = __builtin_convertvector(across, Int4);
    l.across1 = l.across0 < n1 ? l.across0 + 1 : l.across0;
    l.acrossF = across - __builtin_convertvector(l.across0, Float4);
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

// A thread's run [first, end) (at most kP2GRun particles) scattered: the grid coordinates and
// lerps of all first, four lanes at a time (the same values as gridCoord's and particleLerps'),
// so that each particle's scatter starts from them rather than from three divisions and the
// scalar clamps its addresses wait for.
template <bool kAffine, class Target>
__forceinline__ void scatterRun(const ItemRun& r, const float4* pos, const float4* vel, const GridP& grid,
                                const float* affine, Target& target) {
    const Float4 origin = {grid.originX, grid.originY, grid.originZ, 0.0f};
    const Float4 h = {grid.cellSize, grid.cellSize, grid.cellSize, grid.cellSize};
    const Int4 n = {grid.nx, grid.ny, grid.nz, 1};
    LerpLanes lanes[kP2GRun];
    for (int t = r.first; t < r.end; ++t) {
        Float4 p;
        std::memcpy(&p, pos + t, sizeof(p));
        lanes[t - r.first] = lerpLanes((p - origin) / h, n);
    }
    for (int t = r.first; t < r.end; ++t)
        scatterParticleWith<kAffine>(t, pos[t], fromLanes(lanes[t - r.first]), vel, grid, affine, target);
}

// The scatter into a copy without the affine term on eight particles at a time, each lane of a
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
// Records l and l + 4 of eight float4 records in one 32-byte row.
PFX_P2G_LANE P2GLanes p2gRows(const float4* r, int l) {
    return pfx_lanes::join(pfx_lanes::load<pfx_lanes::F4>(&r[l].x),
                           pfx_lanes::load<pfx_lanes::F4>(&r[l + 4].x));
}
// Eight float4 records as lanes of x, y and z (a 4 x 4 transpose within each 16-byte half).
PFX_P2G_LANE void p2gLoadXYZ(const float4* r, P2GLanes& x, P2GLanes& y, P2GLanes& z) {
    const P2GLanes a = p2gRows(r, 0), b = p2gRows(r, 1), c = p2gRows(r, 2), d = p2gRows(r, 3);
    const P2GLanes t0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    const P2GLanes t1 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
    const P2GLanes t2 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    const P2GLanes t3 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
    x = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
    y = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
    z = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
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
    int row[4][kP2GLanes];  // the lowest face row of each component, and the cell's row
    int clamped;            // bit p: particle p has a clamped x bound on some component
};

// The touched ranges of a run's lanes (PairsTarget's span: lo, hi per component, then the
// cells'), lane by lane.
struct P2GLaneSpans {
    P2GInts lo[4], hi[4];
};

// Component c's four rows of the group (scatterComponent, fourRows): ax, ay, az its lerps, vc
// its velocity component.
template <int c, bool kShared>
PFX_P2G_LANE int p2gComponent(const GridP& grid, const P2GAxis& ax, const P2GAxis& ay, const P2GAxis& az,
                              const P2GLanes& vc, P2GLaneGroup& g, P2GLaneSpans& spans) {
    const int3 dims = faceDims(grid, c);
    const P2GInts row = ay.i0 + dims.y * az.i0;
    const P2GInts base = ax.i0 + dims.x * row;
    const P2GInts sx = ax.i1 - ax.i0;
    const P2GInts sy = dims.x * (ay.i1 - ay.i0), sz = (dims.x * dims.y) * (az.i1 - az.i0);
    const P2GInts offset[4] = {base, base + sy, base + sz, base + sy + sz};
    for (int r = 0; r < 4; ++r) std::memcpy(g.face[c][r], &offset[r], sizeof(P2GInts));
    if (kShared) {
        std::memcpy(g.row[c], &row, sizeof(row));
        const P2GInts top = base + sx + sy + sz;
        spans.lo[c] = base < spans.lo[c] ? base : spans.lo[c];
        spans.hi[c] = top > spans.hi[c] ? top : spans.hi[c];
    }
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

// The group of particles [t, t + 8) in lanes.
template <bool kShared>
PFX_P2G_LANE void p2gGroup(int t, const float4* pos, const float4* vel, const GridP& grid, P2GLaneGroup& g,
                           P2GLaneSpans& spans) {
    P2GLanes px, py, pz, vx, vy, vz;
    p2gLoadXYZ(pos + t, px, py, pz);
    p2gLoadXYZ(vel + t, vx, vy, vz);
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
    const P2GInts cellRow = cj + grid.ny * ck;
    const P2GInts cell = ci + grid.nx * cellRow;
    std::memcpy(g.cell, &cell, sizeof(cell));
    if (kShared) {
        std::memcpy(g.row[3], &cellRow, sizeof(cellRow));
        spans.lo[3] = cell < spans.lo[3] ? cell : spans.lo[3];
        spans.hi[3] = cell > spans.hi[3] ? cell : spans.hi[3];
    }
    const P2GLanes half = p2gSplat(0.5f);
    P2GAxis own[3], across[3];
    p2gAxis(gx, grid.nx, own[0]), p2gAxis(gx - half, grid.nx - 1, across[0]);
    p2gAxis(gy, grid.ny, own[1]), p2gAxis(gy - half, grid.ny - 1, across[1]);
    p2gAxis(gz, grid.nz, own[2]), p2gAxis(gz - half, grid.nz - 1, across[2]);
    g.clamped = p2gComponent<0, kShared>(grid, own[0], across[1], across[2], vx, g, spans) |
                p2gComponent<1, kShared>(grid, across[0], own[1], across[2], vy, g, spans) |
                p2gComponent<2, kShared>(grid, across[0], across[1], own[2], vz, g, spans);
}

// Particle p of group g added to the copy: its count, then its rows (pairs: the copy's u, v and
// w pairs); with kShared, its row marks (marks: PairsTarget's rows).
template <bool kShared>
PFX_P2G_LANE void p2gAddParticle(const P2GLaneGroup& g, int p, float2* const* pairs, int* cellCount,
                                 unsigned char* const* marks) {
    cellCount[g.cell[p]] += 1;
    if (kShared)
        for (int k = 0; k < 4; ++k) marks[k][g.row[k][p]] = 1;
    const float* rows = reinterpret_cast<const float*>(&g.rows[0][0][0]) + 8 * (p & 3) + 4 * (p >> 2);
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) {
            float2* q = pairs[c] + g.face[c][r][p];
            Float4 add, sums;
            std::memcpy(&add, rows + 32 * (4 * c + r), sizeof(add));
            std::memcpy(&sums, q, sizeof(sums));
            sums += add;
            std::memcpy(q, &sums, sizeof(sums));
        }
}

// The particles [t, end) of a run into the worker's copy (target), eight at a time; returns the
// first particle left (fewer than eight). With kShared, the lanes' touched ranges join the
// target's span at the end.
template <bool kShared>
PFX_CPU_AVX2 static int p2gLaneRun(int t, int end, const float4* pos, const float4* vel, const GridP& grid,
                                   PairsTarget<kShared>& target) {
    const GridP g = grid;
    // The copy's arrays in locals: the adds cannot change them, so they stay in registers.
    float2* const pairs[3] = {target.pairs[0], target.pairs[1], target.pairs[2]};
    int* const cellCount = target.cellCount;
    unsigned char* const marks[4] = {target.rows[0], target.rows[1], target.rows[2], target.rows[3]};
    P2GLaneSpans spans;
    for (int k = 0; k < 4; ++k) spans.lo[k] = p2gSplatInt(INT_MAX), spans.hi[k] = p2gSplatInt(-1);
    P2GLaneGroup group;
    for (; t + kP2GLanes <= end; t += kP2GLanes) {
        p2gGroup<kShared>(t, pos, vel, g, group, spans);
        for (int p = 0; p < kP2GLanes; ++p) {
            if (group.clamped & (1 << p))
                scatterParticle<false>(t + p, pos, vel, g, nullptr, target);
            else
                p2gAddParticle<kShared>(group, p, pairs, cellCount, marks);
        }
    }
    for (int k = 0; k < (kShared ? 4 : 0); ++k)
        for (int l = 0; l < kP2GLanes; ++l) {
            target.span[2 * k] = spans.lo[k][l] < target.span[2 * k] ? spans.lo[k][l] : target.span[2 * k];
            target.span[2 * k + 1] =
                spans.hi[k][l] > target.span[2 * k + 1] ? spans.hi[k][l] : target.span[2 * k + 1];
        }
    return t;
}
#undef PFX_P2G_LANE

// Run r into a worker's copy: eight particles at a time in vector lanes (p2gLaneRun) where the
// processor has AVX2 and there is no affine term, the rest in pieces of kP2GRun as scatterRun.
template <bool kAffine, bool kShared>
__forceinline__ void scatterRunLanes(const ItemRun& r, const float4* pos, const float4* vel,
                                     const GridP& grid, const float* affine, PairsTarget<kShared>& target) {
    int first = r.first;
    if (!kAffine && pfxCpuHasAvx2()) first = p2gLaneRun(first, r.end, pos, vel, grid, target);
    for (; first < r.end; first += kP2GRun)
        scatterRun<kAffine>(ItemRun{first, std::min(first + kP2GRun, r.end)}, pos, vel, grid, affine, target);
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
    PairsTarget<false> target{{base, base + copies.offsetV, base + copies.offsetW}, nullptr, {}, cellCount};
    scatterRunLanes<kAffine>(r, pos, vel, grid, affine, target);
}

// Several workers with copies: the block's first thread takes the particle block (of its
// thread's run of blocks, see takeParticleBlock), and each thread scatters its run of it into
// the copy of the OS thread's slot, eight at a time in vector lanes as p2gLaneRun where the
// processor has AVX2 (not with the affine term). Blocks of kP2GPrivateBlock threads with runs of
// kP2GPrivateRun particles: 4096 particles a block, as many as 256 threads of 16 took, while a
// thread's run holds eight lane groups.
constexpr int kP2GPrivateRun = 64;
constexpr unsigned kP2GPrivateBlock = 64;
template <bool kAffine>
static __global__ void kP2GPrivate(const float4* pos, const float4* vel, int count, GridP grid,
                                   const float* affine, P2GCopies copies, long long launch) {
    const int slot = copySlot(launch, copies.slots);
    if (threadIdx.x == 0) t_particleBlock = takeParticleBlock(slot, copies.slots);
    const ItemRun r = itemRun(t_particleBlock * blockDim.x + threadIdx.x, count, kP2GPrivateRun);
    float2* base = copies.pairs + static_cast<long long>(slot) * copies.stride;
    unsigned char* rows = copies.rows + static_cast<long long>(slot) * copies.rowStride;
    PairsTarget<true> target{{base, base + copies.offsetV, base + copies.offsetW},
                             copies.ranges + kP2GRangeInts * slot,
                             {rows, rows + copies.rowsV, rows + copies.rowsW, rows + copies.rowsC},
                             copies.counts + static_cast<long long>(slot) * copies.countStride};
    scatterRunLanes<kAffine>(r, pos, vel, grid, affine, target);
    target.finish();
}

// The parts of [first + a, first + b) (items of rows of dx items, dy rows per layer, in memory
// order) that slot s of copies may hold, by its row marks from rowOffset: fn(from, to) for each,
// offsets from first. Without marks (one copy, read whole) the whole span. A row holds items of
// the slot only when a particle's lowest row is it or one of the three below it (j - 1, k - 1,
// both).
template <class Fn>
__forceinline__ void forMarkedSpans(const P2GCopies& copies, int s, long long rowOffset, int dx, int dy,
                                    int first, int a, int b, Fn&& fn) {
    if (copies.rows == nullptr) {
        fn(a, b);
        return;
    }
    const unsigned char* mark = copies.rows + static_cast<long long>(s) * copies.rowStride + rowOffset;
    int row = (first + a) / dx;
    int j = row % dy, k = row / dy;
    for (int from = a; from < b; ++row) {
        const int to = std::min(b, (row + 1) * dx - first);
        const bool reached = mark[row] | (j > 0 ? mark[row - 1] : 0) | (k > 0 ? mark[row - dy] : 0) |
                             (j > 0 && k > 0 ? mark[row - dy - 1] : 0);
        if (reached) fn(from, to);
        from = to;
        if (++j == dy) {
            j = 0;
            ++k;
        }
    }
}

// The part [a, b) of run r that slot s's touched range [range[0], range[1]] holds (empty: a >= b).
__forceinline__ void rangeInRun(const int* range, const ItemRun& r, int& a, int& b) {
    a = (range[0] > r.first ? range[0] : r.first) - r.first;
    b = (range[1] + 1 < r.end ? range[1] + 1 : r.end) - r.first;
}

// The copies' sums of component c (faces [offset, offset + n) of each copy, rows of dx faces,
// dy rows per layer; its row marks from rowOffset) into its grid arrays, the copies left zero. A
// thread takes a run of kP2GReduceRun faces and reads the slots one after another, each over the
// part of the run its touched range holds and, with marks, only the rows a particle of the slot
// reached (one stream at a time rather than every slot's pairs side by side), summing into
// buffers of the run; a face's sums are added in slot order from zero. Without faceOld, the sums
// are added to face and weight (faces no slot touched are left alone). With faceOld, the
// normalisation of kNormalize on a cleared grid as well, every face written: face = faceOld =
// m / w (0 for w <= 1e-8) and weight = w.
constexpr int kP2GReduceRun = 256;
constexpr unsigned kP2GReduceBlock = 8;  // threads per block: blocks enough for the launcher to share out
static __global__ void kP2GReduce(P2GCopies copies, long long offset, int n, int dx, int dy,
                                  long long rowOffset, float* face, float* weight, float* faceOld, int c) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kP2GReduceRun);
    if (r.first >= r.end) return;
    const int len = r.end - r.first;
    float m[kP2GReduceRun], wt[kP2GReduceRun];
    bool any[kP2GReduceRun];
    for (int k = 0; k < len; ++k) m[k] = wt[k] = 0.0f;
    if (faceOld == nullptr)
        for (int k = 0; k < len; ++k) any[k] = false;
    for (int s = 0; s < copies.slots; ++s) {
        int a, b;
        rangeInRun(copies.ranges + kP2GRangeInts * s + 2 * c, r, a, b);
        if (a >= b) continue;
        float2* q = copies.pairs + static_cast<long long>(s) * copies.stride + offset + r.first;
        forMarkedSpans(copies, s, rowOffset, dx, dy, r.first, a, b, [&](int from, int to) {
            for (int k = from; k < to; ++k) {
                m[k] += q[k].x;
                wt[k] += q[k].y;
            }
            std::memset(static_cast<void*>(q + from), 0, sizeof(float2) * static_cast<size_t>(to - from));
            if (faceOld == nullptr)
                for (int k = from; k < to; ++k) any[k] = true;
        });
    }
    if (faceOld != nullptr) {
        // Four faces at a time (no branch on the weight; a lane's quotient is exact as the
        // scalar one), the run's last few one by one.
        int k = 0;
        for (; k + 4 <= len; k += 4) {
            Float4 m4, w4;
            std::memcpy(&m4, m + k, sizeof(m4));
            std::memcpy(&w4, wt + k, sizeof(w4));
            const Float4 value = w4 > 1e-8f ? m4 / w4 : Float4{};
            std::memcpy(face + r.first + k, &value, sizeof(value));
            std::memcpy(faceOld + r.first + k, &value, sizeof(value));
            std::memcpy(weight + r.first + k, &w4, sizeof(w4));
        }
        for (; k < len; ++k) {
            const float value = wt[k] > 1e-8f ? m[k] / wt[k] : 0.0f;
            face[r.first + k] = value;
            faceOld[r.first + k] = value;
            weight[r.first + k] = wt[k];
        }
    } else {
        for (int k = 0; k < len; ++k)
            if (any[k]) {
                face[r.first + k] += m[k];
                weight[r.first + k] += wt[k];
            }
    }
}

// The slots' counts (several workers) added to the grid's, the slots' left zero; runs of
// kP2GReduceRun cells as kP2GReduce.
static __global__ void kP2GReduceCounts(P2GCopies copies, GridP grid, int* cellCount) {
    const int n = static_cast<int>(gridCellCount(grid));
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, n, kP2GReduceRun);
    if (r.first >= r.end) return;
    int sum[kP2GReduceRun] = {};
    for (int s = 0; s < copies.slots; ++s) {
        int a, b;
        rangeInRun(copies.ranges + kP2GRangeInts * s + 6, r, a, b);
        if (a >= b) continue;
        int* q = copies.counts + static_cast<long long>(s) * copies.countStride + r.first;
        forMarkedSpans(copies, s, copies.rowsC, grid.nx, grid.ny, r.first, a, b, [&](int from, int to) {
            for (int k = from; k < to; ++k) sum[k] += q[k];
            std::memset(static_cast<void*>(q + from), 0, sizeof(int) * static_cast<size_t>(to - from));
        });
    }
    for (int k = 0; k < r.end - r.first; ++k)
        if (sum[k] != 0) cellCount[r.first + k] += sum[k];
}

namespace {

// The scatter's CPU shape. With copies that serve the worker count and the grid: one worker scatters into
// its copy, several into one copy each (see takeParticleBlock), then one reduction per
// component sums them into the grid (and normalises). Without: one worker adds straight into
// the grid, several through their caches and atomic adds; the normalisation is its own pass.
void scatterRuns(const float4* pos, const float4* vel, int count, const GridP& grid, const ScatterGrid& out,
                 const float* affine, const P2GCopies* copies) {
    float* const* f = out.face;
    float* const* wt = out.weight;
    int* cellCount = out.cellCount;
    const int workers = pfxWorkerCount();
    const long long runs = runThreads(count, kP2GRun);
    const long long faces[3] = {gridFacesU(grid), gridFacesV(grid), gridFacesW(grid)};
    const P2GCopies want = p2gCopiesLayout(grid, copies != nullptr ? copies->slots : 0);
    if (copies == nullptr || copies->pairs == nullptr || copies->rows == nullptr ||
        (workers > 1 && copies->counts == nullptr) || copies->slots < workers || copies->slots > kMaxRuns ||
        !p2gSameLayout(*copies, want)) {
        if (out.faceOld[0] != nullptr) clearFaceSums(grid, out);
        if (workers == 1 && affine != nullptr)
            PFX_LAUNCH_1D(kP2GSerial<true>, runs, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2],
                          wt[2], cellCount, affine);
        else if (workers == 1)
            PFX_LAUNCH_1D(kP2GSerial<false>, runs, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2],
                          wt[2], cellCount, affine);
        else if (affine != nullptr)
            PFX_LAUNCH_1D(kP2GCached<true>, count, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2],
                          wt[2], cellCount, affine);
        else
            PFX_LAUNCH_1D(kP2GCached<false>, count, pos, vel, count, grid, f[0], wt[0], f[1], wt[1], f[2],
                          wt[2], cellCount, affine);
        if (out.faceOld[0] != nullptr) normalizeGrid(grid, out);
        return;
    }
    // The runs and the slot counter serve one scatter at a time (launches from other host
    // threads wait here, as they would for the pool).
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> lock(oneAtATime);
    P2GCopies used = *copies;
    if (workers == 1) {
        // The one copy's range is the whole grid: the reduction reads every face of it.
        std::vector<int> whole(kP2GRangeInts, 0);
        for (int c = 0; c < 3; ++c) whole[2 * c + 1] = static_cast<int>(faces[c]) - 1;
        cudaMemcpy(copies->ranges, whole.data(), sizeof(int) * whole.size(), cudaMemcpyHostToDevice);
        const long long serialRuns = runThreads(count, kP2GSerialRun);
        if (affine != nullptr)
            PFX_LAUNCH_1D(kP2GSerialPairs<true>, serialRuns, pos, vel, count, grid, cellCount, affine,
                          *copies);
        else
            PFX_LAUNCH_1D(kP2GSerialPairs<false>, serialRuns, pos, vel, count, grid, cellCount, affine,
                          *copies);
        used.slots = 1;
        used.rows = nullptr;  // no marks: the one copy is read whole
    } else {
        // Every slot starts with empty ranges; the copies are zero (the reduction leaves them so).
        std::vector<int> empty(kP2GRangeInts * static_cast<size_t>(copies->slots), -1);
        for (size_t k = 0; k < empty.size(); k += 2) empty[k] = INT_MAX;
        cudaMemcpy(copies->ranges, empty.data(), sizeof(int) * empty.size(), cudaMemcpyHostToDevice);
        cudaMemset(copies->rows, 0, static_cast<size_t>(copies->rowStride) * copies->slots);
        g_slotsClaimed.store(0, std::memory_order_relaxed);
        const long long privateRuns = runThreads(count, kP2GPrivateRun);
        startRuns(copies->slots, pfx_launch::grid1DOf(privateRuns, kP2GPrivateBlock).x);
        const long long launch = g_copiesLaunch.fetch_add(1, std::memory_order_relaxed) + 1;
        if (affine != nullptr)
            PFX_LAUNCH_1D_BLOCK(kP2GPrivate<true>, privateRuns, kP2GPrivateBlock, pos, vel, count, grid,
                                affine, *copies, launch);
        else
            PFX_LAUNCH_1D_BLOCK(kP2GPrivate<false>, privateRuns, kP2GPrivateBlock, pos, vel, count, grid,
                                affine, *copies, launch);
        used.slots = std::min(g_slotsClaimed.load(std::memory_order_relaxed), copies->slots);
    }
    const long long offsets[3] = {0, copies->offsetV, copies->offsetW};
    const long long rowOffsets[3] = {0, copies->rowsV, copies->rowsW};
    for (int c = 0; c < 3; ++c) {
        const dim3 blocks(
            static_cast<unsigned>(runThreads(runThreads(faces[c], kP2GReduceRun), kP2GReduceBlock)));
        const dim3 threads(kP2GReduceBlock);
        const int3 dims = faceDims(grid, c);
        PFX_LAUNCH_GRID(kP2GReduce, blocks, threads, used, offsets[c], static_cast<int>(faces[c]), dims.x,
                        dims.y, rowOffsets[c], f[c], wt[c], out.faceOld[c], c);
    }
    if (workers > 1) {
        const dim3 blocks(static_cast<unsigned>(
            runThreads(runThreads(gridCellCount(grid), kP2GReduceRun), kP2GReduceBlock)));
        const dim3 threads(kP2GReduceBlock);
        PFX_LAUNCH_GRID(kP2GReduceCounts, blocks, threads, used, grid, cellCount);
    }
    // A failed reduction must not leave sums in the copies for the next scatter.
    if (cudaPeekAtLastError() != cudaSuccess) {
        cudaMemset(copies->pairs, 0, sizeof(float2) * static_cast<size_t>(copies->stride) * copies->slots);
        if (copies->counts != nullptr)
            cudaMemset(copies->counts, 0,
                       sizeof(int) * static_cast<size_t>(copies->countStride) * copies->slots);
    }
}

}  // namespace
