// Particle births and the explosion impulse: the fill kernels (box and mask), the emitter
// kernel and the radial impulse, with their thin launch functions.
//
// Every birth claims its output slot with an atomic add on the shared slot counter and drops
// the candidate when the claimed slot is at or beyond the limit, so the host takes
// min(counter, limit) as the new count. A newborn particle gets pos = (position, temperature),
// vel = (velocity, key in [0, 1)), fuel 1, flags = its birth-time cluster id in bits 16-31 and
// 0 elsewhere, and, where the id arrays exist, the next stable id (1-based). The per-particle
// records of other passes (APIC matrix, deformation record, cluster rest offset) of its slot
// are cleared, so a newborn never inherits the record of the slot's previous occupant.
//
// Launch functions run 1-D over their candidates (nothing for n <= 0) and return
// cudaPeekAtLastError() after the launch (the launch-error rule of fluid/kernels/README.md).
#pragma once

#include <cstdint>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/engine_records.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// Where births go. ids and idCounter are both set or both null; the record arrays are cleared
// for slots below their capacity and may be null.
struct BirthTargets {
    float4* pos;          // output
    float4* vel;          // output
    float* fuel;          // output
    uint32_t* flags;      // output
    uint32_t* ids;        // output, or null
    uint32_t* idCounter;  // input and output: ids minted so far, or null
    int* slotCounter;     // input and output: the shared slot counter (device word 0)
    int limit;            // slots at or beyond this are not written
    float* affine;        // output, nine floats per slot, or null
    int affineCapacity;
    DeformationRecord* deform;  // output, or null
    int deformCapacity;
    float4* clusterRest;  // output, or null
    int clusterRestCapacity;
};

// The cell box of a box fill: first cell and extent per axis (all extents >= 1).
struct FillCellBox {
    int firstX, firstY, firstZ;
    int extentX, extentY, extentZ;
};

// The emitter: its box in emitter space and its shape (0 box, 1 sphere inscribed in the box,
// 2 top sheet of the box; any other value is the box).
struct EmitShape {
    float minX, minY, minZ;
    float maxX, maxY, maxZ;
    int shape;
};

// What the emitted particles carry.
struct EmitFlow {
    float dirX, dirY, dirZ;  // direction (not normalised here)
    float speed;             // scene units per second
    float temperature;       // pos.w of the newborns
    float frameDt;           // seconds; the set-back scale
};

// Emission candidates per requested particle: more for the sphere, whose tries can miss.
constexpr int kEmitCandidatesSphere = 4;
constexpr int kEmitCandidatesOther = 2;
// Cells that held more than this many particles at the last step take no emitted particles.
constexpr int kEmitCrowdedCell = 5;

// One thread per candidate t of [first, end) (all: end = cells of the box x ppc): candidate t is
// sample t mod ppc of box cell t div ppc, placed in an octant of the cell (one per octant with
// ppc 8) with a +-0.25 cell jitter. Solid cells and fine-solid points make no particle. Candidates
// run x fastest, then y, then z: a range of them is a run of whole layers from the bottom up.
//   g.solid: input (cell mask)   c_fine: input
cudaError_t launchFill(const BirthTargets& t, const GridView& g, const FillCellBox& box, int ppc,
                       uint32_t seed, int first, int end, const ClusterBirth& clusters);

// One thread per t of [first, end) (all: end = cells x perCell): candidate t mod perCell of cell
// t div perCell, uniform in the cell, when the mask byte is non-zero and the cell is not solid.
//   mask, g.solid: input (cell masks)   c_fine: input
cudaError_t launchFillMask(const BirthTargets& t, const uint8_t* mask, const GridView& g, int perCell,
                           uint32_t seed, long long first, long long end, const ClusterBirth& clusters);

// One thread per candidate: a point of the emitter shape mapped through tm, rejected outside
// the grid, in a solid cell or in a crowded cell; velocity speed * dir with a +-5 % jitter per
// axis; set back along the velocity by a random part of one frame.
//   g.solid, g.cellCount: input (g.cellCount may be null: no crowding test)
cudaError_t launchEmit(const BirthTargets& t, const GridView& g, const EmitShape& shape, const EmitTM& tm,
                       const EmitFlow& flow, uint32_t seed, int candidates, const ClusterBirth& clusters);

// Radial impulse: particles closer than radius to the centre gain (1 - d/radius) * strength
// away from it (straight up at the centre itself). vel.w is kept.
//   pos: input   vel: input and output
cudaError_t launchExplode(const float4* pos, float4* vel, int count, float3 centre, float radius,
                          float strength);

// The emitter-space point of candidate key for a shape (step 1 of the emission kernel);
// shared with test references.
__host__ __device__ inline float3 emitLocalPoint(const EmitShape& s, uint32_t key) {
    const float dx = s.maxX - s.minX, dy = s.maxY - s.minY, dz = s.maxZ - s.minZ;
    if (s.shape == 2) {  // top sheet
        float thick = 0.06f * dz;
        const float alt = 0.02f * (dx + dy);
        if (alt > thick) thick = alt;
        return make_float3(s.minX + dx * hashUniform(key), s.minY + dy * hashUniform(key + 11u),
                           s.maxZ - thick * hashUniform(key + 23u));
    }
    if (s.shape == 1) {  // sphere inscribed in the box
        const float cx = 0.5f * (s.minX + s.maxX), cy = 0.5f * (s.minY + s.maxY),
                    cz = 0.5f * (s.minZ + s.maxZ);
        float r = 0.5f * dx;
        if (0.5f * dy < r) r = 0.5f * dy;
        if (0.5f * dz < r) r = 0.5f * dz;
        uint32_t k = key;
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0) k = retryKey(k);
            const float ox = r * (2.0f * hashUniform(k) - 1.0f);
            const float oy = r * (2.0f * hashUniform(k + 11u) - 1.0f);
            const float oz = r * (2.0f * hashUniform(k + 23u) - 1.0f);
            if (ox * ox + oy * oy + oz * oz <= r * r) return make_float3(cx + ox, cy + oy, cz + oz);
        }
        return make_float3(cx, cy, cz);
    }
    return make_float3(s.minX + dx * hashUniform(key), s.minY + dy * hashUniform(key + 11u),
                       s.minZ + dz * hashUniform(key + 23u));
}

// A point through the emitter transform.
__host__ __device__ inline float3 emitTransform(const EmitTM& tm, float3 p) {
    return make_float3(p.x * tm.axisX.x + p.y * tm.axisY.x + p.z * tm.axisZ.x + tm.translation.x,
                       p.x * tm.axisX.y + p.y * tm.axisY.y + p.z * tm.axisZ.y + tm.translation.y,
                       p.x * tm.axisX.z + p.y * tm.axisY.z + p.z * tm.axisZ.z + tm.translation.z);
}

// The identity transform (used when the caller passes none).
__host__ __device__ inline EmitTM emitIdentity() {
    EmitTM tm;
    tm.axisX = make_float3(1.0f, 0.0f, 0.0f);
    tm.axisY = make_float3(0.0f, 1.0f, 0.0f);
    tm.axisZ = make_float3(0.0f, 0.0f, 1.0f);
    tm.translation = make_float3(0.0f, 0.0f, 0.0f);
    return tm;
}

}  // namespace FluidCuda
