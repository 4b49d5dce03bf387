#include "fluid/kernels/separation.h"

#include <cstring>

#if !defined(__CUDACC__)
#include <immintrin.h>
#endif

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

namespace FluidCuda {

namespace {

__device__ inline int clampAxis(float g, int n) {
    return static_cast<int>(clampToRange(g, 1.0f, static_cast<float>(n - 2)));
}

// The air mask of cell c (linear index idx): bit 2a (2a + 1) is set when one of the
// kSeparationAirReach cells from c along +a (-a) is air (fill level below one half) before the
// grid ends (cells beyond the grid are walls, not air); bits 6 and 7 count the three cells above
// c that are air or beyond the grid. The push reads it once per particle from the mask of its
// cell (made per cell by kSeparationAirMask) in place of testing up to twelve cells itself.
// Bit 8 of a cell's mask: a solid cell may lie next to it or on it (within one cell along every
// axis), so the push tests the cell it moves a particle into. Set for every cell where the masks
// do not look at the solid cells.
constexpr unsigned kMaskSolidNear = 1u << 8;

__device__ inline unsigned airMaskAt(const float* density, const GridP& g, float invPpc, int idx, int3 c) {
    const int sy = g.nx, sz = g.nx * g.ny;
    unsigned m = 0, above = 0;
    for (int l = 1; l <= kSeparationAirReach; ++l) {
        if (c.x + l < g.nx && density[idx + l] * invPpc < 0.5f) m |= 1u;
        if (c.x - l >= 0 && density[idx - l] * invPpc < 0.5f) m |= 2u;
        if (c.y + l < g.ny && density[idx + l * sy] * invPpc < 0.5f) m |= 4u;
        if (c.y - l >= 0 && density[idx - l * sy] * invPpc < 0.5f) m |= 8u;
        if (c.z - l >= 0 && density[idx - l * sz] * invPpc < 0.5f) m |= 32u;
    }
    for (int l = 1; l <= 3; ++l) {
        const bool inside = c.z + l < g.nz;
        const bool air = !inside || density[idx + l * sz] * invPpc < 0.5f;
        if (air) ++above;
        if (air && inside && l <= kSeparationAirReach) m |= 16u;
    }
    return m | above << 6;
}
static_assert(kSeparationAirReach <= 3, "the air above (three cells) covers the reach upward");

// a where c holds, else b, with no branch: the conditions of the push (the signs of the
// gradient, which cells ahead are air) follow no order among the particles, and the CPU build's
// compiler turned the selects into branches that mispredict about half the time.
__device__ inline float selectFloat(bool c, float a, float b) {
    const unsigned m = 0u - static_cast<unsigned>(c);
    return __uint_as_float((__float_as_uint(a) & m) | (__float_as_uint(b) & ~m));
}

// True when a shift v along the axis of mask bits `bit` (+) and `bit + 1` (-) moves toward air
// within reach (a zero shift moves nowhere).
__device__ inline bool airAhead(float v, unsigned mask, int bit) {
    return (v != 0.0f) & ((mask >> (bit + (v > 0.0f ? 0 : 1)) & 1u) != 0);
}

// The central differences of the trilinear fill level, half (S(g + e) - S(g - e)) per axis, for
// a point whose six shifted samples all lie inside the lattice without clamping (lattice
// coordinate g - 0.5 in [1, n - 2) on every axis). The shifted samples share the fractions of
// the point, so each difference is the trilinear blend of the lattice differences around it:
// 32 reads (the 2 x 2 x 2 core and the two outer layers per axis) and one set of weights, where
// six separate samples read 48 values and clamp each. Equal to them up to float rounding.
// Returns false (G untouched) for points nearer the walls, which take axisGradient per axis.
__device__ inline bool interiorGradient(const float* density, const GridP& grid, float gx, float gy, float gz,
                                        float half, float G[3]) {
    const float lx = gx - 0.5f, ly = gy - 0.5f, lz = gz - 0.5f;
    if (!(lx >= 1.0f && lx < static_cast<float>(grid.nx - 2) && ly >= 1.0f &&
          ly < static_cast<float>(grid.ny - 2) && lz >= 1.0f && lz < static_cast<float>(grid.nz - 2)))
        return false;
    const int i = static_cast<int>(lx), j = static_cast<int>(ly), k = static_cast<int>(lz);
    const float fx = lx - static_cast<float>(i), fy = ly - static_cast<float>(j),
                fz = lz - static_cast<float>(k);
    const int sy = grid.nx, sz = grid.nx * grid.ny;
    const float* c = density + (i + sy * j + sz * k);  // corner (0, 0, 0) of the core
    const float wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - fy, fy}, wz[2] = {1.0f - fz, fz};
    float gxs = 0.0f, gys = 0.0f, gzs = 0.0f;
#if !defined(__CUDACC__)
    // CPU build: the four corners (a, b) of each axis's loop below as the lanes of one vector
    // (lane e = a + 2b): the same products and sums per lane, then the lanes summed in the loop's
    // order, so the same bits with a quarter of the operations. Along x a corner's row of four
    // values is one 16-byte load (the four rows transposed into lanes); along y and z the corners
    // a = 0, 1 sit side by side, one 8-byte load per pair.
    typedef GatherLanes4 L4;
    const auto load4 = [](const float* q) {
        L4 r;
        __builtin_memcpy(&r, q, sizeof(r));
        return r;
    };
    const auto pairs = [](const float* q0, const float* q1) {
        return __builtin_shufflevector(loadPair(q0), loadPair(q1), 0, 1, 2, 3);
    };
    const L4 wxa = {wx[0], wx[1], wx[0], wx[1]}, wya = {wy[0], wy[1], wy[0], wy[1]};
    const L4 wyb = {wy[0], wy[0], wy[1], wy[1]}, wzb = {wz[0], wz[0], wz[1], wz[1]};
    // A sum's four lanes added in the loop's order (e = 0..3).
    const auto addLanes = [](float& sum, const L4& v) {
        sum += v[0];
        sum += v[1];
        sum += v[2];
        sum += v[3];
    };
    {
        const L4 r0 = load4(c - 1), r1 = load4(c + sy - 1), r2 = load4(c + sz - 1),
                 r3 = load4(c + sy + sz - 1);
        const L4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5),
                 t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
        const L4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7),
                 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
        const L4 m = __builtin_shufflevector(t0, t1, 0, 1, 4, 5),
                 z = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        const L4 p1 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5),
                 p2 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
        const L4 x = wya * wzb * (wx[0] * (p1 - m) + wx[1] * (p2 - z));
        addLanes(gxs, x);
    }
    // Along y (step sy, pairs across sz) and z (step sz, pairs across sy): w holds the lanes'
    // weights of the two other axes, multiplied first as in the loop.
    const auto pairAxis = [&](int s, int t, const L4& w, const float* wAxis) {
        const L4 m = pairs(c - s, c - s + t), z = pairs(c, c + t);
        const L4 p1 = pairs(c + s, c + s + t), p2 = pairs(c + 2 * s, c + 2 * s + t);
        return w * (wAxis[0] * (p1 - m) + wAxis[1] * (p2 - z));
    };
    addLanes(gys, pairAxis(sy, sz, wxa * wzb, wy));
    addLanes(gzs, pairAxis(sz, sy, wxa * wyb, wz));
#else
#pragma unroll
    for (int e = 0; e < 4; ++e) {
        const int a = e & 1, b = e >> 1;
        // x: the row through (., a, b) of y-z corner (a, b); y and z likewise.
        const float* rx = c + sy * a + sz * b;
        gxs += wy[a] * wz[b] * (wx[0] * (rx[1] - rx[-1]) + wx[1] * (rx[2] - rx[0]));
        const float* ry = c + a + sz * b;
        gys += wx[a] * wz[b] * (wy[0] * (ry[sy] - ry[-sy]) + wy[1] * (ry[2 * sy] - ry[0]));
        const float* rz = c + a + sy * b;
        gzs += wx[a] * wy[b] * (wz[0] * (rz[sz] - rz[-sz]) + wz[1] * (rz[2 * sz] - rz[0]));
    }
#endif
    G[0] = half * gxs;
    G[1] = half * gys;
    G[2] = half * gzs;
    return true;
}

// Lattice coordinate x clamped to [0, n - 1]: the lower index, the upper (the lower at the end)
// and the fraction, as a trilinear sample takes them.
struct AxisCut {
    int i0, i1;
    float f;
};
__device__ inline AxisCut axisCut(float x, int n) {
    x = clampToRange(x, 0.0f, static_cast<float>(n - 1));
    const int i0 = static_cast<int>(x);
    return AxisCut{i0, i0 + 1 < n ? i0 + 1 : i0, x - static_cast<float>(i0)};
}

// Half the difference of the fill level's samples one cell up and one down along the axis of
// stride s, at lattice coordinate l on it (n lattice points) and at the cuts u, v of the other two
// axes (strides su, sv). Where both samples need no clamping along the axis (l in [1, n - 2)) they
// share the fraction, and the difference is the blend of the lattice differences of the four
// rows around the point (the interior gradient's formula); otherwise it is taken from the two
// clamped samples.
__device__ inline float axisGradient(const float* density, int s, float l, int n, int su, const AxisCut& u,
                                     int sv, const AxisCut& v, float half) {
    if (l >= 1.0f && l < static_cast<float>(n - 2)) {
        const int i = static_cast<int>(l);
        const float f = l - static_cast<float>(i);
        const float w[2] = {1.0f - f, f}, wu[2] = {1.0f - u.f, u.f}, wv[2] = {1.0f - v.f, v.f};
        float acc = 0.0f;
#pragma unroll
        for (int e = 0; e < 4; ++e) {
            const int a = e & 1, b = e >> 1;
            const float* r = density + s * i + su * (a == 0 ? u.i0 : u.i1) + sv * (b == 0 ? v.i0 : v.i1);
            acc += wu[a] * wv[b] * (w[0] * (r[s] - r[-s]) + w[1] * (r[2 * s] - r[0]));
        }
        return half * acc;
    }
    const float lp = clampToRange(l + 1.0f, 0.0f, static_cast<float>(n - 1));
    const float lm = clampToRange(l - 1.0f, 0.0f, static_cast<float>(n - 1));
    const auto sample = [&](float x) {
        const int i0 = static_cast<int>(x), i1 = i0 + 1 < n ? i0 + 1 : i0;
        const float f = x - static_cast<float>(i0);
        float c[2][2];
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
                const float* r = density + su * (a == 0 ? u.i0 : u.i1) + sv * (b == 0 ? v.i0 : v.i1);
                c[b][a] = r[s * i0] + (r[s * i1] - r[s * i0]) * f;
            }
        const float y0 = c[0][0] + (c[0][1] - c[0][0]) * u.f, y1 = c[1][0] + (c[1][1] - c[1][0]) * u.f;
        return y0 + (y1 - y0) * v.f;
    };
    return half * (sample(lp) - sample(lm));
}

// The gradient of a point that interiorGradient leaves (near the walls, or not finite): each
// axis on its own, so that a particle near the floor takes the clamped samples along z only.
__device__ inline void wallGradient(const float* density, const GridP& grid, float gx, float gy, float gz,
                                    float half, float G[3]) {
    const float lx = gx - 0.5f, ly = gy - 0.5f, lz = gz - 0.5f;
    const int sy = grid.nx, sz = grid.nx * grid.ny;
    const AxisCut x = axisCut(lx, grid.nx), y = axisCut(ly, grid.ny), z = axisCut(lz, grid.nz);
    G[0] = axisGradient(density, 1, lx, grid.nx, sy, y, sz, z, half);
    G[1] = axisGradient(density, sy, ly, grid.ny, 1, x, sz, z, half);
    G[2] = axisGradient(density, sz, lz, grid.nz, 1, x, sy, y, half);
}

}  // namespace

// What the first half of a particle's push (its cell and the fill level's gradient there) hands to
// the second (the shift and its store).
struct PushCarry {
    float4 p;
    float d;
    unsigned mask;
    float G[3];
};

// The first half of the push of particle idx.
__device__ __forceinline__ void pushGradient(int idx, PushCarry& carry, const float4* pos,
                                             const float* density, const GridP& grid,
                                             const SeparationParams& prm, const uint16_t* airMask) {
    const float4 p = pos[idx];
    const float h = grid.cellSize;
    const float gx = (p.x - grid.originX) / h, gy = (p.y - grid.originY) / h, gz = (p.z - grid.originZ) / h;

    // Fill level of the own cell (kept one cell inside the walls).
    const int ci = clampAxis(gx, grid.nx), cj = clampAxis(gy, grid.ny), ck = clampAxis(gz, grid.nz);
    const int cell = cellIndex(grid, ci, cj, ck);
    const float d = density[cell] * prm.invPpc;
    const unsigned mask =
        airMask != nullptr
            ? airMask[cell]
            : airMaskAt(density, grid, prm.invPpc, cell, make_int3(ci, cj, ck)) | kMaskSolidNear;

    // Gradient of the fill level.
    const float half = 0.5f * prm.invPpc;
    float G[3];
    if (!interiorGradient(density, grid, gx, gy, gz, half, G))
        wallGradient(density, grid, gx, gy, gz, half, G);
    for (int a = 0; a < 3; ++a) G[a] = clampToRange(G[a], -2.0f, 2.0f);

    // Air above: a surface with liquid further up is not pushed down into deep water. (Selects
    // rather than branches: the signs of the gradient follow no order among the particles.) The
    // count of air cells times the rounded third is the count divided by three, bit for bit, for
    // counts 0 to 3.
    const float f = static_cast<float>(mask >> 6 & 3u) * (1.0f / 3.0f);
    G[2] *= selectFloat(G[2] < 0.0f, f * f, 1.0f);
    carry.p = p;
    carry.d = d;
    carry.mask = mask;
    for (int a = 0; a < 3; ++a) carry.G[a] = G[a];
}

// The second half: the shift of particle idx and its store.
__device__ __forceinline__ void pushMove(int idx, const PushCarry& carry, float4* pos, const uint8_t* solid,
                                         const GridP& grid, const SeparationParams& prm,
                                         const uint32_t* flags) {
    const float4 p = carry.p;
    const float d = carry.d;
    const unsigned mask = carry.mask;
    const float* G = carry.G;
    const float h = grid.cellSize;

    // Strength: a pull in sparse cells, a push in crowded ones.
    const float T = p.w;
    const float cold = clamp01(1.0f - T);  // burning material (T up to 2) counts as not cold
    float s;
    if (d < kSeparationSparseLevel) {
        if (prm.thermalOn != 0 && d < prm.strandTear) {
            s = 0.0f;  // the strand tears
        } else {
            float k = prm.cohesion;
            if (flags != nullptr && prm.baseCohesionInv > 0.0f)
                k = prm.materialCohesion[ParticleFlags::material(flags[idx])] * prm.baseCohesionInv *
                    prm.cohesion;
            if (prm.thermalOn != 0) {
                k *= 1.0f + 3.0f * cold * prm.strandStretch;
                if (prm.coldClustering > 0.001f) k *= 1.0f + 2.0f * prm.coldClustering * cold;
            }
            s = -0.05f * h * k * (kSeparationSparseLevel - d) / kSeparationSparseLevel;
        }
    } else if (prm.granular != 0) {
        if (d > 1.0f) {
            s = 0.12f * h * prm.sepStrength;
        } else {
            float gc = prm.grainCohesion;
            if (prm.coldClustering > 0.001f) gc *= 1.0f + 2.0f * prm.coldClustering * cold;
            s = -0.06f * h * gc;
        }
    } else {
        s = 0.12f * h * prm.sepStrength;
    }

    // Shift down the gradient, at most a quarter cell. Near a free surface the density falls
    // off only because the blurred count sees the air, not because the liquid is crowded: a push
    // there would loosen the surface layers and lift the surface. So a push never moves a
    // particle toward air within reach of the blur; pulls (cohesion) are kept.
    float dx = -s * G[0], dy = -s * G[1], dz = -s * G[2];
    if (s > 0.0f) {
        dx = selectFloat(airAhead(dx, mask, 0), 0.0f, dx);
        dy = selectFloat(airAhead(dy, mask, 2), 0.0f, dy);
        dz = selectFloat(airAhead(dz, mask, 4), 0.0f, dz);
    }
    // The length is wanted only when the shift is too long (the square root is slow on CPUs).
    const float len2 = dx * dx + dy * dy + dz * dz;
    const float maxLen = kSeparationMaxShift * h;
    if (len2 > maxLen * maxLen) {
        const float k = maxLen / sqrtf(len2);
        dx *= k;
        dy *= k;
        dz *= k;
    }

    // Never into a solid cell. A shift of at most a quarter cell ends in the particle's cell or
    // a neighbour; the particle's cell is the clamped cell (ci, cj, ck) except in the outermost
    // layer, where the shift ends in the outermost cell or the clamped one. So the new cell lies
    // within one of (ci, cj, ck) along every axis: with no solid cell there, nothing to test.
    float nx = p.x + dx, ny = p.y + dy, nz = p.z + dz;
    if (solid != nullptr && (mask & kMaskSolidNear) != 0 && solid[clampedCellIndex(grid, nx, ny, nz)] != 0) {
        nx = p.x;
        ny = p.y;
        nz = p.z;
    }

    // Stay inside the walls.
    const float m = kSeparationWallMargin * h;
    nx = clampToRange(nx, grid.originX + m, grid.originX + static_cast<float>(grid.nx) * h - m);
    ny = clampToRange(ny, grid.originY + m, grid.originY + static_cast<float>(grid.ny) * h - m);
    nz = clampToRange(nz, grid.originZ + m, grid.originZ + static_cast<float>(grid.nz) * h - m);
    pos[idx] = make_float4(nx, ny, nz, p.w);
}

#if !defined(__CUDACC__)
// The CPU build's push, eight particles at a time, one per lane of a vector: every lane does the
// scalar push's operations (pushGradient, then pushMove) in their order, so each particle gets the
// same floats. The branches of the scalar push on a particle's own values become selects between
// values both computed the same way; the rare paths go lane by lane through the scalar code: the
// gradient near the walls (wallGradient), the material's cohesion, the shortening of a long shift
// and the solid test. One particle at a time, the push was a chain of about a hundred dependent
// scalar steps; in lanes eight particles share each instruction.
// (Scalars enter the lanes' expressions as operands or through pushSplat, never as vectors built
// lane by lane: the compiler builds those for the plain target even in the AVX2 clone, one insert
// per lane. The helpers are all inlined: no call passes a vector, whatever the ABI says of it; the
// compiler's note on that ABI comes at the end of the file, so it stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float PushLanes __attribute__((vector_size(32)));
typedef int PushInts __attribute__((vector_size(32)));
typedef float PushQuad __attribute__((vector_size(16)));
constexpr int kPushLanes = 8;
constexpr unsigned kPushAllLanes = (1u << kPushLanes) - 1;

// v in every lane (through the SSE broadcast: one shuffle, where a vector built lane by lane
// takes an insert per lane).
__device__ __forceinline__ PushLanes pushSplat(float v) {
    const PushQuad q = _mm_set1_ps(v);
    return __builtin_shufflevector(q, q, 0, 1, 2, 3, 0, 1, 2, 3);
}
// clampf lane by lane (a NaN gives lo).
__device__ __forceinline__ PushLanes pushClamp(const PushLanes& x, float lo, float hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}
// The lanes of a comparison's result that are true, as the bits of a byte.
__device__ __forceinline__ unsigned pushLaneBits(const PushInts& c) {
    const PushLanes f = __builtin_bit_cast(PushLanes, c);
    return static_cast<unsigned>(_mm_movemask_ps(__builtin_shufflevector(f, f, 0, 1, 2, 3))) |
           static_cast<unsigned>(_mm_movemask_ps(__builtin_shufflevector(f, f, 4, 5, 6, 7))) << 4;
}

// Eight rows of four floats as four vectors of eight lanes: out[k] lane l = row l's float k.
__device__ __forceinline__ void pushTranspose(const PushQuad r[8], PushLanes out[4]) {
    const PushLanes u0 = __builtin_shufflevector(r[0], r[4], 0, 1, 2, 3, 4, 5, 6, 7),
                    u1 = __builtin_shufflevector(r[1], r[5], 0, 1, 2, 3, 4, 5, 6, 7),
                    u2 = __builtin_shufflevector(r[2], r[6], 0, 1, 2, 3, 4, 5, 6, 7),
                    u3 = __builtin_shufflevector(r[3], r[7], 0, 1, 2, 3, 4, 5, 6, 7);
    const PushLanes t0 = __builtin_shufflevector(u0, u1, 0, 8, 1, 9, 4, 12, 5, 13),
                    t1 = __builtin_shufflevector(u2, u3, 0, 8, 1, 9, 4, 12, 5, 13),
                    t2 = __builtin_shufflevector(u0, u1, 2, 10, 3, 11, 6, 14, 7, 15),
                    t3 = __builtin_shufflevector(u2, u3, 2, 10, 3, 11, 6, 14, 7, 15);
    out[0] = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13);
    out[1] = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15);
    out[2] = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    out[3] = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}
// The way back: four vectors of eight lanes as eight rows of four floats.
__device__ __forceinline__ void pushTransposeBack(const PushLanes v[4], PushQuad r[8]) {
    const PushLanes t0 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13),
                    t1 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13),
                    t2 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15),
                    t3 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const PushLanes u0 = __builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13),
                    u1 = __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15),
                    u2 = __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                    u3 = __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    r[0] = __builtin_shufflevector(u0, u0, 0, 1, 2, 3);
    r[1] = __builtin_shufflevector(u1, u1, 0, 1, 2, 3);
    r[2] = __builtin_shufflevector(u2, u2, 0, 1, 2, 3);
    r[3] = __builtin_shufflevector(u3, u3, 0, 1, 2, 3);
    r[4] = __builtin_shufflevector(u0, u0, 4, 5, 6, 7);
    r[5] = __builtin_shufflevector(u1, u1, 4, 5, 6, 7);
    r[6] = __builtin_shufflevector(u2, u2, 4, 5, 6, 7);
    r[7] = __builtin_shufflevector(u3, u3, 4, 5, 6, 7);
}

// axisGradient's branch near the walls (the difference of the two samples one lattice point up
// and one down, each clamped to the lattice) on the lanes whose coordinate l along the axis (n
// lattice points, l's lower point i) lies on its first or last layer, [0, 1) or [n - 2, n - 1).
// There the samples' lattice points are among i - 1 .. i + 2, whose values at the four corners of
// the other two axes' cuts (u the first, v the second; corner e = a + 2b) are V[e][0 .. 3]: the
// first layer takes i, i + 1 (the sample below, at 0) and i + 1, i + 2 (above), the last layer
// i - 1, i (below) and i + 1 alone (above, at n - 1). The same clamps, truncations, products and
// sums as the scalar branch; valid tells the lanes that follow one of the two patterns (the
// others, and a sample above the first layer rounded up to the next point, take the scalar
// branch).
__device__ __forceinline__ PushLanes pushWallAxis(const PushLanes (&V)[4][4], const PushLanes& l,
                                                  const PushInts& i, int n, const PushLanes& uf,
                                                  const PushLanes& vf, float half, PushInts& valid) {
    const float top = static_cast<float>(n - 1);
    const PushLanes lp = pushClamp(l + 1.0f, 0.0f, top), lm = pushClamp(l - 1.0f, 0.0f, top);
    const PushInts p0 = __builtin_convertvector(lp, PushInts), m0 = __builtin_convertvector(lm, PushInts);
    const PushInts p1 = p0 + 1 < n ? p0 + 1 : p0, m1 = m0 + 1 < n ? m0 + 1 : m0;
    const PushLanes fp = lp - __builtin_convertvector(p0, PushLanes),
                    fm = lm - __builtin_convertvector(m0, PushLanes);
    const PushInts first = (p0 - i == 1) & (p1 - i == 2) & (m0 == i) & (m1 - i == 1);
    const PushInts last = (p0 - i == 1) & (p1 == p0) & (i - m0 == 1) & (m1 == i);
    valid = first | last;
    PushLanes up[4], down[4];
    for (int e = 0; e < 4; ++e) {
        const PushLanes up0 = V[e][2], up1 = first ? V[e][3] : V[e][2];
        const PushLanes down0 = first ? V[e][1] : V[e][0], down1 = first ? V[e][2] : V[e][1];
        up[e] = up0 + (up1 - up0) * fp;
        down[e] = down0 + (down1 - down0) * fm;
    }
    const auto blend = [&](const PushLanes(&s)[4]) {
        const PushLanes y0 = s[0] + (s[1] - s[0]) * uf, y1 = s[2] + (s[3] - s[2]) * uf;
        return y0 + (y1 - y0) * vf;
    };
    return half * (blend(up) - blend(down));
}

// What pushGradient8 hands to pushMove8: pushCarry's fields, eight lanes each; and the grid
// coordinates of the positions, for the gradient.
struct PushCarry8 {
    PushLanes p[4];
    PushLanes d;
    PushInts mask;
    PushLanes G[3];
    PushLanes g[3];
};

// The start of the push of particles t .. t + 7 (pushGradient's start): their positions, grid
// coordinates, fill levels and masks. The loads of a particle's cell wait for the division, and
// the reads of the gradient for the loads: pushLanes takes each group's start one group ahead,
// so that these waits overlap the group before.
__device__ __forceinline__ void pushStart8(int t, PushCarry8& c, const float4* pos, const float* density,
                                           const GridP& grid, const SeparationParams& prm,
                                           const uint16_t* airMask) {
    PushQuad rec[kPushLanes];
    __builtin_memcpy(rec, pos + t, sizeof(rec));
    pushTranspose(rec, c.p);
    const float h = grid.cellSize;
    c.g[0] = (c.p[0] - grid.originX) / h;
    c.g[1] = (c.p[1] - grid.originY) / h;
    c.g[2] = (c.p[2] - grid.originZ) / h;

    // The own cell's fill level and mask (clampAxis).
    const PushInts ci = __builtin_convertvector(pushClamp(c.g[0], 1.0f, static_cast<float>(grid.nx - 2)),
                                                PushInts),
                   cj = __builtin_convertvector(pushClamp(c.g[1], 1.0f, static_cast<float>(grid.ny - 2)),
                                                PushInts),
                   ck = __builtin_convertvector(pushClamp(c.g[2], 1.0f, static_cast<float>(grid.nz - 2)),
                                                PushInts);
    const PushInts cell = ci + grid.nx * (cj + grid.ny * ck);
    PushLanes dRaw;
    for (int l = 0; l < kPushLanes; ++l) {
        dRaw[l] = density[cell[l]];
        c.mask[l] = airMask[cell[l]];
    }
    c.d = dRaw * prm.invPpc;
}

// The rest of the first half of the push (pushGradient) on the group pushStart8 began: the
// gradients. False (nothing written) when no lane lies inside or on a wall's first or last layer
// (the scalar push then takes the eight).
__device__ __forceinline__ bool pushGradient8(PushCarry8& c, const float* density, const GridP& grid,
                                              const SeparationParams& prm) {
    const PushLanes gx = c.g[0], gy = c.g[1], gz = c.g[2];
    const float topX = static_cast<float>(grid.nx - 2), topY = static_cast<float>(grid.ny - 2),
                topZ = static_cast<float>(grid.nz - 2);

    // The lanes inside (interiorGradient's test), and those on a wall's first or last layer of
    // lattice points along one axis and inside along the other two (pushWallAxis); the others
    // borrow the coordinates of the first of these for the reads (in bounds), and take
    // wallGradient below.
    PushLanes lx = gx - 0.5f, ly = gy - 0.5f, lz = gz - 0.5f;
    const PushInts inX = (lx >= 1.0f) & (lx < topX), inY = (ly >= 1.0f) & (ly < topY),
                   inZ = (lz >= 1.0f) & (lz < topZ);
    const PushInts nearX = ~inX & (lx >= 0.0f) & (lx < static_cast<float>(grid.nx - 1)),
                   nearY = ~inY & (ly >= 0.0f) & (ly < static_cast<float>(grid.ny - 1)),
                   nearZ = ~inZ & (lz >= 0.0f) & (lz < static_cast<float>(grid.nz - 1));
    const PushInts wall[3] = {nearX & inY & inZ, inX & nearY & inZ, inX & inY & nearZ};
    const PushInts inside = inX & inY & inZ;
    const unsigned insideBits = pushLaneBits(inside);
    const unsigned wallBits[3] = {pushLaneBits(wall[0]), pushLaneBits(wall[1]), pushLaneBits(wall[2])};
    const unsigned taken = insideBits | wallBits[0] | wallBits[1] | wallBits[2];
    if (taken == 0) return false;
    if (taken != kPushAllLanes) {
        const PushInts mine = inside | wall[0] | wall[1] | wall[2];
        const int l0 = __builtin_ctz(taken);
        lx = mine ? lx : lx[l0];
        ly = mine ? ly : ly[l0];
        lz = mine ? lz : lz[l0];
    }
    const PushInts i = __builtin_convertvector(lx, PushInts), j = __builtin_convertvector(ly, PushInts),
                   k = __builtin_convertvector(lz, PushInts);
    const PushLanes fx = lx - __builtin_convertvector(i, PushLanes),
                    fy = ly - __builtin_convertvector(j, PushLanes),
                    fz = lz - __builtin_convertvector(k, PushLanes);
    const int sy = grid.nx, sz = grid.nx * grid.ny;
    const PushInts base = i + sy * j + sz * k;
    const PushLanes wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - fy, fy}, wz[2] = {1.0f - fz, fz};

    // The reads, transposed into lanes: R[a + 2b][o] the row (y j + a, z k + b) at x i - 1 + o;
    // Y[b] the columns (x i, i + 1; z k + b) at y j - 1 and j + 2; Z[b] those (x i, i + 1; y j + b)
    // at z k - 1 and k + 2. (On the first or last layer of an axis the read one beyond it lands in
    // the grid's next or previous row or layer, and its value is not used; beyond the first and
    // last layer along z there is no such neighbour, and the lanes there read their own layer.)
    PushLanes R[4][4], Y[2][4], Z[2][4];
    PushQuad q[kPushLanes];
    for (int e = 0; e < 4; ++e) {
        const int o = sy * (e & 1) + sz * (e >> 1) - 1;
        for (int l = 0; l < kPushLanes; ++l) __builtin_memcpy(&q[l], density + base[l] + o, sizeof(PushQuad));
        pushTranspose(q, R[e]);
    }
    const auto pairs = [](const float* a, const float* b) {
        return __builtin_shufflevector(loadPair(a), loadPair(b), 0, 1, 2, 3);
    };
    const PushInts below = k > 0 ? -sz : 0, above = k + 2 < grid.nz ? 2 * sz : sz;
    for (int b = 0; b < 2; ++b) {
        for (int l = 0; l < kPushLanes; ++l) {
            const float* cl = density + base[l] + sz * b;
            q[l] = pairs(cl - sy, cl + 2 * sy);
        }
        pushTranspose(q, Y[b]);
        if (wallBits[2] == 0) {
            for (int l = 0; l < kPushLanes; ++l) {
                const float* cl = density + base[l] + sy * b;
                q[l] = pairs(cl - sz, cl + 2 * sz);
            }
        } else {
            for (int l = 0; l < kPushLanes; ++l) {
                const float* cl = density + base[l] + sy * b;
                q[l] = pairs(cl + below[l], cl + above[l]);
            }
        }
        pushTranspose(q, Z[b]);
    }

    // The sums of interiorGradient's loop, corner e = a + 2b in order; at(axis, e, o): the value
    // at lattice point l - 1 + o along the axis on corner e's row of it.
    const auto at = [&](int axis, int e, int o) -> const PushLanes& {
        const int a = e & 1, b = e >> 1;
        if (axis == 0) return R[e][o];
        const PushLanes(&outer)[4] = axis == 1 ? Y[b] : Z[b];
        if (o == 0 || o == 3) return outer[o == 0 ? a : 2 + a];
        return axis == 1 ? R[2 * b + (o - 1)][1 + a] : R[b + 2 * (o - 1)][1 + a];
    };
    PushLanes gxs = {}, gys = {}, gzs = {};
    for (int e = 0; e < 4; ++e) {
        const int a = e & 1, b = e >> 1;
        gxs += wy[a] * wz[b] * (wx[0] * (at(0, e, 2) - at(0, e, 0)) + wx[1] * (at(0, e, 3) - at(0, e, 1)));
        gys += wx[a] * wz[b] * (wy[0] * (at(1, e, 2) - at(1, e, 0)) + wy[1] * (at(1, e, 3) - at(1, e, 1)));
        gzs += wx[a] * wy[b] * (wz[0] * (at(2, e, 2) - at(2, e, 0)) + wz[1] * (at(2, e, 3) - at(2, e, 1)));
    }
    const float half = 0.5f * prm.invPpc;
    c.G[0] = half * gxs;
    c.G[1] = half * gys;
    c.G[2] = half * gzs;
    // The wall lanes' own axis: the difference of two clamped samples. The other two axes'
    // cuts are those of the sums above, u the first of them and v the second.
    unsigned scalarLanes = ~taken & kPushAllLanes;
    const PushLanes lAxis[3] = {lx, ly, lz};
    const PushInts iAxis[3] = {i, j, k};
    const int nAxis[3] = {grid.nx, grid.ny, grid.nz};
    const PushLanes uf[3] = {fy, fx, fx}, vf[3] = {fz, fz, fy};
    for (int a = 0; a < 3; ++a) {
        if (wallBits[a] == 0) continue;
        PushLanes V[4][4];
        for (int e = 0; e < 4; ++e)
            for (int o = 0; o < 4; ++o) V[e][o] = at(a, e, o);
        PushInts valid;
        const PushLanes g = pushWallAxis(V, lAxis[a], iAxis[a], nAxis[a], uf[a], vf[a], half, valid);
        valid &= wall[a];
        c.G[a] = valid ? g : c.G[a];
        scalarLanes |= wallBits[a] & ~pushLaneBits(valid);
    }
    for (; scalarLanes != 0; scalarLanes &= scalarLanes - 1) {
        const int l = __builtin_ctz(scalarLanes);
        float G[3];
        wallGradient(density, grid, gx[l], gy[l], gz[l], half, G);
        for (int a = 0; a < 3; ++a) c.G[a][l] = G[a];
    }
    for (int a = 0; a < 3; ++a) c.G[a] = pushClamp(c.G[a], -2.0f, 2.0f);

    // Air above.
    const PushLanes f = __builtin_convertvector(c.mask >> 6 & 3, PushLanes) * (1.0f / 3.0f);
    c.G[2] *= c.G[2] < 0.0f ? f * f : 1.0f;
    return true;
}

// The second half (pushMove) on particles t .. t + 7, and their stores.
__device__ __forceinline__ void pushMove8(int t, const PushCarry8& c, float4* pos, const uint8_t* solid,
                                          const GridP& grid, const SeparationParams& prm,
                                          const uint32_t* flags) {
    const float h = grid.cellSize;
    const PushLanes d = c.d, zero = {};
    const PushLanes x = c.p[0], y = c.p[1], z = c.p[2];
    const PushLanes cold = pushClamp(1.0f - c.p[3], 0.0f, 1.0f);

    // Strength: the pull of sparse cells and the push (or the grains' pull) of the others, both
    // computed, the lane's own chosen.
    PushLanes k = pushSplat(prm.cohesion);
    if (flags != nullptr && prm.baseCohesionInv > 0.0f)
        for (int l = 0; l < kPushLanes; ++l)
            k[l] = prm.materialCohesion[ParticleFlags::material(flags[t + l])] * prm.baseCohesionInv *
                   prm.cohesion;
    if (prm.thermalOn != 0) {
        k *= 1.0f + 3.0f * cold * prm.strandStretch;
        if (prm.coldClustering > 0.001f) k *= 1.0f + 2.0f * prm.coldClustering * cold;
    }
    PushLanes sparse = -0.05f * h * k * (kSeparationSparseLevel - d) / kSeparationSparseLevel;
    if (prm.thermalOn != 0) sparse = d < prm.strandTear ? zero : sparse;
    const float crowdedPush = 0.12f * h * prm.sepStrength;
    PushLanes crowded = pushSplat(crowdedPush);
    if (prm.granular != 0) {
        PushLanes gc = pushSplat(prm.grainCohesion);
        if (prm.coldClustering > 0.001f) gc *= 1.0f + 2.0f * prm.coldClustering * cold;
        crowded = d > 1.0f ? crowded : -0.06f * h * gc;
    }
    const PushLanes s = d < kSeparationSparseLevel ? sparse : crowded;

    // Shift down the gradient; a push never toward air within reach.
    PushLanes dx = -s * c.G[0], dy = -s * c.G[1], dz = -s * c.G[2];
    const PushInts push = s > 0.0f;
    const auto ahead = [&](const PushLanes& v, int bit) {
        const PushInts plus = (c.mask >> bit & 1) != 0, minus = (c.mask >> (bit + 1) & 1) != 0;
        return push & (v != 0.0f) & (v > 0.0f ? plus : minus);
    };
    dx = ahead(dx, 0) ? zero : dx;
    dy = ahead(dy, 2) ? zero : dy;
    dz = ahead(dz, 4) ? zero : dz;
    const PushLanes len2 = dx * dx + dy * dy + dz * dz;
    const float maxLen = kSeparationMaxShift * h;
    for (unsigned longer = pushLaneBits(len2 > maxLen * maxLen); longer != 0; longer &= longer - 1) {
        const int l = __builtin_ctz(longer);
        const float kl = maxLen / sqrtf(len2[l]);
        dx[l] *= kl;
        dy[l] *= kl;
        dz[l] *= kl;
    }

    // Never into a solid cell; inside the walls.
    PushLanes nx = x + dx, ny = y + dy, nz = z + dz;
    if (solid != nullptr)
        for (unsigned near = pushLaneBits((c.mask & static_cast<int>(kMaskSolidNear)) != 0); near != 0;
             near &= near - 1) {
            const int l = __builtin_ctz(near);
            if (solid[clampedCellIndex(grid, nx[l], ny[l], nz[l])] != 0) {
                nx[l] = x[l];
                ny[l] = y[l];
                nz[l] = z[l];
            }
        }
    const float m = kSeparationWallMargin * h;
    PushLanes out[4];
    out[0] = pushClamp(nx, grid.originX + m, grid.originX + static_cast<float>(grid.nx) * h - m);
    out[1] = pushClamp(ny, grid.originY + m, grid.originY + static_cast<float>(grid.ny) * h - m);
    out[2] = pushClamp(nz, grid.originZ + m, grid.originZ + static_cast<float>(grid.nz) * h - m);
    out[3] = c.p[3];
    PushQuad rec[kPushLanes];
    pushTransposeBack(out, rec);
    __builtin_memcpy(pos + t, rec, sizeof(rec));
}

// The pushes of particles t .. end - 1 eight at a time, built for processors with AVX2 and for
// the rest and chosen when the program loads (AVX2 brings no fused multiply-add: the same floats);
// a group with no particle inside takes the scalar push. Returns the first particle left (fewer
// than eight).
__attribute__((target_clones("avx2", "default"))) int pushLanes(
    float4* pos, int t, int end, const float* density, const uint8_t* solid, const GridP& grid,
    const SeparationParams& prm, const uint32_t* flags, const uint16_t* airMask) {
    if (t + kPushLanes > end) return t;
    PushCarry8 c[2];
    pushStart8(t, c[0], pos, density, grid, prm, airMask);
    for (int g = 0; t + kPushLanes <= end; t += kPushLanes, g ^= 1) {
        // The next group's start first (a group's store does not touch the next group's records).
        if (t + 2 * kPushLanes <= end) pushStart8(t + kPushLanes, c[g ^ 1], pos, density, grid, prm, airMask);
        if (pushGradient8(c[g], density, grid, prm)) {
            pushMove8(t, c[g], pos, solid, grid, prm, flags);
            continue;
        }
        for (int idx = t; idx < t + kPushLanes; ++idx) {
            PushCarry one;
            pushGradient(idx, one, pos, density, grid, prm, airMask);
            pushMove(idx, one, pos, solid, grid, prm, flags);
        }
    }
    return t;
}
#endif

#if defined(__CUDACC__)
// One thread per particle.
static __global__ void kPushApartN(float4* pos, int count, const float* density, const uint8_t* solid,
                                   GridP grid, SeparationParams prm, const uint32_t* flags,
                                   const uint16_t* airMask) {
    const int idx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (idx >= count) return;
    PushCarry carry;
    pushGradient(idx, carry, pos, density, grid, prm, airMask);
    pushMove(idx, carry, pos, solid, grid, prm, flags);
}
#else
// CPU build: one thread per run of kPushRun particles, eight at a time in vector lanes
// (pushLanes) where the air masks are at hand; the run's last few particles (and every particle
// without the masks) in two loops, every particle's gradient, then every particle's shift: a
// particle's push is one chain of dependent steps (the division to its cell, the reads of the
// fill level, the gradient, the shift), and with whole particles one after another the core
// overlapped few of them; each half is short enough to overlap several. The same operations on
// the same values: the same bits.
constexpr int kPushRun = 256;
static __global__ void kPushApartN(float4* pos, int count, const float* density, const uint8_t* solid,
                                   GridP grid, SeparationParams prm, const uint32_t* flags,
                                   const uint16_t* airMask) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kPushRun);
    int first = r.first;
    if (airMask != nullptr) first = pushLanes(pos, first, r.end, density, solid, grid, prm, flags, airMask);
    PushCarry carry[kPushRun];
    for (int idx = first; idx < r.end; ++idx)
        pushGradient(idx, carry[idx - first], pos, density, grid, prm, airMask);
    for (int idx = first; idx < r.end; ++idx) pushMove(idx, carry[idx - first], pos, solid, grid, prm, flags);
}
#endif

#if defined(__CUDACC__)
// The air masks, one thread per cell (the card's shape).
static __global__ void kSeparationAirMask(const float* density, GridP grid, float invPpc, uint16_t* airMask) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x,
                                static_cast<int>(gridCellCount(grid)), kCellRun);
    if (run.first >= run.end) return;
    int3 c = decodeIndex(run.first, grid.nx, grid.ny);
    for (int idx = run.first; idx < run.end; ++idx, stepCell(c, grid.nx, grid.ny))
        airMask[idx] = static_cast<uint16_t>(airMaskAt(density, grid, invPpc, idx, c) | kMaskSolidNear);
}

#else
// The CPU build's shape of the same masks, one thread per word of 32 cells of a row: the air bits
// of the cells first (bit x of word w of a row: cell 32 w + x is air; cells past the row's end
// are not), then each word's 32 masks from the words around it, with shifts and ors in place
// of eighteen reads and tests per cell (one per cell and direction within reach). The solid cells
// go the same way (solidBits), so that the masks tell which cells have no solid cell next to them.
typedef float Float4Lanes __attribute__((vector_size(16)));

static __global__ void kSeparationAirBits(const float* density, const uint8_t* solid, GridP grid,
                                          float invPpc, uint32_t* bits, uint32_t* solidBits, int words) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= words) return;
    const int perRow = separationAirWordsPerRow(grid);
    const int row = static_cast<int>(t / perRow),
              w = static_cast<int>(t - static_cast<long long>(row) * perRow);
    const int x0 = 32 * w, n = grid.nx - x0 < 32 ? grid.nx - x0 : 32;
    const float* d = density + static_cast<long long>(row) * grid.nx + x0;
    // Four cells at a time: the same products and compares as lanes, the four answers' sign bits
    // gathered into four bits of the word.
    uint32_t b = 0;
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        Float4Lanes v;
        std::memcpy(&v, d + x, sizeof(v));
        b |= static_cast<uint32_t>(_mm_movemask_ps(__builtin_bit_cast(__m128, v * invPpc < 0.5f))) << x;
    }
    for (; x < n; ++x) b |= (d[x] * invPpc < 0.5f ? 1u : 0u) << x;
    bits[t] = b;
    // The solid cells sixteen at a time: the bytes that are zero, inverted.
    uint32_t sb = 0;
    if (solid != nullptr) {
        const uint8_t* so = solid + static_cast<long long>(row) * grid.nx + x0;
        for (x = 0; x + 16 <= n; x += 16) {
            __m128i v;
            std::memcpy(&v, so + x, sizeof(v));
            const uint32_t zero =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
            sb |= (~zero & 0xFFFFu) << x;
        }
        for (; x < n; ++x) sb |= (so[x] != 0 ? 1u : 0u) << x;
    }
    solidBits[t] = sb;
}

// Bit b of a nibble as the low bit of 16-bit lane b of a 64-bit word.
constexpr uint64_t spreadNibble(unsigned v) {
    return (v & 1u) | (v >> 1 & 1u) << 16 | static_cast<uint64_t>(v >> 2 & 1u) << 32 |
           static_cast<uint64_t>(v >> 3 & 1u) << 48;
}
constexpr uint64_t kSpreadNibble[16] = {
    spreadNibble(0),  spreadNibble(1),  spreadNibble(2),  spreadNibble(3), spreadNibble(4),  spreadNibble(5),
    spreadNibble(6),  spreadNibble(7),  spreadNibble(8),  spreadNibble(9), spreadNibble(10), spreadNibble(11),
    spreadNibble(12), spreadNibble(13), spreadNibble(14), spreadNibble(15)};

static __global__ void kSeparationAirMaskFromBits(const uint32_t* bits, const uint32_t* solidBits, GridP grid,
                                                  uint16_t* airMask, int words) {
    static_assert(kSeparationAirReach == 3, "the shifts below reach three cells");
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= words) return;
    const int perRow = separationAirWordsPerRow(grid);
    const int row = static_cast<int>(t / perRow),
              w = static_cast<int>(t - static_cast<long long>(row) * perRow);
    const int k = row / grid.ny, j = row - k * grid.ny;
    // Along x: the row's word with its neighbours (no word beyond the row: no air).
    const uint32_t cur = bits[t];
    const uint64_t next = w + 1 < perRow ? bits[t + 1] : 0u, prev = w > 0 ? bits[t - 1] : 0u;
    const uint64_t ahead = next << 32 | cur, behind = static_cast<uint64_t>(cur) << 32 | prev;
    const uint32_t px = static_cast<uint32_t>(ahead >> 1 | ahead >> 2 | ahead >> 3);
    const uint32_t mx = static_cast<uint32_t>((behind << 1 | behind << 2 | behind << 3) >> 32);
    // Along y and z: the same word of the rows within reach (rows beyond the grid: no air); above,
    // rows beyond the top count as air.
    const long long sy = perRow, sz = static_cast<long long>(perRow) * grid.ny;
    uint32_t py = 0, my = 0, pz = 0, mz = 0, up[3];
    for (int l = 1; l <= 3; ++l) {
        if (j + l < grid.ny) py |= bits[t + l * sy];
        if (j - l >= 0) my |= bits[t - l * sy];
        if (k + l < grid.nz) pz |= bits[t + l * sz];
        if (k - l >= 0) mz |= bits[t - l * sz];
        up[l - 1] = k + l < grid.nz ? bits[t + l * sz] : ~0u;
    }
    // Solid next to a cell or on it: the rows within one along y and z, then one cell along x.
    uint64_t sPrev = 0, sCur = 0, sNext = 0;
    for (int dk = -1; dk <= 1; ++dk) {
        if (k + dk < 0 || k + dk >= grid.nz) continue;
        for (int dj = -1; dj <= 1; ++dj) {
            if (j + dj < 0 || j + dj >= grid.ny) continue;
            const long long r = t + dk * sz + dj * sy;
            sCur |= solidBits[r];
            if (w > 0) sPrev |= solidBits[r - 1];
            if (w + 1 < perRow) sNext |= solidBits[r + 1];
        }
    }
    const uint64_t sAhead = sNext << 32 | sCur, sBehind = sCur << 32 | sPrev;
    const uint32_t near =
        static_cast<uint32_t>(sCur | sAhead >> 1) | static_cast<uint32_t>(sBehind << 1 >> 32);
    const int x0 = 32 * w, n = grid.nx - x0 < 32 ? grid.nx - x0 : 32;
    uint16_t* m = airMask + static_cast<long long>(row) * grid.nx + x0;
    // Where the words hold the same bits for most of the n cells (inside the liquid and in the
    // open air, most of the grid; the row's ends see no air beyond the walls) the masks are one
    // mask, that of a cell in the middle, with the cells whose bits differ made one at a time.
    const uint32_t rowBits[10] = {px, mx, py, my, pz, mz, up[0], up[1], up[2], near};
    const auto maskOf = [&rowBits](int x) {
        return static_cast<uint16_t>(
            (rowBits[0] >> x & 1u) | (rowBits[1] >> x & 1u) << 1 | (rowBits[2] >> x & 1u) << 2 |
            (rowBits[3] >> x & 1u) << 3 | (rowBits[4] >> x & 1u) << 4 | (rowBits[5] >> x & 1u) << 5 |
            ((rowBits[6] >> x & 1u) + (rowBits[7] >> x & 1u) + (rowBits[8] >> x & 1u)) << 6 |
            (rowBits[9] >> x & 1u) << 8);
    };
    const int mid = n / 2;
    uint32_t differ = 0;
    for (const uint32_t v : rowBits) differ |= v >> mid & 1u ? ~v : v;
    differ &= n == 32 ? ~0u : (1u << n) - 1;
    if (__builtin_popcount(differ) <= 4) {
        const uint16_t one = maskOf(mid);
        for (int x = 0; x < n; ++x) m[x] = one;
        for (; differ != 0; differ &= differ - 1) {
            const int x = __builtin_ctz(differ);
            m[x] = maskOf(x);
        }
        return;
    }
    // Four cells at a time: each word's four bits spread to the low bits of four 16-bit lanes of
    // one 64-bit word (kSpreadNibble), shifted to their place in the mask and ored, the three
    // bits above added lane by lane (at most 3: no carry into the next lane). The same masks as
    // one cell at a time, in a quarter of the operations.
    for (int x = 0; x < n; x += 4) {
        const auto lanes = [x](uint32_t v) { return kSpreadNibble[v >> x & 15u]; };
        const uint64_t four = lanes(px) | lanes(mx) << 1 | lanes(py) << 2 | lanes(my) << 3 | lanes(pz) << 4 |
                              lanes(mz) << 5 | (lanes(up[0]) + lanes(up[1]) + lanes(up[2])) << 6 |
                              lanes(near) << 8;
        const int lanesHere = n - x < 4 ? n - x : 4;
        for (int l = 0; l < lanesHere; ++l) m[x + l] = static_cast<uint16_t>(four >> (16 * l));
    }
}

#endif

uint64_t separationScratchBytes(const GridP& grid) {
    return separationAirBitsOffset(grid) + 2 * separationAirWords(grid) * sizeof(uint32_t);
}

cudaError_t launchPushApartN(float4* pos, int count, const SeparationParams& params, const uint32_t* flags,
                             void* scratch) {
    if (count <= 0) return cudaPeekAtLastError();
    const GridP& grid = params.grid;
    const float* density = params.density;
    const uint8_t* solid = params.solid;
    uint16_t* airMask = static_cast<uint16_t*>(scratch);
    if (airMask != nullptr) {
#if defined(__CUDACC__)
        PFX_LAUNCH_1D(kSeparationAirMask, runThreads(gridCellCount(grid), kCellRun), density, grid,
                      params.invPpc, airMask);
#else
        const int words = static_cast<int>(separationAirWords(grid));
        uint32_t* bits =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(scratch) + separationAirBitsOffset(grid));
        uint32_t* solidBits = bits + words;
        PFX_LAUNCH_1D(kSeparationAirBits, words, density, solid, grid, params.invPpc, bits, solidBits, words);
        PFX_LAUNCH_1D(kSeparationAirMaskFromBits, words, bits, solidBits, grid, airMask, words);
#endif
    }
#if defined(__CUDACC__)
    PFX_LAUNCH_1D(kPushApartN, count, pos, count, density, solid, grid, params, flags, airMask);
#else
    PFX_LAUNCH_1D_BLOCK(kPushApartN, runThreads(count, kPushRun), 1, pos, count, density, solid, grid, params,
                        flags, airMask);
#endif
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
