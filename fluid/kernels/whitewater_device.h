// Device routines of the whitewater kernels and their host-side test references: the class
// codes, the grid samplers, the lace-field texel of a point, the streak pattern, the class
// lifetimes and the free-list slot claim. Inline __host__ __device__ functions, so a serial
// reference computes exactly what a kernel computes.
//
// Slot layout (structure of arrays, one entry per slot):
// - pos: x, y, z in scene units (domain space); w = age in seconds, negative when the slot is free
// - vel: x, y, z in scene units per second; w = class code: the integer part is the class, the
//   fraction the remaining-life fraction (0.02..0.98)
// - aux: the 2 x 2 horizontal stretch of a foam filament, row-major (a, b, c, d)
#pragma once

#include <cstdint>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/engine_records.h"
#include "fluid/kernels/transfer_sampling.h"
#include "platform/cuda/pfx_cuda.h"

// The class of a whitewater slot: the integer part of its velocity's w.
enum class WhitewaterClass : int32_t { Foam = 0, Spray = 1, Bubble = 2, Ember = 3, Smoke = 4, Mist = 5 };

namespace FluidCuda {

constexpr int kLaceSize = 384;                      // lace texels per axis
constexpr int kLaceTexels = kLaceSize * kLaceSize;  // 147,456
constexpr float kWhitewaterFreshFraction = 0.98f;   // remaining-life fraction of a newborn
constexpr float kWhitewaterFreeAge = -1.0f;         // position w of a free slot

// The class of a velocity w: floor(|w|).
__host__ __device__ inline int whitewaterClassOf(float velW) {
    return pfxFloatToIntSat(floorf(fabsf(velW)));
}

// The face array `face` of component c (0 u, 1 v, 2 w) at the world point (x, y, z), trilinear
// with the gather clamps: along the component's own axis the coordinate is clamped to [0, n]
// and the lower face to n - 1, across it to [0, n - 1] and [0, n - 2].
__host__ __device__ __forceinline__ float sampleStaggered(const float* face, int c, const GridP& g, float x,
                                                          float y, float z) {
    return applyStencil(gatherStencil(g, c, gridCoord(g, x, y, z)), face);
}

// The grid velocity (u, v, w) at a world point.
__host__ __device__ __forceinline__ float3 sampleGridVelocity(const float* u, const float* v, const float* w,
                                                              const GridP& g, float x, float y, float z) {
    return make_float3(sampleStaggered(u, 0, g, x, y, z), sampleStaggered(v, 1, g, x, y, z),
                       sampleStaggered(w, 2, g, x, y, z));
}

// The corners and fractions of a trilinear sample over the cell centres at cell-centre coordinates
// c (the grid coordinates less half a cell), indices clamped to the grid of n cells per axis.
__host__ __device__ __forceinline__ void centredCorners(const float c[3], const int n[3], int i0[3],
                                                        int i1[3], float f[3]) {
    for (int a = 0; a < 3; ++a) {
        float fl = floorf(c[a]);
        if (!(fl == fl)) fl = 0.0f;  // NaN reads cell 0
        const int b = pfxFloatToIntSat(fl);
        f[a] = c[a] - fl;
        if (!(f[a] >= 0.0f && f[a] <= 1.0f)) f[a] = 0.0f;
        i0[a] = b < 0 ? 0 : (b > n[a] - 1 ? n[a] - 1 : b);
        const int b1 = b < n[a] - 1 ? b + 1 : n[a] - 1;
        i1[a] = b1 < 0 ? 0 : b1;
    }
}

// The trilinear blend of a per-cell field over the corners i0, i1 with fractions f.
__host__ __device__ __forceinline__ float centredBlend(const float* field, const GridP& g, const int i0[3],
                                                       const int i1[3], const float f[3]) {
    auto at = [&](int i, int j, int k) { return field[cellIndex(g, i, j, k)]; };
    const float x00 = at(i0[0], i0[1], i0[2]) + (at(i1[0], i0[1], i0[2]) - at(i0[0], i0[1], i0[2])) * f[0];
    const float x10 = at(i0[0], i1[1], i0[2]) + (at(i1[0], i1[1], i0[2]) - at(i0[0], i1[1], i0[2])) * f[0];
    const float x01 = at(i0[0], i0[1], i1[2]) + (at(i1[0], i0[1], i1[2]) - at(i0[0], i0[1], i1[2])) * f[0];
    const float x11 = at(i0[0], i1[1], i1[2]) + (at(i1[0], i1[1], i1[2]) - at(i0[0], i1[1], i1[2])) * f[0];
    const float y0 = x00 + (x10 - x00) * f[1];
    const float y1 = x01 + (x11 - x01) * f[1];
    return y0 + (y1 - y0) * f[2];
}

// A per-cell field at a world point: trilinear over the cell centres, indices clamped to the grid.
__host__ __device__ __forceinline__ float sampleCentred(const float* field, const GridP& g, float x, float y,
                                                        float z) {
    const float c[3] = {(x - g.originX) / g.cellSize - 0.5f, (y - g.originY) / g.cellSize - 0.5f,
                        (z - g.originZ) / g.cellSize - 0.5f};
    const int n[3] = {g.nx, g.ny, g.nz};
    int i0[3], i1[3];
    float f[3];
    centredCorners(c, n, i0, i1, f);
    return centredBlend(field, g, i0, i1, f);
}

// The lace texel along one axis of a world coordinate: truncation of clamp((p - o)/(h n) * 384,
// lo, hi) (NaN gives lo).
__host__ __device__ inline int laceAxis(float p, float origin, float extent, float lo, float hi) {
    float t = (p - origin) / extent * static_cast<float>(kLaceSize);
    t = t > lo ? (t < hi ? t : hi) : lo;
    return static_cast<int>(t);
}

// The lace texel index of a world point (x, y).
__host__ __device__ inline int laceTexel(const GridP& g, float x, float y) {
    const int tx = laceAxis(x, g.originX, g.cellSize * static_cast<float>(g.nx), 0.0f, 383.0f);
    const int ty = laceAxis(y, g.originY, g.cellSize * static_cast<float>(g.ny), 0.0f, 383.0f);
    return ty * kLaceSize + tx;
}

// The streak pattern of foam: a Worley pattern stretched along the surface flow. (dx, dy) is the
// unit flow direction; returns 1 - clamp(2.2 (F2 - F1), 0, 1), which is 1 on the borders between
// cells (streak lines) and falls to 0 inside them. spacing and length must exceed 0.001.
__host__ __device__ inline float streakPattern(float x, float y, float dx, float dy, float spacing,
                                               float length) {
    const float along = (x * dx + y * dy) / length / spacing;
    const float across = (y * dx - x * dy) / spacing;
    const int ca = pfxFloorToIntSat(along), cb = pfxFloorToIntSat(across);
    float d1 = 9.0f, d2 = 9.0f;  // squared distances
    for (int b = -1; b <= 1; ++b)
        for (int a = -1; a <= 1; ++a) {
            const int cellA = ca + a, cellB = cb + b;
            const uint32_t k =
                (static_cast<uint32_t>(cellA) * 73856093u) ^ (static_cast<uint32_t>(cellB) * 19349663u);
            const float fx = static_cast<float>(cellA) + hashUniform(k) - along;
            const float fy = static_cast<float>(cellB) + hashUniform(k + 7u) - across;
            const float q = fx * fx + fy * fy;
            if (q < d1) {
                d2 = d1;
                d1 = q;
            } else if (q < d2) {
                d2 = q;
            }
        }
    float t = 2.2f * (sqrtf(d2) - sqrtf(d1));
    t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    return 1.0f - t;
}

// The horizontal flow direction of a grid velocity: (gx, gy) normalised when longer than 1e-4,
// else (1, 0).
__host__ __device__ inline float2 streakDirection(float gx, float gy) {
    const float l = sqrtf(gx * gx + gy * gy);
    if (l > 1e-4f) return make_float2(gx / l, gy / l);
    return make_float2(1.0f, 0.0f);
}

// Base lives of the classes (seconds), in class order.
struct WhitewaterLives {
    float foam, spray, bubble, ember, smoke, mist;
};

// The base life L and spread f of a class.
__host__ __device__ inline void classLife(const WhitewaterLives& l, int cls, float* life, float* spread) {
    switch (cls) {
        case 0:
            *life = l.foam, *spread = 0.4f;
            break;
        case 1:
            *life = l.spray, *spread = 0.5f;
            break;
        case 2:
            *life = l.bubble, *spread = 0.25f;
            break;
        case 3:
            *life = l.ember, *spread = 0.5f;
            break;
        case 4:
            *life = l.smoke, *spread = 0.5f;
            break;
        default:
            *life = l.mist, *spread = 0.5f;
            break;
    }
}

// The life of a slot in its class: between f L and (2 - f) L, fixed per slot and class.
__host__ __device__ inline float slotLife(const WhitewaterLives& l, int cls, uint32_t slot) {
    float L, f;
    classLife(l, cls, &L, &f);
    return L * (f + hashUniform(slot * 0x9E3779B1u + 0x9E3779B9u) * (2.0f - 2.0f * f));
}

// Claims the next entry of the free list for a birth: the slot index, or -1 when the list built
// by the last scan is exhausted. Every claimed slot raises highestLive, so the room never shrinks
// below a newborn (births and fire births both claim through here).
__device__ inline int claimWhitewaterSlot(const int32_t* freeList, WhitewaterCounters* counters) {
    const int k = atomicAdd(&counters->cursor, 1);
    if (k < 0 || k >= counters->freeFound) return -1;
    const int slot = freeList[k];
    atomicMax(&counters->highestLive, slot);
    return slot;
}

// Writes a newborn particle of class cls into slot: age 0, remaining life 0.98, unit stretch.
__device__ inline void writeNewborn(float4* wwPos, float4* wwVel, float4* aux, int slot, float3 p, float3 v,
                                    WhitewaterClass cls) {
    wwPos[slot] = make_float4(p.x, p.y, p.z, 0.0f);
    wwVel[slot] =
        make_float4(v.x, v.y, v.z, static_cast<float>(static_cast<int>(cls)) + kWhitewaterFreshFraction);
    if (aux != nullptr) aux[slot] = make_float4(1.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace FluidCuda
