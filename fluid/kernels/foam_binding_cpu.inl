// The CPU shape of the foam's fill and binding (included by foam_binding.cu in the CPU build, inside
// namespace FluidCuda). The CPU build fills the bins in runs of particles and binds bin by bin. Every
// particle of a bin gathers from the same nine bins with the same stride, so the masses, the stride and the
// entries to examine (their positions copied side by side) are found once per bin, as are the pattern cells
// its particles read; the springs of up to eight of its particles are then summed together, one SIMD lane
// each, over those entries in their order. Each particle adds the same terms in the same order as gatherFoam
// and patternPush, so the results are the same bits. The lanes come from platform/cuda/cpu_lanes.h, which the
// .cu includes.

using pfx_lanes::F4;
using pfx_lanes::I4;
using pfx_lanes::splat4;
using pfx_lanes::splat4i;

constexpr int kFillRun = 512;    // particles per thread of the fill
constexpr int kClearRun = 1024;  // bins per thread of the clear and of the walk over every bin
constexpr int kLanes = 8;        // particles whose springs are summed together
// Entries a bin's particles examine at most: the sum over nine bins of ceil(m / stride), with
// the stride making the sum of m at most kFoamNeighbourEntries strides.
constexpr int kMaxEntries = kFoamNeighbourEntries + 9;
constexpr int kMaxPatternSites = 64;  // pattern cells kept per bin (else computed per particle)

__global__ void kFoamBinClearRuns(int32_t* binCount) {
    const long long first = (static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x) * kClearRun;
    for (long long b = first; b < first + kClearRun && b < kFoamBins; ++b) binCount[b] = 0;
}

// The first foam or fringe particle of flags[i..end), or end.
__device__ inline int nextFoamOrFringe(const uint32_t* flags, int i, int end) {
    // Eight flags at a time: the class bits with the lowest set are 3 when the class is 2 or 3.
    const I4 classMask = splat4i(static_cast<int>(ParticleFlags::kWw2ClassMask)), one = splat4i(1),
             three = splat4i(3);
    for (; i + 8 <= end; i += 8) {
        const I4 a = pfx_lanes::load<I4>(flags + i), b = pfx_lanes::load<I4>(flags + i + 4);
        const I4 hit = (((a & classMask) | one) == three) | (((b & classMask) | one) == three);
        if (pfx_lanes::maskBits(hit) != 0) break;
    }
    while (i < end && !isFoamOrFringe(flags[i])) ++i;
    return i;
}

// The fill of kFoamBinFillP in three steps, so that the work spreads over the threads however the
// foam lies in the pool (the pool is in cell order, so the surface's foam sits in a few stretches
// of it) and each bin still holds its particles in particle order (the order the card-shaped
// fill gives them at one worker), whatever the thread count:
// 1. kFoamFillScan: runs of particles; each lists its foam and fringe (at run * kFillRun) and
//    their number. kFoamFillStarts then makes every run's first entry (one thread).
// 2. kFoamFillGate: runs of kGateRun entries, the same work each: the surface gate and the bin of
//    every entry, with the owner of the bin (key = owner << kOwnerShift | bin; -1 without a bin).
// 3. kFoamFillPlace: one thread per owner walks all the keys in order and offers its own bins'
//    particles (a bin has one owner, and a line of counts too), counting what kFoamBinStat counts
//    (every offer in stat[0], a bin's 129th offer in stat[1]) and listing every bin at its first
//    offer (stat[2] counts the list). No atomic add per particle.
constexpr int kGateRun = 32;       // entries per thread of the gate
constexpr int kOwnerShift = 20;    // key bits below the owner (kFoamBins < 2^20)
constexpr int kMaxOwners = 64;     // owners of the placement at most
constexpr int kPlaceListRun = 64;  // bins an owner lists before it reserves room in the list

__global__ void kFoamFillScan(const uint32_t* flags, int count, int32_t* found, int32_t* runHits) {
    const long long r = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const ItemRun run = itemRun(r, count, kFillRun);
    if (run.first >= run.end) return;
    int32_t* out = found + r * kFillRun;
    int hits = 0;
    for (int i = nextFoamOrFringe(flags, run.first, run.end); i < run.end;
         i = nextFoamOrFringe(flags, i + 1, run.end))
        out[hits++] = i;
    runHits[r] = hits;
}

// runStart[r] = the entries of the runs before r; runStart[runs] = all of them.
__global__ void kFoamFillStarts(const int32_t* runHits, int runs, int32_t* runStart) {
    if (blockIdx.x != 0 || threadIdx.x != 0) return;
    int32_t sum = 0;
    for (int r = 0; r < runs; ++r) {
        runStart[r] = sum;
        sum += runHits[r];
    }
    runStart[runs] = sum;
}

// The owner of a bin: its line of 16 counts, hashed, onto 0..owners-1.
__device__ inline int foamBinOwner(int bin, int owners) {
    const uint32_t h = static_cast<uint32_t>(bin >> 4) * 0x9E3779B1u;
    return static_cast<int>((static_cast<uint64_t>(h) * static_cast<uint32_t>(owners)) >> 32);
}

__global__ void kFoamFillGate(const float4* pos, const int32_t* found, const int32_t* runStart, int runs,
                              GridP grid, float B, const int32_t* cellCount, int32_t surfaceOnly, int owners,
                              int32_t* item, int32_t* key) {
    const int total = runStart[runs];
    const long long first = (static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x) * kGateRun;
    if (first >= total) return;
    const int e0 = static_cast<int>(first);
    const int n = total - e0 < kGateRun ? total - e0 : kGateRun;
    // The run of the first entry: the last run starting at or before it.
    int lo = 0, hi = runs - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (runStart[mid] <= e0)
            lo = mid;
        else
            hi = mid - 1;
    }
    int idx[kGateRun];
    for (int r = lo, e = e0, c = 0; c < n; ++r)
        for (; e < runStart[r + 1] && c < n; ++e, ++c) {
            idx[c] = found[static_cast<long long>(r) * kFillRun + (e - runStart[r])];
            __builtin_prefetch(&pos[idx[c]]);
        }
    // The positions, then the cells above them, each fetched ahead of their use.
    int bin[kGateRun], cell[kGateRun];
    const bool gate = surfaceOnly && cellCount != nullptr;
    for (int c = 0; c < n; ++c) {
        const float4 p = pos[idx[c]];
        bin[c] = foamBinOf(grid, B, p.x, p.y);
        if (gate) {
            cell[c] = clampedCellIndex(grid, p.x, p.y, p.z + 1.5f * grid.cellSize);
            __builtin_prefetch(&cellCount[cell[c]]);
        }
    }
    for (int c = 0; c < n; ++c) {
        const bool offered = bin[c] >= 0 && !(gate && cellCount[cell[c]] != 0);
        item[e0 + c] = idx[c];
        key[e0 + c] = offered ? (foamBinOwner(bin[c], owners) << kOwnerShift) | bin[c] : -1;
    }
}

__global__ void kFoamFillPlace(const int32_t* item, const int32_t* key, const int32_t* runStart, int runs,
                               int owners, int32_t* binCount, int32_t* binItems, int32_t* stat,
                               int32_t* list) {
    const int o = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (o >= owners) return;
    const int total = runStart[runs];
    const int32_t mineLo = o << kOwnerShift, mineHi = (o + 1) << kOwnerShift;
    int listed[kPlaceListRun];
    int nListed = 0, offers = 0, overfull = 0;
    for (int e = 0; e < total; ++e) {
        const int32_t k = key[e];
        if (k < mineLo || k >= mineHi) continue;
        const int bin = k & ((1 << kOwnerShift) - 1);
        const int c = binCount[bin];
        binCount[bin] = c + 1;
        if (c < kFoamBinItems) binItems[bin * kFoamBinItems + c] = item[e];
        ++offers;
        if (c == kFoamBinItems) ++overfull;
        if (c == 0) {
            listed[nListed++] = bin;
            if (nListed == kPlaceListRun) {
                const int at = atomicAdd(&stat[2], nListed);
                for (int l = 0; l < nListed; ++l) list[at + l] = listed[l];
                nListed = 0;
            }
        }
    }
    if (nListed != 0) {
        const int at = atomicAdd(&stat[2], nListed);
        for (int l = 0; l < nListed; ++l) list[at + l] = listed[l];
    }
    if (offers != 0) atomicAdd(&stat[0], offers);
    if (overfull != 0) atomicAdd(&stat[1], overfull);
}

// What the particles of one bin gather from the nine bins around it: the masses and moments
// (FoamGather's M, Mx, My) and the entries to examine, in gatherFoam's order.
struct BinEntries {
    FoamGather mass;
    int n = 0;
    int j[kMaxEntries];
    float x[kMaxEntries], y[kMaxEntries];
};

__device__ inline void binEntries(const FoamBindPArgs& a, int bin, BinEntries& e) {
    const int bx = bin % kFoamBinsPerAxis, by = bin / kFoamBinsPerAxis;
    const int total = foamBinMasses(a.binCount, bx, by, e.mass);
    e.n = 0;
    if (total <= 0) return;
    const int stride = (total + kFoamNeighbourEntries - 1) / kFoamNeighbourEntries;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = bx + dx, cy = by + dy;
            if (cx < 0 || cx >= kFoamBinsPerAxis || cy < 0 || cy >= kFoamBinsPerAxis) continue;
            const int b = cy * kFoamBinsPerAxis + cx;
            const int n = a.binCount[b];
            const int m = n < kFoamBinItems ? n : kFoamBinItems;
            for (int k = 0; k < m && e.n < kMaxEntries; k += stride) {
                const int j = a.binItems[b * kFoamBinItems + k];
                const float4 q = a.pos[j];
                e.j[e.n] = j;
                e.x[e.n] = q.x;
                e.y[e.n] = q.y;
                ++e.n;
            }
        }
}

// The springs of `lanes` (at most kLanes) particles self[l] at (x[l], y[l]) over the entries:
// gatherFoam's sums, term by term in the same order.
__device__ inline void springLanes(const BinEntries& e, float R, const int* self, const float* x,
                                   const float* y, int lanes, FoamGather* out) {
    const float R2 = R * R;
    // Two groups of four lanes. A lane that skips an entry adds +0 to its sums, which leaves
    // them as they are: a sum starts at +0 and can never become -0.
    int li[kLanes];
    float lx[kLanes], ly[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        const bool used = l < lanes;
        li[l] = used ? self[l] : -1;
        lx[l] = used ? x[l] : 0.0f;
        ly[l] = used ? y[l] : 0.0f;
    }
    const F4 vR2 = splat4(R2), vEps = splat4(1e-8f), vR = splat4(R), vRest = splat4(0.3f * R),
             vPush = splat4(2.5f), zero = splat4(0.0f);
    F4 X[2], Y[2], fx[2], fy[2];
    I4 I[2], nc[2];
    for (int h = 0; h < 2; ++h) {
        X[h] = pfx_lanes::load<F4>(lx + 4 * h);
        Y[h] = pfx_lanes::load<F4>(ly + 4 * h);
        I[h] = pfx_lanes::load<I4>(li + 4 * h);
        fx[h] = fy[h] = zero;
        nc[h] = splat4i(0);
    }
    const int groups = lanes > 4 ? 2 : 1;
    for (int c = 0; c < e.n; ++c) {
        const F4 qx = splat4(e.x[c]), qy = splat4(e.y[c]);
        const I4 J = splat4i(e.j[c]);
        for (int h = 0; h < groups; ++h) {
            const F4 ddx = qx - X[h], ddy = qy - Y[h];
            const F4 r2 = ddx * ddx + ddy * ddy;
            // Within R (NaN is not), not closer than 1e-8, not itself.
            const I4 ok = (r2 < vR2) & (r2 >= vEps) & ~(J == I[h]);
            const F4 r = pfx_lanes::sqrt4(r2);
            F4 w = (r - vRest) / vR;  // foamSpringWeight
            w = w < zero ? w * vPush : w;
            const F4 k = w / r;
            fx[h] += ok ? ddx * k : zero;
            fy[h] += ok ? ddy * k : zero;
            nc[h] -= ok;
        }
    }
    float sx[kLanes], sy[kLanes];
    int sn[kLanes];
    for (int h = 0; h < 2; ++h) {
        pfx_lanes::store(sx + 4 * h, fx[h]);
        pfx_lanes::store(sy + 4 * h, fy[h]);
        pfx_lanes::store(sn + 4 * h, nc[h]);
    }
    for (int l = 0; l < lanes; ++l) {
        out[l] = e.mass;
        out[l].fx = sx[l];
        out[l].fy = sy[l];
        out[l].nc = sn[l];
    }
}

// Where four points sit in the face grids, as sampleVelocity finds it: per axis the own lerp
// (hi = n) and the across lerp (hi = n - 1, coordinate - 0.5), each a base cell and a fraction.
struct GridLanes {
    int base[3][2][4];
    F4 frac[3][2];
};
__device__ inline void locateGridLanes(const GridP& g, const float3* at, int n, GridLanes& out) {
    const int nAxis[3] = {g.nx, g.ny, g.nz};
    const float origin[3] = {g.originX, g.originY, g.originZ};
    float c[3][4];
    for (int q = 0; q < 4; ++q) {
        const float3 p = at[q < n ? q : 0];
        c[0][q] = p.x;
        c[1][q] = p.y;
        c[2][q] = p.z;
    }
    int(&base)[3][2][4] = out.base;
    F4(&frac)[3][2] = out.frac;
    for (int ax = 0; ax < 3; ++ax) {
        const F4 gc = (pfx_lanes::load<F4>(c[ax]) - splat4(origin[ax])) / splat4(g.cellSize);
        for (int across = 0; across < 2; ++across) {
            const int hi = nAxis[ax] - across;
            const F4 cc = across ? gc - splat4(0.5f) : gc;
            // clampCoord: c > 0 ? c : 0 (NaN: 0), then low < hi ? low : hi.
            const F4 low = pfx_lanes::max(cc, splat4(0.0f)), top = splat4(static_cast<float>(hi));
            const F4 cl = low < top ? low : top;
            I4 b = pfx_lanes::truncate(cl);
            const I4 last = splat4i(hi - 1);
            b = b > last ? last : b;
            frac[ax][across] = cl - pfx_lanes::convert<F4>(b);
            pfx_lanes::store(base[ax][across], b);
        }
    }
}

// The first corner of component comp's stencil for each of the four points, and the steps to
// the others along y and z (along x the next value).
__device__ inline void gridLanesCorners(const GridP& g, const GridLanes& at, int comp, int corner[4],
                                        int step[3]) {
    const int3 dims = faceDims(g, comp);
    const int sel[3] = {comp == 0 ? 0 : 1, comp == 1 ? 0 : 1, comp == 2 ? 0 : 1};
    for (int q = 0; q < 4; ++q)
        corner[q] = at.base[0][sel[0]][q] + dims.x * (at.base[1][sel[1]][q] + dims.y * at.base[2][sel[2]][q]);
    step[0] = 1;
    step[1] = dims.x;
    step[2] = dims.x * dims.y;
}

// Asks for the face values gridVelocityLanes will read at the same points, so that their misses
// overlap the work done before it.
__device__ inline void prefetchGridLanes(const FoamBindPArgs& a, const float3* at, int lanes) {
    const float* face[3] = {a.u, a.v, a.w};
    for (int l0 = 0; l0 < lanes; l0 += 4) {
        const int n = lanes - l0 < 4 ? lanes - l0 : 4;
        GridLanes where;
        locateGridLanes(a.grid, at + l0, n, where);
        for (int comp = 0; comp < 3; ++comp) {
            int corner[4], step[3];
            gridLanesCorners(a.grid, where, comp, corner, step);
            for (int q = 0; q < n; ++q) {
                const float* fc = face[comp] + corner[q];
                __builtin_prefetch(fc);
                __builtin_prefetch(fc + step[1]);
                __builtin_prefetch(fc + step[2]);
                __builtin_prefetch(fc + step[1] + step[2]);
            }
        }
    }
}

// gridVelocityAt for `lanes` (at most kLanes) points, the same values.
__device__ inline void gridVelocityLanes(const FoamBindPArgs& a, const float3* at, int lanes, float3* out) {
    // Four points at a time, each step of sampleVelocity (gridCoord, gatherAxis, the weights of
    // fillStencilWeights and applyStencil's sum in corner order) as the same float operations.
    const GridP& g = a.grid;
    for (int l0 = 0; l0 < lanes; l0 += 4) {
        const int n = lanes - l0 < 4 ? lanes - l0 : 4;
        GridLanes where;
        locateGridLanes(g, at + l0, n, where);
        const auto& frac = where.frac;
        const float* face[3] = {a.u, a.v, a.w};
        float r[3][4];
        const F4 one = splat4(1.0f);
        for (int comp = 0; comp < 3; ++comp) {
            const int sel[3] = {comp == 0 ? 0 : 1, comp == 1 ? 0 : 1, comp == 2 ? 0 : 1};
            const F4 fx = frac[0][sel[0]], fy = frac[1][sel[1]], fz = frac[2][sel[2]];
            const F4 wx[2] = {one - fx, fx}, wy[2] = {one - fy, fy}, wz[2] = {one - fz, fz};
            F4 wxy[4];
            for (int e = 0; e < 4; ++e) wxy[e] = wx[e & 1] * wy[e >> 1];
            int corner[4], step[3];
            gridLanesCorners(g, where, comp, corner, step);
            F4 sum = splat4(0.0f);
            for (int e = 0; e < 8; ++e) {
                const int off = (e & 1 ? step[0] : 0) + ((e >> 1) & 1 ? step[1] : 0) + (e >> 2 ? step[2] : 0);
                const float* fc = face[comp] + off;
                const F4 v = F4{fc[corner[0]], fc[corner[1]], fc[corner[2]], fc[corner[3]]};
                sum += wxy[e & 3] * wz[e >> 2] * v;
            }
            pfx_lanes::store(r[comp], sum);
        }
        for (int q = 0; q < n; ++q) out[l0 + q] = make_float3(r[0][q], r[1][q], r[2][q]);
    }
}

// Asks for the words of the particles bin b holds (they lie scattered over the pool).
__device__ inline void prefetchBinParticles(const FoamBindPArgs& a, int b) {
    const int n = a.binCount[b];
    const int m = n < kFoamBinItems ? n : kFoamBinItems;
    for (int k = 0; k < m; ++k) {
        const int i = a.binItems[b * kFoamBinItems + k];
        if (i < 0 || i >= a.count) continue;
        __builtin_prefetch(&a.pos[i]);
        __builtin_prefetch(&a.flags[i]);
        __builtin_prefetch(&a.vel[i], 1);
    }
}

// The cohesion of the particles bin b holds (those of this pass's fill).
__device__ inline void bindBin(const FoamBindPArgs& a, int b) {
    const int n = a.binCount[b];
    const int m = n < kFoamBinItems ? n : kFoamBinItems;
    int self[kFoamBinItems];
    float4 at[kFoamBinItems];
    uint32_t flagsOf[kFoamBinItems];
    int bound = 0;
    prefetchBinParticles(a, b);
    // The foam and fringe among them, then (their cells above fetched ahead) those at the surface.
    int cellAbove[kFoamBinItems];
    int found = 0;
    for (int k = 0; k < m; ++k) {
        const int i = a.binItems[b * kFoamBinItems + k];
        if (i < 0 || i >= a.count) continue;
        const uint32_t flags = a.flags[i];
        if (!isFoamOrFringe(flags)) continue;
        const float4 p = a.pos[i];
        self[found] = i;
        at[found] = p;
        flagsOf[found] = flags;
        if (a.cellCount != nullptr) {
            cellAbove[found] = clampedCellIndex(a.grid, p.x, p.y, p.z + 1.5f * a.grid.cellSize);
            __builtin_prefetch(&a.cellCount[cellAbove[found]]);
        }
        ++found;
    }
    for (int c = 0; c < found; ++c) {
        if (a.cellCount != nullptr && a.cellCount[cellAbove[c]] != 0) continue;  // bindsAt
        const float4 p = at[c];
        if (foamBinOf(a.grid, a.B, p.x, p.y) != b) {  // not of this fill: on its own
            bindParticle(a, self[c]);
            continue;
        }
        self[bound] = self[c];
        at[bound] = p;
        flagsOf[bound] = flagsOf[c];
        ++bound;
    }
    if (bound == 0) return;
    BinEntries e;
    binEntries(a, b, e);

    // The pattern cells the bound particles read, when there are few of them.
    PatternSite sites[kMaxPatternSites];
    PatternSites pattern;
    if (patternOn(a)) {
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        for (int l = 0; l < bound; ++l) {
            float Px, Py;
            int bx, by;
            patternCell(a, at[l].x, at[l].y, Px, Py, bx, by);
            x0 = l == 0 || bx < x0 ? bx : x0;
            x1 = l == 0 || bx > x1 ? bx : x1;
            y0 = l == 0 || by < y0 ? by : y0;
            y1 = l == 0 || by > y1 ? by : y1;
        }
        const long long w = static_cast<long long>(x1) - x0 + 3, h = static_cast<long long>(y1) - y0 + 3;
        const bool inRange =
            x0 > INT32_MIN + 1 && y0 > INT32_MIN + 1 && x1 < INT32_MAX - 1 && y1 < INT32_MAX - 1;
        if (inRange && w * h <= kMaxPatternSites && w * h <= 9ll * bound) {
            const float t = a.patternSpeed * a.time;
            for (int cy = y0 - 1; cy <= y1 + 1; ++cy)
                for (int cx = x0 - 1; cx <= x1 + 1; ++cx)
                    sites[(cy - (y0 - 1)) * w + (cx - (x0 - 1))] = patternSite(cx, cy, t);
            pattern = PatternSites{sites, x0 - 1, y0 - 1, static_cast<int>(w)};
        }
    }

    for (int l0 = 0; l0 < bound; l0 += kLanes) {
        const int lanes = bound - l0 < kLanes ? bound - l0 : kLanes;
        float x[kLanes], y[kLanes];
        for (int l = 0; l < lanes; ++l) {
            x[l] = at[l0 + l].x;
            y[l] = at[l0 + l].y;
        }
        const GridParts parts = gridParts(a);
        float3 where[kLanes], vg[kLanes];
        for (int l = 0; l < lanes; ++l) {
            where[l] = make_float3(at[l0 + l].x, at[l0 + l].y, at[l0 + l].z);
            vg[l] = make_float3(0.0f, 0.0f, 0.0f);
        }
        // The grid's values are asked for before the springs, which take long enough to hide them.
        if (parts.lock || parts.erode) prefetchGridLanes(a, where, lanes);
        FoamGather f[kLanes];
        springLanes(e, a.R, self + l0, x, y, lanes, f);
        if (parts.lock || parts.erode) gridVelocityLanes(a, where, lanes, vg);
        if (parts.erode) {
            // Where the erosion looks again (bindWithVelocity's look.q), asked for ahead.
            float3 ahead[kLanes];
            int looking = 0;
            for (int l = 0; l < lanes; ++l) {
                const float speed = sqrtf(vg[l].x * vg[l].x + vg[l].y * vg[l].y + vg[l].z * vg[l].z);
                if (!(speed > 1e-5f)) continue;
                const float s = a.grid.cellSize / speed;
                ahead[looking++] =
                    make_float3(where[l].x + vg[l].x * s, where[l].y + vg[l].y * s, where[l].z + vg[l].z * s);
            }
            prefetchGridLanes(a, ahead, looking);
        }
        ErosionLook look[kLanes];
        bool looks = false;
        for (int l = 0; l < lanes; ++l) {
            look[l] = bindWithVelocity(a, self[l0 + l], flagsOf[l0 + l], at[l0 + l], f[l], pattern, vg[l]);
            where[l] = look[l].q;
            looks = looks || look[l].on;
        }
        if (looks) {
            gridVelocityLanes(a, where, lanes, vg);
            for (int l = 0; l < lanes; ++l)
                if (look[l].on) erode(a, self[l0 + l], flagsOf[l0 + l], look[l], vg[l]);
        }
    }
}

// One thread per listed bin.
__global__ void kFoamBindPList(FoamBindPArgs a) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (t >= a.binListed || a.flags == nullptr) return;
    // The next bin's particles are asked for first: a thread usually binds it next, and their
    // misses then overlap this bin's work.
    const int next = t + 1 < a.binListed ? a.binList[t + 1] : -1;
    if (next >= 0 && next < kFoamBins) prefetchBinParticles(a, next);
    const int b = a.binList[t];
    if (b >= 0 && b < kFoamBins) bindBin(a, b);
}

// Runs of kClearRun bins per thread, every bin that holds a particle.
__global__ void kFoamBindPBinRuns(FoamBindPArgs a) {
    if (a.flags == nullptr) return;
    const long long first = (static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x) * kClearRun;
    for (long long b = first; b < first + kClearRun && b < kFoamBins; ++b)
        if (a.binCount[b] > 0) bindBin(a, static_cast<int>(b));
}

// The CPU build's fill and count (launchFoamBinFillPCounted): a thread per liquid particle costs
// more to start than the flags test it runs (the foam is a few percent of the liquid), and
// counting as it fills saves two sweeps of the 262,144 counts; the fill's three steps (see
// kFoamFillScan) share the foam's work out evenly. Their scratch is host memory (the CPU build's
// device memory), kept per calling thread.
cudaError_t launchFoamBinFillPRuns(const float4* pos, const uint32_t* flags, int32_t count, const GridP& grid,
                                   int32_t* binCount, int32_t* binItems, float B, const int32_t* cellCount,
                                   int32_t surfaceOnly, int32_t* stat, int32_t* list) {
    if (flags == nullptr || count <= 0) return cudaPeekAtLastError();
    struct FillScratch {
        std::vector<int32_t> found, runHits, runStart, item, key;
    };
    static thread_local FillScratch s;
    const int runs = static_cast<int>(runThreads(count, kFillRun));
    const size_t slots = static_cast<size_t>(runs) * kFillRun;
    if (s.found.size() < slots) s.found.resize(slots);
    if (s.runHits.size() < static_cast<size_t>(runs)) s.runHits.resize(runs);
    if (s.runStart.size() < static_cast<size_t>(runs) + 1) s.runStart.resize(runs + 1);
    PFX_LAUNCH_1D_BLOCK(kFoamFillScan, runs, 32, flags, count, s.found.data(), s.runHits.data());
    PFX_LAUNCH_1D_BLOCK(kFoamFillStarts, 1, 1, s.runHits.data(), runs, s.runStart.data());
    const int total = s.runStart[runs];
    if (total == 0) return cudaPeekAtLastError();
    if (s.item.size() < static_cast<size_t>(total)) {
        s.item.resize(total);
        s.key.resize(total);
    }
    // Owners: one at one worker (a single walk of the keys), else a few per worker, so that the
    // bins' uneven shares even out; every owner walks all the keys.
    const int workers = pfxWorkerCount();
    const int owners = workers <= 1 ? 1 : (2 * workers < kMaxOwners ? 2 * workers : kMaxOwners);
    PFX_LAUNCH_1D_BLOCK(kFoamFillGate, runThreads(total, kGateRun), 1, pos, s.found.data(), s.runStart.data(),
                        runs, grid, B, cellCount, surfaceOnly, owners, s.item.data(), s.key.data());
    PFX_LAUNCH_1D_BLOCK(kFoamFillPlace, owners, 1, s.item.data(), s.key.data(), s.runStart.data(), runs,
                        owners, binCount, binItems, stat, list);
    return cudaPeekAtLastError();
}
