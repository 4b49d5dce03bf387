#include "fluid/kernels/whitewater_birth.h"

// Before the other headers, so that this file's kernels call the inline fminf and fmaxf.
#include "fluid/kernels/float_min_max.h"

#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/whitewater_device.h"

namespace FluidCuda {

namespace {

constexpr float kTwoPi = 6.28318530718f;

__device__ inline bool solidAt(const uint8_t* solid, int idx) {
    return solid != nullptr && solid[idx] != 0;
}

// An empty, non-solid cell.
__device__ inline bool airAt(const WWEmitArgs& a, int idx) {
    return a.cellCount[idx] == 0 && !solidAt(a.solid, idx);
}

// The cell along one axis of grid coordinate c: cellCoord (engine_records.h) from its quotient.
__device__ __forceinline__ int cellAlong(float c, int n) {
    const float hi = static_cast<float>(n - 1);
    c = c > 0.0f ? (c < hi ? c : hi) : 0.0f;  // NaN -> 0
    return static_cast<int>(c);
}

// The samples below compute what sampleStaggered and sampleCentred (whitewater_device.h)
// compute, bit for bit, from grid coordinates and axis lerps found once per particle: the
// churn's, the mismatch's and the compression's fifteen face samples share most of them, and
// each shared one was a division and a clamp per sample.

// The gather lerps of one grid coordinate c along an axis of n cells: along a face's own axis
// and across it (half a cell down), as gatherStencil finds them.
struct AxisPair {
    AxisLerp own, across;
};
__device__ __forceinline__ AxisPair axisPair(float c, int n) {
    return AxisPair{gatherAxis(c, n), gatherAxis(c - 0.5f, n - 1)};
}

// applyStencil(gatherStencil(...), face) for the lerps ax, ay, az of a face array of sx faces
// per row and sx * sy per layer: the same weights and products, summed in the same order, kept
// in registers (the stencil record went through the stack).
__device__ __forceinline__ float blendFaces(const float* face, const AxisLerp& ax, const AxisLerp& ay,
                                            const AxisLerp& az, int sx, int sy) {
    const float wx[2] = {1.0f - ax.f, ax.f}, wy[2] = {1.0f - ay.f, ay.f}, wz[2] = {1.0f - az.f, az.f};
    const int sz = sx * sy;
    const float* q = face + (ax.i0 + sx * (ay.i0 + sy * az.i0));  // the gather rule: i1 = i0 + 1
    float r = 0.0f;
#pragma unroll
    for (int e = 0; e < 8; ++e) {
        const int ea = e & 1, eb = (e >> 1) & 1, ed = e >> 2;
        r += (wx[ea] * wy[eb]) * wz[ed] * q[(ea ? 1 : 0) + (eb ? sx : 0) + (ed ? sz : 0)];
    }
    return r;
}

// The face samples of one particle: its grid coordinates' lerps, and each face array's sample at
// the particle or at a point shifted along one axis, whose coordinate along that axis replaces
// the particle's.
struct FaceSampler {
    const float *u, *v, *w;
    int nx, ny;
    AxisPair X, Y, Z;  // the particle's own coordinates

    __device__ __forceinline__ float U(const AxisLerp& ox, const AxisLerp& ay, const AxisLerp& az) const {
        return blendFaces(u, ox, ay, az, nx + 1, ny);
    }
    __device__ __forceinline__ float V(const AxisLerp& ax, const AxisLerp& oy, const AxisLerp& az) const {
        return blendFaces(v, ax, oy, az, nx, ny + 1);
    }
    __device__ __forceinline__ float W(const AxisLerp& ax, const AxisLerp& ay, const AxisLerp& oz) const {
        return blendFaces(w, ax, ay, oz, nx, ny);
    }
};

// sampleCentred of a per-cell field at cell-centre coordinates (cx, cy, cz) (the grid
// coordinates less half a cell), the same arithmetic. Inside the centres' box, [0, n - 1) on
// every axis, the floor is the truncation and no clamp applies, so the cells and fractions come
// from one conversion per axis; elsewhere (within half a cell of a wall, outside the grid, NaN)
// they come as sampleCentred finds them.
__device__ __forceinline__ float centredAt(const float* field, const GridP& g, float cx, float cy, float cz) {
    const float c[3] = {cx, cy, cz};
    const int n[3] = {g.nx, g.ny, g.nz};
    int i0[3], i1[3];
    float f[3];
    if (cx >= 0.0f && cx < static_cast<float>(g.nx - 1) && cy >= 0.0f && cy < static_cast<float>(g.ny - 1) &&
        cz >= 0.0f && cz < static_cast<float>(g.nz - 1)) {
        for (int k = 0; k < 3; ++k) {
            const int b = static_cast<int>(c[k]);
            i0[k] = b;
            i1[k] = b + 1;
            f[k] = c[k] - static_cast<float>(b);
        }
        return centredBlend(field, g, i0, i1, f);
    }
    centredCorners(c, n, i0, i1, f);
    return centredBlend(field, g, i0, i1, f);
}

// Cells per second of the cell speed Vc (see emitParticle).
constexpr float kBirthCellRate = 30.0f;

// Compression at the particle: the velocity difference across one cell (samples half a cell
// either side), summed over the axes, against the cell speed Vc. (x, y, z) is the particle,
// (gx, gy, gz) its grid coordinates.
__device__ __forceinline__ float compressionAt(const FaceSampler& s, const GridP& g, float x, float y,
                                               float z, float Vc) {
    const float h = g.cellSize, hh = 0.5f * h;
    const AxisLerp xp = gatherAxis(((x + hh) - g.originX) / h, g.nx),
                   xm = gatherAxis(((x - hh) - g.originX) / h, g.nx);
    const AxisLerp yp = gatherAxis(((y + hh) - g.originY) / h, g.ny),
                   ym = gatherAxis(((y - hh) - g.originY) / h, g.ny);
    const AxisLerp zp = gatherAxis(((z + hh) - g.originZ) / h, g.nz),
                   zm = gatherAxis(((z - hh) - g.originZ) / h, g.nz);
    const float D = (s.U(xp, s.Y.across, s.Z.across) - s.U(xm, s.Y.across, s.Z.across)) +
                    (s.V(s.X.across, yp, s.Z.across) - s.V(s.X.across, ym, s.Z.across)) +
                    (s.W(s.X.across, s.Y.across, zp) - s.W(s.X.across, s.Y.across, zm));
    return fminf(fmaxf(-D, 0.0f) / (0.15f * Vc + 2.0f), 2.0f);
}

// The key of particle i's random draws.
__device__ inline uint32_t birthHash(const WWEmitArgs& a, int i) {
    return (static_cast<uint32_t>(i) * 0x9E3779B1u) ^ a.seed;
}

// The largest chance of one frame before the boost: 0.9 per thirtieth of a second, its share at
// other frame rates, so that a violently churning particle emits as often per second at any frame
// rate (0.9 a frame let 60 fps emit up to twice as often as 30 fps).
__device__ inline float frameChanceCap(const WWEmitArgs& a) {
    return 0.9f * a.dt * kBirthCellRate;
}

// The largest birth chance: the frame's cap times the boost, capped at the births cap's share.
__device__ inline float birthChanceCeiling(const WWEmitArgs& a) {
    float Pmax = frameChanceCap(a);
    if (a.count >= 1) {
        const float boost = 1.0f + 0.06f * static_cast<float>(a.foamSpawn > 0 ? a.foamSpawn : 0);
        Pmax = fminf(Pmax * boost, static_cast<float>(a.cap) / static_cast<float>(a.count));
    }
    return Pmax;
}

// The births of liquid particle i (see kWWEmit); Pmax is birthChanceCeiling(a).
__device__ __forceinline__ void emitParticle(const WWEmitArgs& a, int i, float Pmax) {
    // Ice is solid: it breaks into chunks but throws no foam, spray or mist.
    if (a.iceFlags != nullptr && ParticleFlags::clusterId(a.iceFlags[i]) != 0u) return;
    const GridP g = a.grid;
    const float h = g.cellSize;
    const float4 p4 = a.pos[i];
    const float4 v4 = a.vel[i];
    const float x = p4.x, y = p4.y, z = p4.z;
    const float vx = v4.x, vy = v4.y, vz = v4.z;
    const float speed = sqrtf(vx * vx + vy * vy + vz * vz);
    // The cell speed that the compression, the mismatch and the impact test are measured against:
    // one cell per thirtieth of a second, a fixed time and not the frame's, so that the same motion
    // emits alike at any frame rate (births per second then follow the rate x dt of the chance).
    // Against one cell per frame, 60 fps made half the whitewater of 30 fps early in a dam break.
    const float Vc = h * kBirthCellRate;

    // Candidate: fast enough and above the two bottom layers. Besides the threshold, a particle
    // must move at the calm speed at least: slower motion is the solver's noise on calm water
    // (which the AUTO threshold, a fraction of the fastest speed, would otherwise read as churn).
    // The calm speed is a physical speed, so the same water emits alike at any resolution and
    // frame rate.
    const float gx = (x - g.originX) / h, gy = (y - g.originY) / h, gz = (z - g.originZ) / h;
    const int3 c = make_int3(cellAlong(gx, g.nx), cellAlong(gy, g.ny), cellAlong(gz, g.nz));
    if (!(speed > 0.02f * a.threshold) || !(speed >= a.calmSpeed) || c.z < 2) return;

    // The draw of the birth test, u: the chance never exceeds Pmax, so a particle
    // whose draw exceeds it cannot emit; it only deposits into the lace field, and without the
    // field it is done.
    const uint32_t H = birthHash(a, i);
    const float u = hashUniform(H);
    const bool mayEmit = !(u > Pmax);
    const bool laceOn = a.lace != nullptr && a.foamField != 0;
    if (!mayEmit && !laceOn) return;

    // Neighbourhood.
    // Cells as steps from the particle's own (cellIndex order: x, then rows of nx, then layers).
    const int own = cellIndex(g, c.x, c.y, c.z);
    const int layer = g.nx * g.ny;
    const bool airAbove = c.z + 1 >= g.nz || airAt(a, own + layer);
    // The solid flags of the four side neighbours and the one above (the own cell where the grid
    // ends), read together.
    bool solidNear = false;
    if (a.solid != nullptr) {
        const uint8_t* sc = a.solid + own;
        const int xm = c.x > 0 ? -1 : 0, xp = c.x + 1 < g.nx ? 1 : 0;
        const int ym = c.y > 0 ? -g.nx : 0, yp = c.y + 1 < g.ny ? g.nx : 0;
        const int zp = c.z + 1 < g.nz ? layer : 0;
        solidNear = (sc[xm] | sc[xp] | sc[ym] | sc[yp] | sc[zp]) != 0;
    }
    const bool nearSide = c.x < 2 || c.x >= g.nx - 2 || c.y < 2 || c.y >= g.ny - 2;
    const bool edgeOrSolid = nearSide || solidNear;

    // Deep, calm water throws nothing unless it is an impact; the density decides first, so
    // most deep particles leave before the velocity samples. Only a particle with water above it
    // and away from the walls can be deep, so only such a particle samples the density here; the
    // emission peak below samples it for the others that need it.
    const bool mayBeDeep = !airAbove && !edgeOrSolid;
    float d = 0.0f;
    if (mayBeDeep && a.density != nullptr) d = centredAt(a.density, g, gx - 0.5f, gy - 0.5f, gz - 0.5f);
    const bool deep = mayBeDeep && d >= 6.8f;
    const bool mayImpact = a.deepBubbles && speed > 0.25f * Vc + 0.5f;
    if (deep && !mayImpact) return;

    // The particle's face lerps, shared by all its face samples.
    FaceSampler fs{a.u, a.v, a.w, g.nx, g.ny, axisPair(gx, g.nx), axisPair(gy, g.ny), axisPair(gz, g.nz)};

    // Compression (compressionAt): needed for the impact test here and for the birth chance and
    // the spray below; computed once, when first needed.
    float comp = 0.0f;
    bool haveComp = false;

    // Impact: fast, compressed, with air within six cells above. It lets deep water go on and
    // shapes the chance and the spray; a particle that neither is deep nor may emit needs none.
    // The column is looked at before the compression is sampled (most deep water has no air
    // above it).
    bool impact = false;
    if (mayImpact && (deep || mayEmit)) {
        bool airNear = airAbove;
        const int kTop = c.z + 6 < g.nz - 1 ? c.z + 6 : g.nz - 1;
        for (int k = c.z + 1, at = own + layer; k <= kTop && !airNear; ++k, at += layer)
            airNear = airAt(a, at);
        if (airNear && !haveComp) {
            comp = compressionAt(fs, g, x, y, z, Vc);
            haveComp = true;
        }
        impact = airNear && comp > 1.4f;
    }
    if (deep && !impact) return;

    // Mismatch against the grid and churn of the grid velocity: the grid velocity at the
    // particle, and each face array one cell up along two axes.
    const AxisPair XS = axisPair(((x + h) - g.originX) / h, g.nx),
                   YS = axisPair(((y + h) - g.originY) / h, g.ny),
                   ZS = axisPair(((z + h) - g.originZ) / h, g.nz);
    const float3 vg =
        make_float3(fs.U(fs.X.own, fs.Y.across, fs.Z.across), fs.V(fs.X.across, fs.Y.own, fs.Z.across),
                    fs.W(fs.X.across, fs.Y.across, fs.Z.own));
    const float g0 = fs.U(XS.own, fs.Y.across, fs.Z.across) - vg.x;
    const float g1 = fs.V(fs.X.across, YS.own, fs.Z.across) - vg.y;
    const float g2 = fs.W(fs.X.across, fs.Y.across, ZS.own) - vg.z;
    const float g3 = fs.U(fs.X.own, YS.across, fs.Z.across) - vg.x;
    const float g4 = fs.V(fs.X.across, fs.Y.own, ZS.across) - vg.y;
    const float g5 = fs.W(XS.across, fs.Y.across, fs.Z.own) - vg.z;
    const float G = sqrtf(g0 * g0 + g1 * g1 + g2 * g2 + g3 * g3 + g4 * g4 + g5 * g5);
    float turb = (0.15f * speed + G - a.threshold) / (fmaxf(a.threshold, 4.0f) + 8.0f);
    turb = turb > 0.0f ? (turb < 2.0f ? turb : 2.0f) : 0.0f;

    // Near a side wall: fewer births, none under the surface unless it churns.
    float sf = 1.0f;
    if (nearSide && !solidNear) {
        sf = 0.35f;
        if (!airAbove && turb <= 0.2f) return;
    }

    // Wave crest: the density falls off outward along the particle's motion.
    float crest = 0.0f;
    if (a.wEdge > 1e-4f && airAbove && c.x >= 1 && c.x <= g.nx - 2 && c.y >= 1 && c.y <= g.ny - 2 &&
        c.z >= 1 && c.z <= g.nz - 2 && a.density != nullptr) {
        const float d0 = a.density[own];
        const float dxp = a.density[cellIndex(g, c.x + 1, c.y, c.z)],
                    dxm = a.density[cellIndex(g, c.x - 1, c.y, c.z)];
        const float dyp = a.density[cellIndex(g, c.x, c.y + 1, c.z)],
                    dym = a.density[cellIndex(g, c.x, c.y - 1, c.z)];
        const float dzp = a.density[cellIndex(g, c.x, c.y, c.z + 1)],
                    dzm = a.density[cellIndex(g, c.x, c.y, c.z - 1)];
        const float gx = 0.5f * (dxp - dxm), gy = 0.5f * (dyp - dym), gz = 0.5f * (dzp - dzm);
        const float gl = sqrtf(gx * gx + gy * gy + gz * gz) + 1e-4f;
        const float L = (dxp + dxm + dyp + dym + dzp + dzm) - 6.0f * d0;
        const float outward =
            speed > 1e-4f ? fmaxf(0.0f, -(vx * gx + vy * gy + vz * gz) / (speed * gl)) : 0.0f;
        crest = fminf(fabsf(L) / gl * outward, 2.0f);
    }

    // Streaks on the surface, or the lace field where it runs (read before this particle's own
    // deposit). The lace factor replaces the streak factor, so the streaks are skipped while it
    // runs.
    const int texel = laceOn ? laceTexel(g, x, y) : 0;
    float s = 1.0f;
    if (mayEmit) {
        if (laceOn) {
            if (airAbove) s = 0.3f + 1.3f * fminf(a.lace[texel], 1.5f);
        } else if (a.streakSpacing > 0.001f && a.streakLength > 0.001f && airAbove) {
            const float2 f = streakDirection(vg.x, vg.y);
            s = 0.15f + 0.85f * streakPattern(x, y, f.x, f.y, a.streakSpacing, a.streakLength);
        }
    }

    // Lace deposit, whether or not this particle emits.
    if (laceOn && turb > 0.05f) atomicAdd(&a.lace[texel], (turb + crest) * 0.03f);
    if (!mayEmit) return;

    if (!haveComp) {
        comp = compressionAt(fs, g, x, y, z, Vc);
        haveComp = true;
    }
    const float mx = vx - vg.x, my = vy - vg.y, mz = vz - vg.z;
    const float ballistic = sqrtf(mx * mx + my * my + mz * mz) / (0.3f * Vc + 4.0f);
    float P = (turb * a.wSpeed + fminf(ballistic, 2.0f) * a.wChurn + comp * a.wConverge + crest * a.wEdge) *
              a.rate * a.dt * 30.0f;
    if (!airAbove && solidNear) P *= 0.7f;
    P *= s * sf;

    // Emission peaks in the surface layer's density.
    if (!solidNear && !impact) {
        if (!mayBeDeep && a.density != nullptr) d = centredAt(a.density, g, gx - 0.5f, gy - 0.5f, gz - 0.5f);
        const float q = (d - 3.5f) / 2.4f;
        P *= 0.15f + 0.85f * expf(-q * q);
    }
    // The smallest chance worth a draw is 0.002 per thirtieth of a second, its frame's share of it
    // at other frame rates (a fixed floor per frame dropped more of the slow births at 60 fps).
    P = fminf(P, frameChanceCap(a));
    if (!(P >= 0.002f * a.dt * kBirthCellRate)) return;
    if (a.count >= 1) {
        const float boost = 1.0f + 0.06f * static_cast<float>(a.foamSpawn > 0 ? a.foamSpawn : 0);
        P = fminf(P * boost, static_cast<float>(a.cap) / static_cast<float>(a.count));
    }
    if (u > P) return;
    if (atomicAdd(a.eventCounter, 1) >= a.cap) return;

    // Foam: two particles laid along the surface flow.
    if (a.foamOn && airAbove) {
        const float hl = sqrtf(vg.x * vg.x + vg.y * vg.y);
        float fx, fy;
        if (hl > 0.001f) {
            fx = vg.x / hl, fy = vg.y / hl;
        } else {
            const float l = sqrtf(vx * vx + vy * vy) + 1e-4f;
            fx = vx / l, fy = vy / l;
        }
        const float R = 2.172792f * h;
        for (uint32_t m = 0; m < 2; ++m) {
            const uint32_t K = m * 0xC2B2AE3Du + (H + 40503u);
            const float al = (2.0f * hashUniform(K + 5u) - 1.0f) * 2.2f * R;
            const float ac = (hashUniform(K + 11u) - 0.5f) * 0.25f * R;
            const float3 nv = make_float3(vg.x + speed * (hashUniform(K + 51u) - 0.5f) * a.spread,
                                          vg.y + speed * (hashUniform(K + 67u) - 0.5f) * a.spread, 0.0f);
            const float t = hashUniform(K + 97u) * a.dt;
            const float3 np = make_float3(x + al * fx - ac * fy - t * nv.x, y + al * fy + ac * fx - t * nv.y,
                                          z + 0.15f * h * (hashUniform(K + 37u) - 0.5f) - 0.02f * h - t * vz);
            const int slot = claimWhitewaterSlot(a.freeList, a.counters);
            if (slot < 0) return;
            writeNewborn(a.wwPos, a.wwVel, a.aux, slot, np, nv, WhitewaterClass::Foam);
        }
    }

    // Mist: a puff over a disc above the particle.
    if (a.mistOn && a.mistSpawn > 0 && (airAbove || edgeOrSolid) && turb > 0.12f) {
        const float n = fminf(sqrtf(static_cast<float>(a.mistSpawn)), 10.0f);
        for (int m = 0; m < a.mistSpawn; ++m) {
            const uint32_t K = static_cast<uint32_t>(m) * 0x5F356495u + (H + 77003u);
            const float r = sqrtf(hashUniform(K + 23u)) * h * (0.45f + 0.55f * n);
            const float th = kTwoPi * hashUniform(K + 11u);
            const float q = 0.35f * speed * (1.0f + 0.25f * n);
            const float l = 0.3f + 0.7f * hashUniform(K + 29u);
            const float3 nv = make_float3(0.6f * vx * l + q * (hashUniform(K + 51u) - 0.5f),
                                          0.6f * vy * l + q * (hashUniform(K + 67u) - 0.5f),
                                          q * hashUniform(K + 83u) + 0.4f * fabsf(vz) * l);
            const float t = hashUniform(K + 97u) * a.dt;
            const float3 np = make_float3(x + r * cosf(th) - t * nv.x, y + r * sinf(th) - t * nv.y,
                                          z + 0.8f * h * hashUniform(K + 37u) + 0.15f * h - t * nv.z);
            const int slot = claimWhitewaterSlot(a.freeList, a.counters);
            if (slot < 0) return;  // the list ran out: spray claims would fail too
            writeNewborn(a.wwPos, a.wwVel, a.aux, slot, np, nv, WhitewaterClass::Mist);
        }
    }

    // Spray: a burst of droplets from compression, walls and impacts.
    float S = fminf(0.75f * comp + (edgeOrSolid ? 0.6f : 0.0f) + (impact ? 0.4f : 0.0f), 1.0f);
    if (S < 0.02f) S = 0.0f;
    if (S <= 0.0f || !a.splashOn || a.splashSpawn < 0) return;
    if (hashUniform((static_cast<uint32_t>(i) * 0x85EBCA77u) ^ a.seed ^ 0x5BF03635u) > S) return;
    const int n = a.splashSpawn + 1 < 51 ? a.splashSpawn + 1 : 51;
    const float sq = fminf(sqrtf(static_cast<float>(n)), 10.0f);
    const float Rb = h * (0.35f + 0.3f * sq);
    for (int m = 0; m < n; ++m) {
        const uint32_t K = static_cast<uint32_t>(m) * 0x85EBCA77u + H;
        const float th = kTwoPi * hashUniform(K + 11u);
        const float cz = 2.0f * hashUniform(K + 23u) - 1.0f;
        const float r = Rb * cbrtf(hashUniform(K + 37u));
        const float rs = r * sqrtf(fmaxf(0.0f, 1.0f - cz * cz));
        const float factor = m == 0 ? 1.0f : 0.45f + 0.85f * hashUniform(K + 29u);
        const float jitter = m == 0 ? 0.2f : 0.45f * fminf(1.0f + 0.2f * sq, 2.5f);
        const float lift = m == 0 ? 0.0f : 0.1f * speed;
        const float3 nv = make_float3(vx * factor + speed * jitter * (hashUniform(K + 51u) - 0.5f),
                                      vy * factor + speed * jitter * (hashUniform(K + 67u) - 0.5f),
                                      vz * factor + speed * jitter * (hashUniform(K + 83u) - 0.5f) + lift);
        const float t = hashUniform(K + 97u) * a.dt;
        const float3 np = make_float3(x + rs * cosf(th) - t * nv.x, y + rs * sinf(th) - t * nv.y,
                                      z + r * cz + 0.15f * h - t * nv.z);
        const int slot = claimWhitewaterSlot(a.freeList, a.counters);
        if (slot < 0) return;
        writeNewborn(a.wwPos, a.wwVel, a.aux, slot, np, nv, WhitewaterClass::Spray);
    }
}

// The births: particle by particle, in runs of Run (one on the card).
template <int Run>
__global__ void kWWEmit(WWEmitArgs a) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, a.count, Run);
    const float Pmax = birthChanceCeiling(a);
    for (int i = r.first; i < r.end; ++i) emitParticle(a, i, Pmax);
}

}  // namespace

cudaError_t launchWWEmit(const WWEmitArgs& args) {
#if PFX_CPU_SHAPES
    // A launch calls the kernel once per thread, copying its argument record each time: a thread
    // takes a run of particles, so that is paid once per run (thread_runs.h), and a block is one
    // run, so that the workers share the pass in pieces of 64 particles (the emitters and the
    // churning water gather in the splash).
    constexpr int kEmitRun = 64;
    PFX_LAUNCH_1D_BLOCK(kWWEmit<kEmitRun>, runThreads(args.count, kEmitRun), 1, args);
#else
    PFX_LAUNCH_1D(kWWEmit<1>, args.count, args);
#endif
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
