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

// One axis of a trilinear lattice read (as sampleLattice): the coordinate clamped to [0, d - 1],
// the two entries and the fraction.
struct LatticeAxis {
    int i0, i1;
    float f;
};
__device__ __forceinline__ LatticeAxis latticeAxis(float x, int d) {
    x = clampToRange(x, 0.0f, static_cast<float>(d - 1));
    LatticeAxis a;
    a.i0 = static_cast<int>(x);
    a.i1 = a.i0 + 1 < d ? a.i0 + 1 : a.i0;
    a.f = x - static_cast<float>(a.i0);
    return a;
}

// sampleLattice's blend from three prepared axes: the gradient's six samples share their axes
// (each axis is read at the offsets -1, 0 and +1 only), so nine axes serve the six samples.
__device__ __forceinline__ float trilerp(const float* f, long long sx, long long sxy, const LatticeAxis& X,
                                         const LatticeAxis& Y, const LatticeAxis& Z) {
    const float c000 = f[X.i0 + sx * Y.i0 + sxy * Z.i0], c100 = f[X.i1 + sx * Y.i0 + sxy * Z.i0];
    const float c010 = f[X.i0 + sx * Y.i1 + sxy * Z.i0], c110 = f[X.i1 + sx * Y.i1 + sxy * Z.i0];
    const float c001 = f[X.i0 + sx * Y.i0 + sxy * Z.i1], c101 = f[X.i1 + sx * Y.i0 + sxy * Z.i1];
    const float c011 = f[X.i0 + sx * Y.i1 + sxy * Z.i1], c111 = f[X.i1 + sx * Y.i1 + sxy * Z.i1];
    const float x00 = c000 + (c100 - c000) * X.f, x10 = c010 + (c110 - c010) * X.f;
    const float x01 = c001 + (c101 - c001) * X.f, x11 = c011 + (c111 - c011) * X.f;
    const float y0 = x00 + (x10 - x00) * Y.f, y1 = x01 + (x11 - x01) * Y.f;
    return y0 + (y1 - y0) * Z.f;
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
    // Central differences of the cell-centred density one cell either side (sampleCellCentred:
    // lattice coordinate = cell coordinate - 0.5).
    const LatticeAxis xm = latticeAxis((gx - 1.0f) - 0.5f, grid.nx), x0 = latticeAxis(gx - 0.5f, grid.nx),
                      xp = latticeAxis((gx + 1.0f) - 0.5f, grid.nx);
    const LatticeAxis ym = latticeAxis((gy - 1.0f) - 0.5f, grid.ny), y0 = latticeAxis(gy - 0.5f, grid.ny),
                      yp = latticeAxis((gy + 1.0f) - 0.5f, grid.ny);
    const LatticeAxis zm = latticeAxis((gz - 1.0f) - 0.5f, grid.nz), z0 = latticeAxis(gz - 0.5f, grid.nz),
                      zp = latticeAxis((gz + 1.0f) - 0.5f, grid.nz);
    const long long sx = grid.nx, sxy = static_cast<long long>(grid.nx) * grid.ny;
    float G[3] = {
        half * (trilerp(density, sx, sxy, xp, y0, z0) - trilerp(density, sx, sxy, xm, y0, z0)),
        half * (trilerp(density, sx, sxy, x0, yp, z0) - trilerp(density, sx, sxy, x0, ym, z0)),
        half * (trilerp(density, sx, sxy, x0, y0, zp) - trilerp(density, sx, sxy, x0, y0, zm)),
    };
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
