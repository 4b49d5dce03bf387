// The one-worker shape of the multigrid's paired passes (included by pressure_multigrid.cu in the
// CPU build, inside namespace FluidCuda): the CPU build with one worker fuses two dependent list
// passes into one walk; the launch functions choose it (mgSerialPairs).

// One worker: two list passes over a level, the second depending on the first, in one
// walk. The second pass's entries go in chunks; before each chunk the first pass runs up to the
// last cell the chunk reads (reach cells beyond its last entry: a stencil reaches a slab either
// way). The first pass's later entries read no cell the second has written yet (they read at
// most reach cells back, beyond the chunks done), so every cell takes the values it takes in two
// whole passes, while the data between the two fronts is still in the cache.
template <class First, class Second>
__device__ inline void mgWavefront(const int* cell, int firstA, int endA, int firstB, int endB, int reach,
                                   First passA, Second passB) {
    constexpr int kChunk = 64;
    int tA = firstA;
    for (int tB = firstB; tB < endB; tB += kChunk) {
        const int eB = tB + kChunk < endB ? tB + kChunk : endB;
        const int need = cell[eB - 1] + reach;
        int eA = tA;
        while (eA < endA && cell[eA] <= need) ++eA;
        passA(tA, eA);
        tA = eA;
        passB(tB, eB);
    }
    passA(tA, endA);
}

// The entries of colour c: [0, red) or [red, count).
inline int mgColourFirst(const MgList& l, int c) {
    return c == 0 ? 0 : l.red;
}
inline int mgColourEnd(const MgList& l, int c) {
    return c == 0 ? l.red : l.count;
}

// Half sweeps of colour `colour` and then of the other colour.
static __global__ void kMgSweepPairSerial(float* x, const float* b, MgList list, int colour) {
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    const auto sweep = [&](int first, int end) {
        float bi;
        for (int t = first; t < end; ++t) mgSweepEntry(x, b, list, t, sy, sz, bi);
    };
    mgWavefront(list.cell, mgColourFirst(list, colour), mgColourEnd(list, colour),
                mgColourFirst(list, colour ^ 1), mgColourEnd(list, colour ^ 1), sz, sweep, sweep);
}

// A black half sweep, then the red residual.
static __global__ void kMgSweepResidualRedSerial(float* x, const float* b, float* r, MgList list) {
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    mgWavefront(
        list.cell, list.red, list.count, 0, list.red, sz,
        [&](int first, int end) {
            float bi;
            for (int t = first; t < end; ++t) mgSweepEntry(x, b, list, t, sy, sz, bi);
        },
        [&](int first, int end) { mgResidualRedRange(x, b, r, list, first, end); });
}

// The coarse correction of the red cells, then a black half sweep.
static __global__ void kMgProlongSweepSerial(const float* coarseX, MgDims c, float* x, const float* b,
                                             MgList list) {
    const int sy = list.dims.nx, sz = list.dims.nx * list.dims.ny;
    mgWavefront(
        list.cell, 0, list.red, list.red, list.count, sz,
        [&](int first, int end) { mgProlongRange(coarseX, c, x, list, first, end); },
        [&](int first, int end) {
            float bi;
            for (int t = first; t < end; ++t) mgSweepEntry(x, b, list, t, sy, sz, bi);
        });
}

// Whether the fused serial forms run: the CPU build with one worker (with more, each pass is a
// parallel launch of its own).
inline bool mgSerialPairs() {
    return pfxWorkerCount() == 1;
}
