// The CPU shape of the transfer back (included by transfer_g2p.cu in the CPU build, inside
// namespace FluidCuda; the lanes and the dispatch helper come from platform/cuda/cpu_dispatch.h,
// which the .cu includes).

// The lean body (no heat, no grains, no APIC, no deformation) on eight particles at
// a time, each lane of a vector one particle: the scalar halves' operations in their order on
// each lane (the same quotients, square roots, products and sums, no fused multiply-adds), every
// branch a choice between values computed as the scalar body computes them, so every particle
// gets the same floats as from g2pVelocity and g2pMove. Scalar, each particle ran one long chain
// of dependent steps; in lanes one chain carries eight particles.
// The lanes are AVX2 vectors: every lane helper is built for AVX2 (which brings no fused
// multiply-add) and inlined into g2pLaneSteps, which kG2P calls only on processors that have
// it; on others every particle takes the scalar halves (the same floats).
#define PFX_G2P_LANE static inline __attribute__((always_inline)) PFX_CPU_AVX2
using G2PLanes = pfx_lanes::F8;
using G2PInts = pfx_lanes::I8;
using G2PHalf = pfx_lanes::F4;
constexpr int kG2PLanes = 8;
// Particles per launcher thread in the CPU build (see kG2P).
constexpr int kG2PRun = 256;

PFX_G2P_LANE G2PLanes g2pSplat(float v) {
    return pfx_lanes::splat8(v);
}
PFX_G2P_LANE G2PInts g2pSplatInt(int v) {
    return pfx_lanes::splat8i(v);
}
// sqrtf lane by lane: one correctly rounded square root per lane, as the scalar one.
PFX_G2P_LANE G2PLanes g2pSqrt(G2PLanes x) {
    return pfx_lanes::sqrt8(x);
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
    return pfx_lanes::join(pfx_lanes::load<pfx_lanes::F4>(&r[l].x),
                           pfx_lanes::load<pfx_lanes::F4>(&r[l + 4].x));
}
PFX_G2P_LANE G2PQuad g2pLoad(const float4* r) {
    return g2pTranspose(g2pRows(r, 0), g2pRows(r, 1), g2pRows(r, 2), g2pRows(r, 3));
}
PFX_G2P_LANE void g2pStore(float4* r, const G2PQuad& q) {
    const G2PQuad t = g2pTranspose(q.x, q.y, q.z, q.w);
    const G2PLanes rows[4] = {t.x, t.y, t.z, t.w};
    for (int l = 0; l < 4; ++l) {
        pfx_lanes::store(&r[l].x, pfx_lanes::lowHalf(rows[l]));
        pfx_lanes::store(&r[l + 4].x, pfx_lanes::highHalf(rows[l]));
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
    return pfx_lanes::pairs(a, b);
}
PFX_G2P_LANE G2PLanes g2pRowLerp(const float* face, const long long* base, long long o, G2PLanes fx) {
    const float* row = face + o;
    const G2PHalf p01 = g2pPairs(row + base[0], row + base[1]), p23 = g2pPairs(row + base[2], row + base[3]);
    const G2PHalf p45 = g2pPairs(row + base[4], row + base[5]), p67 = g2pPairs(row + base[6], row + base[7]);
    const G2PLanes x = pfx_lanes::join(p01, p45);
    const G2PLanes y = pfx_lanes::join(p23, p67);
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
PFX_CPU_AVX2 static int g2pLaneSteps(int t, int end, const G2PArgs& a, bool walk, G2PCarry* carry) {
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

// One thread per run of kG2PRun particles, in order (a shape only the CPU wants).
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
template <bool Full, bool Lanes = true>
static __global__ void kG2PRuns(G2PArgs a) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, a.count, kG2PRun);
    G2PCarry carry[kG2PRun];
    int first = r.first;
    if (!Full && Lanes && pfxCpuHasAvx2())
        first = g2pLaneSteps(first, r.end, a, d_solidCells != 0u || fineMaskUsed(c_fine), carry);
    for (int t = first; t < r.end; ++t) g2pVelocity<Full>(t, carry[t - first], PFX_G2P_ARGS);
    for (int t = first; t < r.end; ++t) g2pMove<Full>(t, carry[t - first], PFX_G2P_ARGS);
}
