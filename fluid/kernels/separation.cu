#include "fluid/kernels/separation.h"

#include "fluid/kernels/particle_sampling.h"

namespace FluidCuda {

namespace {

__device__ inline float clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

__device__ inline int clampAxis(float g, int n) {
    return static_cast<int>(clampToRange(g, 1.0f, static_cast<float>(n - 2)));
}

// True when one of the three cells from (ci, cj, ck) along axis `a` in direction `dir` is air
// (fill level below one half). Cells beyond the grid are walls, not air.
__device__ inline bool airAhead(const float* density, const GridP& grid, float invPpc, int ci, int cj, int ck, int a,
                                int dir) {
    for (int l = 1; l <= kSeparationAirReach; ++l) {
        const int i = ci + (a == 0 ? dir * l : 0), j = cj + (a == 1 ? dir * l : 0), k = ck + (a == 2 ? dir * l : 0);
        if (i < 0 || i >= grid.nx || j < 0 || j >= grid.ny || k < 0 || k >= grid.nz) return false;
        if (density[cellIndex(grid, i, j, k)] * invPpc < 0.5f) return true;
    }
    return false;
}

// The central differences of the trilinear fill level, half (S(g + e) - S(g - e)) per axis, for
// a point whose six shifted samples all lie inside the lattice without clamping (lattice
// coordinate g - 0.5 in [1, n - 2) on every axis). The shifted samples share the fractions of
// the point, so each difference is the trilinear blend of the lattice differences around it:
// 32 reads (the 2 x 2 x 2 core and the two outer layers per axis) and one set of weights, where
// six separate samples read 48 values and clamp each. Equal to them up to float rounding.
// Returns false (G untouched) for points nearer the walls, which take the clamped samples.
__device__ inline bool interiorGradient(const float* density, const GridP& grid, float gx, float gy, float gz,
                                        float half, float G[3]) {
    const float lx = gx - 0.5f, ly = gy - 0.5f, lz = gz - 0.5f;
    if (!(lx >= 1.0f && lx < static_cast<float>(grid.nx - 2) && ly >= 1.0f &&
          ly < static_cast<float>(grid.ny - 2) && lz >= 1.0f && lz < static_cast<float>(grid.nz - 2)))
        return false;
    const int i = static_cast<int>(lx), j = static_cast<int>(ly), k = static_cast<int>(lz);
    const float fx = lx - static_cast<float>(i), fy = ly - static_cast<float>(j), fz = lz - static_cast<float>(k);
    const int sy = grid.nx, sz = grid.nx * grid.ny;
    const float* c = density + (i + sy * j + sz * k);  // corner (0, 0, 0) of the core
    const float wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - fy, fy}, wz[2] = {1.0f - fz, fz};
    float gxs = 0.0f, gys = 0.0f, gzs = 0.0f;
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
    G[0] = half * gxs;
    G[1] = half * gys;
    G[2] = half * gzs;
    return true;
}

}  // namespace

static __global__ void kPushApartN(float4* pos, int count, const float* density, const uint8_t* solid,
                                   GridP grid, SeparationParams prm, const uint32_t* flags) {
    const int idx = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (idx >= count) return;
    const float4 p = pos[idx];
    const float h = grid.cellSize;
    const float gx = (p.x - grid.originX) / h, gy = (p.y - grid.originY) / h, gz = (p.z - grid.originZ) / h;

    // Fill level of the own cell (kept one cell inside the walls).
    const int ci = clampAxis(gx, grid.nx), cj = clampAxis(gy, grid.ny), ck = clampAxis(gz, grid.nz);
    const float d = density[cellIndex(grid, ci, cj, ck)] * prm.invPpc;

    // Gradient of the fill level.
    const float half = 0.5f * prm.invPpc;
    float G[3];
    if (!interiorGradient(density, grid, gx, gy, gz, half, G)) {
        G[0] = half * (sampleCellCentred(density, grid, gx + 1.0f, gy, gz) -
                       sampleCellCentred(density, grid, gx - 1.0f, gy, gz));
        G[1] = half * (sampleCellCentred(density, grid, gx, gy + 1.0f, gz) -
                       sampleCellCentred(density, grid, gx, gy - 1.0f, gz));
        G[2] = half * (sampleCellCentred(density, grid, gx, gy, gz + 1.0f) -
                       sampleCellCentred(density, grid, gx, gy, gz - 1.0f));
    }
    for (int a = 0; a < 3; ++a) G[a] = clampToRange(G[a], -2.0f, 2.0f);

    // Air above: a surface with liquid further up is not pushed down into deep water.
    int air = 0;
    for (int l = 1; l <= 3; ++l) {
        const int k = ck + l;
        if (k >= grid.nz || density[cellIndex(grid, ci, cj, k)] * prm.invPpc < 0.5f) ++air;
    }
    if (G[2] < 0.0f) {
        const float f = static_cast<float>(air) / 3.0f;
        G[2] *= f * f;
    }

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
        float* D[3] = {&dx, &dy, &dz};
        for (int a = 0; a < 3; ++a)
            if (*D[a] != 0.0f && airAhead(density, grid, prm.invPpc, ci, cj, ck, a, *D[a] > 0.0f ? 1 : -1))
                *D[a] = 0.0f;
    }
    const float len = sqrtf(dx * dx + dy * dy + dz * dz);
    const float maxLen = kSeparationMaxShift * h;
    if (len > maxLen) {
        const float k = maxLen / len;
        dx *= k;
        dy *= k;
        dz *= k;
    }

    // Never into a solid cell.
    float nx = p.x + dx, ny = p.y + dy, nz = p.z + dz;
    if (solid != nullptr && solid[clampedCellIndex(grid, nx, ny, nz)] != 0) {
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

cudaError_t launchPushApartN(float4* pos, int count, const float* density, const uint8_t* solid,
                             const GridP& grid, const SeparationParams& params, const uint32_t* flags) {
    PFX_LAUNCH_1D(kPushApartN, count, pos, count, density, solid, grid, params, flags);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
