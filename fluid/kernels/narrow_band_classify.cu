#include "fluid/kernels/narrow_band_classify.h"

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/narrow_band_hold.h"
#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

static __global__ void kNbClassify(int* count, const int* dist, const uint8_t* solid, uint8_t* heldMask,
                                   int* heldCount, float4* pos, float4* vel, uint32_t* flags, float* fuel,
                                   int* counter, int capacity, GridP grid, const float* u, const float* v,
                                   const float* w, const float* cellTemp, int thermalOn, int B, uint32_t seed,
                                   int ppc, uint32_t* ids, uint32_t* idCounter, int clustersPerAxis,
                                   float clusterNoise, float clusterNoiseSize) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= static_cast<int>(gridCellCount(grid))) return;
    if (solid != nullptr && solid[c] != 0) {
        heldMask[c] = kNbFree;
        return;
    }
    const int n = count[c];
    const uint8_t mask = heldMask[c];
    const bool held = mask != kNbFree;
    const int bank = heldCount != nullptr ? heldCount[c] : 0;
    const int d = dist[c];

    if (d > B) {
        if (n > 0) {
            if (nbIsBallast(mask)) {
                // Particles that strayed into a ballast cell: its bank stands; the strays join it
                // when the band compaction removes them (deeper than B + 1), else they live on.
                heldMask[c] = d > B + 1 ? kNbPendingStrays : kNbHeldBallast;
            } else {
                heldMask[c] = d > B + 1 ? kNbPendingRemoval : kNbHeldKeeping;
                if (heldCount != nullptr) heldCount[c] = n;
            }
        } else if (held) {
            count[c] = bank != 0 ? bank : ppc;
        }
        return;
    }
    if (!held) return;

    // A ballast cell's strays are water on top of its bank.
    const int target = nbBankedCount((bank != 0 ? bank : ppc) + (nbIsBallast(mask) && n > 0 ? n : 0), ppc);
    const int need = target - (n > 0 ? n : 0);
    const int i = c % grid.nx;
    const int j = (c / grid.nx) % grid.ny;
    const int kz = c / (grid.nx * grid.ny);
    const float h = grid.cellSize;
    const ClusterBirth cb{clustersPerAxis, clusterNoise, clusterNoiseSize};
    for (int s = 0; s < need; ++s) {
        const int slot = atomicAdd(counter, 1);
        if (slot < 0 || slot >= capacity) break;
        const uint32_t k = nbRefillKey(s, c, seed);
        const float px = grid.originX + h * (static_cast<float>(i) + 0.1f + 0.8f * hashUniform(k));
        const float py = grid.originY +
                         h * (static_cast<float>(j) + 0.1f + 0.8f * hashUniform(k * 1664525u + 1013904223u));
        const float pz =
            grid.originZ + h * (static_cast<float>(kz) + 0.1f + 0.8f * hashUniform(k * 22695477u + 1u));
        const float temp = (thermalOn != 0 && cellTemp != nullptr) ? cellTemp[c] : 1.0f;
        const float3 vs = sampleVelocity(grid, u, v, w, gridCoord(grid, px, py, pz));
        const float key = 0.05f + 0.95f * hashUniform(k * 747796405u + 2891336453u);
        pos[slot] = make_float4(px, py, pz, temp);
        vel[slot] = make_float4(vs.x, vs.y, vs.z, key);
        if (flags != nullptr)
            flags[slot] = ParticleFlags::birth(clustersPerAxis >= 2 ? clusterIdAt(px, py, pz, grid, cb) : 0u);
        if (ids != nullptr && idCounter != nullptr) ids[slot] = atomicAdd(idCounter, 1u) + 1u;
        if (fuel != nullptr) fuel[slot] = 1.0f;
    }
    // The cell takes its target even when the pool ran out: the missing particles are not made
    // later.
    if (need >= 1) count[c] = target;
    if (heldCount != nullptr) heldCount[c] = 0;
    heldMask[c] = kNbFree;
}

cudaError_t launchNbClassify(const NbClassifyArgs& a) {
    const int cells = static_cast<int>(gridCellCount(a.grid));
    PFX_LAUNCH_1D(kNbClassify, cells, a.cellCount, a.dist, a.solid, a.heldMask, a.heldCount, a.pos, a.vel,
                  a.flags, a.fuel, a.counter, a.capacity, a.grid, a.u, a.v, a.w, a.cellTemp, a.thermalOn, a.B,
                  a.seed, a.ppc, a.ids, a.idCounter, a.clustersPerAxis, a.clusterNoise, a.clusterNoiseSize);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
