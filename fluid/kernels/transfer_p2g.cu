#include "fluid/kernels/transfer_p2g.h"

#include "fluid/kernels/transfer_sampling.h"

#if !defined(__CUDACC__)
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>
#endif

namespace FluidCuda {

namespace {

// How kP2G adds: through the thread's cache and atomic adds (several CPU workers without
// copies), plain adds into the grid (one worker), plain adds into the thread's private copy.
enum P2GMode { kP2GCached = 0, kP2GSerial = 1, kP2GPrivate = 2 };

#if !defined(__CUDACC__)
// CPU build: the threads of a block run one after another on one OS thread, so a block's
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
            std::fprintf(stderr, "pfx: particle-to-grid scatter ran on more threads (%d) than its %d copies\n",
                         t_claim.slot + 1, slots);
            std::abort();
        }
    }
    return t_claim.slot;
}
#endif

// Where a particle's contributions go: straight to the grid (GPU) or, on the CPU, the thread's
// cache; when the launch runs on one thread (serial), straight to the grid with plain adds.
struct ScatterTarget {
#if defined(__CUDACC__)
    __device__ void add(int, float* face, float* weight, int idx, float m, float w) {
        atomicAdd(&face[idx], m);
        atomicAdd(&weight[idx], w);
    }
#else
    ScatterCache& cache = t_scatter;
    int mode;
    float2* pairs[3];  // kP2GPrivate: this thread's copy of each component
    void add(int c, float* face, float* weight, int idx, float m, float w) {
        if (mode == kP2GSerial) {
            face[idx] += m;
            weight[idx] += w;
        } else if (mode == kP2GPrivate) {
            float2& q = pairs[c][idx];
            q.x += m;
            q.y += w;
        } else {
            cache.add(c, face, weight, idx, m, w);
        }
    }
#endif
};

}  // namespace

static __global__ void kP2G(const float4* pos, const float4* vel, int count, GridP grid, float* u,
                            float* uWeight, float* v, float* vWeight, float* w, float* wWeight,
                            int* cellCount, const float* affine, int mode, P2GCopies copies,
                            long long launch) {
#if defined(__CUDACC__)
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
#else
    // A block's threads run in order on one thread: its first one takes the particle block.
    int slot = 0;
    long long block = blockIdx.x;
    if (mode == kP2GPrivate) {
        slot = copySlot(launch, copies.slots);
        if (threadIdx.x == 0) t_particleBlock = takeParticleBlock(slot, copies.slots);
        block = t_particleBlock;
    }
    const int t = static_cast<int>(block * blockDim.x + threadIdx.x);
#endif
    if (t >= count) return;
    const float4 p = pos[t];
    float4 pv = vel[t];
    // One bad velocity must not spread through the grid: it scatters as 0.
    if (!finite3(pv.x, pv.y, pv.z)) pv.x = pv.y = pv.z = 0.0f;

    // The particle's cell: its grid coordinate clamped to the grid and truncated.
    const float3 g = gridCoord(grid, p.x, p.y, p.z);
    const int ci = static_cast<int>(clampCoord(g.x, static_cast<float>(grid.nx - 1)));
    const int cj = static_cast<int>(clampCoord(g.y, static_cast<float>(grid.ny - 1)));
    const int ck = static_cast<int>(clampCoord(g.z, static_cast<float>(grid.nz - 1)));
#if defined(__CUDACC__)
    (void)mode;
    (void)copies;
    (void)launch;
    atomicAdd(&cellCount[cellIndex(grid, ci, cj, ck)], 1);
#else
    if (mode == kP2GSerial)
        cellCount[cellIndex(grid, ci, cj, ck)] += 1;
    else
        atomicAdd(&cellCount[cellIndex(grid, ci, cj, ck)], 1);
#endif

    float C[9];
    bool useC = false;
    if (affine != nullptr && finite3(p.x, p.y, p.z)) {
        useC = true;
        for (int e = 0; e < 9; ++e) {
            C[e] = affine[static_cast<long long>(t) * 9 + e];
            if (!finiteF(C[e])) useC = false;
        }
    }

    float* faces[3] = {u, v, w};
    float* weights[3] = {uWeight, vWeight, wWeight};
    const float vc[3] = {pv.x, pv.y, pv.z};
    const VelocityStencils st = scatterStencils(grid, g);
#if defined(__CUDACC__)
    ScatterTarget target;
#else
    ScatterTarget target{t_scatter, mode, {}};
    if (mode == kP2GPrivate) {
        float2* base = copies.pairs + static_cast<long long>(slot) * copies.stride;
        target.pairs[0] = base;
        target.pairs[1] = base + copies.offsetV;
        target.pairs[2] = base + copies.offsetW;
        int* range = copies.ranges + kP2GRangeInts * slot;  // this slot's [lo, hi] per component
        // The stencil's first and last faces are its lowest and highest indices.
        for (int c = 0; c < 3; ++c) {
            if (st.s[c].idx[0] < range[2 * c]) range[2 * c] = st.s[c].idx[0];
            if (st.s[c].idx[7] > range[2 * c + 1]) range[2 * c + 1] = st.s[c].idx[7];
        }
    }
#endif
#pragma unroll
    for (int c = 0; c < 3; ++c) {
        const FaceStencil& s = st.s[c];
#pragma unroll
        for (int e = 0; e < 8; ++e) {
            const float wt = s.w[e];
            if (wt == 0.0f) continue;  // adds nothing
            float m = vc[c];
            if (useC) {
                const int a = e & 1, b = (e >> 1) & 1, d = e >> 2;
                const float3 xf = facePosition(grid, c, a ? s.ax.i1 : s.ax.i0, b ? s.ay.i1 : s.ay.i0,
                                               d ? s.az.i1 : s.az.i0);
                m += C[3 * c + 0] * (xf.x - p.x) + C[3 * c + 1] * (xf.y - p.y) + C[3 * c + 2] * (xf.z - p.z);
            }
            target.add(c, faces[c], weights[c], s.idx[e], m * wt, wt);
        }
    }
#if !defined(__CUDACC__)
    // The block's last particle hands the block's sums to the grid.
    if (mode == kP2GCached && (threadIdx.x == blockDim.x - 1 || t == count - 1)) target.cache.flush();
#endif
}

#if !defined(__CUDACC__)
// One thread per face of the three components (u, then v, then w): adds the slots' sums to the
// grid and clears them (only slots whose touched range holds the face).
static __global__ void kP2GReduce(P2GCopies copies, float* u, float* uWeight, float* v, float* vWeight, float* w,
                                  float* wWeight) {
    const long long i = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= copies.stride) return;
    const int c = i < copies.offsetV ? 0 : (i < copies.offsetW ? 1 : 2);
    const long long first = c == 0 ? 0 : (c == 1 ? copies.offsetV : copies.offsetW);
    const int f = static_cast<int>(i - first);
    float m = 0.0f, wt = 0.0f;
    bool any = false;
    for (int s = 0; s < copies.slots; ++s) {
        const int* r = copies.ranges + kP2GRangeInts * s + 2 * c;
        if (f < r[0] || f > r[1]) continue;
        float2& q = copies.pairs[static_cast<long long>(s) * copies.stride + i];
        m += q.x;
        wt += q.y;
        q = make_float2(0.0f, 0.0f);
        any = true;
    }
    if (!any) return;
    float* face = c == 0 ? u : (c == 1 ? v : w);
    float* weight = c == 0 ? uWeight : (c == 1 ? vWeight : wWeight);
    face[f] += m;
    weight[f] += wt;
}
#endif

static __global__ void kNormalize(float* face, const float* weight, float* faceOld, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    const float wt = weight[i];
    const float value = wt > 1e-8f ? face[i] / wt : 0.0f;
    face[i] = value;
    faceOld[i] = value;
}

cudaError_t launchP2G(const float4* pos, const float4* vel, int count, const GridP& grid, float* u,
                      float* uWeight, float* v, float* vWeight, float* w, float* wWeight, int* cellCount,
                      const float* affine, const P2GCopies* copies) {
#if defined(__CUDACC__)
    (void)copies;
    PFX_LAUNCH_1D(kP2G, count, pos, vel, count, grid, u, uWeight, v, vWeight, w, wWeight, cellCount, affine,
                  kP2GCached, P2GCopies{}, 0ll);
#else
    // One worker runs every block in order on this thread: plain adds need no cache.
    const int workers = pfxWorkerCount();
    if (workers == 1 || copies == nullptr || copies->pairs == nullptr || copies->slots < workers ||
        copies->slots > kMaxRuns || copies->stride != gridFacesU(grid) + gridFacesV(grid) + gridFacesW(grid)) {
        PFX_LAUNCH_1D(kP2G, count, pos, vel, count, grid, u, uWeight, v, vWeight, w, wWeight, cellCount, affine,
                      workers == 1 ? kP2GSerial : kP2GCached, P2GCopies{}, 0ll);
        return cudaPeekAtLastError();
    }
    // The runs and the slot counter serve one scatter at a time (launches from other host
    // threads wait here, as they would for the pool).
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> lock(oneAtATime);
    // Every slot starts with empty ranges; the copies are zero (the reduction leaves them so).
    std::vector<int> empty(kP2GRangeInts * static_cast<size_t>(copies->slots), -1);
    for (size_t k = 0; k < empty.size(); k += 2) empty[k] = INT_MAX;
    cudaMemcpy(copies->ranges, empty.data(), sizeof(int) * empty.size(), cudaMemcpyHostToDevice);
    g_slotsClaimed.store(0, std::memory_order_relaxed);
    startRuns(copies->slots, pfx_launch::grid1D(count).x);
    const long long launch = g_copiesLaunch.fetch_add(1, std::memory_order_relaxed) + 1;
    PFX_LAUNCH_1D(kP2G, count, pos, vel, count, grid, u, uWeight, v, vWeight, w, wWeight, cellCount, affine,
                  kP2GPrivate, *copies, launch);
    P2GCopies used = *copies;
    used.slots = std::min(g_slotsClaimed.load(std::memory_order_relaxed), copies->slots);
    PFX_LAUNCH_1D(kP2GReduce, used.stride, used, u, uWeight, v, vWeight, w, wWeight);
    // A failed reduction must not leave sums in the copies for the next scatter.
    if (cudaPeekAtLastError() != cudaSuccess)
        cudaMemset(copies->pairs, 0, sizeof(float2) * static_cast<size_t>(copies->stride) * copies->slots);
#endif
    return cudaPeekAtLastError();
}

int p2gCopySlots() {
#if defined(__CUDACC__)
    return 0;  // the card adds atomically
#else
    const int workers = pfxWorkerCount();
    return workers > 1 ? workers : 0;
#endif
}

cudaError_t launchNormalize(float* face, const float* weight, float* faceOld, int n) {
    PFX_LAUNCH_1D(kNormalize, n, face, weight, faceOld, n);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
