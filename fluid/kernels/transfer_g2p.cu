#include "fluid/kernels/transfer_g2p.h"

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_material.h"
#include "fluid/kernels/transfer_sampling.h"
#include "fluid/kernels/transfer_walk.h"

#if PFX_CPU_SHAPES
#include <immintrin.h>
#endif

namespace FluidCuda {

// Non-zero when the collider mask has a solid cell: set by kSolidScan before each transfer back.
// Without one (and without a fine mask) every sample of the solid walk is free and the walk ends
// at its target, so kG2P skips it; the test is the same for every thread of the launch.
static __device__ unsigned int d_solidCells = 0;

static __global__ void kSolidReset() {
    d_solidCells = 0u;
}

// One thread per 16 cells of the mask.
static __global__ void kSolidScan(const uint8_t* solid, long long cells) {
    const long long first = (static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x) * 16;
    if (first >= cells) return;
    const long long end = first + 16 < cells ? first + 16 : cells;
    unsigned int any = 0u;
    for (long long i = first; i < end; ++i) any |= solid[i];
    if (any != 0u) atomicOr(&d_solidCells, 1u);
}

// The particle's walk from p to target against the solids (the collider mask and the fine mask),
// and its escape when the walk ends blocked; vn takes the walk's bounce and friction. A walk that
// met no solid ended on a free sample, so only a blocked one can end inside. Out of line on the
// CPU: kG2P calls it only when a solid cell or a fine mask exists, and inlined, the walk's code
// (most of the body's instructions) made the per-particle loop larger and slower.
#if PFX_CPU_SHAPES
__attribute__((noinline))
#endif
static __device__ float3
walkParticle(const GridP& grid, const uint8_t* solid, const float* solidVel, float3 p, float3 target,
             float3& vn, float colFriction, float colBounce) {
    const SolidTestGrid tg = makeSolidTestGrid(grid, solid, c_fine);
    bool blocked = false;
    float3 np = walkAgainstSolids(tg, p, target, vn, colFriction, colBounce, &blocked);
    if (blocked) np = escapeSolid(tg, solidVel, np, vn);
    return np;
}

// The parameters of the two halves of a particle's transfer back (the fields of G2PArgs).
#define PFX_G2P_PARAMS                                                                                       \
    float4 *pos, float4 *vel, GridP grid, const uint8_t *solid, const float *solidVel, const float *u,       \
        const float *v, const float *w, const float *uOld, const float *vOld, const float *wOld,             \
        float flipRatio, float dt, int rk2, float damping, float colFriction, float colBounce, float ppcInv, \
        int thermalOn, const int *cellCount, const float *cellTemp, float surfaceCooling, float coreCooling, \
        float heatConduction, int crustAllFaces, float coldRigidity, float meltPoint, float meltRange,       \
        int granular, float grainYield, const float *density, float compactionHardening,                     \
        float internalFrictionM, float *affine, DeformationRecord *deform, float alpha, float mu,            \
        float lambda, float plasticFlow, float frictionAngle, float h1, float h2, float h3,                  \
        uint32_t openSides, float settleSpeedCap, float sleepSpeed, float wakeSpeed, int bisectNoRestCalm,   \
        float calmSpeed, float calmRate

// Each half takes every parameter and uses its own part of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// What the first half of a particle's transfer back (its new velocity) hands to the second (its
// move): the particle, its new velocity, the grid's change at it (uNew - uBase) and the grid
// speed there; done when the first half already stored a particle that stays asleep.
struct G2PCarry {
    float3 p;
    float3 vn;
    float3 change;
    float T;
    float key;
    float G;
    int done;
};

// Full = false is the common case's lean body (no heat, no granular friction, no APIC, no
// deformation gradient), chosen once per launch: its thread has far fewer live values.
// The first half: the particle's new velocity and material behaviours.
template <bool Full>
static __device__ __forceinline__ void g2pVelocity(int t, G2PCarry& carry, PFX_G2P_PARAMS) {
    const float4 p4 = pos[t];
    const float4 v4 = vel[t];
    const float3 p = make_float3(p4.x, p4.y, p4.z);
    float T = p4.w;
    float key = v4.w;
    // A velocity that is not finite counts as 0, so one bad value does not survive the transfer.
    const float3 vPart =
        finite3(v4.x, v4.y, v4.z) ? make_float3(v4.x, v4.y, v4.z) : make_float3(0.0f, 0.0f, 0.0f);
    const float h = grid.cellSize;
    const float invH = 1.0f / h;

    // New grid velocity and FLIP base at the particle.
    const float3 g = gridCoord(grid, p.x, p.y, p.z);
    const GatherCorners gc = gatherCorners(grid, g);
    const float3 uNew =
        make_float3(blendCorner(gc.c[0], u), blendCorner(gc.c[1], v), blendCorner(gc.c[2], w));
    const float3 uBase =
        make_float3(blendCorner(gc.c[0], uOld), blendCorner(gc.c[1], vOld), blendCorner(gc.c[2], wOld));

    const bool thermal = Full && thermalOn != 0;
    const bool grains = Full && granular != 0;
    if (!Full) {
        affine = nullptr;
        deform = nullptr;
    }

    // Heat exchange with the cell and cooling at exposed faces.
    if (thermal) {
        const int3 c = cellOf(grid, p.x, p.y, p.z);
        const int ci = cellIndex(grid, c.x, c.y, c.z);
        float a = dt * heatConduction;
        a = a < 1.0f ? a : 1.0f;
        if (cellTemp != nullptr) T = T + a * (cellTemp[ci] - T);
        const float e = coolingExposure(grid, cellCount, solid, c.x, c.y, c.z, crustAllFaces != 0);
        const float rate = coreCooling + (surfaceCooling - coreCooling) * e;
        T = T - rate * dt;
        T = T > 0.0f ? (T < 1.0f ? T : 1.0f) : 0.0f;
    }

    // A sleeping particle stays asleep while the grid around it is slow (and it is cold).
    const float G = sqrtf(uNew.x * uNew.x + uNew.y * uNew.y + uNew.z * uNew.z);
    if (sleepSpeed > 0.0f && key < 0.0f) {
        if (G < wakeSpeed && (!thermal || T <= 0.55f)) {
            pos[t] = make_float4(p.x, p.y, p.z, T);
            vel[t] = make_float4(0.0f, 0.0f, 0.0f, key);
            carry.done = 1;
            return;
        }
        key = -key;
    }

    // FLIP velocity.
    float r = flipRatio;
    float3 vFlip =
        make_float3(vPart.x + (uNew.x - uBase.x), vPart.y + (uNew.y - uBase.y), vPart.z + (uNew.z - uBase.z));

    // Cold thickening.
    if (thermal) {
        const float c = coldness(T, meltPoint, meltRange) * coldRigidity;
        if (c > 0.0f) {
            const float rk = 1.0f - c;
            r *= rk > 0.02f ? rk : 0.02f;
            float s = 1.0f - 3.0f * c * dt;
            s = s > 0.05f ? s : 0.05f;
            vFlip.x *= s;
            vFlip.y *= s;
            vFlip.z *= s;
        }
    }

    // Velocity gradient of the new grid (rows = components), for APIC and the deformation.
    float L[9];
    if (affine != nullptr || deform != nullptr) {
        const VelocityStencils st = gatherStencils(grid, g);
        const FaceStencil& su = st.s[0];
        const FaceStencil& sv = st.s[1];
        const FaceStencil& sw = st.s[2];
        const float3 gu = stencilGradient(su, u, invH);
        const float3 gv = stencilGradient(sv, v, invH);
        const float3 gw = stencilGradient(sw, w, invH);
        L[0] = gu.x, L[1] = gu.y, L[2] = gu.z;
        L[3] = gv.x, L[4] = gv.y, L[5] = gv.z;
        L[6] = gw.x, L[7] = gw.y, L[8] = gw.z;
    }

    // Deformation gradient and plasticity.
    if (deform != nullptr) {
        DeformationRecord rec = deform[t];
        float F[9];
        if (rec.F[0] == 0.0f && rec.F[4] == 0.0f && rec.F[8] == 0.0f) {
            for (int e = 0; e < 9; ++e) F[e] = (e % 4 == 0) ? 1.0f : 0.0f;
        } else {
            for (int e = 0; e < 9; ++e) F[e] = rec.F[e];
        }
        float A[9];
        for (int e = 0; e < 9; ++e) A[e] = ((e % 4 == 0) ? 1.0f : 0.0f) + dt * L[e];
        float Fn[9];
        mat3Mul(A, F, Fn);
        if (plasticFlow > 1e-5f) {
            ReturnMapParams pp;
            pp.alpha = alpha;
            pp.mu = mu;
            pp.lambda = lambda;
            pp.frictionAngle = frictionAngle;
            pp.h1 = h1;
            pp.h2 = h2;
            pp.h3 = h3;
            float load = 0.0f;
            const float dGamma = druckerPragerReturnMap(Fn, rec.hardening, pp, &load);
            rec.hardening = rec.hardening + dGamma;
            rec.plasticStrain = load;
        }
        for (int e = 0; e < 9; ++e) rec.F[e] = Fn[e];
        deform[t] = rec;
    }

    // New velocity: APIC takes the grid velocity and its gradient; otherwise the blend.
    float3 vn;
    if (affine != nullptr) {
        vn = uNew;
        float* C = affine + static_cast<long long>(t) * 9;
        for (int e = 0; e < 9; ++e) C[e] = L[e];
    } else {
        vn = make_float3((1.0f - r) * uNew.x + r * vFlip.x, (1.0f - r) * uNew.y + r * vFlip.y,
                         (1.0f - r) * uNew.z + r * vFlip.z);
    }

    // Rest calming, settling cap and granular friction.
    if (!bisectNoRestCalm) restCalm(vn, calmSpeed, calmRate, dt);
    if (settleSpeedCap > 0.0f) capLength(vn, settleSpeedCap);
    if (grains) {
        float d = 0.0f;
        if (density != nullptr) {
            const int3 c = cellOf(grid, p.x, p.y, p.z);
            d = density[cellIndex(grid, c.x, c.y, c.z)];
        }
        const float Y =
            granularYield(grainYield, d, density != nullptr, ppcInv, compactionHardening, internalFrictionM);
        vn = granularFriction(vn, vPart, Y, dt);
    }

    // Damping, then at most ten cells per substep.
    if (damping > 0.0f) {
        float k = 1.0f - dt * damping;
        k = k > 0.0f ? k : 0.0f;
        vn.x *= k;
        vn.y *= k;
        vn.z *= k;
    }
    capLength(vn, 10.0f * h / (dt > 1e-6f ? dt : 1e-6f));

    carry.p = p;
    carry.vn = vn;
    carry.change = make_float3(uNew.x - uBase.x, uNew.y - uBase.y, uNew.z - uBase.z);
    carry.T = T;
    carry.key = key;
    carry.G = G;
    carry.done = 0;
}

// The second half: the particle's move with its new velocity, against the solids and the walls,
// and its store.
template <bool Full>
static __device__ __forceinline__ void g2pMove(int t, const G2PCarry& carry, PFX_G2P_PARAMS) {
    if (carry.done) return;
    const float3 p = carry.p;
    float3 vn = carry.vn;
    const float T = carry.T;
    float key = carry.key;
    const float G = carry.G;
    const bool thermal = Full && thermalOn != 0;
    const bool grains = Full && granular != 0;

    // Advection velocity; the particle keeps vn. With RK2 the new grid sampled at the midpoint,
    // taken back to the middle of the substep: the new grid holds the velocity at its end, so
    // half the substep's change (forces and pressure, the grid's change at p) is taken off.
    // Moving with the end velocity would put every accelerating flow half a substep ahead of its
    // time (a free fall covers g dt^2 instead of g dt^2 / 2 per substep), and the answer would
    // change with the substep length, the frame rate and the scene's scale.
    float3 a = vn;
    if (rk2) {
        const float3 mid =
            make_float3(p.x + 0.5f * dt * vn.x, p.y + 0.5f * dt * vn.y, p.z + 0.5f * dt * vn.z);
        a = gatherVelocity(grid, u, v, w, gridCoord(grid, mid.x, mid.y, mid.z));
        a.x -= 0.5f * carry.change.x;
        a.y -= 0.5f * carry.change.y;
        a.z -= 0.5f * carry.change.z;
    }
    const float3 target = make_float3(p.x + dt * a.x, p.y + dt * a.y, p.z + dt * a.z);

    // Walk against solids (and escape from inside one), then the domain walls.
    float3 np = target;
    if (d_solidCells != 0u || fineMaskUsed(c_fine))
        np = walkParticle(grid, solid, solidVel, p, target, vn, colFriction, colBounce);
    applyDomainWalls(grid, np, vn, openSides, colBounce);

    // Falling asleep (granular or cold particles only).
    if (sleepSpeed > 0.0f && key > 0.0f && (grains || (thermal && T < 0.45f))) {
        const float s = sqrtf(vn.x * vn.x + vn.y * vn.y + vn.z * vn.z);
        if (s < sleepSpeed && G < 0.7f * wakeSpeed) {
            key = -key;
            vn = make_float3(0.0f, 0.0f, 0.0f);
        }
    }

    // Store the particle.
    pos[t] = make_float4(np.x, np.y, np.z, T);
    vel[t] = make_float4(vn.x, vn.y, vn.z, key);
}
#pragma GCC diagnostic pop

#define PFX_G2P_ARGS                                                                                     \
    a.pos, a.vel, a.grid, a.solid, a.solidVel, a.u, a.v, a.w, a.uOld, a.vOld, a.wOld, a.flipRatio, a.dt, \
        a.rk2, a.damping, a.colFriction, a.colBounce, a.ppcInv, a.thermalOn, a.cellCount, a.cellTemp,    \
        a.surfaceCooling, a.coreCooling, a.heatConduction, a.crustAllFaces, a.coldRigidity, a.meltPoint, \
        a.meltRange, a.granular, a.grainYield, a.density, a.compactionHardening, a.internalFrictionM,    \
        a.affine, a.deform, a.alpha, a.mu, a.lambda, a.plasticFlow, a.frictionAngle, a.h1, a.h2, a.h3,   \
        a.openSides, a.settleSpeedCap, a.sleepSpeed, a.wakeSpeed, a.bisectNoRestCalm, a.calmSpeed,       \
        a.calmRate

#if PFX_CPU_SHAPES
// The CPU build's lean body (no heat, no grains, no APIC, no deformation) on eight particles at
// a time, each lane of a vector one particle: the scalar halves' operations in their order on
// each lane (the same quotients, square roots, products and sums, no fused multiply-adds), every
// branch a choice between values computed as the scalar body computes them, so every particle
// gets the same floats as from g2pVelocity and g2pMove. Scalar, each particle ran one long chain
// of dependent steps; in lanes one chain carries eight particles.
// The lanes are AVX2 vectors: every lane helper is built for AVX2 (which brings no fused
// multiply-add) and inlined into g2pLaneSteps, which kG2P calls only on processors that have
// it; on others every particle takes the scalar halves (the same floats).
#define PFX_G2P_LANE static inline __attribute__((target("avx2"), always_inline))
typedef float G2PLanes __attribute__((vector_size(32)));
typedef int G2PInts __attribute__((vector_size(32)));
typedef float G2PHalf __attribute__((vector_size(16)));
typedef float G2PPair __attribute__((vector_size(8)));
constexpr int kG2PLanes = 8;
// Particles per launcher thread in the CPU build (see kG2P).
constexpr int kG2PRun = 256;

PFX_G2P_LANE G2PLanes g2pSplat(float v) {
    return _mm256_set1_ps(v);
}
PFX_G2P_LANE G2PInts g2pSplatInt(int v) {
    return reinterpret_cast<G2PInts>(_mm256_set1_epi32(v));
}
// sqrtf lane by lane: one correctly rounded square root per lane, as the scalar one.
PFX_G2P_LANE G2PLanes g2pSqrt(G2PLanes x) {
    return _mm256_sqrt_ps(x);
}

// Eight float4 records as lanes of x, y, z and w, and back: records l and l + 4 share a
// 32-byte row, so every step of the 4 x 4 transposes stays within 16-byte halves.
struct G2PQuad {
    G2PLanes x, y, z, w;
};
PFX_G2P_LANE G2PQuad g2pTranspose(G2PLanes a, G2PLanes b, G2PLanes c, G2PLanes d) {
    const G2PLanes t0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    const G2PLanes t1 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
    const G2PLanes t2 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    const G2PLanes t3 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
    return G2PQuad{__builtin_shufflevector(t0, t1, 0, 1, 8, 9, 4, 5, 12, 13),
                   __builtin_shufflevector(t0, t1, 2, 3, 10, 11, 6, 7, 14, 15),
                   __builtin_shufflevector(t2, t3, 0, 1, 8, 9, 4, 5, 12, 13),
                   __builtin_shufflevector(t2, t3, 2, 3, 10, 11, 6, 7, 14, 15)};
}
PFX_G2P_LANE G2PLanes g2pRows(const float4* r, int l) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&r[l].x)), _mm_loadu_ps(&r[l + 4].x), 1);
}
PFX_G2P_LANE G2PQuad g2pLoad(const float4* r) {
    return g2pTranspose(g2pRows(r, 0), g2pRows(r, 1), g2pRows(r, 2), g2pRows(r, 3));
}
PFX_G2P_LANE void g2pStore(float4* r, const G2PQuad& q) {
    const G2PQuad t = g2pTranspose(q.x, q.y, q.z, q.w);
    const G2PLanes rows[4] = {t.x, t.y, t.z, t.w};
    for (int l = 0; l < 4; ++l) {
        _mm_storeu_ps(&r[l].x, _mm256_castps256_ps128(rows[l]));
        _mm_storeu_ps(&r[l + 4].x, _mm256_extractf128_ps(rows[l], 1));
    }
}

// gatherAxis on eight coordinates (hi = n along a face's own axis, n - 1 across): the same
// clamps (NaN gives 0), truncation, bound on the base and fraction.
struct G2PAxes {
    G2PInts i0;
    G2PLanes f;
};
PFX_G2P_LANE G2PAxes g2pGatherAxes(G2PLanes c, int hi) {
    const G2PLanes zero = g2pSplat(0.0f), top = g2pSplat(static_cast<float>(hi));
    c = c > zero ? c : zero;
    c = c < top ? c : top;
    G2PInts b = __builtin_convertvector(c, G2PInts);
    const G2PInts last = g2pSplatInt(hi - 1);
    b = b > last ? last : b;
    return G2PAxes{b, c - __builtin_convertvector(b, G2PLanes)};
}

// gatherCorner and blendCorner on eight particles: the corner faces' index, and the nested
// lerps along x, then y, then z (lerpF's subtraction, product and sum).
struct G2PCorner {
    long long base[8];  // each lane's corner face, widened once for its 32 loads
    long long sy, sz;
    G2PLanes fx, fy, fz;
};
PFX_G2P_LANE G2PCorner g2pCorner(const G2PAxes& ax, const G2PAxes& ay, const G2PAxes& az, int3 dims) {
    G2PCorner c;
    c.sy = dims.x;
    c.sz = static_cast<long long>(dims.x * dims.y);
    const G2PInts base = ax.i0 + dims.x * ay.i0 + (dims.x * dims.y) * az.i0;
    for (int l = 0; l < kG2PLanes; ++l) c.base[l] = base[l];
    c.fx = ax.f, c.fy = ay.f, c.fz = az.f;
    return c;
}
PFX_G2P_LANE G2PLanes g2pLerp(G2PLanes a, G2PLanes b, G2PLanes f) {
    return a + f * (b - a);
}
// The x-lerp of one row (offset o from each lane's corner face): each lane's face pair comes in
// with one 8-byte load, two lanes' pairs to a 16-byte half (the second as a high-half load,
// one instruction); lanes l and l + 4 share a 16-byte half as above. A pair sits on any 4-byte
// boundary, so the low load is the unaligned 8-byte integer load (the same instruction as a
// double's load, without a double's alignment).
PFX_G2P_LANE G2PHalf g2pPairs(const float* a, const float* b) {
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(b));
}
PFX_G2P_LANE G2PLanes g2pRowLerp(const float* face, const long long* base, long long o, G2PLanes fx) {
    const float* row = face + o;
    const G2PHalf p01 = g2pPairs(row + base[0], row + base[1]), p23 = g2pPairs(row + base[2], row + base[3]);
    const G2PHalf p45 = g2pPairs(row + base[4], row + base[5]), p67 = g2pPairs(row + base[6], row + base[7]);
    const G2PLanes x = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
    const G2PLanes y = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
    const G2PLanes lo = __builtin_shufflevector(x, y, 0, 2, 8, 10, 4, 6, 12, 14);
    const G2PLanes hi = __builtin_shufflevector(x, y, 1, 3, 9, 11, 5, 7, 13, 15);
    return g2pLerp(lo, hi, fx);
}
PFX_G2P_LANE G2PLanes g2pBlend(const G2PCorner& c, const float* face) {
    const G2PLanes y0 =
        g2pLerp(g2pRowLerp(face, c.base, 0, c.fx), g2pRowLerp(face, c.base, c.sy, c.fx), c.fy);
    const G2PLanes y1 =
        g2pLerp(g2pRowLerp(face, c.base, c.sz, c.fx), g2pRowLerp(face, c.base, c.sz + c.sy, c.fx), c.fy);
    return g2pLerp(y0, y1, c.fz);
}

// gatherVelocity's corners (every axis by the clamped gather rule, which the unclamped path
// equals where it is taken) at eight points given by their positions: gridCoord's quotients.
struct G2PCorners {
    G2PCorner c[3];
};
PFX_G2P_LANE G2PCorners g2pCornersAt(const GridP& grid, G2PLanes x, G2PLanes y, G2PLanes z) {
    const G2PLanes h = g2pSplat(grid.cellSize), half = g2pSplat(0.5f);
    const G2PLanes gx = (x - g2pSplat(grid.originX)) / h, gy = (y - g2pSplat(grid.originY)) / h,
                   gz = (z - g2pSplat(grid.originZ)) / h;
    const G2PAxes ownX = g2pGatherAxes(gx, grid.nx), acrossX = g2pGatherAxes(gx - half, grid.nx - 1);
    const G2PAxes ownY = g2pGatherAxes(gy, grid.ny), acrossY = g2pGatherAxes(gy - half, grid.ny - 1);
    const G2PAxes ownZ = g2pGatherAxes(gz, grid.nz), acrossZ = g2pGatherAxes(gz - half, grid.nz - 1);
    G2PCorners k;
    k.c[0] = g2pCorner(ownX, acrossY, acrossZ, faceDims(grid, 0));
    k.c[1] = g2pCorner(acrossX, ownY, acrossZ, faceDims(grid, 1));
    k.c[2] = g2pCorner(acrossX, acrossY, ownZ, faceDims(grid, 2));
    return k;
}

// capLength on eight vectors: scaled by cap / length where longer than cap.
PFX_G2P_LANE void g2pCapLength(G2PLanes& vx, G2PLanes& vy, G2PLanes& vz, float cap) {
    const G2PLanes s = g2pSqrt(vx * vx + vy * vy + vz * vz);
    const G2PLanes c = g2pSplat(cap);
    const G2PInts longer = s > c;
    const G2PLanes k = c / s;
    vx = longer ? vx * k : vx;
    vy = longer ? vy * k : vy;
    vz = longer ? vz * k : vz;
}

// The settings' scalars of the lean body, computed once per run by the scalar body's
// expressions (so the same floats): the blend's weights, the rest calming's speed and
// rate * dt, the damping factor, the ten-cell cap, half the substep, and the walls.
struct G2PLaneSettings {
    float keep, take;
    float calmSpeed, calmRateDt;
    float damp;
    float cap;
    float halfDt;
    float lo[3], hi[3];
    float park;
};
static G2PLaneSettings g2pLaneSettings(const G2PArgs& a) {
    G2PLaneSettings k;
    const float r = a.flipRatio, h = a.grid.cellSize, dt = a.dt;
    k.keep = 1.0f - r;
    k.take = r;
    k.calmSpeed = a.calmSpeed;
    k.calmRateDt = a.calmRate * a.dt;
    float d = 1.0f - a.dt * a.damping;
    k.damp = d > 0.0f ? d : 0.0f;
    k.cap = 10.0f * h / (dt > 1e-6f ? dt : 1e-6f);
    k.halfDt = 0.5f * dt;
    const float o[3] = {a.grid.originX, a.grid.originY, a.grid.originZ};
    const int n[3] = {a.grid.nx, a.grid.ny, a.grid.nz};
    for (int e = 0; e < 3; ++e) {
        k.lo[e] = o[e] + 0.51f * h;
        k.hi[e] = o[e] + static_cast<float>(n[e]) * h - 0.51f * h;
    }
    k.park = a.grid.originX - 4.0f * h;
    return k;
}

// What the steps of the lanes hand on for eight particles (G2PCarry's lanes): the positions
// with their temperatures, the velocities with their keys (the particles' own, then the new
// ones), the new grid velocity at the particles and the grid's change there.
struct G2PLaneCarry {
    G2PQuad p, v;
    G2PLanes nx, ny, nz;
    G2PLanes cx, cy, cz;
};

// The first half of g2pVelocity<false> on particles t .. t + 7: the grid's samples. False, with
// nothing stored, when a lane's particle sleeps (the caller takes those eight through the
// scalar halves).
PFX_G2P_LANE bool g2pSample8(int t, const G2PArgs& a, G2PLaneCarry& carry) {
    const GridP& grid = a.grid;
    const G2PQuad P = g2pLoad(a.pos + t);
    const G2PQuad V = g2pLoad(a.vel + t);
    if (a.sleepSpeed > 0.0f) {
        const G2PInts asleep = V.w < g2pSplat(0.0f);
        for (int l = 0; l < kG2PLanes; ++l)
            if (asleep[l]) return false;
    }
    const G2PCorners gc = g2pCornersAt(grid, P.x, P.y, P.z);
    const G2PLanes nx = g2pBlend(gc.c[0], a.u), ny = g2pBlend(gc.c[1], a.v), nz = g2pBlend(gc.c[2], a.w);
    const G2PLanes bx = g2pBlend(gc.c[0], a.uOld), by = g2pBlend(gc.c[1], a.vOld),
                   bz = g2pBlend(gc.c[2], a.wOld);
    carry.p = P;
    carry.v = V;
    carry.nx = nx, carry.ny = ny, carry.nz = nz;
    carry.cx = nx - bx, carry.cy = ny - by, carry.cz = nz - bz;
    return true;
}

// The rest of g2pVelocity<false> on the eight: the new velocities. A loop of its own, short,
// so that the core overlaps the square roots and quotients of several groups.
PFX_G2P_LANE void g2pVelocity8(const G2PArgs& a, const G2PLaneSettings& k, G2PLaneCarry& carry) {
    const G2PQuad& V = carry.v;
    const G2PLanes zero = g2pSplat(0.0f);
    const G2PLanes nx = carry.nx, ny = carry.ny, nz = carry.nz;
    const G2PLanes cx = carry.cx, cy = carry.cy, cz = carry.cz;
    // A velocity that is not finite counts as 0.
    const G2PInts finite = ((V.x - V.x) == zero) & ((V.y - V.y) == zero) & ((V.z - V.z) == zero);
    const G2PLanes px = finite ? V.x : zero, py = finite ? V.y : zero, pz = finite ? V.z : zero;

    // FLIP and the blend.
    const G2PLanes fx = px + cx, fy = py + cy, fz = pz + cz;
    const G2PLanes keep = g2pSplat(k.keep), take = g2pSplat(k.take);
    G2PLanes vx = keep * nx + take * fx, vy = keep * ny + take * fy, vz = keep * nz + take * fz;

    // Rest calming, settling cap, damping and the ten cells per substep (as restCalm, capLength).
    if (!a.bisectNoRestCalm) {
        const G2PLanes s = g2pSqrt(vx * vx + vy * vy + vz * vz);
        const G2PLanes S = g2pSplat(k.calmSpeed), one = g2pSplat(1.0f);
        const G2PInts slow = s < S;
        G2PLanes f = one - g2pSplat(k.calmRateDt) * (one - s / S);
        f = f > zero ? f : zero;
        vx = slow ? vx * f : vx;
        vy = slow ? vy * f : vy;
    }
    if (a.settleSpeedCap > 0.0f) g2pCapLength(vx, vy, vz, a.settleSpeedCap);
    if (a.damping > 0.0f) {
        const G2PLanes f = g2pSplat(k.damp);
        vx *= f;
        vy *= f;
        vz *= f;
    }
    g2pCapLength(vx, vy, vz, k.cap);
    carry.v = G2PQuad{vx, vy, vz, V.w};
}

// g2pMove<false> on particles t .. t + 7; walk: the launch walks against solids (each lane's
// particle through walkParticle, the scalar body's walk).
PFX_G2P_LANE void g2pMove8(int t, const G2PArgs& a, const G2PLaneSettings& k, const G2PLaneCarry& carry,
                           bool walk) {
    const GridP& grid = a.grid;
    const G2PQuad& P = carry.p;
    const G2PLanes zero = g2pSplat(0.0f);
    G2PLanes vx = carry.v.x, vy = carry.v.y, vz = carry.v.z;

    // With RK2 the new grid at the midpoint, less half the grid's change.
    G2PLanes ax = vx, ay = vy, az = vz;
    if (a.rk2) {
        const G2PLanes hd = g2pSplat(k.halfDt);
        const G2PCorners mc = g2pCornersAt(grid, P.x + hd * vx, P.y + hd * vy, P.z + hd * vz);
        const G2PLanes half = g2pSplat(0.5f);
        ax = g2pBlend(mc.c[0], a.u) - half * carry.cx;
        ay = g2pBlend(mc.c[1], a.v) - half * carry.cy;
        az = g2pBlend(mc.c[2], a.w) - half * carry.cz;
    }
    const G2PLanes d = g2pSplat(a.dt);
    G2PLanes np[3] = {P.x + d * ax, P.y + d * ay, P.z + d * az};
    G2PLanes* vn[3] = {&vx, &vy, &vz};
    if (walk) {
        for (int l = 0; l < kG2PLanes; ++l) {
            float3 v = make_float3(vx[l], vy[l], vz[l]);
            const float3 w =
                walkParticle(grid, a.solid, a.solidVel, make_float3(P.x[l], P.y[l], P.z[l]),
                             make_float3(np[0][l], np[1][l], np[2][l]), v, a.colFriction, a.colBounce);
            np[0][l] = w.x, np[1][l] = w.y, np[2][l] = w.z;
            vx[l] = v.x, vy[l] = v.y, vz[l] = v.z;
        }
    }

    // The domain walls (applyDomainWalls), axis by axis, low side then high side.
    const G2PLanes park = g2pSplat(k.park), bounce = g2pSplat(a.colBounce);
    for (int e = 0; e < 3; ++e) {
        const G2PLanes lo = g2pSplat(k.lo[e]), hi = g2pSplat(k.hi[e]);
        G2PLanes& v = *vn[e];
        const G2PInts below = np[e] < lo;
        if (a.openSides & (1u << (2 * e))) {
            np[0] = below ? park : np[0];
        } else {
            np[e] = below ? lo : np[e];
            v = (below & (v < zero)) ? -v * bounce : v;
        }
        const G2PInts above = np[e] > hi;
        if (a.openSides & (1u << (2 * e + 1))) {
            np[0] = above ? park : np[0];
        } else {
            np[e] = above ? hi : np[e];
            v = (above & (v > zero)) ? -v * bounce : v;
        }
    }
    g2pStore(a.pos + t, G2PQuad{np[0], np[1], np[2], P.w});
    g2pStore(a.vel + t, G2PQuad{vx, vy, vz, carry.v.w});
}

// The lean body's eight-particle steps over [t, end) (at most a run of kG2PRun); returns the
// first particle left. Three loops (the scalar run has two): every group's grid samples, every
// group's new velocities, then every group's moves, so the core overlaps the groups' chains.
// The lanes read the arguments from the function's own copy, which the particle stores cannot
// alias, so the compiler keeps them in registers across groups.
__attribute__((target("avx2"))) static int g2pLaneSteps(int t, int end, const G2PArgs& a, bool walk,
                                                        G2PCarry* carry) {
    const G2PArgs own = a;
    const G2PLaneSettings settings = g2pLaneSettings(own);
    const int groups = (end - t) / kG2PLanes;
    G2PLaneCarry lanes[kG2PRun / kG2PLanes];
    bool done[kG2PRun / kG2PLanes];
    for (int k = 0; k < groups; ++k) {
        const int first = t + k * kG2PLanes;
        done[k] = !g2pSample8(first, own, lanes[k]);
        if (!done[k]) continue;
        for (int s = first; s < first + kG2PLanes; ++s) {
            g2pVelocity<false>(s, carry[0], PFX_G2P_ARGS);
            g2pMove<false>(s, carry[0], PFX_G2P_ARGS);
        }
    }
    for (int k = 0; k < groups; ++k)
        if (!done[k]) g2pVelocity8(own, settings, lanes[k]);
    for (int k = 0; k < groups; ++k)
        if (!done[k]) g2pMove8(t + k * kG2PLanes, own, settings, lanes[k], walk);
    return t + groups * kG2PLanes;
}
#undef PFX_G2P_LANE

// True when the processor runs AVX2 (g2pLaneSteps); asked once.
static bool g2pLanesAvailable() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

#if !PFX_CPU_SHAPES
// One thread per particle.
constexpr int kG2PThreads = 256;
template <bool Full>
static __global__ void kG2P(G2PArgs a) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= a.count) return;
    G2PCarry carry;
    g2pVelocity<Full>(t, carry, PFX_G2P_ARGS);
    g2pMove<Full>(t, carry, PFX_G2P_ARGS);
}
#else
// CPU build: one thread per run of kG2PRun particles, in order (a shape only the CPU wants).
// With one thread per particle, every particle read the fifty arguments again from the
// launcher's argument record (the particle stores could alias it) and spilled them to the
// stack; here the record is the thread's own copy, read once per run.
// The run takes the two halves in two loops: first every particle's new velocity, then every
// particle's move. A particle's transfer back is one long chain of dependent steps (its two
// gathers, each behind a division, the velocity's square roots, the walls), longer than the
// core's window of instructions in flight, so one loop over whole particles ran them nearly one
// after another; each half's chain is short enough for the core to overlap several particles.
// The same operations on the same values: the same bits.
// The lean body takes its particles eight at a time in vector lanes (g2pLaneSteps) on
// processors with AVX2; Lanes = false keeps every particle on the scalar halves (the
// reference the lanes are tested against).
constexpr int kG2PThreads = 1;
template <bool Full, bool Lanes = true>
static __global__ void kG2P(G2PArgs a) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, a.count, kG2PRun);
    G2PCarry carry[kG2PRun];
    int first = r.first;
    if (!Full && Lanes && g2pLanesAvailable())
        first = g2pLaneSteps(first, r.end, a, d_solidCells != 0u || fineMaskUsed(c_fine), carry);
    for (int t = first; t < r.end; ++t) g2pVelocity<Full>(t, carry[t - first], PFX_G2P_ARGS);
    for (int t = first; t < r.end; ++t) g2pMove<Full>(t, carry[t - first], PFX_G2P_ARGS);
}
#endif

// The launch of kG2P: lanes = false keeps the CPU build's lean body off its vector lanes.
static cudaError_t launchG2PWith(const G2PArgs& a, bool lanes) {
    PFX_LAUNCH_SINGLE(kSolidReset);
    if (a.solid != nullptr) {
        const long long cells = gridCellCount(a.grid);
        PFX_LAUNCH_1D(kSolidScan, (cells + 15) / 16, a.solid, cells);
    }
#if !PFX_CPU_SHAPES
    const int threads = a.count;
    (void)lanes;
#else
    const long long threads = runThreads(a.count, kG2PRun);
#endif
    if (a.thermalOn || a.granular || a.affine != nullptr || a.deform != nullptr)
        PFX_LAUNCH_1D_BLOCK(kG2P<true>, threads, kG2PThreads, a);
#if PFX_CPU_SHAPES
    else if (!lanes)
        PFX_LAUNCH_1D_BLOCK((kG2P<false, false>), threads, kG2PThreads, a);
#endif
    else
        PFX_LAUNCH_1D_BLOCK(kG2P<false>, threads, kG2PThreads, a);
    return cudaPeekAtLastError();
}

cudaError_t launchG2P(const G2PArgs& a) {
    return launchG2PWith(a, true);
}

cudaError_t launchG2PScalar(const G2PArgs& a) {
    return launchG2PWith(a, false);
}
#undef PFX_G2P_ARGS
#undef PFX_G2P_PARAMS

}  // namespace FluidCuda
