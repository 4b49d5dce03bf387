#include "fluid/kernels/whitewater_birth.h"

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

// Compression at (x, y, z): the velocity difference across one cell, summed over the axes,
// against the cell speed Vc. It takes the face arrays, not the kernel's arguments, so that the
// arguments never leave the kernel by reference (on the CPU that made the kernel copy them to the
// stack for every particle).
__device__ inline float compressionAt(const float* u, const float* v, const float* w, const GridP& g, float x,
                                      float y, float z, float Vc) {
    const float hh = 0.5f * g.cellSize;
    const float D = (sampleStaggered(u, 0, g, x + hh, y, z) - sampleStaggered(u, 0, g, x - hh, y, z)) +
                    (sampleStaggered(v, 1, g, x, y + hh, z) - sampleStaggered(v, 1, g, x, y - hh, z)) +
                    (sampleStaggered(w, 2, g, x, y, z + hh) - sampleStaggered(w, 2, g, x, y, z - hh));
    return fminf(fmaxf(-D, 0.0f) / (0.15f * Vc + 2.0f), 2.0f);
}

__global__ void kWWEmit(WWEmitArgs a) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.count) return;
    // Ice is solid: it breaks into chunks but throws no foam, spray or mist.
    if (a.iceFlags != nullptr && ParticleFlags::clusterId(a.iceFlags[i]) != 0u) return;
    const GridP g = a.grid;
    const float h = g.cellSize;
    const float4 p4 = a.pos[i];
    const float4 v4 = a.vel[i];
    const float x = p4.x, y = p4.y, z = p4.z;
    const float vx = v4.x, vy = v4.y, vz = v4.z;
    const float speed = sqrtf(vx * vx + vy * vy + vz * vz);
    const float dtE = a.dt > 1e-5f ? a.dt : 0.0333f;
    const float Vc = h / dtE;

    // Candidate: fast enough and above the two bottom layers. Besides the threshold, a particle
    // must move at the calm speed at least: slower motion is the solver's noise on calm water
    // (which the AUTO threshold, a fraction of the fastest speed, would otherwise read as churn).
    // The calm speed is a physical speed, so the same water emits alike at any resolution and
    // frame rate.
    const int3 c = cellOf(g, x, y, z);
    if (!(speed > 0.02f * a.threshold) || !(speed >= a.calmSpeed) || c.z < 2) return;

    // Neighbourhood.
    const int own = cellIndex(g, c.x, c.y, c.z);
    const bool airAbove = c.z + 1 >= g.nz || airAt(a, cellIndex(g, c.x, c.y, c.z + 1));
    const int xm = c.x > 0 ? c.x - 1 : c.x, xp = c.x + 1 < g.nx ? c.x + 1 : c.x;
    const int ym = c.y > 0 ? c.y - 1 : c.y, yp = c.y + 1 < g.ny ? c.y + 1 : c.y;
    const int zp = c.z + 1 < g.nz ? c.z + 1 : c.z;
    const bool solidNear =
        solidAt(a.solid, cellIndex(g, xm, c.y, c.z)) || solidAt(a.solid, cellIndex(g, xp, c.y, c.z)) ||
        solidAt(a.solid, cellIndex(g, c.x, ym, c.z)) || solidAt(a.solid, cellIndex(g, c.x, yp, c.z)) ||
        solidAt(a.solid, cellIndex(g, c.x, c.y, zp));
    const bool nearSide = c.x < 2 || c.x >= g.nx - 2 || c.y < 2 || c.y >= g.ny - 2;
    const bool edgeOrSolid = nearSide || solidNear;

    // Deep, calm water throws nothing unless it is an impact; the density decides first, so
    // most deep particles leave before the velocity samples. Only a particle with water above it
    // and away from the walls can be deep, so only such a particle samples the density here; the
    // emission peak below samples it for the others that need it.
    const bool mayBeDeep = !airAbove && !edgeOrSolid;
    float d = 0.0f;
    if (mayBeDeep && a.density != nullptr) d = sampleCentred(a.density, g, x, y, z);
    const bool deep = mayBeDeep && d >= 6.8f;
    const bool mayImpact = a.deepBubbles && speed > 0.25f * Vc + 0.5f;
    if (deep && !mayImpact) return;

    // Compression (compressionAt): needed for the impact test here and for the birth chance and
    // the spray below; computed once, when first needed.
    float comp = 0.0f;
    bool haveComp = false;

    // The birth chance P below never exceeds Pmax (0.9 times the boost, and the share of the
    // births cap), so a particle whose draw u exceeds Pmax cannot emit: it only deposits into the
    // lace field, and without the field it is done. The draw is the one the birth test makes.
    const uint32_t H = (static_cast<uint32_t>(i) * 0x9E3779B1u) ^ a.seed;
    const float u = hashUniform(H);
    float Pmax = 0.9f;
    if (a.count >= 1) {
        const float boost = 1.0f + 0.06f * static_cast<float>(a.foamSpawn > 0 ? a.foamSpawn : 0);
        Pmax = fminf(0.9f * boost, static_cast<float>(a.cap) / static_cast<float>(a.count));
    }
    const bool mayEmit = !(u > Pmax);
    const bool laceOn = a.lace != nullptr && a.foamField != 0;

    // Impact: fast, compressed, with air within six cells above. It lets deep water go on and
    // shapes the chance and the spray; a particle that neither is deep nor may emit needs none.
    // The column is looked at before the compression is sampled (most deep water has no air
    // above it).
    bool impact = false;
    if (mayImpact && (deep || mayEmit)) {
        bool airNear = airAbove;
        const int kTop = c.z + 6 < g.nz - 1 ? c.z + 6 : g.nz - 1;
        for (int k = c.z + 1; k <= kTop && !airNear; ++k) airNear = airAt(a, cellIndex(g, c.x, c.y, k));
        if (airNear && !haveComp) {
            comp = compressionAt(a.u, a.v, a.w, g, x, y, z, Vc);
            haveComp = true;
        }
        impact = airNear && comp > 1.4f;
    }
    if (deep && !impact) return;
    if (!mayEmit && !laceOn) return;

    // Mismatch against the grid and churn of the grid velocity.
    const float3 vg = sampleGridVelocity(a.u, a.v, a.w, g, x, y, z);
    const float g0 = sampleStaggered(a.u, 0, g, x + h, y, z) - vg.x;
    const float g1 = sampleStaggered(a.v, 1, g, x, y + h, z) - vg.y;
    const float g2 = sampleStaggered(a.w, 2, g, x, y, z + h) - vg.z;
    const float g3 = sampleStaggered(a.u, 0, g, x, y + h, z) - vg.x;
    const float g4 = sampleStaggered(a.v, 1, g, x, y, z + h) - vg.y;
    const float g5 = sampleStaggered(a.w, 2, g, x + h, y, z) - vg.z;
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
        comp = compressionAt(a.u, a.v, a.w, g, x, y, z, Vc);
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
        if (!mayBeDeep && a.density != nullptr) d = sampleCentred(a.density, g, x, y, z);
        const float q = (d - 3.5f) / 2.4f;
        P *= 0.15f + 0.85f * expf(-q * q);
    }
    P = fminf(P, 0.9f);
    if (!(P >= 0.002f)) return;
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

}  // namespace

cudaError_t launchWWEmit(const WWEmitArgs& args) {
    PFX_LAUNCH_1D(kWWEmit, args.count, args);
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
