#include "fluid/kernels/particle_birth.h"

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/particle_birth_device.h"

namespace FluidCuda {

namespace {

// Claims an output slot; -1 when it lies at or beyond the limit.
__device__ inline int claimSlot(const BirthTargets& t) {
    const int slot = atomicAdd(t.slotCounter, 1);
    return (slot >= 0 && slot < t.limit) ? slot : -1;
}

// Writes a newborn particle into its slot and clears the slot's records of other passes.
__device__ inline void writeNewborn(const BirthTargets& t, int slot, float4 pos, float4 vel,
                                    uint32_t clusterId) {
    t.pos[slot] = pos;
    t.vel[slot] = vel;
    t.fuel[slot] = 1.0f;
    t.flags[slot] = ParticleFlags::birth(clusterId);
    writeNewbornRecords(t, slot);
}

}  // namespace

static __global__ void kFill(BirthTargets t, const uint8_t* solid, GridP grid, FillCellBox box, int ppc,
                             uint32_t seed, int first, int end, ClusterBirth clusters) {
    const int c = first + static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= end) return;
    const int b = c / ppc, s = c % ppc;
    const int lx = b % box.extentX;
    const int ly = (b / box.extentX) % box.extentY;
    const int lz = b / (box.extentX * box.extentY);
    const int i = box.firstX + lx, j = box.firstY + ly, k = box.firstZ + lz;
    if (solid != nullptr && solid[cellIndex(grid, i, j, k)] != 0) return;

    // One particle per octant with 8 per cell; otherwise a per-cell rotation of the octants
    // that does not depend on the seed.
    int octant = s;
    if (ppc != 8) {
        const int rot = static_cast<int>(hashUniform(static_cast<uint32_t>(b) * 0x9E3779B1u) * 8.0f);
        octant = (rot + s) % 8;
    }
    const float cx = (octant & 1) ? 0.75f : 0.25f;
    const float cy = (octant & 2) ? 0.75f : 0.25f;
    const float cz = (octant & 4) ? 0.75f : 0.25f;
    const uint32_t key = itemKey(static_cast<uint32_t>(c), seed);
    const float ox = (hashUniform(key) - 0.5f) * 0.5f;
    const float oy = (hashUniform(key + 1u) - 0.5f) * 0.5f;
    const float oz = (hashUniform(key + 2u) - 0.5f) * 0.5f;
    const float px = grid.originX + grid.cellSize * (static_cast<float>(i) + cx + ox);
    const float py = grid.originY + grid.cellSize * (static_cast<float>(j) + cy + oy);
    const float pz = grid.originZ + grid.cellSize * (static_cast<float>(k) + cz + oz);
    if (fineSolidAt(c_fine, px, py, pz)) return;

    const int slot = claimSlot(t);
    if (slot < 0) return;
    writeNewborn(t, slot, make_float4(px, py, pz, 1.0f),
                 make_float4(0.0f, 0.0f, 0.0f, hashUniform(slotKey(static_cast<uint32_t>(slot), seed))),
                 clusterIdAt(px, py, pz, grid, clusters));
}

static __global__ void kFillMask(BirthTargets t, const uint8_t* mask, const uint8_t* solid, GridP grid,
                                 int perCell, uint32_t seed, long long first, long long end,
                                 ClusterBirth clusters) {
    const long long c = first + static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (c >= end) return;
    const long long cell = c / perCell;
    if (mask[cell] == 0) return;
    if (solid != nullptr && solid[cell] != 0) return;
    const int i = static_cast<int>(cell % grid.nx);
    const int j = static_cast<int>((cell / grid.nx) % grid.ny);
    const int k = static_cast<int>(cell / (static_cast<long long>(grid.nx) * grid.ny));

    const uint32_t sample = static_cast<uint32_t>(c % perCell);
    const uint32_t key = sample * 40503u + itemKey(static_cast<uint32_t>(c), seed);
    const float px = grid.originX + grid.cellSize * (static_cast<float>(i) + hashUniform(key));
    const float py = grid.originY + grid.cellSize * (static_cast<float>(j) + hashUniform(key + 1u));
    const float pz = grid.originZ + grid.cellSize * (static_cast<float>(k) + hashUniform(key + 2u));
    if (fineSolidAt(c_fine, px, py, pz)) return;

    const int slot = claimSlot(t);
    if (slot < 0) return;
    writeNewborn(t, slot, make_float4(px, py, pz, 1.0f),
                 make_float4(0.0f, 0.0f, 0.0f, hashUniform(static_cast<uint32_t>(slot) * 0x9E3779B1u + key)),
                 clusterIdAt(px, py, pz, grid, clusters));
}

static __global__ void kEmit(BirthTargets t, const uint8_t* solid, const int* cellCount, GridP grid,
                             EmitShape shape, EmitTM tm, EmitFlow flow, uint32_t seed, int candidates,
                             ClusterBirth clusters) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= candidates) return;
    const uint32_t key = itemKey(static_cast<uint32_t>(c), seed);
    const float3 world = emitTransform(tm, emitLocalPoint(shape, key));

    // Strict inside test (NaN fails it), then the cell it was tested in.
    if (!insideGrid(grid, world.x, world.y, world.z)) return;
    const int3 cc = cellOf(grid, world.x, world.y, world.z);
    const int cell = cellIndex(grid, cc.x, cc.y, cc.z);
    if (solid != nullptr && solid[cell] != 0) return;
    if (cellCount != nullptr && cellCount[cell] > kEmitCrowdedCell) return;

    const int slot = claimSlot(t);
    if (slot < 0) return;
    const float sp = flow.speed;
    const float vx = sp * flow.dirX + 0.1f * sp * (hashUniform(key + 37u) - 0.5f);
    const float vy = sp * flow.dirY + 0.1f * sp * (hashUniform(key + 51u) - 0.5f);
    const float vz = sp * flow.dirZ + 0.1f * sp * (hashUniform(key + 67u) - 0.5f);
    // Set back along the velocity by a random part of one frame, so one frame's births form a
    // continuous stream rather than a slab.
    const float back = hashUniform(key + 83u) * flow.frameDt;
    const float px = world.x - back * vx, py = world.y - back * vy, pz = world.z - back * vz;
    writeNewborn(t, slot, make_float4(px, py, pz, flow.temperature),
                 make_float4(vx, vy, vz, hashUniform(key + 91u)), clusterIdAt(px, py, pz, grid, clusters));
}

static __global__ void kExplode(const float4* pos, float4* vel, int count, float3 centre, float radius,
                                float strength) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= count) return;
    const float4 p = pos[i];
    const float dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
    const float d = sqrtf(dx * dx + dy * dy + dz * dz);
    if (!(d < radius)) return;  // also leaves NaN positions alone
    const float s = (1.0f - d / radius) * strength;
    float4 v = vel[i];
    if (d > 1e-4f) {
        v.x += s * dx / d;
        v.y += s * dy / d;
        v.z += s * dz / d;
    } else {
        v.z += s;
    }
    vel[i] = v;
}

cudaError_t launchFill(const BirthTargets& t, const GridView& g, const FillCellBox& box, int ppc,
                       uint32_t seed, int first, int end, const ClusterBirth& clusters) {
    PFX_LAUNCH_1D(kFill, end - first, t, g.solid, g.grid, box, ppc, seed, first, end, clusters);
    return cudaPeekAtLastError();
}

cudaError_t launchFillMask(const BirthTargets& t, const uint8_t* mask, const GridView& g, int perCell,
                           uint32_t seed, long long first, long long end, const ClusterBirth& clusters) {
    PFX_LAUNCH_1D(kFillMask, end - first, t, mask, g.solid, g.grid, perCell, seed, first, end, clusters);
    return cudaPeekAtLastError();
}

cudaError_t launchEmit(const BirthTargets& t, const GridView& g, const EmitShape& shape, const EmitTM& tm,
                       const EmitFlow& flow, uint32_t seed, int candidates, const ClusterBirth& clusters) {
    PFX_LAUNCH_1D(kEmit, candidates, t, g.solid, g.cellCount, g.grid, shape, tm, flow, seed, candidates,
                  clusters);
    return cudaPeekAtLastError();
}

cudaError_t launchExplode(const float4* pos, float4* vel, int count, float3 centre, float radius,
                          float strength) {
    PFX_LAUNCH_1D(kExplode, count, pos, vel, count, centre, radius, strength);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
