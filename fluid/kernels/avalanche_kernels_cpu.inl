// The CPU shapes of the avalanche's mass sums and advance (included by avalanche_kernels.cu in
// the CPU build, inside namespace FluidCuda; the lanes come from platform/cuda/cpu_lanes.h, which
// the .cu includes).

// Cells per thread of the mass sums: a thread sums a whole block's 256 cells in order and is its
// block's only thread, so the block adds the same sums in the same order as 256 threads of one
// cell would, with one accumulator call per block.
constexpr int kAvMassRun = 256;

// A field's positive values of cells [c, c + n) added in order to *sum. Both sums
// start at +0 and only ever add +0 or a positive value, so they are never -0, and adding +0
// leaves them as they are: a stretch of kAvSumSpan cells with nothing positive (dry ground,
// bare rock) is skipped after one vector test, and the others add every cell in order as the
// card's threads do (the same sums, bit for bit).
constexpr int kAvSumSpan = 16;

inline bool anyPositive(const float* v) {
    pfx_lanes::I4 m{0, 0, 0, 0};
    const pfx_lanes::F4 zero{0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < kAvSumSpan; k += 4) m |= pfx_lanes::load<pfx_lanes::F4>(v + k) > zero;
    return pfx_lanes::any(m);
}

inline void addPositive(const float* v, int c, int end, float* sum) {
    float s = *sum;
    while (c < end) {
        if (c + kAvSumSpan <= end && !anyPositive(v + c)) {
            c += kAvSumSpan;
            continue;
        }
        const int stop = c + kAvSumSpan < end ? c + kAvSumSpan : end;
        for (; c < stop; ++c) s += v[c] > 0.0f ? v[c] : 0.0f;
    }
    *sum = s;
}

static __global__ void kAvMassRuns(AvalancheView f, int cells, float* massOut) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long first = t * kAvMassRun;
    if (first >= cells) return;
    const int end = first + kAvMassRun < cells ? static_cast<int>(first + kAvMassRun) : cells;
    float flow = 0.0f, pack = 0.0f;
    addPositive(f.flowH, static_cast<int>(first), end, &flow);
    addPositive(f.snowDepth, static_cast<int>(first), end, &pack);
    // Adding +0 to the totals (zeroed, so never -0) changes nothing: a dry block adds nothing.
    if (flow != 0.0f) pfxBlockAdd(&massOut[0], flow);
    if (pack != 0.0f) pfxBlockAdd(&massOut[1], pack);
}

// The advance: one thread per run of kAvRowRun cells of a row. Along the run the dry
// test reads one column of three cells per cell (the 3 x 3 block is three such columns), and a
// cell's west flux is the east flux of the cell before it, so each face's flux is computed once.
constexpr int kAvRowRun = 64;

__device__ inline bool wetColumn(const AvalancheView& f, int i, int j, float minDepth) {
    const int nx = f.grid.nx, ny = f.grid.ny;
    return f.flowH[clampI(j - 1, ny) * nx + i] > minDepth || f.flowH[j * nx + i] > minDepth ||
           f.flowH[clampI(j + 1, ny) * nx + i] > minDepth;
}

// True when every cell of columns [lo, hi] of row j is at most minDepth (a NaN is not).
__device__ inline bool dryRowSpan(const float* h, int nx, int j, int lo, int hi, float minDepth) {
    const float* r = h + static_cast<long long>(j) * nx;
    int wet = 0;
    for (int i = lo; i <= hi; ++i) wet |= !(r[i] <= minDepth);
    return wet == 0;
}

// A run whose cells and their neighbours are all dry: each cell's sub-step writes its own depth
// and no momentum. The back fields often hold exactly that already (the front and back swap
// every sub-step, so a cell dry for two sub-steps finds its own values there), and then they are
// only read: a dry slope costs reads, not writes.
__device__ inline void advanceDryRun(const AvalancheView& f, long long c0, int n) {
    const auto bits = [](const float* v) {
        uint32_t b;
        __builtin_memcpy(&b, v, sizeof b);
        return b;
    };
    uint32_t differ = 0;  // bits, so that -0 and NaN compare as they are stored
    for (long long c = c0; c < c0 + n; ++c)
        differ |=
            (bits(f.flowHBack + c) ^ bits(f.flowH + c)) | bits(f.flowHuBack + c) | bits(f.flowHvBack + c);
    if (differ == 0) return;
    for (int k = 0; k < n; ++k) {
        f.flowHBack[c0 + k] = f.flowH[c0 + k];
        f.flowHuBack[c0 + k] = 0.0f;
        f.flowHvBack[c0 + k] = 0.0f;
    }
}

static __global__ void kAvAdvanceRows(AvalancheView f, AvalancheParams p, float dt) {
    const int nx = f.grid.nx, ny = f.grid.ny;
    const int runs = (nx + kAvRowRun - 1) / kAvRowRun;
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= static_cast<long long>(runs) * ny) return;
    const int j = static_cast<int>(t / runs);
    const int i0 = static_cast<int>(t - static_cast<long long>(j) * runs) * kAvRowRun;
    const int i1 = i0 + kAvRowRun < nx ? i0 + kAvRowRun : nx;
    // The run with the columns beside it on the three rows around it all dry: every cell is dry
    // among dry cells (advanceCell's step 1).
    const int lo = clampI(i0 - 1, nx), hi = clampI(i1, nx);
    if (dryRowSpan(f.flowH, nx, j, lo, hi, p.minDepth) &&
        dryRowSpan(f.flowH, nx, clampI(j - 1, ny), lo, hi, p.minDepth) &&
        dryRowSpan(f.flowH, nx, clampI(j + 1, ny), lo, hi, p.minDepth)) {
        advanceDryRun(f, static_cast<long long>(j) * nx + i0, i1 - i0);
        return;
    }
    bool west = wetColumn(f, clampI(i0 - 1, nx), j, p.minDepth), here = wetColumn(f, i0, j, p.minDepth);
    Cell fe{};
    bool haveFe = false;
    for (int i = i0; i < i1; ++i) {
        const bool east = wetColumn(f, clampI(i + 1, nx), j, p.minDepth);
        const bool dry = !west && !here && !east;
        const bool wetCell = !(f.flowH[j * nx + i] <= p.minDepth) || !dry;
        fe = advanceCell(f, p, dt, i, j, dry, haveFe ? &fe : nullptr);
        haveFe = wetCell;  // a dry cell's return is no flux
        west = here;
        here = east;
    }
}
