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

// Particles per thread of the summing passes, and the private sums a thread keeps. On the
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
    // The entry of cluster cid, emptied for it when another cluster held its place (whose sums
    // flush(entry) adds first).
    template <class Flush>
    __device__ Sums& entry(uint32_t id, const Flush& flush) {
        const uint32_t e = id % kCluCacheSlots;
        if (cid[e] != id) {
            flush(e);
            cid[e] = id;
            sum[e] = Sums{};
        }
        return sum[e];
    }
    // Every entry's sums added (flush(entry) for each).
    template <class Flush>
    __device__ void flushAll(const Flush& flush) {
        for (uint32_t e = 0; e < kCluCacheSlots; ++e) flush(e);
    }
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
            // The lowest id too, complemented (a zeroed word holds none): a cell of two clusters.
            uint32_t* low = owner + static_cast<long long>(grid.nx) * grid.ny * grid.nz;
            if (cell >= 0 && low[cell] < ~cid) atomicMax(&low[cell], ~cid);
        }
        CluAccumSums& t = cache.entry(cid, flush);
        t.x += p.x;
        t.y += p.y;
        t.z += p.z;
        t.n += 1.0f;
    }
    cache.flushAll(flush);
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

// Clears a slot's sums; its velocity and place at the start of the liquid step, and how far its
// shape reached beyond the walls in the last pass, are kept.
static __global__ void kCluVelClear(float4* velAccum, int32_t slots) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    for (int k = 0; k < kCluVelRecords; ++k)
        if (k != kCluRecPre && k != kCluRecCentre && k != kCluRecDepth && k != kCluRecDepth + 1)
            r[k] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

// The outward normal of side 0..5 (-X, +X, -Y, +Y, -Z, +Z) along its axis: -1 or +1.
__device__ inline float sideSign(int side) {
    return (side & 1) ? 1.0f : -1.0f;
}

// A run's sums of kCluApq: velocity sum and count, angular momentum, p p^T, rest-offset sum and
// count, per side the wall or collider contacts (contact offset sum, count, collider velocity
// sum), then the matrix p q^T.
struct CluApqSums {
    float v[4];
    float ang[3];
    float ppt[6];  // xx, yy, zz, xy, xz, yz
    float q[4];
    float solid[6][7];  // per side: offset x, y, z, count, collider velocity x, y, z
    float reach[6][4];  // per side, of the touching members: largest b, -least b, largest c, -least c
    float lap[7];       // shared cells: direction sum x, y, z, count, packing sum; others: packing sum, count
    float m[9];
};

// A float as an unsigned key of the same order (for atomicMax), and back; key 0 is below every
// float, so a zeroed record holds no value.
__device__ inline unsigned int orderedKey(float f) {
    const unsigned int u = __float_as_uint(f);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}
__device__ inline float fromOrderedKey(unsigned int k) {
    return __uint_as_float((k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k);
}

// Raises *word to key: a plain read first, so that the many members of a chunk near one wall
// contend for the word only until its largest value is in.
__device__ inline void raiseKey(unsigned int* word, unsigned int key) {
    if (*word < key) atomicMax(word, key);
}

// Records a contact of chunk a with chunk b along an axis (b beside a member of a on its + side
// when high) in the pass's pair table: the pair's entry is made (and listed) on the first touch,
// and each side of it first seen counts one contact on both chunks' kCluRecTouch. Rare beside the
// sums once made: a plain read finds the entry and its side.
__device__ inline void touchPair(uint32_t* pairs, float4* velAccum, uint32_t a, uint32_t b, int axis,
                                 bool high) {
    const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    const uint32_t bit = ((a == lo) == high) ? 1u : 2u;  // 1: hi on lo's + side
    const uint32_t key = lo * 65536u + hi;
    uint32_t* keys = pairs + 1 + static_cast<size_t>(axis) * kCluPairSlots;
    uint32_t* sides = keys + 3 * static_cast<size_t>(kCluPairSlots);
    uint32_t h = key * 0x9E3779B1u;
    h ^= h >> 15;
    for (int probe = 0; probe < kCluPairProbes; ++probe) {
        const uint32_t e = (h + static_cast<uint32_t>(probe)) & (kCluPairSlots - 1u);
        uint32_t held = keys[e];
        if (held == 0u) {
            held = atomicCAS(&keys[e], 0u, key);
            if (held == 0u) {
                const uint32_t at = atomicAdd(&pairs[0], 1u);
                pairs[1 + 6 * static_cast<size_t>(kCluPairSlots) + at] =
                    static_cast<uint32_t>(axis) * kCluPairSlots + e;
                held = key;
            }
        }
        if (held != key) continue;
        if ((sides[e] & bit) != 0u || (atomicOr(&sides[e], bit) & bit) != 0u) return;
        atomicAdd(&(&velAccum[static_cast<long long>(lo) * kCluVelRecords + kCluRecTouch].x)[axis], 1.0f);
        atomicAdd(&(&velAccum[static_cast<long long>(hi) * kCluVelRecords + kCluRecTouch].x)[axis], 1.0f);
        return;
    }
}

static __global__ void kCluApq(int window, const float4* pos, const float4* vel, const uint32_t* flags,
                               float4* rest, int32_t count, const float4* accum, float4* velAccum, float* apq,
                               int32_t slots, ClusterContact k) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, window);
    PFX_CLU_CACHE(CluApqSums, cache);
    const auto flush = [&](uint32_t e) {
        if (cache.cid[e] == 0u) return;
        const CluApqSums& sum = cache.sum[e];
        float4* slot = velAccum + static_cast<long long>(cache.cid[e]) * kCluVelRecords;
        for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[kCluRecVel].x)[a], sum.v[a]);
        for (int a = 0; a < 3; ++a) atomicAdd(&(&slot[kCluRecSpin].x)[a], sum.ang[a]);
        for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[kCluRecInertia].x)[a], sum.ppt[a]);
        atomicAdd(&slot[kCluRecInertia + 1].x, sum.ppt[4]);
        atomicAdd(&slot[kCluRecInertia + 1].y, sum.ppt[5]);
        for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[kCluRecRest].x)[a], sum.q[a]);
        for (int side = 0; side < 6; ++side) {
            const float* u = sum.solid[side];
            if (!(u[3] > 0.0f)) continue;
            for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[kCluRecSolid + side].x)[a], u[a]);
            for (int a = 0; a < 3; ++a) atomicAdd(&(&slot[kCluRecSolidVel + side].x)[a], u[4 + a]);
            float4* ext = &slot[kCluRecSupport + side];
            for (int a = 0; a < 4; ++a)
                atomicMax(reinterpret_cast<unsigned int*>(&ext->x) + a, orderedKey(sum.reach[side][a]));
        }
        if (sum.lap[3] > 0.0f) {
            for (int a = 0; a < 4; ++a) atomicAdd(&(&slot[kCluRecOverlap].x)[a], sum.lap[a]);
            atomicAdd(&slot[kCluRecOverlap + 1].x, sum.lap[4]);
        }
        if (sum.lap[6] > 0.0f) {
            atomicAdd(&slot[kCluRecOverlap + 1].y, sum.lap[5]);
            atomicAdd(&slot[kCluRecOverlap + 1].z, sum.lap[6]);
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
        CluApqSums& sum = cache.entry(cid, flush);
        const float ainv = 1.0f / a.w;
        const float p[3] = {x.x - a.x * ainv, x.y - a.y * ainv, x.z - a.z * ainv};
        float4 r = rest[i];
        if (!(r.w >= 0.5f)) {
            r = make_float4(p[0], p[1], p[2], 1.0f);
            rest[i] = r;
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
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) sum.m[row * 3 + col] += p[row] * q[col];

        // Contacts: a closed wall within the band; else, where there are colliders or other
        // clusters, what lies beside the nearer face of the particle's cell along each axis: a
        // collider cell (moving at its collider's velocity) or a cell of another cluster. A
        // particle inside a collider cell touches nothing from there.
        const float at[3] = {x.x - k.grid.originX, x.y - k.grid.originY, x.z - k.grid.originZ};
        const auto addSolid = [&](int side, const float* u) {
            const int d = side / 2;
            float* sd = sum.solid[side];
            const float b = p[(d + 1) % 3], cc = p[(d + 2) % 3];
            float* reach = sum.reach[side];
            if (sd[3] == 0.0f) {
                reach[0] = b, reach[1] = -b, reach[2] = cc, reach[3] = -cc;
            } else {
                reach[0] = fmaxf(reach[0], b), reach[1] = fmaxf(reach[1], -b);
                reach[2] = fmaxf(reach[2], cc), reach[3] = fmaxf(reach[3], -cc);
            }
            sd[0] += p[0], sd[1] += p[1], sd[2] += p[2], sd[3] += 1.0f;
            sd[4] += u[0], sd[5] += u[1], sd[6] += u[2];
        };
        const float still[3] = {0.0f, 0.0f, 0.0f};
        bool wall[6];
        for (int side = 0; side < 6; ++side) {
            const int d = side / 2;
            wall[side] =
                !(k.openSides & (1u << side)) &&
                ((side & 1) ? at[d] > static_cast<float>(n[d]) * k.grid.cellSize - band : at[d] < band);
            if (wall[side]) addSolid(side, still);
        }
        if (k.solid == nullptr && k.owner == nullptr) continue;
        int c[3];
        bool inGrid = true;
        for (int d = 0; d < 3; ++d) {
            c[d] = pfxFloorToIntSat(at[d] * inv);
            inGrid = inGrid && c[d] >= 0 && c[d] < n[d];
        }
        if (!inGrid) continue;
        const long long own = (static_cast<long long>(c[2]) * n[1] + c[1]) * n[0] + c[0];
        if (k.solid != nullptr && k.solid[own] != 0) continue;
        if (k.owner != nullptr && k.cellCount != nullptr) {
            // Overlap: the packing of a cell another cluster shares (its highest id names it), on
            // both chunks; the packing of the others for comparison.
            const float packed = static_cast<float>(k.cellCount[own]);
            const uint32_t other = k.owner[own];
            const float4 ao = other != cid && other != 0u && other < static_cast<uint32_t>(slots)
                                  ? accum[other]
                                  : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
            if (ao.w >= 4.0f) {
                const float oinv = 1.0f / ao.w;
                // Away from the other across the face between them: from the neighbour cells
                // the other holds towards those this one holds (averaged over the shared cells,
                // the face's normal); inside the overlap, where no neighbour tells, from the
                // other's centre. A chunk resting on another with its centre aside is lifted, not
                // pushed aside.
                float d[3] = {0.0f, 0.0f, 0.0f};
                for (int e = 0; e < 3; ++e)
                    for (int step = -1; step <= 1; step += 2) {
                        int nb[3] = {c[0], c[1], c[2]};
                        nb[e] += step;
                        if (nb[e] < 0 || nb[e] >= n[e]) continue;
                        const uint32_t w =
                            k.owner[(static_cast<long long>(nb[2]) * n[1] + nb[1]) * n[0] + nb[0]];
                        if (w == other) d[e] -= static_cast<float>(step);
                        if (w == cid) d[e] += static_cast<float>(step);
                    }
                if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f) {
                    d[0] = a.x * ainv - ao.x * oinv, d[1] = a.y * ainv - ao.y * oinv,
                    d[2] = a.z * ainv - ao.z * oinv;
                }
                const float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (len > 1e-6f) {
                    const float share = ao.w / (a.w + ao.w);
                    for (int e = 0; e < 3; ++e) {
                        d[e] /= len;
                        sum.lap[e] += d[e] * share;
                    }
                    sum.lap[3] += 1.0f;
                    sum.lap[4] += packed;
                    float4* ro = velAccum + static_cast<long long>(other) * kCluVelRecords + kCluRecOverlap;
                    atomicAdd(&ro->x, -d[0] * (1.0f - share));
                    atomicAdd(&ro->y, -d[1] * (1.0f - share));
                    atomicAdd(&ro->z, -d[2] * (1.0f - share));
                    atomicAdd(&ro->w, 1.0f);
                    atomicAdd(&ro[1].x, packed);
                }
            } else if (other == cid &&
                       ~k.owner[static_cast<long long>(n[0]) * n[1] * n[2] + own] == cid) {  // its alone
                sum.lap[5] += packed;
                sum.lap[6] += 1.0f;
            }
        }
        for (int d = 0; d < 3; ++d) {
            const bool high = !(at[d] - static_cast<float>(c[d]) * k.grid.cellSize < 0.5f * k.grid.cellSize);
            const int side = 2 * d + (high ? 1 : 0);
            if (wall[side]) continue;
            int nb[3] = {c[0], c[1], c[2]};
            nb[d] += high ? 1 : -1;
            if (nb[d] < 0 || nb[d] >= n[d]) continue;
            const long long next = (static_cast<long long>(nb[2]) * n[1] + nb[1]) * n[0] + nb[0];
            if (k.solid != nullptr && k.solid[next] != 0) {
                float u[3] = {0.0f, 0.0f, 0.0f};
                if (k.solidVel != nullptr)
                    for (int e = 0; e < 3; ++e) u[e] = k.solidVel[3 * next + e];
                if (!finite3(u[0], u[1], u[2])) u[0] = u[1] = u[2] = 0.0f;
                addSolid(side, u);
            } else if (k.owner != nullptr) {
                // Another cluster: the pair's contact (the other may not see it: a cell names its
                // highest cluster only). Only from a cell of its own: in a cell the other shares
                // (overlap) it would see that one on every side.
                const uint32_t other = k.owner[next];
                if (k.pairs == nullptr || other == 0u || other == cid ||
                    other >= static_cast<uint32_t>(slots) || k.owner[own] != cid)
                    continue;
                touchPair(k.pairs, velAccum, cid, other, d, high);
            }
        }
    }
    cache.flushAll(flush);
}

static __global__ void kCluPolar(float* apq, const float4* accum, int32_t slots) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    if (accum[s].w < 4.0f) return;
    clusterPolar(apq + static_cast<long long>(s) * 9);
}

// The inverse of a cluster's inertia I = tr(S) 1 - S from its sums of p p^T (xx, yy, zz, xy, xz,
// yz), one unit of mass per particle (row-major); false, and zero, when I is near singular (a
// cluster on a line has no inertia about it).
__device__ inline bool inverseInertia(const float* S, float* Ii) {
    for (int k = 0; k < 9; ++k) Ii[k] = 0.0f;
    const float tr = S[0] + S[1] + S[2];
    const float a = tr - S[0], b = tr - S[1], c = tr - S[2];
    const float d = -S[3], e = -S[4], f = -S[5];  // I = [[a, d, e], [d, b, f], [e, f, c]]
    const float c00 = b * c - f * f, c01 = e * f - d * c, c02 = d * f - b * e;
    const float det = a * c00 + d * c01 + e * c02;
    if (!(tr > 0.0f) || !(fabsf(det) > 1e-6f * tr * tr * tr)) return false;
    const float c11 = a * c - e * e, c12 = d * e - a * f, c22 = a * b - d * d;
    const float id = 1.0f / det;
    const float m[9] = {c00 * id, c01 * id, c02 * id, c01 * id, c11 * id,
                        c12 * id, c02 * id, c12 * id, c22 * id};
    for (int k = 0; k < 9; ++k) {
        if (!((m[k] - m[k]) == 0.0f)) {
            for (int j = 0; j < 9; ++j) Ii[j] = 0.0f;
            return false;
        }
        Ii[k] = m[k];
    }
    return true;
}

// The inverse inertia of the chunk whose records are r, from its kCluRecInertia sums.
__device__ inline void chunkInverseInertia(const float4* r, float* Ii) {
    const float S[6] = {r[kCluRecInertia].x, r[kCluRecInertia].y,     r[kCluRecInertia].z,
                        r[kCluRecInertia].w, r[kCluRecInertia + 1].x, r[kCluRecInertia + 1].y};
    inverseInertia(S, Ii);
}

__device__ inline void mat3Apply(const float* M, const float* x, float* y) {
    for (int r = 0; r < 3; ++r) y[r] = M[r * 3] * x[0] + M[r * 3 + 1] * x[1] + M[r * 3 + 2] * x[2];
}

__device__ inline void cross3(const float* a, const float* b, float* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// What a support pushed a chunk with along its side's normal (sign, axis a) over the substep, per
// unit mass, with v its velocity after the contact: gravity's push into it less what the chunk's
// velocity gained into it since the liquid step began (the pressure that held it up and the
// contact's impulse). While the start is unknown: gravity's push and the contact's impulse
// (stopped, per unit mass).
__device__ inline float supportLoad(const float4* r, const float* v, int a, float sign, float stopped,
                                    const ClusterContact& k) {
    const float push = sign * k.gravity[a] * k.dt;
    const float4 pre = r[kCluRecPre];
    if (!(pre.w >= 0.5f)) return fmaxf(0.0f, push) + stopped;
    return fmaxf(0.0f, push - sign * (v[a] - (&pre.x)[a]));
}

// A chunk's contacts with the closed walls and the collider cells, side by side, as a rigid body:
// where a support point moves into the solid faster than the solid moves, an inelastic impulse
// along the side's normal stops it there, turning the chunk as it acts off the centre (so a chunk
// resting with its centre beyond an edge tips over it). The points are the touching members' mean
// and the corners of their extent across the normal, taken in turn for `rounds` rounds, each
// point's total impulse kept at or above zero (a later point may take back what an earlier one
// gave too much), so that they share the load without leaving the chunk bouncing or spinning.
// With friction, a Coulomb impulse of at most friction x the normal impulse (the stopped approach
// and the weight the side carries over the substep) slows the chunk's sliding relative to the
// solid, whose own velocity a collider's cells hold. It acts on the chunk's own velocity, not on
// the turn at the contact: a spinning chunk's friction would otherwise become a push along the
// solid.
__device__ inline void solidContacts(const float4* r, float n, const float* Ii, const ClusterContact& k,
                                     bool friction, int rounds, float* v, float* w, float* slowed = nullptr) {
    for (int side = 0; side < 6; ++side) {
        const float4 cs = r[kCluRecSolid + side];
        if (!(cs.w >= 1.0f)) continue;
        const int a = side / 2;
        const float sign = sideSign(side);
        const float ci = 1.0f / cs.w;
        const float rc[3] = {cs.x * ci, cs.y * ci, cs.z * ci};
        const float4 us = r[kCluRecSolidVel + side];
        const float u[3] = {us.x * ci, us.y * ci, us.z * ci};
        float nrm[3] = {0.0f, 0.0f, 0.0f};
        nrm[a] = sign;
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        const float4 ext = r[kCluRecSupport + side];
        const float bHi = fromOrderedKey(__float_as_uint(ext.x)),
                    bLo = -fromOrderedKey(__float_as_uint(ext.y));
        const float cHi = fromOrderedKey(__float_as_uint(ext.z)),
                    cLo = -fromOrderedKey(__float_as_uint(ext.w));
        const bool spread = finite3(bHi, bLo, cHi) && finite3(cLo, 0.0f, 0.0f) && bHi >= bLo && cHi >= cLo;
        float j = 0.0f;
        float held[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (int round = 0; round < (spread ? rounds : 1); ++round)
            for (int corner = -1; corner < (spread ? 4 : 0); ++corner) {  // the mean point first
                float pt[3] = {rc[0], rc[1], rc[2]};
                if (corner >= 0) {
                    pt[b] = (corner & 1) ? bHi : bLo;
                    pt[c] = (corner & 2) ? cHi : cLo;
                }
                float wr[3];
                cross3(w, pt, wr);
                const float vn = sign * (v[a] + wr[a] - u[a]);
                float rn[3], irn[3], t[3];
                cross3(pt, nrm, rn);
                mat3Apply(Ii, rn, irn);
                cross3(irn, pt, t);
                const float kEff = 1.0f / n + t[a] * sign;
                if (!(kEff > 0.0f)) continue;
                const float total = fmaxf(held[corner + 1] + vn / kEff, 0.0f);
                const float jc = total - held[corner + 1];
                if (!((jc - jc) == 0.0f)) continue;
                held[corner + 1] = total;
                j += jc;
                v[a] -= sign * jc / n;
                for (int e = 0; e < 3; ++e) w[e] -= irn[e] * jc;
            }
        if (!friction || !(k.friction > 0.0f)) continue;
        // The normal load: the pressure that held it and the impulse just applied.
        const float load = supportLoad(r, v, a, sign, j / n, k);
        if (!(load > 0.0f)) continue;
        const float sb = v[b] - u[b], sc = v[c] - u[c];
        const float slide = sqrtf(sb * sb + sc * sc);
        if (!(slide > 0.0f)) continue;
        const float cut = fminf(slide, k.friction * load) / slide;
        v[b] -= sb * cut;
        v[c] -= sc * cut;
        if (slowed != nullptr) slowed[b] -= sb * cut, slowed[c] -= sc * cut;
    }
}

// Per slot: the chunk's rigid motion from its members after the liquid step: the linear velocity
// of their momentum and the angular velocity of their angular momentum about today's centroid
// (inertia from today's members), then its contacts with the walls and colliders. The liquid step
// has already given it the forces of gravity, the pressure solve and the boundaries, as it gives
// them to water. Records kCluRecVel (w 1), kCluRecSpin (w 1) and the first contact iterate.
static __global__ void kCluRigid(float4* velAccum, const float4* accum, int32_t slots, ClusterContact k) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    const float4 sum = r[kCluRecVel];
    if (accum[s].w < 4.0f || !(sum.w >= 1.0f)) {
        r[kCluRecVel] = r[kCluRecSpin] = r[kCluRecIterate] = r[kCluRecIterate + 1] = r[kCluRecLiquid] =
            make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    float v[3] = {sum.x / sum.w, sum.y / sum.w, sum.z / sum.w};
    float Ii[9];
    chunkInverseInertia(r, Ii);
    const float L[3] = {r[kCluRecSpin].x, r[kCluRecSpin].y, r[kCluRecSpin].z};
    float w[3];
    mat3Apply(Ii, L, w);
    // The walls and colliders already held the members out of them in the liquid step; what the
    // contacts change beyond the stop into them (friction, the other chunks) moves the chunk's
    // place as well as its velocity (kCluShape).
    float slowed[3] = {0.0f, 0.0f, 0.0f};
    solidContacts(r, sum.w, Ii, k, true, kCluSupportRounds, v, w, slowed);
    r[kCluRecLiquid] = make_float4(v[0] - slowed[0], v[1] - slowed[1], v[2] - slowed[2], 1.0f);
    r[kCluRecLiquid + 1] = make_float4(w[0], w[1], w[2], 1.0f);
    r[kCluRecVel] = make_float4(v[0], v[1], v[2], 1.0f);
    r[kCluRecSpin] = make_float4(w[0], w[1], w[2], 1.0f);
    r[kCluRecIterate] = r[kCluRecIterate + 1] = make_float4(v[0], v[1], v[2], 1.0f);
    // Listed when it touches another chunk: the contact iterations' chunk steps run over the list.
    const float4 touches = r[kCluRecTouch];
    if (!(touches.x > 0.0f || touches.y > 0.0f || touches.z > 0.0f)) return;
    unsigned int* listed = reinterpret_cast<unsigned int*>(&velAccum[kCluRecList].y);
    const unsigned int t = atomicAdd(listed, 1u);
    velAccum[static_cast<long long>(t) * kCluVelRecords + kCluRecList].x =
        __uint_as_float(static_cast<unsigned int>(s));
}

// One Jacobi iteration of the contacts between chunks, per listed pair: from the two chunks'
// velocities in record `from`, the pair's impulses, added to both chunks' kCluRecImpulse, equal
// and opposite, so the iterations keep the chunks' momentum (only the walls, the colliders and
// their friction change it). Each chunk's mass is split among its contacts along the axis, and
// the impulse is the one that corrects the pair with the split masses. The liquid step takes a
// block of chunks for one body of liquid: it keeps them from moving into each other, but it also
// pushes touching chunks apart with the pressure of a liquid column, which ice does not transmit.
// So a touching pair's relative velocity along the axis ends between 0 (no approach: an inelastic
// contact) and what it was at the start of the liquid step (no parting faster than they parted
// before: the contact never adds energy); a pair touching on both sides of each other (an
// overlap) is held on both. A blast that parts the chunks parts them; a resting block stays
// together on a frictionless floor. On the last iteration friction acts on their sliding, at most
// friction x the weight the upper presses on the lower with over the substep.
static __global__ void kCluPairImpulses(float4* velAccum, const float4* accum, int32_t slots,
                                        const uint32_t* pairs, int32_t listed, ClusterContact k, int from,
                                        int last) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= listed) return;
    const uint32_t at = pairs[1 + 6 * static_cast<size_t>(kCluPairSlots) + t];
    const int a = static_cast<int>(at / kCluPairSlots);
    if (a > 2) return;
    const uint32_t key = pairs[1 + at];
    const uint32_t sides = pairs[1 + 3 * static_cast<size_t>(kCluPairSlots) + at];
    const uint32_t lo = key >> 16, hi = key & 0xFFFFu;
    if (lo == 0u || lo >= static_cast<uint32_t>(slots) || hi >= static_cast<uint32_t>(slots) || lo == hi)
        return;
    const float ml = accum[lo].w, mh = accum[hi].w;
    if (ml < 4.0f || mh < 4.0f) return;
    float4* rl = velAccum + static_cast<long long>(lo) * kCluVelRecords;
    float4* rh = velAccum + static_cast<long long>(hi) * kCluVelRecords;
    const float4 il = rl[from], ih = rh[from];
    if (!(il.w >= 0.5f) || !(ih.w >= 0.5f)) return;
    const float vl[3] = {il.x, il.y, il.z}, vh[3] = {ih.x, ih.y, ih.z};
    const float nl = fmaxf((&rl[kCluRecTouch].x)[a], 1.0f), nh = fmaxf((&rh[kCluRecTouch].x)[a], 1.0f);
    const float split = 1.0f / (nl / ml + nh / mh);
    // Parting slower than gravity moves things in a substep is resting contact: the iterations'
    // last residue does not carry over into the next pass as a parting.
    const float restSpeed =
        sqrtf(k.gravity[0] * k.gravity[0] + k.gravity[1] * k.gravity[1] + k.gravity[2] * k.gravity[2]) * k.dt;
    // Where the velocities at the start of the liquid step are unknown, those the contacts began
    // with (kCluRecVel until the last iteration) tell how fast the pair parted.
    const bool known = rl[kCluRecPre].w >= 0.5f && rh[kCluRecPre].w >= 0.5f;
    const float4 pl = known ? rl[kCluRecPre] : rl[kCluRecVel], ph = known ? rh[kCluRecPre] : rh[kCluRecVel];
    float p[3] = {0.0f, 0.0f, 0.0f};  // the impulse on hi (lo takes minus it)
    float normal = 0.0f;
    for (int m = 0; m < 2; ++m) {
        if (!(sides & (1u << m))) continue;
        const float sign = m == 0 ? 1.0f : -1.0f;  // the side of lo that hi lies on
        const float gap = sign * (vh[a] - vl[a]);  // > 0: parting
        const float gapBefore = sign * ((&ph.x)[a] - (&pl.x)[a]);
        const float target = gapBefore > restSpeed ? gapBefore : 0.0f;
        const float dg = (target - gap) * split;
        p[a] += sign * dg;
        if (last && k.friction > 0.0f) {
            const float stopped = fmaxf(dg, 0.0f);
            normal = fmaxf(normal, fmaxf(ml * supportLoad(rl, vl, a, sign, stopped / ml, k),
                                         mh * supportLoad(rh, vh, a, -sign, stopped / mh, k)));
        }
    }
    if (normal > 0.0f) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        const float sb = vh[b] - vl[b], sc = vh[c] - vl[c];
        const float slide = sqrtf(sb * sb + sc * sc);
        if (slide > 0.0f) {
            const float impulse = fminf(slide * split, k.friction * normal) / slide;
            p[b] -= sb * impulse;
            p[c] -= sc * impulse;
        }
    }
    if (!finite3(p[0], p[1], p[2])) return;
    for (int e = 0; e < 3; ++e) {
        if (p[e] == 0.0f) continue;
        atomicAdd(&(&rh[kCluRecImpulse].x)[e], p[e]);
        atomicAdd(&(&rl[kCluRecImpulse].x)[e], -p[e]);
    }
}

// Then per listed chunk: its velocity in record `to` from record `from` and the impulses on it
// (times the relaxation), its wall and collider contacts kept; the impulses cleared. The last
// iteration leaves the chunk's velocity in kCluRecVel.
static __global__ void kCluChunkStep(float4* velAccum, const float4* accum, int32_t slots, int32_t listed,
                                     ClusterContact k, int from, int to, float relaxation, int last) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= listed) return;
    const int s = static_cast<int>(
        __float_as_uint(velAccum[static_cast<long long>(t) * kCluVelRecords + kCluRecList].x));
    if (s <= 0 || s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    const float4 it = r[from];
    const float4 imp = r[kCluRecImpulse];
    r[kCluRecImpulse] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    if (!(it.w >= 0.5f)) {
        r[to] = it;
        return;
    }
    const float m = accum[s].w;
    float v[3] = {it.x + relaxation * imp.x / m, it.y + relaxation * imp.y / m,
                  it.z + relaxation * imp.z / m};
    float w[3] = {r[kCluRecSpin].x, r[kCluRecSpin].y, r[kCluRecSpin].z};
    float Ii[9];
    chunkInverseInertia(r, Ii);
    solidContacts(r, m, Ii, k, false, 1, v, w);
    r[kCluRecSpin] = make_float4(w[0], w[1], w[2], 1.0f);
    r[to] = make_float4(v[0], v[1], v[2], 1.0f);
    if (last) r[kCluRecVel] = r[to];
}

// The pair table's listed entries and their list cleared for the next pass, then its count.
static __global__ void kCluPairClear(uint32_t* pairs, int32_t listed) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= listed) return;
    uint32_t& listedAt = pairs[1 + 6 * static_cast<size_t>(kCluPairSlots) + t];
    const uint32_t at = listedAt;
    listedAt = 0u;
    if (at >= 3 * kCluPairSlots) return;
    pairs[1 + at] = 0u;
    pairs[1 + 3 * static_cast<size_t>(kCluPairSlots) + at] = 0u;
}

// Where the velocity solve cannot stop two chunks overlapping (the cells that find contacts see
// nothing within a cell), the cells they share hold more particles than the chunk's others: then
// its place moves away from the chunks it overlaps, along the normal of the faces between them
// (kCluApq's directions, each weighed by the other's share of the pair's mass, so a small chunk
// yields to a large one), by a step that grows with the excess packing, never into a wall or
// collider it rests on. Only the place moves, never the velocity: the push adds no energy, and
// chunks that merely touch (their shared cells no fuller than the rest) are left alone.
__device__ inline void separate(const float4* r, const ClusterContact& k, float* c) {
    const float4 o = r[kCluRecOverlap], p = r[kCluRecOverlap + 1];
    if (!(o.w >= 1.0f) || !(p.z >= 1.0f) || !(p.y > 0.0f)) return;
    const float excess = (p.x / o.w) / (p.y / p.z) - kCluOverlapPacking;
    if (!(excess > 0.0f)) return;
    const float step = kCluOverlapStep * fminf(excess, 1.0f) * k.grid.cellSize / o.w;
    const float d[3] = {o.x * step, o.y * step, o.z * step};
    for (int a = 0; a < 3; ++a) {
        if (d[a] < 0.0f && r[kCluRecSolid + 2 * a].w >= 1.0f) continue;
        if (d[a] > 0.0f && r[kCluRecSolid + 2 * a + 1].w >= 1.0f) continue;
        c[a] += d[a];
    }
}

// Per slot, after the contacts: the chunk's velocity at the start of the next liquid step is the
// one it leaves this pass with, and its place moves at that velocity. A rigid body moves only with
// its velocity: of what the liquid step moved its members besides (the particle separation's
// pushes, the walls' and colliders' stops), only the part that carries it out of a collider it
// touches is kept. Against a closed wall it moves out by as much as its shape reached beyond the
// wall in the last pass (kCluRecDepth, which kCluShape measures): the walls clamp the members, not
// the chunk, so a chunk left in a wall would squeeze its members flat against it. Where its last
// place is unknown (new or lost members, a frame's
// first pass after a change) or lies a cell or more from its members, the place is their centroid,
// moved by what the contacts changed of its velocity.
static __global__ void kCluPlace(float4* velAccum, const float4* accum, int32_t slots, float share,
                                 ClusterContact k) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    const float4 a = accum[s];
    const float4 vf = r[kCluRecVel];
    r[kCluRecPre] = vf;
    if (a.w < 4.0f || !(vf.w >= 0.5f)) {
        r[kCluRecCentre] = r[kCluRecGoal] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    const float4 vl = r[kCluRecLiquid];
    const float cm[3] = {a.x / a.w, a.y / a.w, a.z / a.w};
    const float v[3] = {vf.x, vf.y, vf.z}, u[3] = {vl.x, vl.y, vl.z};
    float c[3];
    for (int e = 0; e < 3; ++e) c[e] = cm[e] + (v[e] - u[e]) * k.dt;
    const float4 last = r[kCluRecCentre];
    // Per side (-X, +X, ...): whether the chunk's shape reached within a cell of a closed wall,
    // and how far beyond it (0 when it stayed inside).
    bool atWall[6];
    float depth[6];
    for (int side = 0; side < 6; ++side) {
        const unsigned int key = __float_as_uint((&r[kCluRecDepth + (side & 1)].x)[side / 2]);
        atWall[side] = key != 0u;
        const float d = atWall[side] ? fromOrderedKey(key) : 0.0f;
        depth[side] = (d - d) == 0.0f ? fmaxf(d, 0.0f) : 0.0f;
    }
    if (last.w == a.w) {
        const float prev[3] = {last.x, last.y, last.z};
        float kept[3];
        float far = 0.0f;
        for (int e = 0; e < 3; ++e) {
            const float moved = cm[e] - prev[e] - u[e] * k.dt;  // besides its velocity
            float out = 0.0f;
            if (r[kCluRecSolid + 2 * e].w >= 1.0f && moved > 0.0f) out = moved;
            if (r[kCluRecSolid + 2 * e + 1].w >= 1.0f && moved < 0.0f) out = moved;
            // Against a closed wall: out of it by as much as its shape reached into it, and by
            // nothing else (the walls clamp the members, not the chunk, so what they moved the
            // centroid tells only part of it, and what the liquid step's pushes moved it tells
            // nothing of where the wall is).
            if (atWall[2 * e] || atWall[2 * e + 1]) out = depth[2 * e] - depth[2 * e + 1];
            kept[e] = prev[e] + v[e] * k.dt + out;
            far = fmaxf(far, fabsf(kept[e] - cm[e]));
        }
        if (far < k.grid.cellSize && finite3(kept[0], kept[1], kept[2]))
            for (int e = 0; e < 3; ++e) c[e] = kept[e];
    }
    separate(r, k, c);
    r[kCluRecDepth] = r[kCluRecDepth + 1] = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    if (!finite3(c[0], c[1], c[2])) {
        for (int e = 0; e < 3; ++e) c[e] = cm[e];
    }
    r[kCluRecGoal] = make_float4(c[0], c[1], c[2], 1.0f);
    // Where its members end: the share of the way to the goal.
    r[kCluRecCentre] = make_float4(cm[0] + (c[0] - cm[0]) * share, cm[1] + (c[1] - cm[1]) * share,
                                   cm[2] + (c[2] - cm[2]) * share, a.w);
}

__device__ inline void shapeOne(float4* pos, float4* vel, const uint32_t* flags, const float4* rest, int i,
                                const float4* accum, float4* velAccum, const float* apq, int32_t slots,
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
    const float4 qs = rec[kCluRecRest];
    const float qn = qs.w >= 1.0f ? 1.0f / qs.w : 0.0f;
    const float q[3] = {r.x - qs.x * qn, r.y - qs.y * qn, r.z - qs.z * qn};
    float off[3];
    mat3Apply(R, q, off);
    // The chunk's place (kCluPlace), and the turn the contacts changed over the substep.
    const float4 vc = rec[kCluRecVel];
    const float4 w = rec[kCluRecSpin];
    const float4 wl = rec[kCluRecLiquid + 1];
    const float4 centre = rec[kCluRecGoal];
    if (!(centre.w >= 0.5f)) return;
    float turn[3] = {0.0f, 0.0f, 0.0f};
    if (wl.w >= 0.5f) {
        const float dw[3] = {w.x - wl.x, w.y - wl.y, w.z - wl.z};
        cross3(dw, off, turn);
        for (int e = 0; e < 3; ++e) turn[e] *= k.dt;
        if (!finite3(turn[0], turn[1], turn[2])) turn[0] = turn[1] = turn[2] = 0.0f;
    }
    float goal[3] = {centre.x + off[0] + turn[0], centre.y + off[1] + turn[1], centre.z + off[2] + turn[2]};
    // Never into a closed wall: the goal stays where the walls hold particles.
    const float o[3] = {k.grid.originX, k.grid.originY, k.grid.originZ};
    const int n[3] = {k.grid.nx, k.grid.ny, k.grid.nz};
    // How far the shape reaches beyond a closed wall (or how near it comes, within a cell): the
    // chunk's place moves out by it in the next pass (kCluPlace).
    float4* depth = velAccum + static_cast<long long>(cid) * kCluVelRecords + kCluRecDepth;
    for (int e = 0; e < 3; ++e) {
        const float lo = o[e] + 0.51f * k.grid.cellSize;
        const float hi = o[e] + static_cast<float>(n[e]) * k.grid.cellSize - 0.51f * k.grid.cellSize;
        if (!(k.openSides & (1u << (2 * e))) && goal[e] < lo + k.grid.cellSize) {
            raiseKey(reinterpret_cast<unsigned int*>(&depth[0].x) + e, orderedKey(lo - goal[e]));
            goal[e] = fmaxf(goal[e], lo);
        }
        if (!(k.openSides & (1u << (2 * e + 1))) && goal[e] > hi - k.grid.cellSize) {
            raiseKey(reinterpret_cast<unsigned int*>(&depth[1].x) + e, orderedKey(goal[e] - hi));
            goal[e] = fminf(goal[e], hi);
        }
    }
    const float dx = goal[0] - x.x, dy = goal[1] - x.y, dz = goal[2] - x.z;
    if (!finite3(dx, dy, dz)) return;
    const float share = fminf(stiffness, 1.0f);
    // The velocity goes the share of the way to the rigid motion at the particle's place in the
    // shape: the chunk's linear velocity plus its spin.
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
                                 int32_t count, const float4* accum, float4* velAccum, const float* apq,
                                 int32_t slots, float stiffness, float h, ClusterContact k) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kRun);
    for (int i = run.first; i < run.end; ++i)
        shapeOne(pos, vel, flags, rest, i, accum, velAccum, apq, slots, stiffness, h, k);
}

// The momenta of the chunks before a frame's liquid steps: per slot the velocity sum of its
// members (w the count) in kCluRecPre, then their mean (w 1), or zero for an empty slot.
static __global__ void kCluPreClear(float4* velAccum, int32_t slots) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    r[kCluRecPre] = r[kCluRecCentre] = r[kCluRecDepth] = r[kCluRecDepth + 1] =
        make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

struct CluPreSums {
    float v[4];
    float x[3];
};

static __global__ void kCluPreSum(int window, const float4* pos, const float4* vel, const uint32_t* flags,
                                  int32_t count, float4* velAccum, int32_t slots) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, window);
    PFX_CLU_CACHE(CluPreSums, cache);
    const auto flush = [&](uint32_t e) {
        if (cache.cid[e] == 0u) return;
        const CluPreSums& t = cache.sum[e];
        float4* r = velAccum + static_cast<long long>(cache.cid[e]) * kCluVelRecords;
        for (int a = 0; a < 4; ++a) atomicAdd(&(&r[kCluRecPre].x)[a], t.v[a]);
        for (int a = 0; a < 3; ++a) atomicAdd(&(&r[kCluRecCentre].x)[a], t.x[a]);
    };
    for (int i = run.first; i < run.end; ++i) {
        const uint32_t cid = ParticleFlags::clusterId(flags[i]);
        if (cid == 0u || cid >= static_cast<uint32_t>(slots)) continue;
        const float4 v = vel[i];
        const float4 x = pos[i];
        if (!finite3(v.x, v.y, v.z) || !finite3(x.x, x.y, x.z)) continue;
        CluPreSums& t = cache.entry(cid, flush);
        t.v[0] += v.x, t.v[1] += v.y, t.v[2] += v.z, t.v[3] += 1.0f;
        t.x[0] += x.x, t.x[1] += x.y, t.x[2] += x.z;
    }
    cache.flushAll(flush);
}

static __global__ void kCluPreMean(float4* velAccum, int32_t slots) {
    const int s = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (s >= slots) return;
    float4* r = velAccum + static_cast<long long>(s) * kCluVelRecords;
    const float4 p = r[kCluRecPre], c = r[kCluRecCentre];
    const float n = p.w;
    r[kCluRecPre] =
        n >= 1.0f ? make_float4(p.x / n, p.y / n, p.z / n, 1.0f) : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    r[kCluRecCentre] =
        n >= 1.0f ? make_float4(c.x / n, c.y / n, c.z / n, n) : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

cudaError_t launchClusterAccumulate(float4* accum, int32_t slots, const float4* pos, const uint32_t* flags,
                                    int32_t count, uint32_t* owner, const GridP* grid) {
    PFX_LAUNCH_1D(kCluClear, slots, accum, slots);
    GridP g{};
    if (owner != nullptr && grid != nullptr) {
        g = *grid;
        if (cudaMemset(owner, 0, 2 * static_cast<size_t>(gridCellCount(g)) * sizeof(uint32_t)) != cudaSuccess)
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
    PFX_LAUNCH_1D(kCluRigid, slots, velAccum, accum, slots, contact);
    if (contact.pairs != nullptr) {
        unsigned int listed = 0, pairCount = 0;
        if (cudaMemcpy(&listed, &velAccum[kCluRecList].y, sizeof(listed), cudaMemcpyDeviceToHost) !=
                cudaSuccess ||
            cudaMemcpy(&pairCount, contact.pairs, sizeof(pairCount), cudaMemcpyDeviceToHost) != cudaSuccess)
            return cudaPeekAtLastError();
        const int32_t touching =
            static_cast<int32_t>(listed < static_cast<unsigned int>(slots) ? listed : slots);
        const int32_t pairs =
            static_cast<int32_t>(pairCount < 3u * kCluPairSlots ? pairCount : 3u * kCluPairSlots);
        const int iters = kCluContactIterations;
        for (int i = 0; i < iters && touching > 0 && pairs > 0; ++i) {
            const int from = (i & 1) ? kCluRecIterate + 1 : kCluRecIterate;
            const int to = (i & 1) ? kCluRecIterate : kCluRecIterate + 1;
            const int last = i == iters - 1 ? 1 : 0;
            PFX_LAUNCH_1D(kCluPairImpulses, pairs, velAccum, accum, slots, contact.pairs, pairs, contact,
                          from, last);
            PFX_LAUNCH_1D(kCluChunkStep, touching, velAccum, accum, slots, touching, contact, from, to,
                          last ? 1.0f : kCluContactRelaxation, last);
        }
        if (pairs > 0) {
            PFX_LAUNCH_1D(kCluPairClear, pairs, contact.pairs, pairs);
            if (cudaMemset(contact.pairs, 0, sizeof(uint32_t)) != cudaSuccess) return cudaPeekAtLastError();
        }
    }
    PFX_LAUNCH_1D(kCluPlace, slots, velAccum, accum, slots, fminf(stiffness, 1.0f), contact);
    PFX_LAUNCH_1D(kCluShape, runThreads(count, kRun), pos, vel, flags, rest, count, accum, velAccum, apq,
                  slots, stiffness, h, contact);
    return cudaPeekAtLastError();
}

cudaError_t launchClusterMomenta(const float4* pos, const float4* vel, const uint32_t* flags, int32_t count,
                                 float4* velAccum, int32_t slots) {
    PFX_LAUNCH_1D(kCluPreClear, slots, velAccum, slots);
#if PFX_CPU_SHAPES
    const int window = cluWindow(count);
    PFX_LAUNCH_1D_BLOCK(kCluPreSum, runThreads(count, window), 1, window, pos, vel, flags, count, velAccum,
                        slots);
#else
    PFX_LAUNCH_1D(kCluPreSum, count, 1, pos, vel, flags, count, velAccum, slots);
#endif
    PFX_LAUNCH_1D(kCluPreMean, slots, velAccum, slots);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
