#include "fluid/kernels/transfer_g2p.h"

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_material.h"
#include "fluid/kernels/transfer_sampling.h"
#include "fluid/kernels/transfer_walk.h"

#if PFX_CPU_SHAPES
#include "platform/cuda/cpu_dispatch.h"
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

// One thread per particle.
template <bool Full>
static __global__ void kG2P(G2PArgs a) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= a.count) return;
    G2PCarry carry;
    g2pVelocity<Full>(t, carry, PFX_G2P_ARGS);
    g2pMove<Full>(t, carry, PFX_G2P_ARGS);
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/transfer_g2p_cpu.inl"
#endif

// The launch of kG2P: lanes = false keeps the CPU shape's lean body off its vector lanes.
static cudaError_t launchG2PWith(const G2PArgs& a, bool lanes) {
    PFX_LAUNCH_SINGLE(kSolidReset);
    if (a.solid != nullptr) {
        const long long cells = gridCellCount(a.grid);
        PFX_LAUNCH_1D(kSolidScan, (cells + 15) / 16, a.solid, cells);
    }
    const bool full = a.thermalOn || a.granular || a.affine != nullptr || a.deform != nullptr;
#if PFX_CPU_SHAPES
    const long long threads = runThreads(a.count, kG2PRun);
    if (full)
        PFX_LAUNCH_1D_BLOCK(kG2PRuns<true>, threads, 1, a);
    else if (!lanes)
        PFX_LAUNCH_1D_BLOCK((kG2PRuns<false, false>), threads, 1, a);
    else
        PFX_LAUNCH_1D_BLOCK(kG2PRuns<false>, threads, 1, a);
#else
    (void)lanes;
    if (full)
        PFX_LAUNCH_1D(kG2P<true>, a.count, a);
    else
        PFX_LAUNCH_1D(kG2P<false>, a.count, a);
#endif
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
