#include "fluid/kernels/separation.h"

#include <cstring>

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_dispatch.h"
#endif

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

#if PFX_CPU_SHAPES
// The CPU shape of interiorGradient's sums (separation_cpu.inl).
__device__ __forceinline__ void interiorGradientLanes(const float* c, int sy, int sz, const float (&wx)[2],
                                                      const float (&wy)[2], const float (&wz)[2], float& gxs,
                                                      float& gys, float& gzs);
#endif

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
#if PFX_CPU_SHAPES
    interiorGradientLanes(c, sy, sz, wx, wy, wz, gxs, gys, gzs);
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

// One thread per particle.
[[maybe_unused]] static __global__ void kPushApartN(float4* pos, int count, const float* density,
                                                    const uint8_t* solid, GridP grid, SeparationParams prm,
                                                    const uint32_t* flags, const uint16_t* airMask) {
    const int idx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (idx >= count) return;
    PushCarry carry;
    pushGradient(idx, carry, pos, density, grid, prm, airMask);
    pushMove(idx, carry, pos, solid, grid, prm, flags);
}

// The air masks, one thread per cell (the card's shape).
[[maybe_unused]] static __global__ void kSeparationAirMask(const float* density, GridP grid, float invPpc,
                                                           uint16_t* airMask) {
    const ItemRun run = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x,
                                static_cast<int>(gridCellCount(grid)), kCellRun);
    if (run.first >= run.end) return;
    int3 c = decodeIndex(run.first, grid.nx, grid.ny);
    for (int idx = run.first; idx < run.end; ++idx, stepCell(c, grid.nx, grid.ny))
        airMask[idx] = static_cast<uint16_t>(airMaskAt(density, grid, invPpc, idx, c) | kMaskSolidNear);
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/separation_cpu.inl"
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
#if PFX_CPU_SHAPES
    if (airMask != nullptr) {
        const int words = static_cast<int>(separationAirWords(grid));
        uint32_t* bits =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(scratch) + separationAirBitsOffset(grid));
        uint32_t* solidBits = bits + words;
        PFX_LAUNCH_1D(kSeparationAirBits, words, density, solid, grid, params.invPpc, bits, solidBits, words);
        PFX_LAUNCH_1D(kSeparationAirMaskFromBits, words, bits, solidBits, grid, airMask, words);
    }
    PFX_LAUNCH_1D_BLOCK(kPushApartRuns, runThreads(count, kPushRun), 1, pos, count, density, solid, grid,
                        params, flags, airMask);
#else
    if (airMask != nullptr)
        PFX_LAUNCH_1D(kSeparationAirMask, runThreads(gridCellCount(grid), kCellRun), density, grid,
                      params.invPpc, airMask);
    PFX_LAUNCH_1D(kPushApartN, count, pos, count, density, solid, grid, params, flags, airMask);
#endif
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
