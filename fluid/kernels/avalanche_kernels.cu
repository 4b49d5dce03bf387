#include "fluid/kernels/avalanche_kernels.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/particle_birth_device.h"
#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_lanes.h"
#endif

namespace FluidCuda {

namespace {

__device__ inline int clampI(int v, int n) {
    return v < 0 ? 0 : (v > n - 1 ? n - 1 : v);
}

// The grid cell (i, j) of this 16 x 16 thread; false outside the grid.
__device__ inline bool cell2D(const AvalanchePlacement& g, int* i, int* j) {
    *i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    *j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    return *i < g.nx && *j < g.ny;
}

// State of one cell of the flow.
struct Cell {
    float h, hu, hv;
};

__device__ inline Cell cellAt(const AvalancheFields& f, int c) {
    return Cell{f.flowH[c], f.flowHu[c], f.flowHv[c]};
}

__device__ inline float velocityOf(float hq, float h) {
    return h > 1e-6f ? hq / h : 0.0f;
}

// The Rusanov flux across a face between left (low) and right (high) cells. Along x (alongX) the
// flux is F(U) = (hu, hu u + g h^2 / 2, hu v); along y, G(U) = (hv, hv u, hv v + g h^2 / 2).
__device__ inline Cell rusanov(const Cell& L, const Cell& R, bool alongX, float g) {
    const float uL = velocityOf(L.hu, L.h), vL = velocityOf(L.hv, L.h);
    const float uR = velocityOf(R.hu, R.h), vR = velocityOf(R.hv, R.h);
    const float qL = alongX ? uL : vL, qR = alongX ? uR : vR;
    const float aL = fabsf(qL) + sqrtf(g * fmaxf(L.h, 0.0f));
    const float aR = fabsf(qR) + sqrtf(g * fmaxf(R.h, 0.0f));
    const float a = fmaxf(aL, aR);
    const float pL = 0.5f * g * L.h * L.h, pR = 0.5f * g * R.h * R.h;
    Cell FL, FR;
    if (alongX) {
        FL = Cell{L.hu, L.hu * uL + pL, L.hu * vL};
        FR = Cell{R.hu, R.hu * uR + pR, R.hu * vR};
    } else {
        FL = Cell{L.hv, L.hv * uL, L.hv * vL + pL};
        FR = Cell{R.hv, R.hv * uR, R.hv * vR + pR};
    }
    return Cell{0.5f * (FL.h + FR.h) - 0.5f * a * (R.h - L.h),
                0.5f * (FL.hu + FR.hu) - 0.5f * a * (R.hu - L.hu),
                0.5f * (FL.hv + FR.hv) - 0.5f * a * (R.hv - L.hv)};
}

// The cell of a position along one axis: floor((p - origin) / cell), clamped (NaN gives 0).
__device__ inline int placeCell(float p, float origin, float cell, int n) {
    const float c = floorf((p - origin) / cell);
    if (!(c > 0.0f)) return 0;
    if (c >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<int>(c);
}

// Bilinear sample of a field at fractional cell-centre coordinates of the placement's grid,
// indices clamped.
__device__ inline float sampleAt(const float* field, const AvalanchePlacement& g, float fi, float fj) {
    const float fi0 = floorf(fi), fj0 = floorf(fj);
    const int i0 = pfxFloatToIntSat(fi0), j0 = pfxFloatToIntSat(fj0);
    float tx = fi - fi0, ty = fj - fj0;
    if (!(tx == tx)) tx = 0.0f;
    if (!(ty == ty)) ty = 0.0f;
    const int a0 = clampI(i0, g.nx), a1 = clampI(i0 + 1, g.nx), b0 = clampI(j0, g.ny),
              b1 = clampI(j0 + 1, g.ny);
    const float v00 = field[b0 * g.nx + a0], v10 = field[b0 * g.nx + a1];
    const float v01 = field[b1 * g.nx + a0], v11 = field[b1 * g.nx + a1];
    const float x0 = v00 + (v10 - v00) * tx, x1 = v01 + (v11 - v01) * tx;
    return x0 + (x1 - x0) * ty;
}

__device__ inline uint32_t lcg(uint32_t s) {
    return s * 1664525u + 1013904223u;
}

}  // namespace

// One cell per thread.
[[maybe_unused]] static __global__ void kAvMass(AvalancheView f, int cells, float* massOut) {
    PFX_BLOCK_SUMS;
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    const float h = f.flowH[c], d = f.snowDepth[c];
    pfxBlockAdd(&massOut[0], h > 0.0f ? h : 0.0f);
    pfxBlockAdd(&massOut[1], d > 0.0f ? d : 0.0f);
}

static __global__ void kAvFailure(AvalancheView f, int cells, float rho, float g) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    const float D = f.snowDepth[c];
    if (!(D > 1e-5f)) {
        f.failure[c] = -1.0f;
        return;
    }
    const float W = rho * g * D;
    const float theta = f.slope[c];
    f.failure[c] = 1.0f - (f.cohesionMap[c] + W * cosf(theta) * f.frictionMap[c]) / (W * sinf(theta) + 1e-6f);
}

static __global__ void kAvFracture(float* dst, const float* src, AvalanchePlacement g, float decay) {
    int i, j;
    if (!cell2D(g, &i, &j)) return;
    const int nx = g.nx, ny = g.ny;
    const float diag = decay * 1.41421356f;
    float m = src[j * nx + i];
    for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
            if (di == 0 && dj == 0) continue;
            const float v =
                src[clampI(j + dj, ny) * nx + clampI(i + di, nx)] - ((di != 0 && dj != 0) ? diag : decay);
            m = fmaxf(m, v);
        }
    dst[j * nx + i] = m;
}

static __global__ void kAvFailStat(AvalancheView f, int cells, float threshold, int32_t* stat) {
    PFX_BLOCK_SUMS;
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    pfxBlockMax(&stat[0], orderedFromFloat(f.failure[c]));
    if (f.fracture[c] > threshold) pfxBlockAdd(&stat[1], 1);
}

static __global__ void kAvRelease(AvalancheView f, int cells, float threshold, float fraction) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    if (!(f.fracture[c] > threshold)) return;
    const float D = f.snowDepth[c];
    const float r = D * fraction;
    if (r > 1e-6f) {
        f.snowDepth[c] = D - r;
        f.flowH[c] += r;
    }
}

// One cell's sub-step. dryAround: no cell of the 3 x 3 block around it (clamped at the edges)
// is deeper than minDepth. fw: the flux through the west face when the caller has it (the east
// flux of the cell before it in a row, the same float), else null. Returns the east flux.
__device__ inline Cell advanceCell(const AvalancheView& f, const AvalancheParams& p, float dt, int i, int j,
                                   bool dryAround, const Cell* fwKnown) {
    const int nx = f.grid.nx, ny = f.grid.ny;
    const auto at = [nx](int ci, int cj) { return cj * nx + ci; };
    const int c = at(i, j);
    const float g = p.gravity, minDepth = p.minDepth;
    const Cell U = cellAt(f, c);
    // 1. A dry cell among dry cells keeps its depth and stands still.
    if (U.h <= minDepth && dryAround) {
        f.flowHBack[c] = U.h;
        f.flowHuBack[c] = 0.0f;
        f.flowHvBack[c] = 0.0f;
        return Cell{0.0f, 0.0f, 0.0f};  // not read: the next cell has a dry cell beside it
    }
    // 2-3. Fluxes through the four faces. The grid's edges are walls: beyond an edge lies the
    //      cell's mirror image (momentum across the wall reversed), so no snow crosses the edge
    //      in either direction and the mass stays exact.
    const Cell mirrorX{U.h, -U.hu, U.hv}, mirrorY{U.h, U.hu, -U.hv};
    const Cell E = i < nx - 1 ? cellAt(f, at(i + 1, j)) : mirrorX;
    const Cell S = j > 0 ? cellAt(f, at(i, j - 1)) : mirrorY,
               N = j < ny - 1 ? cellAt(f, at(i, j + 1)) : mirrorY;
    Cell fw;
    if (fwKnown != nullptr) {
        fw = *fwKnown;
    } else {
        const Cell W = i > 0 ? cellAt(f, at(i - 1, j)) : mirrorX;
        fw = rusanov(W, U, true, g);
    }
    const Cell fe = rusanov(U, E, true, g);
    const Cell gs = rusanov(S, U, false, g), gn = rusanov(U, N, false, g);
    const float lambda = dt / f.grid.cellSize;
    float h = U.h + lambda * (fw.h - fe.h + gs.h - gn.h);
    float hu = U.hu + lambda * (fw.hu - fe.hu + gs.hu - gn.hu);
    float hv = U.hv + lambda * (fw.hv - fe.hv + gs.hv - gn.hv);
    // 4. No negative depth; a film carries no momentum.
    if (h < 0.0f) {
        h = 0.0f;
        hu = 0.0f;
        hv = 0.0f;
    } else if (h <= minDepth) {
        hu = 0.0f;
        hv = 0.0f;
    } else {
        // 5. Gravity along the terrain.
        const float nz = f.normalZ[c];
        hu += h * g * nz * f.normalX[c] * dt;
        hv += h * g * nz * f.normalY[c] * dt;
        // 6. Voellmy friction: dry Coulomb plus turbulent drag, never reversing the flow.
        const float s = sqrtf(hu * hu + hv * hv) / h;
        if (s > 1e-5f) {
            float dec = g * p.voellmyMu * cosf(f.slope[c]);
            if (p.voellmyXi > 0.001f) dec += g * s * s / p.voellmyXi;
            const float k = fmaxf(s - dec * dt, 0.0f) / s;
            hu *= k;
            hv *= k;
        }
    }
    f.flowHBack[c] = h;
    f.flowHuBack[c] = hu;
    f.flowHvBack[c] = hv;
    return fe;
}

// One thread per cell of a 16 x 16 block.
[[maybe_unused]] static __global__ void kAvAdvance(AvalancheView f, AvalancheParams p, float dt) {
    int i, j;
    if (!cell2D(f.grid, &i, &j)) return;
    const int nx = f.grid.nx, ny = f.grid.ny;
    bool dry = false;
    if (f.flowH[j * nx + i] <= p.minDepth) {
        dry = true;
        for (int dj = -1; dj <= 1 && dry; ++dj)
            for (int di = -1; di <= 1; ++di)
                if (f.flowH[clampI(j + dj, ny) * nx + clampI(i + di, nx)] > p.minDepth) {
                    dry = false;
                    break;
                }
    }
    advanceCell(f, p, dt, i, j, dry, nullptr);
}

static __global__ void kAvErode(AvalancheView f, int cells, AvalancheParams p, float dt) {
    const int c = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (c >= cells) return;
    const float h = f.flowH[c];
    if (!(h > p.minDepth)) return;
    const float hu = f.flowHu[c], hv = f.flowHv[c];
    const float s = sqrtf(hu * hu + hv * hv) / h;
    const float D = f.snowDepth[c];
    const float tanSlope = tanf(f.slope[c]);
    float e = 0.0f;
    if (p.erosionRate > 1e-6f && D > 1e-6f && tanSlope > p.erosionMinTan)
        e = (tanSlope - p.erosionMinTan) * s * p.erosionRate * D;
    float d = 0.0f;
    if (p.depositionRate > 1e-6f && p.depositionSpeed > 0.0001f && s < p.depositionSpeed)
        d = h * p.depositionRate * (1.0f - s / p.depositionSpeed);
    float delta = fminf(e * dt, fmaxf(D, 0.0f)) - fminf(d * dt, h);
    float hNew = h + delta;
    if (hNew < 0.0f) {
        delta = -h;
        hNew = 0.0f;
    }
    f.snowDepth[c] = D - delta;
    f.flowH[c] = hNew;
    if (hNew > p.minDepth) {
        const float k = h / hNew;
        f.flowHu[c] = hu * k;
        f.flowHv[c] = hv * k;
    } else {
        f.flowHu[c] = 0.0f;
        f.flowHv[c] = 0.0f;
    }
}

static __global__ void kAvPowder(AvalancheView f, AvalancheParams p, float dt) {
    int i, j;
    if (!cell2D(f.grid, &i, &j)) return;
    const int c = j * f.grid.nx + i;
    float P = f.powder[c];
    const float h = f.flowH[c];
    if (h > p.minDepth) {
        const float u = velocityOf(f.flowHu[c], h), v = velocityOf(f.flowHv[c], h);
        const float s = sqrtf(u * u + v * v);
        P += (h * p.powderFromSpeed * s + h * p.powderFromImpact * s * s) * dt;
        if (s > 0.0001f) {
            // Sampled at cell coordinates: the placement's origin plays no part.
            const float back = sampleAt(f.powder, f.grid, static_cast<float>(i) - u * dt / f.grid.cellSize,
                                        static_cast<float>(j) - v * dt / f.grid.cellSize);
            P = 0.5f * P + 0.5f * back;
        }
    }
    f.powderBack[c] = fmaxf(P - P * p.powderSettle * dt, 0.0f);
}

static __global__ void kAvTerrain(AvalancheView f) {
    int i, j;
    if (!cell2D(f.grid, &i, &j)) return;
    const int nx = f.grid.nx, ny = f.grid.ny;
    const auto at = [nx](int ci, int cj) { return cj * nx + ci; };
    const float* b = f.terrain;
    const float h2 = 2.0f * f.grid.cellSize;
    const float dx = (b[at(clampI(i + 1, nx), j)] - b[at(clampI(i - 1, nx), j)]) / h2;
    const float dy = (b[at(i, clampI(j + 1, ny))] - b[at(i, clampI(j - 1, ny))]) / h2;
    const float L = sqrtf(dx * dx + dy * dy + 1.0f);
    const int c = at(i, j);
    f.normalX[c] = -dx / L;
    f.normalY[c] = -dy / L;
    f.normalZ[c] = 1.0f / L;
    f.slope[c] = atanf(sqrtf(dx * dx + dy * dy));
}

static __global__ void kAvSeedParticles(BirthTargets t, int n, uint32_t seed, AvalancheView v,
                                        float maxDepth) {
    const int p = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (p >= n) return;
    const AvalanchePlacement& g = v.grid;
    const float* terrain = v.terrain;
    const float* snowDepth = v.snowDepth;
    uint32_t s = static_cast<uint32_t>(p) * 0x9E3779B1u + seed;
    int i = 0, j = 0;
    float D = 0.0f;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const uint32_t s1 = lcg(s);
        i = static_cast<int>(hashUniform(s1) * static_cast<float>(g.nx));
        if (i > g.nx - 1) i = g.nx - 1;
        const uint32_t s2 = lcg(s1);
        j = static_cast<int>(hashUniform(s2) * static_cast<float>(g.ny));
        if (j > g.ny - 1) j = g.ny - 1;
        s = lcg(s2);
        D = snowDepth[j * g.nx + i];
        if (D > 1e-6f && hashUniform(s) <= D / (maxDepth + 1e-9f)) break;
    }
    const uint32_t s1 = lcg(s), s2 = lcg(s1), s3 = lcg(s2);
    const float x = g.originX + g.cellSize * (static_cast<float>(i) + hashUniform(s1));
    const float y = g.originY + g.cellSize * (static_cast<float>(j) + hashUniform(s2));
    const float z = terrain[j * g.nx + i] + fmaxf(D, 0.0f) * hashUniform(s3);
    t.pos[p] = make_float4(x, y, z, 0.0f);
    t.vel[p] = make_float4(0.0f, 0.0f, 0.0f, hashUniform(s3 + 7u));
    t.fuel[p] = 0.0f;
    t.flags[p] = 0u;
    writeNewbornRecords(t, p);
}

static __global__ void kAvDriveParticles(float4* pos, float4* vel, int count, AvalancheView f,
                                         AvalancheDrive d) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= count) return;
    const AvalanchePlacement& g = f.grid;
    float4 p = pos[t];
    float4 q = vel[t];
    const int ci = placeCell(p.x, g.originX, g.cellSize, g.nx);
    const int cj = placeCell(p.y, g.originY, g.cellSize, g.ny);
    const int c = cj * g.nx + ci;
    const float D = fmaxf(f.snowDepth[c], 0.0f);
    const float h = fmaxf(f.flowH[c], 0.0f);
    const float b = f.terrain[c];
    const float above = fmaxf(p.z - b, 0.0f);
    const float xMax = g.originX + static_cast<float>(g.nx) * g.cellSize;
    const float yMax = g.originY + static_cast<float>(g.ny) * g.cellSize;

    // 2. Resting in or on the pack.
    if (h <= d.minDepth || above < D) {
        const float frac = D <= 1e-6f ? 0.0f : fminf(above / D, 1.0f);
        p.x = fminf(fmaxf(p.x, g.originX), xMax);
        p.y = fminf(fmaxf(p.y, g.originY), yMax);
        p.z = b + D * frac;
        pos[t] = p;
        vel[t] = make_float4(0.0f, 0.0f, 0.0f, q.w);
        return;
    }
    // 3. Riding the flow, at the flow's velocity where the particle is: the momentum and depth
    //    of the four nearest cell centres blended bilinearly (a velocity taken cell by cell would
    //    move a cell's particles as one block and bunch them into stripes where cells differ).
    const float gx = (p.x - g.originX) / g.cellSize - 0.5f, gy = (p.y - g.originY) / g.cellSize - 0.5f;
    const float H = fmaxf(sampleAt(f.flowH, g, gx, gy), 0.0f);
    float u = sampleAt(f.flowHu, g, gx, gy) / (H + 1e-6f), v = sampleAt(f.flowHv, g, gx, gy) / (H + 1e-6f);
    const float P = f.powder[c];
    float x2 = p.x + u * d.dt, y2 = p.y + v * d.dt;
    auto terrainAt = [&](float x, float y) {
        return f.terrain[placeCell(y, g.originY, g.cellSize, g.ny) * g.nx +
                         placeCell(x, g.originX, g.cellSize, g.nx)];
    };
    float w = (terrainAt(x2, y2) - b) / (d.dt + 1e-6f);
    if (P > 0.0f) w += P * d.powderLift;
    // 4. Grain scatter, the same draws for a particle every frame.
    if (d.grainScatter > 0.0f) {
        const uint32_t k = static_cast<uint32_t>(t) * 0x85EBCA77u;
        const float a1 = hashUniform(k + 12345u) - 0.5f, a2 = hashUniform(k + 12356u) - 0.5f,
                    a3 = hashUniform(k + 12368u) - 0.5f;
        const float sp = sqrtf(u * u + v * v) * d.grainScatter;
        u += 2.0f * a1 * sp;
        v += 2.0f * a2 * sp;
        w += a3 * sp;
        x2 = p.x + u * d.dt;
        y2 = p.y + v * d.dt;
    }
    // 5. Walls.
    if (x2 < g.originX) {
        x2 = g.originX;
        if (u < 0.0f) u = 0.0f;
    } else if (x2 > xMax) {
        x2 = xMax;
        if (u > 0.0f) u = 0.0f;
    }
    if (y2 < g.originY) {
        y2 = g.originY;
        if (v < 0.0f) v = 0.0f;
    } else if (y2 > yMax) {
        y2 = yMax;
        if (v > 0.0f) v = 0.0f;
    }
    // 6. At the new cell, at the particle's relative height inside the flowing layer.
    const int n2 =
        placeCell(y2, g.originY, g.cellSize, g.ny) * g.nx + placeCell(x2, g.originX, g.cellSize, g.nx);
    float rel = h <= 1e-6f ? 0.5f : (above - D) / h;
    rel = fminf(fmaxf(rel, 0.0f), 1.0f);
    float z = f.terrain[n2] + fmaxf(f.snowDepth[n2], 0.0f) + rel * fmaxf(f.flowH[n2], 0.0f);
    if (P > 0.0f) z += P * d.powderLift * d.dt;
    pos[t] = make_float4(x2, y2, z, p.w);
    vel[t] = make_float4(u, v, w, q.w);
}

namespace {

int cellsOf(const AvalancheView& v) {
    return v.grid.nx * v.grid.ny;
}

}  // namespace

#if PFX_CPU_SHAPES
#include "fluid/kernels/avalanche_kernels_cpu.inl"
#endif

cudaError_t launchAvMass(const AvalancheView& v, float* massOut) {
#if PFX_CPU_SHAPES
    PFX_LAUNCH_1D_BLOCK(kAvMassRuns, (cellsOf(v) + kAvMassRun - 1) / kAvMassRun, 1, v, cellsOf(v), massOut);
#else
    PFX_LAUNCH_1D(kAvMass, cellsOf(v), v, cellsOf(v), massOut);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchAvFailure(const AvalancheView& v, float rho, float g) {
    PFX_LAUNCH_1D(kAvFailure, cellsOf(v), v, cellsOf(v), rho, g);
    return cudaPeekAtLastError();
}

cudaError_t launchAvFracture(float* dst, const float* src, const AvalancheView& v, float decay) {
    PFX_LAUNCH_2D(kAvFracture, v.grid.nx, v.grid.ny, dst, src, v.grid, decay);
    return cudaPeekAtLastError();
}

cudaError_t launchAvFailStat(const AvalancheView& v, float threshold, int32_t* stat) {
    PFX_LAUNCH_1D(kAvFailStat, cellsOf(v), v, cellsOf(v), threshold, stat);
    return cudaPeekAtLastError();
}

cudaError_t launchAvRelease(const AvalancheView& v, float threshold, float releaseFraction) {
    PFX_LAUNCH_1D(kAvRelease, cellsOf(v), v, cellsOf(v), threshold, releaseFraction);
    return cudaPeekAtLastError();
}

cudaError_t launchAvAdvance(const AvalancheView& v, const AvalancheParams& p, float dt) {
#if PFX_CPU_SHAPES
    const long long runs = (v.grid.nx + kAvRowRun - 1) / kAvRowRun;
    PFX_LAUNCH_1D(kAvAdvanceRows, runs * v.grid.ny, v, p, dt);
#else
    PFX_LAUNCH_2D(kAvAdvance, v.grid.nx, v.grid.ny, v, p, dt);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchAvErode(const AvalancheView& v, const AvalancheParams& p, float dt) {
    PFX_LAUNCH_1D(kAvErode, cellsOf(v), v, cellsOf(v), p, dt);
    return cudaPeekAtLastError();
}

cudaError_t launchAvPowder(const AvalancheView& v, const AvalancheParams& p, float dt) {
    PFX_LAUNCH_2D(kAvPowder, v.grid.nx, v.grid.ny, v, p, dt);
    return cudaPeekAtLastError();
}

cudaError_t launchAvTerrain(const AvalancheView& v) {
    PFX_LAUNCH_2D(kAvTerrain, v.grid.nx, v.grid.ny, v);
    return cudaPeekAtLastError();
}

cudaError_t launchAvSeedParticles(const BirthTargets& t, int n, uint32_t seed, const AvalancheView& v,
                                  float maxDepth) {
    PFX_LAUNCH_1D(kAvSeedParticles, n, t, n, seed, v, maxDepth);
    return cudaPeekAtLastError();
}

cudaError_t launchAvDriveParticles(float4* pos, float4* vel, int count, const AvalancheView& v,
                                   const AvalancheDrive& d) {
    PFX_LAUNCH_1D(kAvDriveParticles, count, pos, vel, count, v, d);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
