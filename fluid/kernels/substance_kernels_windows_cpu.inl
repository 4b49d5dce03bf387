// The CPU shape of the substance passes' windows (included by substance_kernels.cu in the CPU
// build, inside namespace FluidCuda, before the helpers that call it): a thread takes a window of
// kSumRun particles and finds their cells on lanes; and the lane helpers that the separation's and
// the density's lanes share (substance_kernels_cpu.inl). The lanes and the dispatch helper come
// from platform/cuda/cpu_dispatch.h, which the .cu includes. The helpers are written once for four
// and eight lanes (PFX_LANES_WIDE: the eight-lane forms, densityWindowAvx2 and separateRunAvx2,
// are built by GCC only; elsewhere the shapes take four lanes, the same floats).

// Four (SSE) or eight (AVX2) particles side by side.
using SepF4 = pfx_lanes::F4;
using SepI4 = pfx_lanes::I4;
using SepF8 = pfx_lanes::F8;
using SepI8 = pfx_lanes::I8;

template <class F>
constexpr int laneCount() {
    return static_cast<int>(sizeof(F) / sizeof(float));
}

// a[i * Stride] on lanes (Stride 2: one float of each cell's pair, its mean or its count).
template <class F, class I, int Stride>
__forceinline__ F sepGatherStride(const float* a, I i) {
    static_assert(Stride == 1 || Stride == 2, "floats or pairs");
    if constexpr (laneCount<F>() == 8) {
        // The processor's gather: eight lanes come only from AVX2 code (separateRunAvx2).
        return pfx_lanes::gather8<Stride>(a, i);
    } else {
        F r;
        for (int l = 0; l < laneCount<F>(); ++l) r[l] = a[Stride * static_cast<long long>(i[l])];
        return r;
    }
}

template <class F, class I>
__forceinline__ F sepGatherPairs(const float* a, I i) {
    return sepGatherStride<F, I, 2>(a, i);
}

// Whether any lane of the mask is set.
template <class F, class I>
__forceinline__ bool sepAny(I m) {
    if constexpr (laneCount<F>() == 8)
        return pfx_lanes::any8(m);
    else
        return pfx_lanes::maskBits(m) != 0;
}

// The particles p[0..W) as four lanes of their x, y, z and w (W = 4 or 8), and back: a 4 x 4
// transpose per group of four (the lanes' upper half holds particles 4..7).
template <class F>
using SepQuad = pfx_lanes::QuadOf<F>;
template <class F>
__forceinline__ SepQuad<F> sepTranspose(F a, F b, F c, F d) {
    return pfx_lanes::transpose(a, b, c, d);
}
template <class F>
__forceinline__ SepQuad<F> sepLoad(const float4* p) {
    if constexpr (laneCount<F>() == 8) {
        const auto half = [&](int l) {
            SepF4 lo, hi;
            std::memcpy(&lo, p + l, sizeof lo);
            std::memcpy(&hi, p + l + 4, sizeof hi);
            return pfx_lanes::concat(lo, hi);
        };
        return sepTranspose<F>(half(0), half(1), half(2), half(3));
    } else {
        F v[4];
        std::memcpy(v, p, sizeof v);
        return sepTranspose<F>(v[0], v[1], v[2], v[3]);
    }
}
template <class F>
__forceinline__ void sepStore(float4* p, const SepQuad<F>& q) {
    const SepQuad<F> t = sepTranspose<F>(q.x, q.y, q.z, q.w);
    const F rows[4] = {t.x, t.y, t.z, t.w};
    for (int l = 0; l < 4; ++l) {
        if constexpr (laneCount<F>() == 8) {
            const SepF4 lo = pfx_lanes::half<0>(rows[l]);
            const SepF4 hi = pfx_lanes::half<1>(rows[l]);
            std::memcpy(p + l, &lo, sizeof lo);
            std::memcpy(p + l + 4, &hi, sizeof hi);
        } else {
            std::memcpy(p + l, &rows[l], sizeof rows[l]);
        }
    }
}

template <class F, class I>
__forceinline__ F sepAbs(F x) {
    return reinterpret_cast<F>(reinterpret_cast<I>(x) & 0x7FFFFFFF);
}

// axisCell on lanes (truncated, or floored with floorIt): the index, and valid cleared where it is
// -1.
template <class F, class I>
__forceinline__ I sepAxis(F x, float origin, float inv, int n, I& valid, bool floorIt = false) {
    const F q = (x - origin) * inv;
    I in = (floorIt ? q >= 0.0f : q > -1.0f) & (q < static_cast<float>(n));
    const F zero = {};
    const I i = __builtin_convertvector(in ? q : zero, I);
    in &= i < n;
    valid &= in;
    return i;
}

// particleCell of the particles first..end-1 (at most kMaxRun) into cells, four at a time on lanes
// (the same tests and conversions, so the same cells); grids of 2^31 cells or more, and the last
// few particles, one at a time.
__forceinline__ void windowCells(const float4* pos, int first, int end, const GridP& g, bool floorIt,
                                 long long* cells) {
    const float inv = 1.0f / g.cellSize;
    int j = first;
    if (gridCellCount(g) < (1ll << 31)) {
        const SepF4 zero = {};
        for (; j + 4 <= end; j += 4) {
            const float4 p0 = pos[j], p1 = pos[j + 1], p2 = pos[j + 2], p3 = pos[j + 3];
            const SepF4 px = {p0.x, p1.x, p2.x, p3.x}, py = {p0.y, p1.y, p2.y, p3.y},
                        pz = {p0.z, p1.z, p2.z, p3.z}, pw = {p0.w, p1.w, p2.w, p3.w};
            SepI4 valid =
                ((px - px) == zero) & ((py - py) == zero) & ((pz - pz) == zero) & ((pw - pw) == zero);
            const SepI4 i = sepAxis<SepF4, SepI4>(px, g.originX, inv, g.nx, valid, floorIt);
            const SepI4 jj = sepAxis<SepF4, SepI4>(py, g.originY, inv, g.ny, valid, floorIt);
            const SepI4 k = sepAxis<SepF4, SepI4>(pz, g.originZ, inv, g.nz, valid, floorIt);
            const SepI4 c = valid ? (k * g.ny + jj) * g.nx + i : SepI4{} - 1;
            for (int l = 0; l < 4; ++l) cells[j - first + l] = c[l];
        }
    }
    for (; j < end; ++j) cells[j - first] = particleCellInv(pos[j], g, inv, floorIt);
}

// forEachRun's runs of this thread's window (at most kSumRun particles, cut as runHead cuts them):
// f(first, end, cell) for each run inside the grid.
template <class F>
__device__ __forceinline__ void forEachWindowRun(const float4* pos, int count, const GridP& grid,
                                                 bool floorIt, F& f) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const ItemRun r = itemRun(t, count, kSumRun);
    long long cells[kSumRun];
    windowCells(pos, r.first, r.end, grid, floorIt, cells);
    int j = r.first;
    while (j < r.end) {
        const long long cell = cells[j - r.first];
        int e = j + 1;
        while (e < r.end && cells[e - r.first] == cell) ++e;
        if (cell >= 0) f(j, e, cell);
        j = e;
    }
}

// Adds s and n to a cell's pair shared with other threads: one compare-and-swap of the pair's
// 64-bit word (two float atomics cost two such loops here).
__device__ __forceinline__ void addPairAtomic(float2* pair, float s, float n) {
    static_assert(sizeof(float2) == sizeof(unsigned long long), "a cell's pair is one 64-bit word");
    unsigned long long* word = reinterpret_cast<unsigned long long*>(pair);
    unsigned long long old = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;) {
        float2 v;
        std::memcpy(&v, &old, sizeof v);
        v.x += s;
        v.y += n;
        unsigned long long next;
        std::memcpy(&next, &v, sizeof next);
        if (__atomic_compare_exchange_n(word, &old, next, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
    }
}
