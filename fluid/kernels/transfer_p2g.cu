#include "fluid/kernels/transfer_p2g.h"

#include "fluid/kernels/transfer_sampling.h"

#if !defined(__CUDACC__)
#include <type_traits>
#endif

namespace FluidCuda {

namespace {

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
    bool serial;
    void add(int c, float* face, float* weight, int idx, float m, float w) {
        if (serial) {
            face[idx] += m;
            weight[idx] += w;
        } else {
            cache.add(c, face, weight, idx, m, w);
        }
    }
#endif
};

}  // namespace

static __global__ void kP2G(const float4* pos, const float4* vel, int count, GridP grid, float* u,
                            float* uWeight, float* v, float* vWeight, float* w, float* wWeight,
                            int* cellCount, const float* affine, int serial) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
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
    (void)serial;
    atomicAdd(&cellCount[cellIndex(grid, ci, cj, ck)], 1);
#else
    if (serial)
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
    ScatterTarget target{t_scatter, serial != 0};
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
    if (!serial && (threadIdx.x == blockDim.x - 1 || t == count - 1)) target.cache.flush();
#endif
}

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
                      const float* affine) {
#if defined(__CUDACC__)
    const int serial = 0;
#else
    // One worker runs every block in order on this thread: plain adds need no cache.
    const int serial = pfxWorkerCount() == 1 ? 1 : 0;
#endif
    PFX_LAUNCH_1D(kP2G, count, pos, vel, count, grid, u, uWeight, v, vWeight, w, wWeight, cellCount, affine,
                  serial);
    return cudaPeekAtLastError();
}

cudaError_t launchNormalize(float* face, const float* weight, float* faceOld, int n) {
    PFX_LAUNCH_1D(kNormalize, n, face, weight, faceOld, n);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
