// The CPU shape of the particle push and its air masks (included by separation.cu in the CPU
// build, inside namespace FluidCuda): the push eight particles at a time in vector lanes, a run
// of particles per thread, and the masks made from the air and solid bits of a row's words. The
// lanes and the dispatch helper come from platform/cuda/cpu_dispatch.h, which the .cu includes.

namespace {

// interiorGradient's sums of the four corners (a, b) of each axis (the card's loop in the .cu),
// from the corner c of the core, the strides and the weights.
__device__ __forceinline__ void interiorGradientLanes(const float* c, int sy, int sz, const float (&wx)[2],
                                                      const float (&wy)[2], const float (&wz)[2], float& gxs,
                                                      float& gys, float& gzs) {
    // The four corners (a, b) of each axis's loop (the card's) as the lanes of one vector
    // (lane e = a + 2b): the same products and sums per lane, then the lanes summed in the loop's
    // order, so the same bits with a quarter of the operations. Along x a corner's row of four
    // values is one 16-byte load (the four rows transposed into lanes); along y and z the corners
    // a = 0, 1 sit side by side, one 8-byte load per pair.
    using L4 = pfx_lanes::F4;
    const auto load4 = [](const float* q) {
        L4 r;
        __builtin_memcpy(&r, q, sizeof(r));
        return r;
    };
    const auto pairs = [](const float* q0, const float* q1) {
        return pfx_lanes::concat(loadPair(q0), loadPair(q1));
    };
    const L4 wxa = {wx[0], wx[1], wx[0], wx[1]}, wya = {wy[0], wy[1], wy[0], wy[1]};
    const L4 wyb = {wy[0], wy[0], wy[1], wy[1]}, wzb = {wz[0], wz[0], wz[1], wz[1]};
    // A sum's four lanes added in the loop's order (e = 0..3).
    const auto addLanes = [](float& sum, const L4& v) {
        sum += v[0];
        sum += v[1];
        sum += v[2];
        sum += v[3];
    };
    {
        const L4 r0 = load4(c - 1), r1 = load4(c + sy - 1), r2 = load4(c + sz - 1),
                 r3 = load4(c + sy + sz - 1);
        const L4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5),
                 t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
        const L4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7),
                 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
        const L4 m = __builtin_shufflevector(t0, t1, 0, 1, 4, 5),
                 z = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        const L4 p1 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5),
                 p2 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
        const L4 x = wya * wzb * (wx[0] * (p1 - m) + wx[1] * (p2 - z));
        addLanes(gxs, x);
    }
    // Along y (step sy, pairs across sz) and z (step sz, pairs across sy): w holds the lanes'
    // weights of the two other axes, multiplied first as in the loop.
    const auto pairAxis = [&](int s, int t, const L4& w, const float* wAxis) {
        const L4 m = pairs(c - s, c - s + t), z = pairs(c, c + t);
        const L4 p1 = pairs(c + s, c + s + t), p2 = pairs(c + 2 * s, c + 2 * s + t);
        return w * (wAxis[0] * (p1 - m) + wAxis[1] * (p2 - z));
    };
    addLanes(gys, pairAxis(sy, sz, wxa * wzb, wy));
    addLanes(gzs, pairAxis(sz, sy, wxa * wyb, wz));
}

}  // namespace

// The push, eight particles at a time, one per lane of a vector: every lane does the
// scalar push's operations (pushGradient, then pushMove) in their order, so each particle gets the
// same floats. The branches of the scalar push on a particle's own values become selects between
// values both computed the same way; the rare paths go lane by lane through the scalar code: the
// gradient near the walls (wallGradient), the material's cohesion, the shortening of a long shift
// and the solid test. One particle at a time, the push was a chain of about a hundred dependent
// scalar steps; in lanes eight particles share each instruction.
// (Scalars enter the lanes' expressions as operands or through pushSplat, never as vectors built
// lane by lane: the compiler builds those for the plain target even in the AVX2 variant, one
// insert per lane. The helpers are all inlined: no call passes a vector, whatever the ABI says of
// it; the compiler's note on that ABI comes at the end of the file, so it stays off from here on.)
#pragma GCC diagnostic ignored "-Wpsabi"
using PushLanes = pfx_lanes::F8;
using PushInts = pfx_lanes::I8;
using PushQuad = pfx_lanes::F4;
constexpr int kPushLanes = 8;
constexpr unsigned kPushAllLanes = (1u << kPushLanes) - 1;

// v in every lane (four lanes doubled).
__device__ __forceinline__ PushLanes pushSplat(float v) {
    const PushQuad q = pfx_lanes::splat4(v);
    return pfx_lanes::concat(q, q);
}
// clampf lane by lane (a NaN gives lo).
__device__ __forceinline__ PushLanes pushClamp(const PushLanes& x, float lo, float hi) {
    return x > lo ? (x < hi ? x : hi) : lo;
}
// The lanes of a comparison's result that are true, as the bits of a byte.
__device__ __forceinline__ unsigned pushLaneBits(const PushInts& c) {
    return static_cast<unsigned>(pfx_lanes::maskBits(pfx_lanes::half<0>(c))) |
           static_cast<unsigned>(pfx_lanes::maskBits(pfx_lanes::half<1>(c))) << 4;
}

// Eight rows of four floats as four vectors of eight lanes: out[k] lane l = row l's float k.
__device__ __forceinline__ void pushTranspose(const PushQuad r[8], PushLanes out[4]) {
    const PushLanes u0 = pfx_lanes::concat(r[0], r[4]), u1 = pfx_lanes::concat(r[1], r[5]),
                    u2 = pfx_lanes::concat(r[2], r[6]), u3 = pfx_lanes::concat(r[3], r[7]);
    const PushLanes t0 = pfx_lanes::interleaveLow(u0, u1), t1 = pfx_lanes::interleaveLow(u2, u3),
                    t2 = pfx_lanes::interleaveHigh(u0, u1), t3 = pfx_lanes::interleaveHigh(u2, u3);
    out[0] = pfx_lanes::lowPairs(t0, t1);
    out[1] = pfx_lanes::highPairs(t0, t1);
    out[2] = pfx_lanes::lowPairs(t2, t3);
    out[3] = pfx_lanes::highPairs(t2, t3);
}
// The way back: four vectors of eight lanes as eight rows of four floats.
__device__ __forceinline__ void pushTransposeBack(const PushLanes v[4], PushQuad r[8]) {
    const PushLanes t0 = pfx_lanes::interleaveLow(v[0], v[1]), t1 = pfx_lanes::interleaveLow(v[2], v[3]),
                    t2 = pfx_lanes::interleaveHigh(v[0], v[1]), t3 = pfx_lanes::interleaveHigh(v[2], v[3]);
    const PushLanes u0 = pfx_lanes::lowPairs(t0, t1), u1 = pfx_lanes::highPairs(t0, t1),
                    u2 = pfx_lanes::lowPairs(t2, t3), u3 = pfx_lanes::highPairs(t2, t3);
    r[0] = pfx_lanes::half<0>(u0);
    r[1] = pfx_lanes::half<0>(u1);
    r[2] = pfx_lanes::half<0>(u2);
    r[3] = pfx_lanes::half<0>(u3);
    r[4] = pfx_lanes::half<1>(u0);
    r[5] = pfx_lanes::half<1>(u1);
    r[6] = pfx_lanes::half<1>(u2);
    r[7] = pfx_lanes::half<1>(u3);
}

// axisGradient's branch near the walls (the difference of the two samples one lattice point up
// and one down, each clamped to the lattice) on the lanes whose coordinate l along the axis (n
// lattice points, l's lower point i) lies on its first or last layer, [0, 1) or [n - 2, n - 1).
// There the samples' lattice points are among i - 1 .. i + 2, whose values at the four corners of
// the other two axes' cuts (u the first, v the second; corner e = a + 2b) are V[e][0 .. 3]: the
// first layer takes i, i + 1 (the sample below, at 0) and i + 1, i + 2 (above), the last layer
// i - 1, i (below) and i + 1 alone (above, at n - 1). The same clamps, truncations, products and
// sums as the scalar branch; valid tells the lanes that follow one of the two patterns (the
// others, and a sample above the first layer rounded up to the next point, take the scalar
// branch).
__device__ __forceinline__ PushLanes pushWallAxis(const PushLanes (&V)[4][4], const PushLanes& l,
                                                  const PushInts& i, int n, const PushLanes& uf,
                                                  const PushLanes& vf, float half, PushInts& valid) {
    const float top = static_cast<float>(n - 1);
    const PushLanes lp = pushClamp(l + 1.0f, 0.0f, top), lm = pushClamp(l - 1.0f, 0.0f, top);
    const PushInts p0 = pfx_lanes::convert<PushInts>(lp), m0 = pfx_lanes::convert<PushInts>(lm);
    const PushInts p1 = p0 + 1 < n ? p0 + 1 : p0, m1 = m0 + 1 < n ? m0 + 1 : m0;
    const PushLanes fp = lp - pfx_lanes::convert<PushLanes>(p0), fm = lm - pfx_lanes::convert<PushLanes>(m0);
    const PushInts first = (p0 - i == 1) & (p1 - i == 2) & (m0 == i) & (m1 - i == 1);
    const PushInts last = (p0 - i == 1) & (p1 == p0) & (i - m0 == 1) & (m1 == i);
    valid = first | last;
    PushLanes up[4], down[4];
    for (int e = 0; e < 4; ++e) {
        const PushLanes up0 = V[e][2], up1 = first ? V[e][3] : V[e][2];
        const PushLanes down0 = first ? V[e][1] : V[e][0], down1 = first ? V[e][2] : V[e][1];
        up[e] = up0 + (up1 - up0) * fp;
        down[e] = down0 + (down1 - down0) * fm;
    }
    const auto blend = [&](const PushLanes(&s)[4]) {
        const PushLanes y0 = s[0] + (s[1] - s[0]) * uf, y1 = s[2] + (s[3] - s[2]) * uf;
        return y0 + (y1 - y0) * vf;
    };
    return half * (blend(up) - blend(down));
}

// What pushGradient8 hands to pushMove8: pushCarry's fields, eight lanes each; and the grid
// coordinates of the positions, for the gradient.
struct PushCarry8 {
    PushLanes p[4];
    PushLanes d;
    PushInts mask;
    PushLanes G[3];
    PushLanes g[3];
};

// The start of the push of particles t .. t + 7 (pushGradient's start): their positions, grid
// coordinates, fill levels and masks. The loads of a particle's cell wait for the division, and
// the reads of the gradient for the loads: pushLanes takes each group's start one group ahead,
// so that these waits overlap the group before.
__device__ __forceinline__ void pushStart8(int t, PushCarry8& c, const float4* pos, const float* density,
                                           const GridP& grid, const SeparationParams& prm,
                                           const uint16_t* airMask) {
    PushQuad rec[kPushLanes];
    __builtin_memcpy(rec, pos + t, sizeof(rec));
    pushTranspose(rec, c.p);
    const float h = grid.cellSize;
    c.g[0] = (c.p[0] - grid.originX) / h;
    c.g[1] = (c.p[1] - grid.originY) / h;
    c.g[2] = (c.p[2] - grid.originZ) / h;

    // The own cell's fill level and mask (clampAxis).
    const PushInts ci =
                       pfx_lanes::convert<PushInts>(pushClamp(c.g[0], 1.0f, static_cast<float>(grid.nx - 2))),
                   cj =
                       pfx_lanes::convert<PushInts>(pushClamp(c.g[1], 1.0f, static_cast<float>(grid.ny - 2))),
                   ck =
                       pfx_lanes::convert<PushInts>(pushClamp(c.g[2], 1.0f, static_cast<float>(grid.nz - 2)));
    const PushInts cell = ci + grid.nx * (cj + grid.ny * ck);
    PushLanes dRaw;
    for (int l = 0; l < kPushLanes; ++l) {
        dRaw[l] = density[cell[l]];
        c.mask[l] = airMask[cell[l]];
    }
    c.d = dRaw * prm.invPpc;
}

// The rest of the first half of the push (pushGradient) on the group pushStart8 began: the
// gradients. False (nothing written) when no lane lies inside or on a wall's first or last layer
// (the scalar push then takes the eight).
__device__ __forceinline__ bool pushGradient8(PushCarry8& c, const float* density, const GridP& grid,
                                              const SeparationParams& prm) {
    const PushLanes gx = c.g[0], gy = c.g[1], gz = c.g[2];
    const float topX = static_cast<float>(grid.nx - 2), topY = static_cast<float>(grid.ny - 2),
                topZ = static_cast<float>(grid.nz - 2);

    // The lanes inside (interiorGradient's test), and those on a wall's first or last layer of
    // lattice points along one axis and inside along the other two (pushWallAxis); the others
    // borrow the coordinates of the first of these for the reads (in bounds), and take
    // wallGradient below.
    PushLanes lx = gx - 0.5f, ly = gy - 0.5f, lz = gz - 0.5f;
    const PushInts inX = (lx >= 1.0f) & (lx < topX), inY = (ly >= 1.0f) & (ly < topY),
                   inZ = (lz >= 1.0f) & (lz < topZ);
    const PushInts nearX = ~inX & (lx >= 0.0f) & (lx < static_cast<float>(grid.nx - 1)),
                   nearY = ~inY & (ly >= 0.0f) & (ly < static_cast<float>(grid.ny - 1)),
                   nearZ = ~inZ & (lz >= 0.0f) & (lz < static_cast<float>(grid.nz - 1));
    const PushInts wall[3] = {nearX & inY & inZ, inX & nearY & inZ, inX & inY & nearZ};
    const PushInts inside = inX & inY & inZ;
    const unsigned insideBits = pushLaneBits(inside);
    const unsigned wallBits[3] = {pushLaneBits(wall[0]), pushLaneBits(wall[1]), pushLaneBits(wall[2])};
    const unsigned taken = insideBits | wallBits[0] | wallBits[1] | wallBits[2];
    if (taken == 0) return false;
    if (taken != kPushAllLanes) {
        const PushInts mine = inside | wall[0] | wall[1] | wall[2];
        const int l0 = __builtin_ctz(taken);
        lx = mine ? lx : lx[l0];
        ly = mine ? ly : ly[l0];
        lz = mine ? lz : lz[l0];
    }
    const PushInts i = pfx_lanes::convert<PushInts>(lx), j = pfx_lanes::convert<PushInts>(ly),
                   k = pfx_lanes::convert<PushInts>(lz);
    const PushLanes fx = lx - pfx_lanes::convert<PushLanes>(i), fy = ly - pfx_lanes::convert<PushLanes>(j),
                    fz = lz - pfx_lanes::convert<PushLanes>(k);
    const int sy = grid.nx, sz = grid.nx * grid.ny;
    const PushInts base = i + sy * j + sz * k;
    const PushLanes wx[2] = {1.0f - fx, fx}, wy[2] = {1.0f - fy, fy}, wz[2] = {1.0f - fz, fz};

    // The reads, transposed into lanes: R[a + 2b][o] the row (y j + a, z k + b) at x i - 1 + o;
    // Y[b] the columns (x i, i + 1; z k + b) at y j - 1 and j + 2; Z[b] those (x i, i + 1; y j + b)
    // at z k - 1 and k + 2. (On the first or last layer of an axis the read one beyond it lands in
    // the grid's next or previous row or layer, and its value is not used; beyond the first and
    // last layer along z there is no such neighbour, and the lanes there read their own layer.)
    PushLanes R[4][4], Y[2][4], Z[2][4];
    PushQuad q[kPushLanes];
    for (int e = 0; e < 4; ++e) {
        const int o = sy * (e & 1) + sz * (e >> 1) - 1;
        for (int l = 0; l < kPushLanes; ++l) __builtin_memcpy(&q[l], density + base[l] + o, sizeof(PushQuad));
        pushTranspose(q, R[e]);
    }
    const auto pairs = [](const float* a, const float* b) {
        return __builtin_shufflevector(loadPair(a), loadPair(b), 0, 1, 2, 3);
    };
    const PushInts below = k > 0 ? -sz : 0, above = k + 2 < grid.nz ? 2 * sz : sz;
    for (int b = 0; b < 2; ++b) {
        for (int l = 0; l < kPushLanes; ++l) {
            const float* cl = density + base[l] + sz * b;
            q[l] = pairs(cl - sy, cl + 2 * sy);
        }
        pushTranspose(q, Y[b]);
        if (wallBits[2] == 0) {
            for (int l = 0; l < kPushLanes; ++l) {
                const float* cl = density + base[l] + sy * b;
                q[l] = pairs(cl - sz, cl + 2 * sz);
            }
        } else {
            for (int l = 0; l < kPushLanes; ++l) {
                const float* cl = density + base[l] + sy * b;
                q[l] = pairs(cl + below[l], cl + above[l]);
            }
        }
        pushTranspose(q, Z[b]);
    }

    // The sums of interiorGradient's loop, corner e = a + 2b in order; at(axis, e, o): the value
    // at lattice point l - 1 + o along the axis on corner e's row of it.
    const auto at = [&](int axis, int e, int o) -> const PushLanes& {
        const int a = e & 1, b = e >> 1;
        if (axis == 0) return R[e][o];
        const PushLanes(&outer)[4] = axis == 1 ? Y[b] : Z[b];
        if (o == 0 || o == 3) return outer[o == 0 ? a : 2 + a];
        return axis == 1 ? R[2 * b + (o - 1)][1 + a] : R[b + 2 * (o - 1)][1 + a];
    };
    PushLanes gxs = {}, gys = {}, gzs = {};
    for (int e = 0; e < 4; ++e) {
        const int a = e & 1, b = e >> 1;
        gxs += wy[a] * wz[b] * (wx[0] * (at(0, e, 2) - at(0, e, 0)) + wx[1] * (at(0, e, 3) - at(0, e, 1)));
        gys += wx[a] * wz[b] * (wy[0] * (at(1, e, 2) - at(1, e, 0)) + wy[1] * (at(1, e, 3) - at(1, e, 1)));
        gzs += wx[a] * wy[b] * (wz[0] * (at(2, e, 2) - at(2, e, 0)) + wz[1] * (at(2, e, 3) - at(2, e, 1)));
    }
    const float half = 0.5f * prm.invPpc;
    c.G[0] = half * gxs;
    c.G[1] = half * gys;
    c.G[2] = half * gzs;
    // The wall lanes' own axis: the difference of two clamped samples. The other two axes'
    // cuts are those of the sums above, u the first of them and v the second.
    unsigned scalarLanes = ~taken & kPushAllLanes;
    const PushLanes lAxis[3] = {lx, ly, lz};
    const PushInts iAxis[3] = {i, j, k};
    const int nAxis[3] = {grid.nx, grid.ny, grid.nz};
    const PushLanes uf[3] = {fy, fx, fx}, vf[3] = {fz, fz, fy};
    for (int a = 0; a < 3; ++a) {
        if (wallBits[a] == 0) continue;
        PushLanes V[4][4];
        for (int e = 0; e < 4; ++e)
            for (int o = 0; o < 4; ++o) V[e][o] = at(a, e, o);
        PushInts valid;
        const PushLanes g = pushWallAxis(V, lAxis[a], iAxis[a], nAxis[a], uf[a], vf[a], half, valid);
        valid &= wall[a];
        c.G[a] = valid ? g : c.G[a];
        scalarLanes |= wallBits[a] & ~pushLaneBits(valid);
    }
    for (; scalarLanes != 0; scalarLanes &= scalarLanes - 1) {
        const int l = __builtin_ctz(scalarLanes);
        float G[3];
        wallGradient(density, grid, gx[l], gy[l], gz[l], half, G);
        for (int a = 0; a < 3; ++a) c.G[a][l] = G[a];
    }
    for (int a = 0; a < 3; ++a) c.G[a] = pushClamp(c.G[a], -2.0f, 2.0f);

    // Air above.
    const PushLanes f = pfx_lanes::convert<PushLanes>(c.mask >> 6 & 3) * (1.0f / 3.0f);
    c.G[2] *= c.G[2] < 0.0f ? f * f : 1.0f;
    return true;
}

// The second half (pushMove) on particles t .. t + 7, and their stores.
__device__ __forceinline__ void pushMove8(int t, const PushCarry8& c, float4* pos, const uint8_t* solid,
                                          const GridP& grid, const SeparationParams& prm,
                                          const uint32_t* flags) {
    const float h = grid.cellSize;
    const PushLanes d = c.d, zero = {};
    const PushLanes x = c.p[0], y = c.p[1], z = c.p[2];
    const PushLanes cold = pushClamp(1.0f - c.p[3], 0.0f, 1.0f);

    // Strength: the pull of sparse cells and the push (or the grains' pull) of the others, both
    // computed, the lane's own chosen.
    PushLanes k = pushSplat(prm.cohesion);
    if (flags != nullptr && prm.baseCohesionInv > 0.0f)
        for (int l = 0; l < kPushLanes; ++l)
            k[l] = prm.materialCohesion[ParticleFlags::material(flags[t + l])] * prm.baseCohesionInv *
                   prm.cohesion;
    if (prm.thermalOn != 0) {
        k *= 1.0f + 3.0f * cold * prm.strandStretch;
        if (prm.coldClustering > 0.001f) k *= 1.0f + 2.0f * prm.coldClustering * cold;
    }
    PushLanes sparse = -0.05f * h * k * (kSeparationSparseLevel - d) / kSeparationSparseLevel;
    if (prm.thermalOn != 0) sparse = d < prm.strandTear ? zero : sparse;
    const float crowdedPush = 0.12f * h * prm.sepStrength;
    PushLanes crowded = pushSplat(crowdedPush);
    if (prm.granular != 0) {
        PushLanes gc = pushSplat(prm.grainCohesion);
        if (prm.coldClustering > 0.001f) gc *= 1.0f + 2.0f * prm.coldClustering * cold;
        crowded = d > 1.0f ? crowded : -0.06f * h * gc;
    }
    const PushLanes s = d < kSeparationSparseLevel ? sparse : crowded;

    // Shift down the gradient; a push never toward air within reach.
    PushLanes dx = -s * c.G[0], dy = -s * c.G[1], dz = -s * c.G[2];
    const PushInts push = s > 0.0f;
    const auto ahead = [&](const PushLanes& v, int bit) {
        const PushInts plus = (c.mask >> bit & 1) != 0, minus = (c.mask >> (bit + 1) & 1) != 0;
        return push & (v != 0.0f) & (v > 0.0f ? plus : minus);
    };
    dx = ahead(dx, 0) ? zero : dx;
    dy = ahead(dy, 2) ? zero : dy;
    dz = ahead(dz, 4) ? zero : dz;
    const PushLanes len2 = dx * dx + dy * dy + dz * dz;
    const float maxLen = kSeparationMaxShift * h;
    for (unsigned longer = pushLaneBits(len2 > maxLen * maxLen); longer != 0; longer &= longer - 1) {
        const int l = __builtin_ctz(longer);
        const float kl = maxLen / sqrtf(len2[l]);
        dx[l] *= kl;
        dy[l] *= kl;
        dz[l] *= kl;
    }

    // Never into a solid cell; inside the walls.
    PushLanes nx = x + dx, ny = y + dy, nz = z + dz;
    if (solid != nullptr)
        for (unsigned near = pushLaneBits((c.mask & static_cast<int>(kMaskSolidNear)) != 0); near != 0;
             near &= near - 1) {
            const int l = __builtin_ctz(near);
            if (solid[clampedCellIndex(grid, nx[l], ny[l], nz[l])] != 0) {
                nx[l] = x[l];
                ny[l] = y[l];
                nz[l] = z[l];
            }
        }
    const float m = kSeparationWallMargin * h;
    PushLanes out[4];
    out[0] = pushClamp(nx, grid.originX + m, grid.originX + static_cast<float>(grid.nx) * h - m);
    out[1] = pushClamp(ny, grid.originY + m, grid.originY + static_cast<float>(grid.ny) * h - m);
    out[2] = pushClamp(nz, grid.originZ + m, grid.originZ + static_cast<float>(grid.nz) * h - m);
    out[3] = c.p[3];
    PushQuad rec[kPushLanes];
    pushTransposeBack(out, rec);
    __builtin_memcpy(pos + t, rec, sizeof(rec));
}

// The pushes of particles t .. end - 1 eight at a time, built for processors with AVX2 and for
// the rest (PFX_CPU_VARIANTS; AVX2 brings no fused multiply-add: the same floats); a group with no
// particle inside takes the scalar push. Returns the first particle left (fewer than eight).
__attribute__((always_inline)) inline int pushLanesBody(float4* pos, int t, int end, const float* density,
                                                        const uint8_t* solid, const GridP& grid,
                                                        const SeparationParams& prm, const uint32_t* flags,
                                                        const uint16_t* airMask) {
    if (t + kPushLanes > end) return t;
    PushCarry8 c[2];
    pushStart8(t, c[0], pos, density, grid, prm, airMask);
    for (int g = 0; t + kPushLanes <= end; t += kPushLanes, g ^= 1) {
        // The next group's start first (a group's store does not touch the next group's records).
        if (t + 2 * kPushLanes <= end) pushStart8(t + kPushLanes, c[g ^ 1], pos, density, grid, prm, airMask);
        if (pushGradient8(c[g], density, grid, prm)) {
            pushMove8(t, c[g], pos, solid, grid, prm, flags);
            continue;
        }
        for (int idx = t; idx < t + kPushLanes; ++idx) {
            PushCarry one;
            pushGradient(idx, one, pos, density, grid, prm, airMask);
            pushMove(idx, one, pos, solid, grid, prm, flags);
        }
    }
    return t;
}
PFX_CPU_VARIANTS(pushLanes, pushLanesBody)

// One thread per run of kPushRun particles, eight at a time in vector lanes
// (pushLanes) where the air masks are at hand; the run's last few particles (and every particle
// without the masks) in two loops, every particle's gradient, then every particle's shift: a
// particle's push is one chain of dependent steps (the division to its cell, the reads of the
// fill level, the gradient, the shift), and with whole particles one after another the core
// overlapped few of them; each half is short enough to overlap several. The same operations on
// the same values: the same bits.
constexpr int kPushRun = 256;
static __global__ void kPushApartRuns(float4* pos, int count, const float* density, const uint8_t* solid,
                                      GridP grid, SeparationParams prm, const uint32_t* flags,
                                      const uint16_t* airMask) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kPushRun);
    int first = r.first;
    if (airMask != nullptr) first = pushLanes(pos, first, r.end, density, solid, grid, prm, flags, airMask);
    PushCarry carry[kPushRun];
    for (int idx = first; idx < r.end; ++idx)
        pushGradient(idx, carry[idx - first], pos, density, grid, prm, airMask);
    for (int idx = first; idx < r.end; ++idx) pushMove(idx, carry[idx - first], pos, solid, grid, prm, flags);
}

// Bit k set where byte k of the eight at p is not zero: each byte's high bit after adding 0x7F
// to its low seven bits (no carry between bytes) or'ed with the byte, the eight high bits then
// gathered into one byte by a multiply (each lands on its own bit, no sums overlap).
__device__ __forceinline__ uint32_t nonzeroBytes8(const uint8_t* p) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    const uint64_t high = (((w & low7) + low7) | w) & ~low7;
    return static_cast<uint32_t>((high >> 7) * 0x0102040810204080ull >> 56);
}

// The air masks (kSeparationAirMask's), one thread per word of 32 cells of a row: the air bits
// of the cells first (bit x of word w of a row: cell 32 w + x is air; cells past the row's end
// are not), then each word's 32 masks from the words around it, with shifts and ors in place
// of eighteen reads and tests per cell (one per cell and direction within reach). The solid cells
// go the same way (solidBits), so that the masks tell which cells have no solid cell next to them.
static __global__ void kSeparationAirBits(const float* density, const uint8_t* solid, GridP grid,
                                          float invPpc, uint32_t* bits, uint32_t* solidBits, int words) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= words) return;
    const int perRow = separationAirWordsPerRow(grid);
    const int row = static_cast<int>(t / perRow),
              w = static_cast<int>(t - static_cast<long long>(row) * perRow);
    const int x0 = 32 * w, n = grid.nx - x0 < 32 ? grid.nx - x0 : 32;
    const float* d = density + static_cast<long long>(row) * grid.nx + x0;
    // Four cells at a time: the same products and compares as lanes, the four answers' sign bits
    // gathered into four bits of the word.
    uint32_t b = 0;
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        const pfx_lanes::F4 v = pfx_lanes::load<pfx_lanes::F4>(d + x);
        b |= static_cast<uint32_t>(pfx_lanes::maskBits(v * invPpc < 0.5f)) << x;
    }
    for (; x < n; ++x) b |= (d[x] * invPpc < 0.5f ? 1u : 0u) << x;
    bits[t] = b;
    // The solid cells eight at a time.
    uint32_t sb = 0;
    if (solid != nullptr) {
        const uint8_t* so = solid + static_cast<long long>(row) * grid.nx + x0;
        for (x = 0; x + 8 <= n; x += 8) sb |= nonzeroBytes8(so + x) << x;
        for (; x < n; ++x) sb |= (so[x] != 0 ? 1u : 0u) << x;
    }
    solidBits[t] = sb;
}

// Bit b of a nibble as the low bit of 16-bit lane b of a 64-bit word.
constexpr uint64_t spreadNibble(unsigned v) {
    return (v & 1u) | (v >> 1 & 1u) << 16 | static_cast<uint64_t>(v >> 2 & 1u) << 32 |
           static_cast<uint64_t>(v >> 3 & 1u) << 48;
}
constexpr uint64_t kSpreadNibble[16] = {
    spreadNibble(0),  spreadNibble(1),  spreadNibble(2),  spreadNibble(3), spreadNibble(4),  spreadNibble(5),
    spreadNibble(6),  spreadNibble(7),  spreadNibble(8),  spreadNibble(9), spreadNibble(10), spreadNibble(11),
    spreadNibble(12), spreadNibble(13), spreadNibble(14), spreadNibble(15)};

static __global__ void kSeparationAirMaskFromBits(const uint32_t* bits, const uint32_t* solidBits, GridP grid,
                                                  uint16_t* airMask, int words) {
    static_assert(kSeparationAirReach == 3, "the shifts below reach three cells");
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= words) return;
    const int perRow = separationAirWordsPerRow(grid);
    const int row = static_cast<int>(t / perRow),
              w = static_cast<int>(t - static_cast<long long>(row) * perRow);
    const int k = row / grid.ny, j = row - k * grid.ny;
    // Along x: the row's word with its neighbours (no word beyond the row: no air).
    const uint32_t cur = bits[t];
    const uint64_t next = w + 1 < perRow ? bits[t + 1] : 0u, prev = w > 0 ? bits[t - 1] : 0u;
    const uint64_t ahead = next << 32 | cur, behind = static_cast<uint64_t>(cur) << 32 | prev;
    const uint32_t px = static_cast<uint32_t>(ahead >> 1 | ahead >> 2 | ahead >> 3);
    const uint32_t mx = static_cast<uint32_t>((behind << 1 | behind << 2 | behind << 3) >> 32);
    // Along y and z: the same word of the rows within reach (rows beyond the grid: no air); above,
    // rows beyond the top count as air.
    const long long sy = perRow, sz = static_cast<long long>(perRow) * grid.ny;
    uint32_t py = 0, my = 0, pz = 0, mz = 0, up[3];
    for (int l = 1; l <= 3; ++l) {
        if (j + l < grid.ny) py |= bits[t + l * sy];
        if (j - l >= 0) my |= bits[t - l * sy];
        if (k + l < grid.nz) pz |= bits[t + l * sz];
        if (k - l >= 0) mz |= bits[t - l * sz];
        up[l - 1] = k + l < grid.nz ? bits[t + l * sz] : ~0u;
    }
    // Solid next to a cell or on it: the rows within one along y and z, then one cell along x.
    uint64_t sPrev = 0, sCur = 0, sNext = 0;
    for (int dk = -1; dk <= 1; ++dk) {
        if (k + dk < 0 || k + dk >= grid.nz) continue;
        for (int dj = -1; dj <= 1; ++dj) {
            if (j + dj < 0 || j + dj >= grid.ny) continue;
            const long long r = t + dk * sz + dj * sy;
            sCur |= solidBits[r];
            if (w > 0) sPrev |= solidBits[r - 1];
            if (w + 1 < perRow) sNext |= solidBits[r + 1];
        }
    }
    const uint64_t sAhead = sNext << 32 | sCur, sBehind = sCur << 32 | sPrev;
    const uint32_t near =
        static_cast<uint32_t>(sCur | sAhead >> 1) | static_cast<uint32_t>(sBehind << 1 >> 32);
    const int x0 = 32 * w, n = grid.nx - x0 < 32 ? grid.nx - x0 : 32;
    uint16_t* m = airMask + static_cast<long long>(row) * grid.nx + x0;
    // Where the words hold the same bits for most of the n cells (inside the liquid and in the
    // open air, most of the grid; the row's ends see no air beyond the walls) the masks are one
    // mask, that of a cell in the middle, with the cells whose bits differ made one at a time.
    const uint32_t rowBits[10] = {px, mx, py, my, pz, mz, up[0], up[1], up[2], near};
    const auto maskOf = [&rowBits](int x) {
        return static_cast<uint16_t>(
            (rowBits[0] >> x & 1u) | (rowBits[1] >> x & 1u) << 1 | (rowBits[2] >> x & 1u) << 2 |
            (rowBits[3] >> x & 1u) << 3 | (rowBits[4] >> x & 1u) << 4 | (rowBits[5] >> x & 1u) << 5 |
            ((rowBits[6] >> x & 1u) + (rowBits[7] >> x & 1u) + (rowBits[8] >> x & 1u)) << 6 |
            (rowBits[9] >> x & 1u) << 8);
    };
    const int mid = n / 2;
    uint32_t differ = 0;
    for (const uint32_t v : rowBits) differ |= v >> mid & 1u ? ~v : v;
    differ &= n == 32 ? ~0u : (1u << n) - 1;
    if (__builtin_popcount(differ) <= 4) {
        const uint16_t one = maskOf(mid);
        for (int x = 0; x < n; ++x) m[x] = one;
        for (; differ != 0; differ &= differ - 1) {
            const int x = __builtin_ctz(differ);
            m[x] = maskOf(x);
        }
        return;
    }
    // Four cells at a time: each word's four bits spread to the low bits of four 16-bit lanes of
    // one 64-bit word (kSpreadNibble), shifted to their place in the mask and ored, the three
    // bits above added lane by lane (at most 3: no carry into the next lane). The same masks as
    // one cell at a time, in a quarter of the operations.
    for (int x = 0; x < n; x += 4) {
        const auto lanes = [x](uint32_t v) { return kSpreadNibble[v >> x & 15u]; };
        const uint64_t four = lanes(px) | lanes(mx) << 1 | lanes(py) << 2 | lanes(my) << 3 | lanes(pz) << 4 |
                              lanes(mz) << 5 | (lanes(up[0]) + lanes(up[1]) + lanes(up[2])) << 6 |
                              lanes(near) << 8;
        const int lanesHere = n - x < 4 ? n - x : 4;
        for (int l = 0; l < lanesHere; ++l) m[x + l] = static_cast<uint16_t>(four >> (16 * l));
    }
}
