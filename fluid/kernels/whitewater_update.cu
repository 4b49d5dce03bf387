#include "fluid/kernels/whitewater_update.h"

#include "fluid/kernels/fine_solid.h"
#include "fluid/kernels/particle_sampling.h"
#include "fluid/kernels/whitewater_device.h"

#if PFX_CPU_SHAPES
#include <new>
#include <vector>
#endif

namespace FluidCuda {

namespace {

constexpr float kTwoPi = 6.28318530718f;

// False for NaN and the infinities.
__device__ inline bool finitef(float x) {
    return fabsf(x) <= 3.402823466e38f;
}

__device__ inline bool finite4(float a, float b, float c, float d) {
    return finitef(a) && finitef(b) && finitef(c) && finitef(d);
}

// Air turbulence: sin(2.1 phi + beta) cos(1.7 phi + 1.31 gamma) sin(1.3 phi + 0.77 alpha).
__device__ inline float airTurbulence(float phi, float alpha, float beta, float gamma) {
    return sinf(2.1f * phi + beta) * cosf(1.7f * phi + 1.31f * gamma) * sinf(1.3f * phi + 0.77f * alpha);
}

// The water surface height near a foam particle: the weighted mean over the four columns around
// it of the height where the smoothed density falls through 4 within six cells of the particle;
// 0 when no column finds one.
__device__ inline float foamSurfaceHeight(const WWUpdateArgs& a, float x, float y, float z) {
    const GridP& g = a.grid;
    const float h = g.cellSize;
    const float X = (x - g.originX) / h - 0.5f, Y = (y - g.originY) / h - 0.5f;
    const int bx = pfxFloorToIntSat(X), by = pfxFloorToIntSat(Y);
    const float fx = X - floorf(X), fy = Y - floorf(Y);
    const int kz = pfxFloatToIntSat((z - g.originZ) / h);
    float sum = 0.0f, wsum = 0.0f;
    for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c) {
            const float om = (c ? fx : 1.0f - fx) * (b ? fy : 1.0f - fy);
            const int ci = bx + c, cj = by + b;
            if (!(om > 1e-5f) || ci < 0 || ci >= g.nx || cj < 0 || cj >= g.ny) continue;
            for (int k = kz + 6; k >= kz - 6; --k) {
                if (k < 0 || k >= g.nz - 1) continue;
                const float dk = a.density[cellIndex(g, ci, cj, k)];
                const float dk1 = a.density[cellIndex(g, ci, cj, k + 1)];
                if (dk >= 4.0f && dk1 < 4.0f) {
                    const float height =
                        g.originZ + h * (static_cast<float>(k) + 0.5f +
                                         clampf((dk - 4.0f) / (dk - dk1 + 1e-6f), 0.0f, 1.0f));
                    if (height > 0.0f) {
                        sum += om * height;
                        wsum += om;
                    }
                    break;
                }
            }
        }
    return wsum > 0.0f ? sum / wsum : 0.0f;
}

// The gather lerps of a point's grid coordinate along one axis of n cells: along the faces of
// that axis (own) and across them (shifted by half a cell). The same lerps gatherStencil makes,
// computed once per coordinate: a slot samples the face arrays up to fourteen times at points
// that share most of their coordinates.
struct GatherLerps {
    AxisLerp own, across;
};
__device__ __forceinline__ GatherLerps gatherLerps(float gc, int n) {
    return GatherLerps{gatherAxis(gc, n), gatherAxis(gc - 0.5f, n - 1)};
}

// The face array `face` of component c sampled with the given axis lerps: what sampleStaggered
// gives at the point whose lerps they are (the same stencil, the same sum).
__device__ __forceinline__ float sampleFaceLerps(const float* face, int c, const GridP& g, AxisLerp ax,
                                                 AxisLerp ay, AxisLerp az) {
    FaceStencil st;
    st.ax = ax, st.ay = ay, st.az = az;
    fillStencilWeights(st, faceDims(g, c));
    return applyStencil(st, face);
}

// The grid velocity at a point from its lerps: sampleGridVelocity's result.
__device__ __forceinline__ float3 sampleVelocityLerps(const WWUpdateArgs& a, const GatherLerps& lx,
                                                      const GatherLerps& ly, const GatherLerps& lz) {
    return make_float3(sampleFaceLerps(a.u, 0, a.grid, lx.own, ly.across, lz.across),
                       sampleFaceLerps(a.v, 1, a.grid, lx.across, ly.own, lz.across),
                       sampleFaceLerps(a.w, 2, a.grid, lx.across, ly.across, lz.own));
}

// The grid velocity at a world point: sampleGridVelocity's result, each axis's lerps made once.
__device__ __forceinline__ float3 sampleVelocityAt(const WWUpdateArgs& a, float x, float y, float z) {
    const GridP& g = a.grid;
    const float3 gc = gridCoord(g, x, y, z);
    return sampleVelocityLerps(a, gatherLerps(gc.x, g.nx), gatherLerps(gc.y, g.ny), gatherLerps(gc.z, g.nz));
}

// The update of live slot i, whose position and age are P.
__device__ inline void updateLiveSlot(const WWUpdateArgs& a, int i, float4 P) {
    float4 V = a.wwVel[i];
    // A broken slot (NaN age never expires) dies.
    if (!finite4(P.x, P.y, P.z, P.w) || !finite4(V.x, V.y, V.z, V.w)) {
        a.wwPos[i].w = kWhitewaterFreeAge;
        return;
    }
    const GridP g = a.grid;
    const float h = g.cellSize;
    const float dt = a.dt;
    const uint32_t S = static_cast<uint32_t>(i) * 0x9E3779B1u;
    float x = P.x, y = P.y, z = P.z, age = P.w;
    float vx = V.x, vy = V.y, vz = V.z;
    const int oldCls = whitewaterClassOf(V.w);
    int cls = oldCls;

    // Surroundings.
    const int3 c = cellOf(g, x, y, z);
    const int count = a.cellCount[cellIndex(g, c.x, c.y, c.z)];
    bool airAbove = true;
    if (c.z + 1 < g.nz) {
        const int up = cellIndex(g, c.x, c.y, c.z + 1);
        airAbove = a.cellCount[up] == 0 && a.solid[up] == 0;
    }
    bool fluidBelow = false;
    if (c.z >= 1) {
        const int dn = cellIndex(g, c.x, c.y, c.z - 1);
        fluidBelow = a.cellCount[dn] != 0 && a.solid[dn] == 0;
    }

    // Class of foam, spray and bubbles from where they are.
    const WhitewaterLives lives{a.foamLife, a.sprayLife, a.bubbleLife, a.emberLife, a.smokeLife, a.mistLife};
    if (oldCls <= 2) {
        if (count != 0 && airAbove)
            cls = 0;  // on the surface
        else if (count == 0 && fluidBelow && airAbove && oldCls == 0)
            cls = 0;  // riding on the water
        else if (count != 0)
            cls = a.bubbleOn ? 2 : 0;  // under water
        else
            cls = 1;  // in the air
        if (cls != oldCls) {
            float lOld, lNew, f;
            classLife(lives, oldCls, &lOld, &f);
            classLife(lives, cls, &lNew, &f);
            if (lOld > 1e-4f) age = age * lNew / lOld;  // keep the fraction of life used
            if (oldCls == 1) {                          // spray landing
                vz *= 0.05f;
                vx *= 0.45f;
                vy *= 0.45f;
            }
        }
    }

    // End of an ember's life: it turns into smoke once. Smoke then dies of age like every class
    // (an end-of-life restart would keep it alive forever under a closed ceiling).
    if (cls == static_cast<int>(WhitewaterClass::Ember) && age + dt >= a.emberLife) {
        cls = static_cast<int>(WhitewaterClass::Smoke);
        age = 0.0f;
    }

    float life = slotLife(lives, cls, static_cast<uint32_t>(i));
    // The grid velocity at the slot (before it moves): the streaks, the forces and the erosion
    // read it.
    const float3 gc = gridCoord(g, x, y, z);
    const GatherLerps lx = gatherLerps(gc.x, g.nx), ly = gatherLerps(gc.y, g.ny),
                      lz = gatherLerps(gc.z, g.nz);
    const float3 vg = sampleVelocityLerps(a, lx, ly, lz);

    if (cls == 0) {
        // Foam on streak lines lives longer than foam inside the cells.
        if (a.streakSpacing > 0.001f && a.streakLength > 0.001f) {
            const float2 d = streakDirection(vg.x, vg.y);
            life *= 0.35f + 1.35f * streakPattern(x, y, d.x, d.y, a.streakSpacing, a.streakLength);
        }
        // Stretching of the filament by the horizontal flow, and tearing.
        if (a.tear > 1.0f && a.aux != nullptr) {
            // u and v half a cell either side along x and y: only the shifted axis's lerps are
            // new, the other two are the slot's own.
            const float hh = 0.5f * h, inv = 1.0f / h;
            const float3 gxp = gridCoord(g, x + hh, y, z), gxm = gridCoord(g, x - hh, y, z);
            const float3 gyp = gridCoord(g, x, y + hh, z), gym = gridCoord(g, x, y - hh, z);
            const GatherLerps xp = gatherLerps(gxp.x, g.nx), xm = gatherLerps(gxm.x, g.nx);
            const GatherLerps yp = gatherLerps(gyp.y, g.ny), ym = gatherLerps(gym.y, g.ny);
            const float dudx = (sampleFaceLerps(a.u, 0, g, xp.own, ly.across, lz.across) -
                                sampleFaceLerps(a.u, 0, g, xm.own, ly.across, lz.across)) *
                               inv;
            const float dudy = (sampleFaceLerps(a.u, 0, g, lx.own, yp.across, lz.across) -
                                sampleFaceLerps(a.u, 0, g, lx.own, ym.across, lz.across)) *
                               inv;
            const float dvdx = (sampleFaceLerps(a.v, 1, g, xp.across, ly.own, lz.across) -
                                sampleFaceLerps(a.v, 1, g, xm.across, ly.own, lz.across)) *
                               inv;
            const float dvdy = (sampleFaceLerps(a.v, 1, g, lx.across, yp.own, lz.across) -
                                sampleFaceLerps(a.v, 1, g, lx.across, ym.own, lz.across)) *
                               inv;
            const float4 A = a.aux[i];
            const float m00 = 1.0f + dt * dudx, m01 = dt * dudy, m10 = dt * dvdx, m11 = 1.0f + dt * dvdy;
            float n00 = m00 * A.x + m01 * A.z, n01 = m00 * A.y + m01 * A.w;
            float n10 = m10 * A.x + m11 * A.z, n11 = m10 * A.y + m11 * A.w;
            if (finite4(n00, n01, n10, n11)) {
                const float p = n00 * n00 + n10 * n10, q = n01 * n01 + n11 * n11, r = n00 * n01 + n10 * n11;
                const float sigma = sqrtf(0.5f * (p + q + sqrtf((p - q) * (p - q) + 4.0f * r * r)));
                if (sigma > 4.0f * a.tear) {
                    const float k = 4.0f * a.tear / sigma;
                    n00 *= k, n01 *= k, n10 *= k, n11 *= k;
                }
                a.aux[i] = make_float4(n00, n01, n10, n11);
                if (sigma > a.tear) {
                    a.wwPos[i].w = kWhitewaterFreeAge;  // torn
                    return;
                }
            }
        }
    }

    float age2 = age + dt;

    // Sheared foam ages faster.
    if (cls == 0 && a.erosion > 0.0f) {
        const float vgl = sqrtf(vg.x * vg.x + vg.y * vg.y + vg.z * vg.z);
        const float s = vgl > 1e-5f ? h / vgl : 0.0f;
        const float3 vq = sampleVelocityAt(a, x + vg.x * s, y + vg.y * s, z + vg.z * s);
        const float shear = fabsf(sqrtf(vq.x * vq.x + vq.y * vq.y + vq.z * vq.z) - vgl) / (h + 1e-4f);
        age2 += fminf(shear * a.erosion * 0.2f, 8.0f) * dt;
    }

    if (!(age2 < life) || !finitef(life)) {
        a.wwPos[i].w = kWhitewaterFreeAge;  // end of life
        return;
    }

    // Forces of the class.
    const float dtE = dt > 1e-5f ? dt : 0.0333f;
    if (cls == 0) {
        const float k = 1.0f - expf(-40.0f * dt);
        vx += (vg.x - vx) * k;
        vy += (vg.y - vy) * k;
        const float zs = a.density != nullptr ? foamSurfaceHeight(a, x, y, z) : 0.0f;
        if (zs > 0.0f) {
            // A critically damped spring holds the foam on the water.
            const float e = zs - z;
            const float K = 30.0f * clampf(1.0f - fabsf(e) / (6.0f * h), 0.0f, 1.0f);
            const float q = -2.0f * sqrtf(fmaxf(K, 1e-4f));
            vz += dt * (e * K + (vz - vg.z) * q);
        } else {
            vz = 0.5f * vg.z;
        }
        vz = clampf(vz, -h / dtE, h / dtE);
    } else if (cls == 1) {
        const float r = a.airDrag > 0.0f ? 1.0f : 0.5f;
        vx += r * 0.35f * (vg.x - vx);
        vy += r * 0.35f * (vg.y - vy);
        vz += 0.175f * (vg.z - vz);
        vx += dt * a.gVec[0];
        vy += dt * a.gVec[1];
        vz += dt * a.gVec[2];
        if (a.airDrag > 0.01f) {
            const float E = expf(-dt * a.airDrag), term = a.G / (2.0f * a.airDrag);
            vx *= E;
            vy *= E;
            vz = (vz - term) * E + term;
        }
        if (a.sprayTurb > 0.001f) {
            const float phi = kTwoPi * hashUniform(S) + 1.7f * age2;
            const float X = 0.05f * x, Y = 0.05f * y, Z = 0.05f * z;
            const float m = (10.0f + 0.15f * fabsf(a.G)) * a.sprayTurb * dt;
            vx += m * airTurbulence(phi, X, Y, Z);
            vy += m * airTurbulence(1.13f * phi, Y, Z, X);
            vz += 0.6f * m * airTurbulence(0.87f * phi, Z, X, Y);
        }
    } else if (cls == 2) {
        const float s = 0.35f + 1.65f * hashUniform(S + 7u);
        const float r = fminf(4.0f * dt / s, 1.0f);
        vx += r * (vg.x - vx);
        vy += r * (vg.y - vy);
        const float F = vz >= 0.0f ? 1.0f : fmaxf(0.0f, 1.0f + vz / (1.0f + 0.25f * fabsf(a.G)));
        vz += r * (vg.z - vz) + s * a.B * F * dt;
        const float th0 = kTwoPi * hashUniform(S), om = (4.0f + 9.0f * hashUniform(S + 3u)) / s,
                    A = 0.04f * a.B / s;
        vx += dt * A * sinf(th0 + om * age2);
        vy += dt * A * cosf(th0 + 0.83f * om * age2);
    } else if (cls == 5) {
        const float k = a.mistDrag > 0.001f ? a.mistDrag : 3.0f * a.airDrag + 2.0f;
        const float E = expf(-k * dt);
        vx *= E;
        vy *= E;
        vz = (vz - 0.03f * a.G) * E + 0.03f * a.G;
        const float th = kTwoPi * hashUniform(static_cast<uint32_t>(i) * 40503u);
        vx += dt * 0.03f * h * sinf(th + 2.3f * age2) / (dt + 1e-4f);
        vy += dt * 0.03f * h * cosf(th + 1.9f * age2) / (dt + 1e-4f);
        const float t = a.mistTurb > 0.001f ? a.mistTurb : a.sprayTurb;
        if (t > 0.001f) {
            const float phi = th + 1.1f * age2;
            const float X = 0.04f * x, Y = 0.04f * y, Z = 0.04f * z;
            const float m = 6.0f * t * dt;
            vx += m * airTurbulence(phi, X, Y, Z);
            vy += m * airTurbulence(1.19f * phi, Y, Z, X);
            vz += 0.5f * m * airTurbulence(0.81f * phi, Z, X, Y);
        }
    } else if (cls == static_cast<int>(WhitewaterClass::Ember)) {
        // Lift fading over two seconds against a fraction of gravity, with a flicker.
        vz += dt * (a.B * fmaxf(0.05f, 1.0f - 0.5f * age2) + 0.3f * a.G);
        const float th = kTwoPi * hashUniform(static_cast<uint32_t>(i) * 0xC2B2AE3Du);
        vx += dt * 0.06f * a.B * sinf(th + 18.0f * age2);
        vy += dt * 0.06f * a.B * cosf(th + 15.0f * age2 + 1.4f);
        const float E = expf(-0.4f * a.airDrag * dt);
        vx *= E;
        vy *= E;
    } else if (cls == static_cast<int>(WhitewaterClass::Smoke)) {
        // Rises, spreads out from the domain's vertical centre line and swirls.
        vz += 0.55f * a.B * dt;
        const float rx = x - (g.originX + 0.5f * h * static_cast<float>(g.nx));
        const float ry = y - (g.originY + 0.5f * h * static_cast<float>(g.ny));
        const float k = 0.035f * a.B / sqrtf(rx * rx + ry * ry + 1.0f);
        vx += rx * k * dt;
        vy += ry * k * dt;
        const float th = kTwoPi * hashUniform(static_cast<uint32_t>(i) * 0x85EBCA77u);
        vx += dt * 0.025f * a.B * sinf(th + 6.0f * age2);
        vy += dt * 0.025f * a.B * cosf(th + 5.3f * age2);
        const float E = expf(-0.2f * a.airDrag * dt);
        vx *= E;
        vy *= E;
    }

    // Foam, spray and bubbles drift up the gradient of the lace field.
    if (cls <= 2 && a.lace != nullptr && a.climb > 1e-4f) {
        const float tw = h * static_cast<float>(g.nx) / static_cast<float>(kLaceSize);
        if (tw > 1e-6f) {
            const int tx = laceAxis(x, g.originX, h * static_cast<float>(g.nx), 1.0f, 382.0f);
            const int ty = laceAxis(y, g.originY, h * static_cast<float>(g.ny), 1.0f, 382.0f);
            const float k = a.climb * 20.0f * dt / (2.0f * tw);
            const int t = ty * kLaceSize + tx;
            vx += tw * k * (a.lace[t + 1] - a.lace[t - 1]);
            vy += tw * k * (a.lace[t + kLaceSize] - a.lace[t - kLaceSize]);
        }
    }

    // Motion in sub-steps of at most 0.75 cell; the first blocked sub-step stops it.
    const float Dx = vx * dt, Dy = vy * dt, Dz = vz * dt;
    const float Dl = sqrtf(Dx * Dx + Dy * Dy + Dz * Dz);
    const float cellsMoved = Dl / (0.75f * h);
    const int steps = cellsMoved < 11.0f ? static_cast<int>(cellsMoved) + 1 : 12;
    const float sx = Dx / static_cast<float>(steps), sy = Dy / static_cast<float>(steps),
                sz = Dz / static_cast<float>(steps);
    for (int s = 0; s < steps; ++s) {
        const float qx = x + sx, qy = y + sy, qz = z + sz;
        if (a.solid[clampedCellIndex(g, qx, qy, qz)] != 0 || fineSolidAt(c_fine, qx, qy, qz)) {
            vx *= 0.25f;
            vy *= 0.25f;
            vz *= 0.25f;
            break;
        }
        x = qx, y = qy, z = qz;
    }

    // Domain bounds: death beyond an open side, else clamped 0.51 cell inside the walls.
    const float lox = g.originX + 0.51f * h, hix = g.originX + static_cast<float>(g.nx) * h - 0.51f * h;
    const float loy = g.originY + 0.51f * h, hiy = g.originY + static_cast<float>(g.ny) * h - 0.51f * h;
    const float loz = g.originZ + 0.51f * h, hiz = g.originZ + static_cast<float>(g.nz) * h - 0.51f * h;
    const uint32_t o = a.openSides;
    if (o != 0u && (((o & OpenSide::NegX) && x < lox) || ((o & OpenSide::PosX) && x > hix) ||
                    ((o & OpenSide::NegY) && y < loy) || ((o & OpenSide::PosY) && y > hiy) ||
                    ((o & OpenSide::NegZ) && z < loz) || ((o & OpenSide::PosZ) && z > hiz))) {
        a.wwPos[i] = make_float4(x, y, z, kWhitewaterFreeAge);
        return;
    }
    x = clampf(x, lox, hix);
    y = clampf(y, loy, hiy);
    z = clampf(z, loz, hiz);

    // Foam, spray and bubbles die at an empty ceiling and on a dry floor.
    if (cls <= 2) {
        bool dies = z >= g.originZ + h * (static_cast<float>(g.nz) - 0.6f) && count == 0;
        if (!dies && z <= g.originZ + 0.6f * h) {
            const int3 f = cellOf(g, x, y, z);
            const bool wet0 = a.cellCount[cellIndex(g, f.x, f.y, 0)] != 0;
            const bool wet1 = g.nz > 1 && a.cellCount[cellIndex(g, f.x, f.y, 1)] != 0;
            dies = !wet0 && !wet1;
        }
        if (dies) {
            a.wwPos[i] = make_float4(x, y, z, kWhitewaterFreeAge);
            return;
        }
    }

    a.wwPos[i] = make_float4(x, y, z, age2);
    a.wwVel[i] = make_float4(vx, vy, vz, static_cast<float>(cls) + clampf(1.0f - age2 / life, 0.02f, 0.98f));
}

// One thread per slot of the room (the card's launch, and the CPU shape's when its order list
// cannot be had).
__global__ void kWWUpdate(WWUpdateArgs a) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= a.room) return;
    const float4 P = a.wwPos[i];
    if (P.w < 0.0f) return;  // free slot
    updateLiveSlot(a, i, P);
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/whitewater_update_cpu.inl"
#endif

}  // namespace

cudaError_t launchWWUpdate(const WWUpdateArgs& args) {
#if PFX_CPU_SHAPES
    return launchWWUpdateInBricks(args);
#else
    PFX_LAUNCH_1D(kWWUpdate, args.room, args);
    return cudaPeekAtLastError();
#endif
}

}  // namespace FluidCuda
