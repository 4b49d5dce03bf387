#include "fluid/kernels/cluster_kernels.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/thread_runs.h"

namespace FluidCuda {

namespace {

__device__ inline bool finite3(float x, float y, float z) {
    return (x - x) == 0.0f && (y - y) == 0.0f && (z - z) == 0.0f;
}

// The piece index of lattice cell (ia, ib, ic) in one generation's table: the slot that holds its
// key, claimed with compare-and-swap when no slot does; -1 when the table is full. Keys are the
// cell's linear index + 1 (0 marks a free slot).
__device__ inline int claimPiece(uint32_t* table, uint32_t key) {
    uint32_t h = key * 0x9E3779B1u;
    h ^= h >> 16;
    const uint32_t start = h % kCluPieceSlots;
    for (uint32_t probe = 0; probe < kCluPieceSlots; ++probe) {
        uint32_t s = start + probe;
        if (s >= kCluPieceSlots) s -= kCluPieceSlots;
        const uint32_t prev = atomicCAS(&table[s], 0u, key);
        if (prev == 0u || prev == key) return static_cast<int>(s);
    }
    return -1;
}

}  // namespace

static __global__ void kCluClear(float4* accum, int32_t slots) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    accum[s] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// Particles per thread of the two summing passes, and the private sums a thread keeps. On the
// card a thread takes one particle and adds it with its atomic adds (a table of one entry,
// flushed at once); the CPU shape (cluster_kernels_cpu.inl) takes windows of particles with a
// larger table. The sums differ from per-particle adds only in rounding (their order is not fixed
// on either build).
#if PFX_CPU_SHAPES
#include "fluid/kernels/cluster_kernels_cpu.inl"
#else
constexpr uint32_t kCluCacheSlots = 1;
// The thread's table, a local, emptied (its sums too, which the compiler cannot tell are only
// read once set).
#define PFX_CLU_CACHE(Sums, name) \
    CluSumCache<Sums> name;       \
    name.cid[0] = 0u;             \
    name.sum[0] = Sums {}
#endif

template <class Sums>
struct CluSumCache {
    uint32_t cid[kCluCacheSlots];
    Sums sum[kCluCacheSlots];
};

struct CluAccumSums {
    float x, y, z, n;
};

// The cell of a point inside the grid, or -1.
__device__ inline long long cellOfPoint(const float4& p, const GridP& g) {
    const float inv = 1.0f / g.cellSize;
    const int i = pfxFloorToIntSat((p.x - g.originX) * inv);
    const int j = pfxFloorToIntSat((p.y - g.originY) * inv);
    const int k = pfxFloorToIntSat((p.z - g.originZ) * inv);
    if (i < 0 || j < 0 || k < 0 || i >= g.nx || j >= g.ny || k >= g.nz) return -1;
    return (static_cast<long long>(k) * g.ny + j) * g.nx + i;
}

static __global__ void kCluAccum(int window, float4* accum, int32_t slots, const float4* pos,
                                 const uint32_t* flags, int32_t count, uint32_t* owner, GridP grid) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, window);
    PFX_CLU_CACHE(CluAccumSums, cache);
    const auto flush = [&](uint32_t e) {
        if (cache.cid[e] == 0u) return;
        const CluAccumSums& t = cache.sum[e];
        float4* a = &accum[cache.cid[e]];
        atomicAdd(&a->x, t.x);
        atomicAdd(&a->y, t.y);
        atomicAdd(&a->z, t.z);
        atomicAdd(&a->w, t.n);
    };
    for (int i = run.first; i < run.end; ++i) {
        const uint32_t cid = ParticleFlags::clusterId(flags[i]);
        if (cid == 0u || cid >= static_cast<uint32_t>(slots)) continue;
        const float4 p = pos[i];
        if (!finite3(p.x, p.y, p.z)) continue;
        if (owner != nullptr) {
            const long long cell = cellOfPoint(p, grid);
            if (cell >= 0 && owner[cell] < cid) atomicMax(&owner[cell], cid);
        }
        const uint32_t e = cid % kCluCacheSlots;
        if (cache.cid[e] != cid) {
            flush(e);
            cache.cid[e] = cid;
            cache.sum[e] = CluAccumSums{0.0f, 0.0f, 0.0f, 0.0f};
        }
        CluAccumSums& t = cache.sum[e];
        t.x += p.x;
        t.y += p.y;
        t.z += p.z;
        t.n += 1.0f;
    }
    for (uint32_t e = 0; e < kCluCacheSlots; ++e) flush(e);
}

static __global__ void kCluPieceRelease(uint32_t* table, const float4* accum) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= kCluGenerations * static_cast<int>(kCluPieceSlots)) return;
    if (table[t] != 0u && !(accum[kCluPieceBase + static_cast<uint32_t>(t)].w > 0.0f)) table[t] = 0u;
}

__device__ inline void bindOne(float4* pos, float4* vel, uint32_t* flags, float4* rest, int32_t restCapacity,
                               int i, const float4* accum, uint32_t* pieceTable, const ClusterBind& b,
                               int32_t* breaks) {
    const uint32_t word = flags[i];
    const uint32_t cid = ParticleFlags::clusterId(word);
    if (cid == 0u || cid >= static_cast<uint32_t>(b.slots)) return;
    const float4 a = accum[cid];
    if (a.w < 4.0f) return;
    const float4 p = pos[i];
    if (!finite3(p.x, p.y, p.z)) return;
    const float inv = 1.0f / a.w;
    const float dx = a.x * inv - p.x, dy = a.y * inv - p.y, dz = a.z * inv - p.z;
    const float dist = sqrtf(dx * dx + dy * dy + dz * dz);
    if (!(dist >= 1e-5f)) return;
    const float excess = dist - (b.halfSize + b.resist);
    if (!(excess > 0.0f)) return;
    const float force = excess * b.bindStrength;
    if (!(b.breakForce > 0.0001f && force > b.breakForce)) {
        const float move = fminf(force * b.dt, 0.33f * dist);
        const float s = move / dist;
        pos[i] = make_float4(p.x + dx * s, p.y + dy * s, p.z + dz * s, p.w);
        if (b.dt > 1e-6f) {
            const float k = 0.5f * s / b.dt;
            float4 v = vel[i];
            v.x += dx * k, v.y += dy * k, v.z += dz * k;
            vel[i] = v;
        }
        return;
    }
    uint32_t newId = 0u;
    if (b.smallerOnBreak != 0 && b.perAxis >= 2 && pieceTable != nullptr) {
        const int g = clusterGeneration(cid) + 1;
        if (g < kCluGenerations) {
            long long m = b.perAxis;
            for (int k = 0; k <= g; ++k) m *= b.subdivision;
            if (m > 1024) m = 1024;
            int index = 0;
            bool ok = true;
            if (m >= 2) {
                const ClusterCell c =
                    nearestClusterCell(p.x, p.y, p.z, b.grid, static_cast<int>(m), 0.0f, 1.0f);
                const uint32_t um = static_cast<uint32_t>(m);
                const uint32_t key = (static_cast<uint32_t>(c.z) * um + static_cast<uint32_t>(c.y)) * um +
                                     static_cast<uint32_t>(c.x) + 1u;
                index = claimPiece(pieceTable + static_cast<uint32_t>(g) * kCluPieceSlots, key);
                ok = index >= 0;
            }
            if (ok)
                newId =
                    kCluPieceBase + static_cast<uint32_t>(g) * kCluPieceSlots + static_cast<uint32_t>(index);
        }
    }
    flags[i] = (word & 0xFFFFu) | (newId << ParticleFlags::kClusterIdShift);
    if (rest != nullptr && i < restCapacity) rest[i].w = 0.0f;
    atomicAdd(breaks, 1);
}

// A run of particles per thread (one on the card; thread_runs.h).
static __global__ void kCluBind(float4* pos, float4* vel, uint32_t* flags, float4* rest, int32_t restCapacity,
                                int32_t count, const float4* accum, uint32_t* pieceTable, ClusterBind b,
                                int32_t* breaks) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kRun);
    for (int i = run.first; i < run.end; ++i)
        bindOne(pos, vel, flags, rest, restCapacity, i, accum, pieceTable, b, breaks);
}

static __global__ void kCluApqClear(float* apq, int32_t n) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= n) return;
    apq[t] = 0.0f;
}

// Clears a slot's sums; its last velocity and centre (records 1 and 14) are kept.
static __global__ void kCluVelClear(float4* velAccum, int32_t slots) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    for (int k = 0; k < kCluVelRecords; ++k)
        if (k != 1 && k != 14) r[k] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// A run's sums of kCluApq, in the order of the slot's records 0, 2, 3, 4, 5, 6, 7 and 8 to 13
// (velocity sum and count, contacts on the low and the high sides, angular momentum, p p^T,
// rest-offset sum and count, the touched velocities), then the matrix p q^T.
struct CluApqSums {
    float v[4];
    float low[3], high[3];
    float ang[3];
    float ppt[6];  // xx, yy, zz, xy, xz, yz
    float fresh;   // members that captured their rest offset in this pass
    float q[4];
    float sup[6][4];  // other clusters touched, per side (-X, +X, -Y, +Y, -Z, +Z): velocities, count
    float m[9];
};

static __global__ void kCluApq(int window, const float4* pos, const float4* vel, const uint32_t* flags,
                               float4* rest, int32_t count, const float4* accum, float4* velAccum, float* apq,
                               int32_t slots, ClusterContact k) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, window);
    PFX_CLU_CACHE(CluApqSums, cache);
    const auto flush = [&](uint32_t e) {
        if (cache.cid[e] == 0u) return;
        const CluApqSums& sum = cache.sum[e];
        float4* slot = velAccum + static_cast<long long>(cache.cid[e]) * kCluVelRecords;
        if (sum.v[3] > 0.0f) {
            atomicAdd(&slot[0].x, sum.v[0]);
            atomicAdd(&slot[0].y, sum.v[1]);
            atomicAdd(&slot[0].z, sum.v[2]);
            atomicAdd(&slot[0].w, sum.v[3]);
        }
        float* lowSide = &slot[2].x;
        float* highSide = &slot[3].x;
        for (int a = 0; a < 3; ++a) {
            if (sum.low[a] > 0.0f) atomicAdd(&lowSide[a], sum.low[a]);
            if (sum.high[a] > 0.0f) atomicAdd(&highSide[a], sum.high[a]);
            atomicAdd(&(&slot[4].x)[a], sum.ang[a]);
        }
        for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[5].x)[a], sum.ppt[a]);
        atomicAdd(&slot[6].x, sum.ppt[4]);
        atomicAdd(&slot[6].y, sum.ppt[5]);
        if (sum.fresh > 0.0f) atomicAdd(&slot[6].z, sum.fresh);
        for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[7].x)[a], sum.q[a]);
        for (int side = 0; side < 6; ++side) {
            const float* u = sum.sup[side];
            if (!(u[3] > 0.0f)) continue;
            for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[8 + side].x)[a], u[a]);
        }
        float* m = apq + static_cast<long long>(cache.cid[e]) * 9;
        for (int e = 0; e < 9; ++e) atomicAdd(&m[e], sum.m[e]);
    };
    // Touching a closed domain wall: within a quarter cell of where the walls hold particles.
    const float band = 0.76f * k.grid.cellSize;
    const int n[3] = {k.grid.nx, k.grid.ny, k.grid.nz};
    const float inv = 1.0f / k.grid.cellSize;
    for (int i = run.first; i < run.end; ++i) {
        const uint32_t cid = ParticleFlags::clusterId(flags[i]);
        if (cid == 0u || cid >= static_cast<uint32_t>(slots)) continue;
        const float4 a = accum[cid];
        if (a.w < 4.0f) continue;
        const float4 x = pos[i];
        if (!finite3(x.x, x.y, x.z)) continue;
        const uint32_t e = cid % kCluCacheSlots;
        if (cache.cid[e] != cid) {
            flush(e);
            cache.cid[e] = cid;
            cache.sum[e] = CluApqSums{};
        }
        CluApqSums& sum = cache.sum[e];
        const float ainv = 1.0f / a.w;
        const float p[3] = {x.x - a.x * ainv, x.y - a.y * ainv, x.z - a.z * ainv};
        float4 r = rest[i];
        if (!(r.w >= 0.5f)) {
            r = make_float4(p[0], p[1], p[2], 1.0f);
            rest[i] = r;
            sum.fresh += 1.0f;
        }
        const float q[3] = {r.x, r.y, r.z};
        sum.q[0] += q[0], sum.q[1] += q[1], sum.q[2] += q[2], sum.q[3] += 1.0f;
        const float4 v = vel[i];
        if (finite3(v.x, v.y, v.z)) {
            sum.v[0] += v.x;
            sum.v[1] += v.y;
            sum.v[2] += v.z;
            sum.v[3] += 1.0f;
            sum.ang[0] += p[1] * v.z - p[2] * v.y;
            sum.ang[1] += p[2] * v.x - p[0] * v.z;
            sum.ang[2] += p[0] * v.y - p[1] * v.x;
        }
        sum.ppt[0] += p[0] * p[0], sum.ppt[1] += p[1] * p[1], sum.ppt[2] += p[2] * p[2];
        sum.ppt[3] += p[0] * p[1], sum.ppt[4] += p[0] * p[2], sum.ppt[5] += p[1] * p[2];
        const float at[3] = {x.x - k.grid.originX, x.y - k.grid.originY, x.z - k.grid.originZ};
        bool touches[6];
        for (int e = 0; e < 3; ++e) {
            touches[2 * e] = !(k.openSides & (1u << (2 * e))) && at[e] < band;
            touches[2 * e + 1] = !(k.openSides & (1u << (2 * e + 1))) &&
                                 at[e] > static_cast<float>(n[e]) * k.grid.cellSize - band;
        }
        if (k.solid != nullptr || k.owner != nullptr) {
            // Beside a collider cell or a cell of another cluster: what lies next to the nearer
            // face of the particle's cell along each axis. A particle inside a collider cell
            // touches nothing from there.
            int c[3];
            bool inGrid = true;
            for (int e = 0; e < 3; ++e) {
                c[e] = pfxFloorToIntSat(at[e] * inv);
                inGrid = inGrid && c[e] >= 0 && c[e] < n[e];
            }
            const long long own = inGrid ? (static_cast<long long>(c[2]) * n[1] + c[1]) * n[0] + c[0] : 0;
            inGrid = inGrid && (k.solid == nullptr || k.solid[own] == 0);
            for (int e = 0; e < 3 && inGrid; ++e) {
                const bool low = at[e] - static_cast<float>(c[e]) * k.grid.cellSize < 0.5f * k.grid.cellSize;
                const int side = low ? 0 : 1;
                int nb[3] = {c[0], c[1], c[2]};
                nb[e] += low ? -1 : 1;
                if (touches[2 * e + side] || nb[e] < 0 || nb[e] >= n[e]) continue;
                const long long next = (static_cast<long long>(nb[2]) * n[1] + nb[1]) * n[0] + nb[0];
                if (k.solid != nullptr && k.solid[next] != 0) {
                    touches[2 * e + side] = true;
                    continue;
                }
                const uint32_t other = k.owner != nullptr ? k.owner[next] : 0u;
                if (other == 0u || other == cid) continue;
                // Another cluster: it is touched, and moves as it last moved.
                touches[2 * e + side] = true;
                const float4 u = velAccum[static_cast<long long>(other) * kCluVelRecords + 1];
                float* s = sum.sup[2 * e + side];
                if (u.w >= 0.5f && finite3(u.x, u.y, u.z)) s[0] += u.x, s[1] += u.y, s[2] += u.z;
                s[3] += 1.0f;
            }
        }
        for (int e = 0; e < 3; ++e) {
            if (touches[2 * e]) sum.low[e] += 1.0f;
            if (touches[2 * e + 1]) sum.high[e] += 1.0f;
        }
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) sum.m[row * 3 + col] += p[row] * q[col];
    }
    for (uint32_t e = 0; e < kCluCacheSlots; ++e) flush(e);
}

static __global__ void kCluPolar(float* apq, const float4* accum, int32_t slots) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    if (accum[s].w < 4.0f) return;
    clusterPolar(apq + static_cast<long long>(s) * 9);
}

// The angular velocity w = I^-1 L of a cluster from its angular momentum L and its sums of
// p p^T (xx, yy, zz, xy, xz, yz), with I = tr(S) 1 - S; zero when I is near singular (a cluster
// on a line has no inertia about it).
__device__ inline void clusterSpin(const float* L, const float* S, float* w) {
    const float tr = S[0] + S[1] + S[2];
    const float a = tr - S[0], b = tr - S[1], c = tr - S[2];
    const float d = -S[3], e = -S[4], f = -S[5];  // I = [[a, d, e], [d, b, f], [e, f, c]]
    const float c00 = b * c - f * f, c01 = e * f - d * c, c02 = d * f - b * e;
    const float det = a * c00 + d * c01 + e * c02;
    w[0] = w[1] = w[2] = 0.0f;
    if (!(fabsf(det) > 1e-6f * tr * tr * tr) || !(tr > 0.0f)) return;
    const float c11 = a * c - e * e, c12 = d * e - a * f, c22 = a * b - d * d;
    const float id = 1.0f / det;
    w[0] = (c00 * L[0] + c01 * L[1] + c02 * L[2]) * id;
    w[1] = (c01 * L[0] + c11 * L[1] + c12 * L[2]) * id;
    w[2] = (c02 * L[0] + c12 * L[1] + c22 * L[2]) * id;
    if (!finite3(w[0], w[1], w[2])) w[0] = w[1] = w[2] = 0.0f;
}

// Per slot: the cluster's rigid motion, its mean velocity in contact with every closed wall,
// collider and other cluster it touches, and its angular velocity. A touching chunk stops moving
// into what it touches, at every friction (an inelastic contact of a rigid body): left to the
// liquid solve, a chunk ramming the floor squeezes out sideways like water, and the chunks of a
// block, whose cells the liquid solve takes for liquid under hydrostatic pressure, are pushed
// apart sideways for as long as they stand. The push on the cluster is what the velocity gained
// along the inward normal beyond gravity since the last pass, plus what the contact took off;
// Coulomb friction takes at most friction x that push off the velocity relative to what it
// touches, so a chunk that lands or rests on the floor or on other chunks stays put instead of
// gliding away. Another chunk is taken to move as it did after the last pass. The linear velocity goes to
// record 0 (w 1) and is kept in record 1 for the next pass; the angular velocity goes to record 4.
static __global__ void kCluContact(float4* velAccum, const float4* accum, int32_t slots, ClusterContact k) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    const float4 sum = r[0];
    if (accum[s].w < 4.0f || !(sum.w >= 1.0f)) {
        r[1] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        r[4] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        r[14] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    float v[3] = {sum.x / sum.w, sum.y / sum.w, sum.z / sum.w};
    // Members new to the cluster (a birth, a refill after a reset) start its motion afresh: the
    // velocity and centre of the last pass, and what the others did then, are not this cluster's.
    const bool fresh = r[6].z > 0.0f;
    const float4 last = r[1];
    const bool hasLast = !fresh && last.w >= 0.5f && finite3(last.x, last.y, last.z);
    const float prev[3] = {last.x, last.y, last.z};
    const float g[3] = {k.gravity[0], k.gravity[1], k.gravity[2]};
    const float sides[6] = {r[2].x, r[3].x, r[2].y, r[3].y, r[2].z, r[3].z};
    const float L[3] = {r[4].x, r[4].y, r[4].z};
    const float S[6] = {r[5].x, r[5].y, r[5].z, r[5].w, r[6].x, r[6].y};
    float w[3];
    clusterSpin(L, S, w);
    for (int side = 0; side < 6; ++side) {
        if (!(sides[side] > 0.0f)) continue;
        const int a = side / 2;
        const float sign = (side & 1) ? -1.0f : 1.0f;  // inward normal along axis a
        // Walls and colliders stand still; other clusters move as they did after the last pass.
        const float4 su = r[8 + side];
        const bool onSolid = sides[side] > su.w;
        const float others = onSolid || fresh || !(su.w > 0.0f) ? 0.0f : 1.0f / su.w;
        const float u[3] = {su.x * others, su.y * others, su.z * others};
        float push = -sign * g[a] * k.dt;
        if (hasLast) push += sign * (v[a] - prev[a]);
        // A chunk that touches a solid does not move on into it (an inelastic contact). Against
        // other chunks the liquid solve keeps them from moving into each other, but it also
        // pushes them apart, as it would push the columns of a liquid block apart: it takes their
        // cells for liquid under hydrostatic pressure, and the rigidity that holds the block
        // together is not in it. So a chunk does not move away from a chunk it touches faster
        // than that one moved after the last pass, and a block of chunks at rest stays together
        // on a floor without friction. The contact adds their friction.
        if (onSolid && sign * v[a] < 0.0f) {
            push -= sign * v[a];
            v[a] = 0.0f;
        } else if (!onSolid && others > 0.0f && sign * (v[a] - u[a]) > 0.0f) {
            v[a] = u[a];
        }
        if (!(push > 0.0f)) continue;
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        // Pressed against it, it does not tilt into it either: only a twist about the normal is
        // left, which friction slows as it slows sliding.
        w[b] = w[c] = 0.0f;
        if (!(k.friction > 0.0f)) continue;
        const float rb = v[b] - u[b], rc = v[c] - u[c];
        const float slide = sqrtf(rb * rb + rc * rc);
        if (slide > 0.0f) {
            const float keep = fmaxf(0.0f, slide - k.friction * push) / slide;
            v[b] = u[b] + rb * keep;
            v[c] = u[c] + rc * keep;
        }
        // The twist's speed at the chunk's radius of gyration about the normal.
        const float sbb = a == 0 ? S[1] : S[0], scc = a == 2 ? S[1] : S[2];
        const float twist = fabsf(w[a]) * sqrtf((sbb + scc) / sum.w);
        if (twist > 0.0f) w[a] *= fmaxf(0.0f, twist - k.friction * push) / twist;
    }
    r[0] = make_float4(v[0], v[1], v[2], 1.0f);
    r[1] = make_float4(v[0], v[1], v[2], 1.0f);
    r[4] = make_float4(w[0], w[1], w[2], 1.0f);
    // The centre moves at the rigid velocity from where the last pass left it while the cluster
    // keeps its members: what moved particles besides their velocity (a liquid step that the
    // contacts have just undone, pushes that move positions only) does not move a rigid body.
    // With other members (joined, left or broken off) the centre is theirs. Particles put back
    // from a cache come without cluster ids and a refill's births capture their offsets afresh,
    // so a kept centre is never one of another run.
    const float4 a = accum[s];
    const float4 lastCentre = r[14];
    float4 centre = make_float4(a.x / a.w, a.y / a.w, a.z / a.w, a.w);
    if (!fresh && lastCentre.w == a.w && k.dt > 0.0f) {
        const float4 moved = make_float4(lastCentre.x + v[0] * k.dt, lastCentre.y + v[1] * k.dt,
                                         lastCentre.z + v[2] * k.dt, a.w);
        if (finite3(moved.x, moved.y, moved.z)) centre = moved;
    }
    r[14] = centre;
}

__device__ inline void shapeOne(float4* pos, float4* vel, const uint32_t* flags, const float4* rest, int i,
                                const float4* accum, const float4* velAccum, const float* apq, int32_t slots,
                                float stiffness, float h, const ClusterContact& k) {
    const uint32_t cid = ParticleFlags::clusterId(flags[i]);
    if (cid == 0u || cid >= static_cast<uint32_t>(slots)) return;
    const float4 a = accum[cid];
    if (a.w < 4.0f) return;
    const float4 r = rest[i];
    if (!(r.w >= 0.5f)) return;
    const float4 x = pos[i];
    if (!finite3(x.x, x.y, x.z)) return;
    const float* R = apq + static_cast<long long>(cid) * 9;
    const float4* rec = velAccum + static_cast<long long>(cid) * kCluVelRecords;
    // The rest shape re-centred on the members the cluster holds now: the offsets of today's
    // members average to zero, so a cluster that gains or loses particles is not pushed.
    const float4 qs = rec[7];
    const float qn = qs.w >= 1.0f ? 1.0f / qs.w : 0.0f;
    const float q[3] = {r.x - qs.x * qn, r.y - qs.y * qn, r.z - qs.z * qn};
    const float off[3] = {R[0] * q[0] + R[1] * q[1] + R[2] * q[2], R[3] * q[0] + R[4] * q[1] + R[5] * q[2],
                          R[6] * q[0] + R[7] * q[1] + R[8] * q[2]};
    const float4 centre = rec[14];
    float goal[3] = {centre.x + off[0], centre.y + off[1], centre.z + off[2]};
    // Never into a closed wall: the goal stays where the walls hold particles.
    const float o[3] = {k.grid.originX, k.grid.originY, k.grid.originZ};
    const int n[3] = {k.grid.nx, k.grid.ny, k.grid.nz};
    for (int e = 0; e < 3; ++e) {
        const float lo = o[e] + 0.51f * k.grid.cellSize;
        const float hi = o[e] + static_cast<float>(n[e]) * k.grid.cellSize - 0.51f * k.grid.cellSize;
        if (!(k.openSides & (1u << (2 * e))) && goal[e] < lo) goal[e] = lo;
        if (!(k.openSides & (1u << (2 * e + 1))) && goal[e] > hi) goal[e] = hi;
    }
    const float dx = goal[0] - x.x, dy = goal[1] - x.y, dz = goal[2] - x.z;
    if (!finite3(dx, dy, dz)) return;
    const float share = fminf(stiffness, 1.0f);
    // The velocity goes the share of the way to the rigid motion at the particle's place in the
    // shape: the cluster's linear velocity plus its spin.
    const float4 vc = rec[0];
    const float4 w = rec[4];
    const float4 v0 = vel[i];
    if (vc.w >= 0.5f && finite3(v0.x, v0.y, v0.z)) {
        const float rigid[3] = {vc.x + w.y * off[2] - w.z * off[1], vc.y + w.z * off[0] - w.x * off[2],
                                vc.z + w.x * off[1] - w.y * off[0]};
        vel[i] = make_float4(v0.x + (rigid[0] - v0.x) * share, v0.y + (rigid[1] - v0.y) * share,
                             v0.z + (rigid[2] - v0.z) * share, v0.w);
    }
    const float len = sqrtf(dx * dx + dy * dy + dz * dz);
    if (!(len >= 1e-6f)) return;
    const float move = fminf(share * len, 0.33f * h);
    const float s = move / len;
    pos[i] = make_float4(x.x + dx * s, x.y + dy * s, x.z + dz * s, x.w);
}

// A run of particles per thread (one on the card; thread_runs.h).
static __global__ void kCluShape(float4* pos, float4* vel, const uint32_t* flags, const float4* rest,
                                 int32_t count, const float4* accum, const float4* velAccum, const float* apq,
                                 int32_t slots, float stiffness, float h, ClusterContact k) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kRun);
    for (int i = run.first; i < run.end; ++i)
        shapeOne(pos, vel, flags, rest, i, accum, velAccum, apq, slots, stiffness, h, k);
}

cudaError_t launchClusterAccumulate(float4* accum, int32_t slots, const float4* pos, const uint32_t* flags,
                                    int32_t count, uint32_t* owner, const GridP* grid) {
    PFX_LAUNCH_1D(kCluClear, slots, accum, slots);
    GridP g{};
    if (owner != nullptr && grid != nullptr) {
        g = *grid;
        if (cudaMemset(owner, 0, static_cast<size_t>(gridCellCount(g)) * sizeof(uint32_t)) != cudaSuccess)
            return cudaPeekAtLastError();
    } else {
        owner = nullptr;
    }
#if PFX_CPU_SHAPES
    const int window = cluWindow(count);
    PFX_LAUNCH_1D_BLOCK(kCluAccum, runThreads(count, window), 1, window, accum, slots, pos, flags, count,
                        owner, g);
#else
    PFX_LAUNCH_1D(kCluAccum, count, 1, accum, slots, pos, flags, count, owner, g);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchClusterPieceRelease(uint32_t* table, const float4* accum) {
    PFX_LAUNCH_1D(kCluPieceRelease, kCluGenerations * static_cast<int>(kCluPieceSlots), table, accum);
    return cudaPeekAtLastError();
}

cudaError_t launchClusterBind(float4* pos, float4* vel, uint32_t* flags, float4* rest, int32_t restCapacity,
                              int32_t count, const float4* accum, uint32_t* pieceTable, const ClusterBind& b,
                              int32_t* breaks) {
    PFX_LAUNCH_1D(kCluBind, runThreads(count, kRun), pos, vel, flags, rest, restCapacity, count, accum,
                  pieceTable, b, breaks);
    return cudaPeekAtLastError();
}

cudaError_t launchClusterShape(float4* pos, float4* vel, const uint32_t* flags, float4* rest, int32_t count,
                               const float4* accum, float4* velAccum, float* apq, int32_t slots,
                               float stiffness, float h, const ClusterContact& contact) {
    PFX_LAUNCH_1D(kCluApqClear, 9 * slots, apq, 9 * slots);
    PFX_LAUNCH_1D(kCluVelClear, slots, velAccum, slots);
#if PFX_CPU_SHAPES
    const int window = cluWindow(count);
    PFX_LAUNCH_1D_BLOCK(kCluApq, runThreads(count, window), 1, window, pos, vel, flags, rest, count, accum,
                        velAccum, apq, slots, contact);
#else
    PFX_LAUNCH_1D(kCluApq, count, 1, pos, vel, flags, rest, count, accum, velAccum, apq, slots, contact);
#endif
    PFX_LAUNCH_1D(kCluPolar, slots, apq, accum, slots);
    PFX_LAUNCH_1D(kCluContact, slots, velAccum, accum, slots, contact);
    PFX_LAUNCH_1D(kCluShape, runThreads(count, kRun), pos, vel, flags, rest, count, accum, velAccum, apq,
                  slots, stiffness, h, contact);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
