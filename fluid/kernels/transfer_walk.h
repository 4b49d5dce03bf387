// Particle motion against colliders and the domain walls, as inline __host__ __device__
// functions used by kG2P and by tests:
// - the solid test grid (the fine collider mask when one with subdivision s > 1 is loaded,
//   else the domain grid),
// - the walk that stops a particle at the last free sample before a solid and slides it along
//   the solid axis by axis,
// - the escape of a particle that starts inside a solid,
// - the domain walls (closed sides clamp at 0.51 cell and bounce, open sides park the particle
//   for removal).
#pragma once

#include "fluid/kernels/engine_records.h"
#include "fluid/kernels/transfer_sampling.h"
#include "platform/cuda/pfx_cuda.h"

namespace FluidCuda {

// The grid solids are tested on.
struct SolidTestGrid {
    const uint8_t* solid;  // domain-cell bytes, non-zero = solid (null: no solid cells)
    const uint32_t* bits;  // fine mask words; null when the domain grid is the test grid
    int nx, ny, nz;        // test-grid cells per axis
    int s;                 // subdivisions (1 in the domain grid)
    float cell;            // test-cell edge
    float ox, oy, oz;      // corner
    GridP grid;            // the domain grid
};

// True when the walk tests the fine mask (makeSolidTestGrid's test grid is the fine one).
__host__ __device__ inline bool fineMaskUsed(const FineSolid& fine) {
    return fine.bits != nullptr && fine.subdivisions > 1;
}

__host__ __device__ inline SolidTestGrid makeSolidTestGrid(const GridP& g, const uint8_t* solid,
                                                           const FineSolid& fine) {
    SolidTestGrid t;
    t.solid = solid;
    t.grid = g;
    if (fineMaskUsed(fine)) {
        t.bits = fine.bits;
        t.nx = fine.fineNx;
        t.ny = fine.fineNy;
        t.nz = fine.fineNz;
        t.s = fine.subdivisions;
        t.cell = fine.fineCellSize;
        t.ox = fine.originX;
        t.oy = fine.originY;
        t.oz = fine.originZ;
    } else {
        t.bits = nullptr;
        t.nx = g.nx;
        t.ny = g.ny;
        t.nz = g.nz;
        t.s = 1;
        t.cell = g.cellSize;
        t.ox = g.originX;
        t.oy = g.originY;
        t.oz = g.originZ;
    }
    return t;
}

// Is test cell (i, j, k) (inside the test grid) solid: its fine bit or its domain cell's byte.
__host__ __device__ inline bool testCellSolid(const SolidTestGrid& t, int i, int j, int k) {
    if (t.bits != nullptr) {
        const long long b = i + static_cast<long long>(t.nx) * (j + static_cast<long long>(t.ny) * k);
        if ((t.bits[b >> 5] >> (b & 31)) & 1u) return true;
    }
    if (t.solid == nullptr) return false;
    if (t.s == 1) return t.solid[cellIndex(t.grid, i, j, k)] != 0;  // the domain grid itself
    int di = i / t.s, dj = j / t.s, dk = k / t.s;
    di = di < t.grid.nx - 1 ? di : t.grid.nx - 1;
    dj = dj < t.grid.ny - 1 ? dj : t.grid.ny - 1;
    dk = dk < t.grid.nz - 1 ? dk : t.grid.nz - 1;
    return t.solid[cellIndex(t.grid, di, dj, dk)] != 0;
}

// Test cell of a point: coordinates clamped to the test grid and truncated (NaN gives 0).
__host__ __device__ inline int3 testCellOf(const SolidTestGrid& t, float x, float y, float z) {
    return make_int3(static_cast<int>(clampCoord((x - t.ox) / t.cell, static_cast<float>(t.nx - 1))),
                     static_cast<int>(clampCoord((y - t.oy) / t.cell, static_cast<float>(t.ny - 1))),
                     static_cast<int>(clampCoord((z - t.oz) / t.cell, static_cast<float>(t.nz - 1))));
}

__host__ __device__ inline bool pointSolid(const SolidTestGrid& t, float x, float y, float z) {
    const int3 c = testCellOf(t, x, y, z);
    return testCellSolid(t, c.x, c.y, c.z);
}

// Samples of a straight move from a to b: at most half a test cell apart (at most 21 samples in
// the domain grid, 21 s in the fine grid; the speed limit of ten cells per substep keeps every
// move within that).
__host__ __device__ inline int walkSamples(const SolidTestGrid& tg, float3 a, float3 b) {
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float dist = sqrtf(dx * dx + dy * dy + dz * dz);
    const int maxSteps = 21 * tg.s;
    // Clamped in float first, so a huge or NaN distance cannot overflow the conversion.
    const float stepsF = clampCoord(dist / (0.5f * tg.cell), static_cast<float>(maxSteps));
    const int m = static_cast<int>(stepsF) + 1;
    return m < maxSteps ? m : maxSteps;
}

// Walks the samples a + (b - a) k / m, k = 1..m; returns true at the first solid one, with the
// last free point (a when the first sample is solid) in *lastFree.
__host__ __device__ inline bool walkHitsSolid(const SolidTestGrid& tg, float3 a, float3 b, float3* lastFree) {
    const int m = walkSamples(tg, a, b);
    *lastFree = a;
    for (int k = 1; k <= m; ++k) {
        const float f = static_cast<float>(k) / static_cast<float>(m);
        const float3 q = make_float3(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f);
        if (pointSolid(tg, q.x, q.y, q.z)) return true;
        *lastFree = q;
    }
    return false;
}

// Walks from p toward the target t and stops at the last free sample L before a solid; then
// slides: each axis whose move from L toward t enters a solid is reset to L, its velocity
// component bounced by b = min(0.35 bounce, 0.5) and the two others scaled by 1 - friction.
// When the corrected target is solid, or cannot be reached from L without entering a solid,
// the particle stops at L with v = 0. A particle therefore never passes a solid, however thin.
// Returns the new position; v is updated in place; *blocked (when given) tells whether the
// walk met a solid (when it did not, the position is the target, which was tested free).
__host__ __device__ inline float3 walkAgainstSolids(const SolidTestGrid& tg, float3 p, float3 t, float3& v,
                                                    float colFriction, float colBounce,
                                                    bool* blocked = nullptr) {
    float3 L;
    const bool hit = walkHitsSolid(tg, p, t, &L);
    if (blocked != nullptr) *blocked = hit;
    if (!hit) return t;

    float b = 0.35f * colBounce;
    b = b < 0.5f ? b : 0.5f;
    const float f = 1.0f - colFriction;
    float3 c = t;
    float3 unused;
    // Each axis is tested along its own move from L (not only at its end point, so that a thin
    // solid in between counts), with L on the two other axes.
    if (walkHitsSolid(tg, L, make_float3(t.x, L.y, L.z), &unused)) {
        v.x = -b * v.x;
        v.y *= f;
        v.z *= f;
        c.x = L.x;
    }
    if (walkHitsSolid(tg, L, make_float3(L.x, t.y, L.z), &unused)) {
        v.y = -b * v.y;
        v.x *= f;
        v.z *= f;
        c.y = L.y;
    }
    if (walkHitsSolid(tg, L, make_float3(L.x, L.y, t.z), &unused)) {
        v.z = -b * v.z;
        v.x *= f;
        v.y *= f;
        c.z = L.z;
    }
    if (walkHitsSolid(tg, L, c, &unused)) {
        v = make_float3(0.0f, 0.0f, 0.0f);
        return L;
    }
    return c;
}

// A particle whose position lies in a solid test cell C looks for a free cell within reach
// (s cells in the fine grid, 1 in the domain grid) along +x, -x, +y, -y, +z, -z. With a moving
// collider (|V| > 1e-4, V the collider velocity of C's domain cell) it prefers the direction of
// V (directions against it are ignored); otherwise the nearest candidate wins. The particle
// moves to the winner's centre, loses its velocity into the solid and moves out at least as
// fast as the collider. Without a winner nothing changes. solidVel: three floats per cell or
// null (no collider velocity).
__host__ __device__ inline float3 escapeSolid(const SolidTestGrid& tg, const float* solidVel, float3 pos,
                                              float3& v) {
    const int3 C = testCellOf(tg, pos.x, pos.y, pos.z);
    if (!testCellSolid(tg, C.x, C.y, C.z)) return pos;
    float3 V = make_float3(0.0f, 0.0f, 0.0f);
    if (solidVel != nullptr) {
        int di = C.x / tg.s, dj = C.y / tg.s, dk = C.z / tg.s;
        di = di < tg.grid.nx - 1 ? di : tg.grid.nx - 1;
        dj = dj < tg.grid.ny - 1 ? dj : tg.grid.ny - 1;
        dk = dk < tg.grid.nz - 1 ? dk : tg.grid.nz - 1;
        const long long ci = cellIndex(tg.grid, di, dj, dk);
        V = make_float3(solidVel[3 * ci], solidVel[3 * ci + 1], solidVel[3 * ci + 2]);
    }
    const float Vlen = sqrtf(V.x * V.x + V.y * V.y + V.z * V.z);
    const bool moving = Vlen > 1e-4f;
    const float3 n = moving ? make_float3(V.x / Vlen, V.y / Vlen, V.z / Vlen) : make_float3(0.0f, 0.0f, 0.0f);
    const int R = tg.s;
    const int dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    bool found = false;
    float best = 0.0f;
    float3 win = pos;
    for (int d = 0; d < 6; ++d) {
        const float dn = dirs[d][0] * n.x + dirs[d][1] * n.y + dirs[d][2] * n.z;
        if (moving && dn < -0.1f) continue;
        for (int j = 1; j <= R; ++j) {
            const int ci = C.x + dirs[d][0] * j, cj = C.y + dirs[d][1] * j, ck = C.z + dirs[d][2] * j;
            if (ci < 0 || cj < 0 || ck < 0 || ci >= tg.nx || cj >= tg.ny || ck >= tg.nz) break;
            if (testCellSolid(tg, ci, cj, ck)) continue;
            const float3 cand = make_float3(tg.ox + (ci + 0.5f) * tg.cell, tg.oy + (cj + 0.5f) * tg.cell,
                                            tg.oz + (ck + 0.5f) * tg.cell);
            const float ex = cand.x - pos.x, ey = cand.y - pos.y, ez = cand.z - pos.z;
            const float distance = sqrtf(ex * ex + ey * ey + ez * ez);
            const float score = moving ? 1000.0f * dn - distance : -distance;
            if (!found || score > best) {
                found = true;
                best = score;
                win = cand;
            }
            break;  // the first free cell is this direction's candidate
        }
    }
    if (!found) return pos;
    const float3 cc = make_float3(tg.ox + (C.x + 0.5f) * tg.cell, tg.oy + (C.y + 0.5f) * tg.cell,
                                  tg.oz + (C.z + 0.5f) * tg.cell);
    float ex = win.x - cc.x, ey = win.y - cc.y, ez = win.z - cc.z;
    const float el = sqrtf(ex * ex + ey * ey + ez * ez) + 1e-6f;
    ex /= el;
    ey /= el;
    ez /= el;
    const float ve = v.x * ex + v.y * ey + v.z * ez;
    if (ve < 0.0f) {
        v.x -= ex * ve;
        v.y -= ey * ve;
        v.z -= ez * ve;
    }
    if (moving) {
        const float vn = v.x * n.x + v.y * n.y + v.z * n.z;
        if (vn < Vlen) {
            v.x += n.x * (Vlen - vn);
            v.y += n.y * (Vlen - vn);
            v.z += n.z * (Vlen - vn);
        }
    }
    return win;
}

// Domain walls, per axis x, y, z, low side then high side: a coordinate below origin + 0.51 h
// (above origin + n h - 0.51 h) is clamped there on a closed side, and an outward velocity
// component becomes -component * bounce; on an open side the particle is parked at
// x = originX - 4 h for the open-side compaction. openSides: OpenSide bits.
__host__ __device__ inline void applyDomainWalls(const GridP& g, float3& p, float3& v, uint32_t openSides,
                                                 float colBounce) {
    const float h = g.cellSize;
    const float o[3] = {g.originX, g.originY, g.originZ};
    const int n[3] = {g.nx, g.ny, g.nz};
    float* pc[3] = {&p.x, &p.y, &p.z};
    float* vc[3] = {&v.x, &v.y, &v.z};
    for (int a = 0; a < 3; ++a) {
        const float lo = o[a] + 0.51f * h;
        const float hi = o[a] + static_cast<float>(n[a]) * h - 0.51f * h;
        if (*pc[a] < lo) {
            if (openSides & (1u << (2 * a))) {
                p.x = g.originX - 4.0f * h;
            } else {
                *pc[a] = lo;
                if (*vc[a] < 0.0f) *vc[a] = -*vc[a] * colBounce;
            }
        }
        if (*pc[a] > hi) {
            if (openSides & (1u << (2 * a + 1))) {
                p.x = g.originX - 4.0f * h;
            } else {
                *pc[a] = hi;
                if (*vc[a] > 0.0f) *vc[a] = -*vc[a] * colBounce;
            }
        }
    }
}

}  // namespace FluidCuda
