// The CPU shapes of the substance passes (included by substance_kernels.cu in the CPU build,
// inside namespace FluidCuda, after the helpers they share with the card's kernels): the density's
// windows on eight lanes, the field zeroed in the summing launch's shape, the separation on lanes
// of four or eight particles, and the substance map by slabs of cells. The lane helpers are
// substance_kernels_windows_cpu.inl's.

// The sums of a launch that several workers add to: each thread adds into a copy of the sums of
// its own, and a second launch adds the copies into the sums (addCopiedSums). A scattered add into
// one field that every worker adds to fetches a cell's line from whichever worker added to it last
// (and an atomic add holds the worker until it has it): with the pool stirred, the sums cost
// several times their one-worker time. A copy's line stays in its worker's cache. A copy is kept
// in blocks of 2^kCopyBlockShift cells, each stamped with the last launch that added to it and
// zeroed by its own thread on its first add in a launch, so that the adding launch touches only
// the blocks its particles reach and the adding up only the blocks some copy touched. Grids whose
// copies would take more than kCopyBytes in all add atomically instead.
constexpr int kCopyBlockShift = 10;
constexpr long long kCopyBytes = 64ll << 20;
struct alignas(64) SumsCopy {
    std::vector<float2> cells;
    std::vector<uint32_t> stamp;  // per block: the launch that last added to it (0: none)
    bool taken = false;           // a thread's (a copy whose thread has ended waits for another)
};
struct SumsCopies {
    std::mutex lock;
    std::vector<std::unique_ptr<SumsCopy>> copies;  // at most one per thread at a time
    uint32_t launches = 0;
};
// Never destroyed: a worker may end after the process's static objects are gone.
inline SumsCopies& sumsCopies() {
    static SumsCopies& c = *new SumsCopies;
    return c;
}
// A thread's copy: taken on its first add, handed back when the thread ends (the launcher ends
// and starts workers as the worker count changes), so that copies do not pile up.
struct SumsCopyOfThread {
    SumsCopy* copy = nullptr;
    SumsCopy& take() {
        if (copy != nullptr) return *copy;
        SumsCopies& all = sumsCopies();
        const std::lock_guard<std::mutex> hold(all.lock);
        for (const auto& c : all.copies)
            if (!c->taken) copy = c.get();
        if (copy == nullptr) {
            all.copies.push_back(std::make_unique<SumsCopy>());
            copy = all.copies.back().get();
        }
        copy->taken = true;
        return *copy;
    }
    ~SumsCopyOfThread() {
        if (copy == nullptr) return;
        const std::lock_guard<std::mutex> hold(sumsCopies().lock);
        copy->taken = false;
    }
};
thread_local SumsCopyOfThread t_sumsCopy;

// A launch's sums: the sums, the grid's cells, and whether the threads add into copies (with the
// launch's id) or atomically into the sums.
struct CopiedSums {
    float2* sums;
    long long cells;
    uint32_t launch;
    bool copies;
};
// The sums of a launch that adds to sums over cells with several workers: into copies (a new id
// each launch; the stamps start anew when the ids wrap) unless they would take too much memory.
// The copies of threads that have ended give their memory back here.
inline CopiedSums copiedSumsFor(float2* sums, long long cells) {
    if (cells * static_cast<long long>(sizeof(float2)) * pfxWorkerCount() > kCopyBytes)
        return CopiedSums{sums, cells, 0, false};
    SumsCopies& c = sumsCopies();
    const std::lock_guard<std::mutex> hold(c.lock);
    for (const auto& copy : c.copies)
        if (!copy->taken && !copy->cells.empty()) {
            std::vector<float2>().swap(copy->cells);
            std::vector<uint32_t>().swap(copy->stamp);
        }
    if (++c.launches == 0) {
        c.launches = 1;
        for (const auto& copy : c.copies) std::fill(copy->stamp.begin(), copy->stamp.end(), 0u);
    }
    return CopiedSums{sums, cells, c.launches, true};
}

// The copies' memory given back (each thread's copy is made again on its next add).
inline void releaseSumsCopies() {
    SumsCopies& all = sumsCopies();
    const std::lock_guard<std::mutex> hold(all.lock);
    for (const auto& copy : all.copies) {
        std::vector<float2>().swap(copy->cells);
        std::vector<uint32_t>().swap(copy->stamp);
    }
}

// One thread per block of cells: the copies that this launch added to there, added to the sums in
// the order of the copies.
static __global__ void kAddCopiedSums(SumsCopy* const* copies, int count, CopiedSums c) {
    const long long b = blockIdx.x;
    const long long first = b << kCopyBlockShift;
    const long long end = std::min(c.cells, first + (1ll << kCopyBlockShift));
    for (int t = 0; t < count; ++t) {
        const SumsCopy& copy = *copies[t];
        if (copy.cells.size() != static_cast<size_t>(c.cells) || copy.stamp[b] != c.launch) continue;
        const float2* from = copy.cells.data();
        for (long long i = first; i < end; ++i) {
            c.sums[i].x += from[i].x;
            c.sums[i].y += from[i].y;
        }
    }
}
// After a launch that added to c: the copies into the sums. The list of copies is taken under the
// lock and the launch runs without it (a worker that ends takes the lock to hand its copy back).
inline cudaError_t addCopiedSums(const CopiedSums& c) {
    if (!c.copies) return cudaPeekAtLastError();
    std::vector<SumsCopy*> copies;
    {
        SumsCopies& all = sumsCopies();
        const std::lock_guard<std::mutex> hold(all.lock);
        for (const auto& copy : all.copies) copies.push_back(copy.get());
    }
    const long long blocks = (c.cells + (1ll << kCopyBlockShift) - 1) >> kCopyBlockShift;
    PFX_LAUNCH_1D_BLOCK(kAddCopiedSums, blocks, 1, copies.data(), static_cast<int>(copies.size()), c);
    return cudaPeekAtLastError();
}

// A window's adds: straight into the sums (plain where one worker runs the launch, Shared false), or
// into the thread's copy (CopiedSums; atomically into the sums where the launch has no copies).
template <bool Shared>
struct WindowSums;
template <>
struct WindowSums<false> {
    float2* sums;
    explicit WindowSums(float2* plain) : sums(plain) {}
    __forceinline__ void add(int cell, float s, float n) const { addRun<false>(sums, cell, s, n); }
};
template <>
struct WindowSums<true> {
    float2* sums;  // the copy's cells, or the sums themselves (atomic adds)
    uint32_t* stamp;
    uint32_t launch;
    long long cells;
    explicit WindowSums(const CopiedSums& c)
        : sums(c.sums), stamp(nullptr), launch(c.launch), cells(c.cells) {
        if (!c.copies) return;
        SumsCopy& copy = t_sumsCopy.take();
        if (copy.cells.size() != static_cast<size_t>(c.cells)) {
            copy.cells.assign(static_cast<size_t>(c.cells), make_float2(0.0f, 0.0f));
            copy.stamp.assign(
                static_cast<size_t>((c.cells + (1ll << kCopyBlockShift) - 1) >> kCopyBlockShift), 0u);
        }
        sums = copy.cells.data();
        stamp = copy.stamp.data();
    }
    __forceinline__ void add(int cell, float s, float n) const {
        if (stamp == nullptr) {
            addRun<true>(sums, cell, s, n);
            return;
        }
        const int b = cell >> kCopyBlockShift;
        if (stamp[b] != launch) {
            stamp[b] = launch;
            const long long first = static_cast<long long>(b) << kCopyBlockShift;
            std::fill(sums + first, sums + std::min(cells, first + (1ll << kCopyBlockShift)),
                      make_float2(0.0f, 0.0f));
        }
        addRun<false>(sums, cell, s, n);
    }
};

// The runs of a window of n <= 64 particles (cells[j] their cells, -1 for none; density[j] their
// densities): sums[cell] += (the run's densities summed in order, its length) for each run of one
// cell inside the grid, in order (kMatDensity's adds). A stirred pool has runs of one or two
// particles whose ends no branch predicts, so the run ends are found first as bits, without
// branches; a run of one adds its density as it is, and only a longer run sums its densities, in
// order, so that the runs' sums are not one chain of dependent adds through the window.
template <class Sums>
__forceinline__ void addWindowRuns(const Sums& sums, const int* cells, const float* density, int n) {
    uint64_t joins = 0;  // bit j: particle j is in the cell of particle j - 1
    int j = 1;
    for (; j + 4 <= n; j += 4) {
        using pfx_lanes::I4;
        const I4 same = pfx_lanes::load<I4>(cells + j) == pfx_lanes::load<I4>(cells + j - 1);
        joins |= static_cast<uint64_t>(pfx_lanes::maskBits(same)) << j;
    }
    for (; j < n; ++j) joins |= static_cast<uint64_t>(cells[j] == cells[j - 1]) << j;
    const uint64_t window = n == 64 ? ~0ull : (1ull << n) - 1;
    uint64_t ends = ~(joins >> 1) & window;  // bit j: the last particle of its run
    int first = 0;
    while (ends != 0) {
        const int e = __builtin_ctzll(ends);
        ends &= ends - 1;
        float s = density[first];
        for (int j = first + 1; j <= e; ++j) s += density[j];  // 0 + d is d: the sum kMatDensity makes
        if (cells[e] >= 0) sums.add(cells[e], s, static_cast<float>(e + 1 - first));
        first = e + 1;
    }
}
static_assert(kMaxRun <= 64, "a window's run ends fit one 64-bit word");

// kMatDensity's window first..end-1 (at most kSumRun particles) in the CPU build with AVX2: the
// cells (particleCell's, truncated; 32-bit, so for grids of fewer than 2^31 cells) and the
// substance densities eight particles at a time, then forEachRun's runs and sums in the same order.
#if PFX_LANES_WIDE
template <class Sums>
PFX_CPU_AVX2 void densityWindowAvx2(const float4* pos, const uint32_t* flags, int first, int end,
                                    const GridP& g, const Sums& sums) {
    int cells[kSumRun];
    float density[kSumRun];
    const float inv = 1.0f / g.cellSize;
    const SepF8 zero = {};
    int j = first;
    for (; j + 8 <= end; j += 8) {
        const SepQuad<SepF8> p = sepLoad<SepF8>(pos + j);
        SepI8 valid =
            ((p.x - p.x) == zero) & ((p.y - p.y) == zero) & ((p.z - p.z) == zero) & ((p.w - p.w) == zero);
        const SepI8 i = sepAxis<SepF8, SepI8>(p.x, g.originX, inv, g.nx, valid);
        const SepI8 jj = sepAxis<SepF8, SepI8>(p.y, g.originY, inv, g.ny, valid);
        const SepI8 k = sepAxis<SepF8, SepI8>(p.z, g.originZ, inv, g.nz, valid);
        const SepI8 c = valid ? (k * g.ny + jj) * g.nx + i : SepI8{} - 1;
        std::memcpy(cells + (j - first), &c, sizeof c);
        SepI8 fl;
        std::memcpy(&fl, flags + j, sizeof fl);
        const SepI8 slot =
            ((fl & static_cast<int>(ParticleFlags::kMaterialMask)) >> ParticleFlags::kMaterialShift) * 10;
        const SepF8 d = sepGatherStride<SepF8, SepI8, 1>(&c_mat[0].density, slot);
        std::memcpy(density + (j - first), &d, sizeof d);
    }
    for (; j < end; ++j) {
        cells[j - first] = static_cast<int>(particleCellInv(pos[j], g, inv, false));
        density[j - first] = entryOf(flags[j]).density;
    }
    addWindowRuns(sums, cells, density, end - first);
}
#endif

// kMatDensity's windows on eight lanes (densityWindowAvx2), one per thread.
#if PFX_LANES_WIDE
template <bool Shared, class Target>
static __global__ void kMatDensityWindows(const float4* pos, const uint32_t* flags, int count, GridP grid,
                                          Target sums) {
    const ItemRun r = itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kSumRun);
    densityWindowAvx2(pos, flags, r.first, r.end, grid, WindowSums<Shared>(sums));
}
#endif

// The CPU build's density sums: the plain adds where a single worker runs the launch (see
// kMatDensity), on eight lanes where the processor has AVX2 (cells indexed in 32 bits; several
// workers add into copies, see CopiedSums).
static cudaError_t launchMatDensityWindows(const float4* pos, const uint32_t* flags, int count,
                                           const GridP& grid, float2* sums) {
    const bool one = pfxWorkerCount() <= 1;
#if PFX_LANES_WIDE
    if (gridCellCount(grid) < (1ll << 31) && pfxCpuHasAvx2()) {
        if (one) {
            PFX_LAUNCH_1D(kMatDensityWindows<false>, runThreads(count, kSumRun), pos, flags, count, grid,
                          sums);
            return cudaPeekAtLastError();
        }
        const CopiedSums copied = copiedSumsFor(sums, gridCellCount(grid));
        PFX_LAUNCH_1D(kMatDensityWindows<true>, runThreads(count, kSumRun), pos, flags, count, grid, copied);
        return addCopiedSums(copied);
    }
#endif
    if (one)
        PFX_LAUNCH_1D(kMatDensity<false>, runThreads(count, kSumRun), pos, flags, count, grid, sums);
    else
        PFX_LAUNCH_1D(kMatDensity<true>, runThreads(count, kSumRun), pos, flags, count, grid, sums);
    return cudaPeekAtLastError();
}

// Thread t of a launch shaped as kMatDensity's zeroes the t-th of as many equal spans of the
// cells. Particles come nearly in cell order, so the worker that runs a stretch of the summing
// launch's windows has zeroed (and holds in its cache) many of the cells it adds to.
static __global__ void kMatZeroSpans(float2* sums, long long cells, long long spans) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= spans) return;
    const long long first = t * cells / spans, end = (t + 1) * cells / spans;
    std::memset(sums + first, 0, static_cast<size_t>(end - first) * sizeof(float2));
}

// Particles per thread of the separation's drift (kMatSeparateRuns): eight groups of eight lanes
// (separateGroups), so that the launcher's per-thread cost is paid once per 64 particles; the
// windows the density sums cut their runs at, so that the next pass's sums are added in the same
// runs.
constexpr int kSeparateRun = kMaxRun;
static_assert(kSeparateRun == kSumRun, "the drift's windows are the density sums' windows");

// floorInGrid on lanes (lanes outside the mask read 0): the floor, and i its integer.
template <class F, class I>
__forceinline__ F sepFloor(F x, I mask, I& i) {
    const F xs = mask ? x : F{};
    const I t = pfx_lanes::convert<I>(xs);
    const F f = pfx_lanes::convert<F>(t);
    const I above = f > xs;
    i = t + above;  // above is -1 where true
    return above ? f - 1.0f : f - 0.0f;
}

// movedCell on lanes from the cell (ci, cj, ck); ok cleared where the cell is outside the grid.
// AlongZ: down lies along z (down.x and down.y zero), so only the z index moves: the cell is
// k * nx * ny + row, row = cj * nx + ci (the same integer).
template <class F, class I, bool AlongZ>
__forceinline__ I sepMoved(F x, F y, F z, I ci, I cj, I ck, I row, const float3& down, const GridP& g,
                           float inv, I& ok) {
    if constexpr (AlongZ) return sepAxis<F, I>(z, g.originZ, inv, g.nz, ok) * (g.nx * g.ny) + row;
    const I i = down.x != 0.0f ? sepAxis<F, I>(x, g.originX, inv, g.nx, ok) : ci;
    const I j = down.y != 0.0f ? sepAxis<F, I>(y, g.originY, inv, g.ny, ok) : cj;
    const I k = down.z != 0.0f ? sepAxis<F, I>(z, g.originZ, inv, g.nz, ok) : ck;
    return (k * g.ny + j) * g.nx + i;
}

// separateOne on W consecutive particles at once (CPU build, on lanes of W floats, F and I), in two
// stages: sepAmbientLanes, up to the drift's step, and sepDriftLanes, where the particle may go
// (separateGroups runs a window's groups through the first stage, then the second). Each
// lane makes the same operations in the same order as separateOne (no fused or reordered
// arithmetic), its early returns become lane masks, and the whole pass is one chain per W particles
// rather than one per particle (a particle's chain of two divisions and an eight-term sum is what
// the scalar loop waits on). Cell indices are 32-bit (the launch asks for a grid of fewer than 2^31
// cells and at least two cells per axis, so that a masked lane's neighbours of cell 0 are cells of
// the grid); a lane whose eight neighbour cells are not all inside the grid takes ambientDensity.
// A neighbour cell counts where its mean is above zero (the same cells as a count of at least
// 0.5: substance densities are positive, see launchMatSeparate), so the blend reads one float per
// cell. The group writes its positions back only when a lane moves (the others write their own
// value). With toCells, each lane's cell after the drift (separateOne's result) and density go
// to toCells[0..W) and density[0..W).
// AlongZ: down lies along z (see sepMoved).

// What the first stage hands the second, per group of lanes.
template <class F, class I>
struct SepAmbient {
    F px, py, pz, pw;     // the positions
    I valid, ci, cj, ck;  // inside the grid, and the cell's indices
    I cell, active;       // the cell, and the lanes that drift
    F own, a, step, rho;  // the cell's mean, the acceleration, the drift, the substance's density
};

// The first stage: the group's cells, ambient densities, accelerations and drifts; toCells and
// density as the lanes stand before they move.
template <class F, class I>
__forceinline__ void sepAmbientLanes(const float4* pos, const uint32_t* flags, int idx, const GridP& g,
                                     const float2* cells, const SeparateConstants& k, int* toCells,
                                     float* density, SepAmbient<F, I>& out) {
    const float* mean = &cells[0].x;    // a cell's mean at 2 * cell
    const float* weight = &cells[0].y;  // its particle count at 2 * cell
    constexpr int W = laneCount<F>();
    const SepQuad<F> pq = sepLoad<F>(pos + idx);
    const F px = pq.x, py = pq.y, pz = pq.z, pw = pq.w;
    const F zero = {};
    const I none = {};
    // particleIndex: finite, then inside the grid.
    I valid = ((px - px) == zero) & ((py - py) == zero) & ((pz - pz) == zero) & ((pw - pw) == zero);
    const I ci = sepAxis<F, I>(px, g.originX, k.inv, g.nx, valid);
    const I cj = sepAxis<F, I>(py, g.originY, k.inv, g.ny, valid);
    const I ck = sepAxis<F, I>(pz, g.originZ, k.inv, g.nz, valid);
    const I cell = valid ? (ck * g.ny + cj) * g.nx + ci : none;
    I active = valid & (sepGatherPairs<F, I>(weight, cell) >= 1.5f);
    const F own = sepGatherPairs<F, I>(mean, cell);

    // ambientDensity's fast path on every lane; the other lanes take the function itself. The
    // stencil is found for every particle inside the grid, whether its cell counts or not, so that
    // its reads need not wait for the count of the particle's own cell (lanes that do not count
    // are dropped below).
    const F gx = (px - g.originX) * k.inv - 0.5f;
    const F gy = (py - g.originY) * k.inv - 0.5f;
    const F gz = (pz - g.originZ) * k.inv - 0.5f;
    I i0, j0, k0;
    const F fx0 = sepFloor<F, I>(gx, valid, i0), fy0 = sepFloor<F, I>(gy, valid, j0),
            fz0 = sepFloor<F, I>(gz, valid, k0);
    const F tx = gx - fx0, ty = gy - fy0, tz = gz - fz0;
    const F wx[2] = {1.0f - tx, tx}, wy[2] = {1.0f - ty, ty}, wz[2] = {1.0f - tz, tz};
    const I inside =
        valid & (i0 >= 0) & (j0 >= 0) & (k0 >= 0) & (i0 + 1 < g.nx) & (j0 + 1 < g.ny) & (k0 + 1 < g.nz);
    const I base = inside ? (k0 * g.ny + j0) * g.nx + i0 : none;
    const int sy = g.nx, sz = g.nx * g.ny;
    F acc = zero, wsum = zero;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) {
        const I cc = base + ((c & 1) + (((c >> 1) & 1) ? sy : 0) + (((c >> 2) & 1) ? sz : 0));
        const F w = wx[c & 1] * wy[(c >> 1) & 1] * wz[(c >> 2) & 1];
        // A cell without particles holds +0, and w * +0 adds nothing to acc (see ambientDensity).
        const F m = sepGatherPairs<F, I>(mean, cc);
        acc += w * m;
        wsum += m > 0.0f ? w : zero;
    }
    F around = wsum > 1e-6f ? acc / wsum : own;
    if (sepAny<F, I>(active & ~inside))
        for (int l = 0; l < W; ++l)
            if (active[l] && !inside[l])
                around[l] = ambientDensity(cells, g, make_float4(px[l], py[l], pz[l], pw[l]), k.inv, own[l]);
    active &= around >= 0.0001f;
    // Each particle's substance density, c_mat[material].density (entries of ten floats).
    I fl;
    std::memcpy(&fl, flags + idx, sizeof fl);
    static_assert(sizeof(MaterialEntry) == 10 * sizeof(float), "c_mat entries of ten floats");
    const I slot =
        ((fl & static_cast<int>(ParticleFlags::kMaterialMask)) >> ParticleFlags::kMaterialShift) * 10;
    const F rho = sepGatherStride<F, I, 1>(&c_mat[0].density, slot);
    if (toCells != nullptr) {
        const I at = valid ? cell : none - 1;
        std::memcpy(toCells, &at, sizeof at);
        std::memcpy(density, &rho, sizeof rho);
    }
    active &= ~(sepAbs<F, I>(rho - around) <= 1e-5f * around);
    // A group in one substance's region (sorted layers at rest) stops here: sepDriftLanes reads
    // nothing else of a group without an active lane.
    out.active = active;
    if (!sepAny<F, I>(active)) return;
    F a = (rho - around) / around * k.g * k.strength;
    a = a > k.aLow ? a : k.aLow;
    a = a < k.aHigh ? a : k.aHigh;
    F step = a * kSeparationDriftTime * k.dt;
    step = step > -k.cap ? step : -k.cap;
    step = step < k.cap ? step : k.cap;
    active &= sepAbs<F, I>(step) > 0.0f;
    out = SepAmbient<F, I>{px, py, pz, pw, valid, ci, cj, ck, cell, active, own, a, step, rho};
}

// The second stage: the group's moves, written back where a lane moves (see separateOne).
template <class F, class I, bool AlongZ>
__forceinline__ void sepDriftLanes(float4* pos, int idx, const GridP& g, const float2* cells,
                                   const SeparateConstants& k, int* toCells, const SepAmbient<F, I>& in) {
    const float* mean = &cells[0].x;
    const float* weight = &cells[0].y;
    I active = in.active;
    if (!sepAny<F, I>(active)) return;
    const F px = in.px, py = in.py, pz = in.pz, pw = in.pw;
    const I valid = in.valid, ci = in.ci, cj = in.cj, ck = in.ck, cell = in.cell;
    const F own = in.own, a = in.a, step = in.step, rho = in.rho;
    const I none = {};
    const float3 down = k.down;
    const F qx = px + step * down.x, qy = py + step * down.y, qz = pz + step * down.z;
    // movedCell of q and of the probe half a cell further.
    I toOk = active;
    const I row = cj * g.nx + ci;
    const I to = sepMoved<F, I, AlongZ>(qx, qy, qz, ci, cj, ck, row, down, g, k.inv, toOk);
    I move = toOk;
    // A lane in a cell of its own substance moves only toward a next cell it may enter; where no
    // lane is (a mixed region), the next cells are not read.
    const I home = sepAbs<F, I>(own - rho) <= 1e-5f * rho;
    if (sepAny<F, I>(move & home)) {
        const F full = step > 0.0f ? F{} + k.full : F{} - k.full;
        I nextOk = active;
        const I next = sepMoved<F, I, AlongZ>(px + full * down.x, py + full * down.y, pz + full * down.z, ci,
                                              cj, ck, row, down, g, k.inv, nextOk);
        const I nextAt = nextOk ? next : cell;
        const F nextCount = sepGatherPairs<F, I>(weight, nextAt);
        const F nextMean = sepGatherPairs<F, I>(mean, nextAt);
        const I unstable = nextOk & (nextCount >= 0.5f) & (a > 0.0f ? nextMean < rho : nextMean > rho);
        const I settles = nextOk & (a > 0.0f) & (nextCount >= 0.5f) & (nextCount < k.fill) &
                          (sepAbs<F, I>(nextMean - rho) <= 1e-5f * rho);
        move &= ~home | unstable | settles;
    }
    const F ahead = step > 0.0f ? F{} + k.half : F{} - k.half;
    I probeOk = active;
    const I probe = sepMoved<F, I, AlongZ>(qx + ahead * down.x, qy + ahead * down.y, qz + ahead * down.z, ci,
                                           cj, ck, row, down, g, k.inv, probeOk);
    move &= sepGatherPairs<F, I>(weight, probeOk ? probe : cell) >= 0.5f;
    const I there = toOk ? to : cell;
    const F m = sepGatherPairs<F, I>(weight, there), thereMean = sepGatherPairs<F, I>(mean, there);
    const I refills = (a > 0.0f) & (m < k.fill) & (sepAbs<F, I>(thereMean - rho) <= 1e-5f * rho);
    const I enters = (m >= 0.5f) & (m <= k.fill) & ((a > 0.0f ? thereMean < rho : thereMean > rho) | refills);
    move &= (there == cell) | enters;
    if (!sepAny<F, I>(move)) return;
    sepStore<F>(pos + idx, SepQuad<F>{move ? qx : px, move ? qy : py, move ? qz : pz, pw});
    if (toCells != nullptr) {
        const I ends = move ? there : valid ? cell : none - 1;
        std::memcpy(toCells, &ends, sizeof ends);
    }
}

// The particles idx..end-1 (at most kSeparateRun) in groups of W lanes; returns the first
// particle after the last whole group. Every group's ambient density and step come first, then
// every group's drift: one group's chain of reads, blend and division then overlaps the next
// group's, where a group taken whole waits on it.
// to and rho as sepAmbientLanes's toCells and density, for the whole run (indexed from its first
// particle), or null.
template <class F, class I, bool AlongZ>
__forceinline__ int separateGroups(float4* pos, const uint32_t* flags, int idx, int end, const GridP& g,
                                   const float2* cells, const SeparateConstants& k, int* to, float* rho) {
    constexpr int W = laneCount<F>();
    SepAmbient<F, I> ambient[kSeparateRun / W];
    const int groups = (end - idx) / W;
    for (int q = 0; q < groups; ++q)
        sepAmbientLanes<F, I>(pos, flags, idx + W * q, g, cells, k, to ? to + W * q : nullptr, rho + W * q,
                              ambient[q]);
    for (int q = 0; q < groups; ++q)
        sepDriftLanes<F, I, AlongZ>(pos, idx + W * q, g, cells, k, to ? to + W * q : nullptr, ambient[q]);
    return idx + W * groups;
}

#if PFX_LANES_WIDE
// separateGroups on eight lanes (AVX2) and then four; returns the first particle left for
// separateOne. g and k are the caller's copies: a store to pos, to or rho could otherwise change
// them as far as the compiler knows, and every group would read them again.
template <bool AlongZ>
PFX_CPU_AVX2 int separateGroupsAvx2(float4* pos, const uint32_t* flags, int idx, int end, const GridP g,
                                    const float2* cells, const SeparateConstants k, int* to, float* rho) {
    const int first = idx;
    idx = separateGroups<SepF8, SepI8, AlongZ>(pos, flags, idx, end, g, cells, k, to, rho);
    return separateGroups<SepF4, SepI4, AlongZ>(pos, flags, idx, end, g, cells, k,
                                                to ? to + (idx - first) : nullptr, rho + (idx - first));
}
PFX_CPU_AVX2 int separateRunAvx2(float4* pos, const uint32_t* flags, int idx, int end, const GridP& g,
                                 const float2* cells, const SeparateConstants& k, int* to, float* rho) {
    return k.down.x == 0.0f && k.down.y == 0.0f
               ? separateGroupsAvx2<true>(pos, flags, idx, end, g, cells, k, to, rho)
               : separateGroupsAvx2<false>(pos, flags, idx, end, g, cells, k, to, rho);
}
#endif

// separateGroups on four lanes (SSE2, every x86-64).
template <bool AlongZ>
int separateGroupsSse(float4* pos, const uint32_t* flags, int idx, int end, const GridP g,
                      const float2* cells, const SeparateConstants k, int* to, float* rho) {
    return separateGroups<SepF4, SepI4, AlongZ>(pos, flags, idx, end, g, cells, k, to, rho);
}
int separateRunSse(float4* pos, const uint32_t* flags, int idx, int end, const GridP& g, const float2* cells,
                   const SeparateConstants& k, int* to, float* rho) {
    return k.down.x == 0.0f && k.down.y == 0.0f
               ? separateGroupsSse<true>(pos, flags, idx, end, g, cells, k, to, rho)
               : separateGroupsSse<false>(pos, flags, idx, end, g, cells, k, to, rho);
}

// The separation's drift over a window of kSeparateRun particles: groups of k.lanes lanes, then one
// at a time. With next, the window's particles then add their densities to next at the cells
// they end in, one add per run of one cell, in order (kMatDensity's runs and sums); cells are
// indexed in 32 bits then (the launch asks for a grid of fewer than 2^31 cells). With k.shared
// they go to next's copies (see CopiedSums).
static __global__ void kMatSeparateRuns(float4* pos, const uint32_t* flags, int count, GridP grid,
                                        const float2* cells, CopiedSums next, SeparateConstants k) {
    const ItemRun r =
        itemRun(static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x, count, kSeparateRun);
    int toCells[kSeparateRun];
    float density[kSeparateRun];
    int* to = next.sums != nullptr ? toCells : nullptr;
    int idx = r.first;
#if PFX_LANES_WIDE
    if (k.lanes == 8)
        idx = separateRunAvx2(pos, flags, idx, r.end, grid, cells, k, to, density);
    else
#endif
        if (k.lanes == 4)
        idx = separateRunSse(pos, flags, idx, r.end, grid, cells, k, to, density);
    for (; idx < r.end; ++idx) {
        const long long cell = separateOne(pos, flags, idx, grid, cells, k);
        if (to != nullptr) {
            to[idx - r.first] = static_cast<int>(cell);
            density[idx - r.first] = entryOf(flags[idx]).density;
        }
    }
    if (to == nullptr) return;
    if (k.shared)
        addWindowRuns(WindowSums<true>(next), to, density, r.end - r.first);
    else
        addWindowRuns(WindowSums<false>(next.sums), to, density, r.end - r.first);
}

namespace {

// The CPU map's scratch, kept between maps (host memory: the CPU build's device memory).
struct MapScratch {
    std::vector<uint32_t> keys, sorted;  // per particle: cell * 16 + substance, or kNoKey
    std::vector<int64_t> slabCounts;     // per chunk and slab: its keys, then its first slot
    std::vector<int64_t> slabFirst;      // per slab (and one past): its first slot in sorted
};
MapScratch& mapScratch() {
    static MapScratch s;
    return s;
}

constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// Pass 1, one thread per chunk of particles: each particle's key (its floored cell times 16 plus
// its substance; kNoKey outside the grid) and the chunk's keys per slab of 2^shift cells.
static __global__ void kMapKeys(const float4* pos, const uint32_t* flags, int count, GridP grid, int chunk,
                                int shift, int slabs, uint32_t* keys, int64_t* slabCounts) {
    const long long first = static_cast<long long>(blockIdx.x) * chunk;
    const long long end = first + chunk < count ? first + chunk : count;
    int64_t* mine = slabCounts + static_cast<long long>(blockIdx.x) * slabs;
    const float inv = 1.0f / grid.cellSize;
    for (long long i = first; i < end; ++i) {
        const long long cell = particleCellInv(pos[i], grid, inv, true);
        if (cell < 0) {
            keys[i] = kNoKey;
            continue;
        }
        keys[i] = static_cast<uint32_t>(cell) * kMaterialSlots + ParticleFlags::material(flags[i]);
        ++mine[cell >> shift];
    }
}

// Pass 2, one thread per chunk: its keys into their slabs' lists, from the first slot pass 1's
// counts became.
static __global__ void kMapScatter(const uint32_t* keys, int count, int chunk, int shift, int slabs,
                                   uint32_t* sorted, int64_t* slabCounts) {
    const long long first = static_cast<long long>(blockIdx.x) * chunk;
    const long long end = first + chunk < count ? first + chunk : count;
    int64_t* next = slabCounts + static_cast<long long>(blockIdx.x) * slabs;
    const int keyShift = shift + 4;  // kMaterialSlots = 16 keys per cell
    for (long long i = first; i < end; ++i) {
        const uint32_t k = keys[i];
        if (k != kNoKey) sorted[next[k >> keyShift]++] = k;
    }
}

// Pass 3, one thread per slab: its counts in the thread's own table, then each cell's substance.
// A cell's rank, count * 16 + (15 - substance), is largest for the greatest count and among
// equal counts for the lowest substance; counts grow by one, so the rank after each increment
// tracks the first substance with the strictly greatest count (launchMatArgmaxAndClear's
// choice). A cell's counters are cleared when its first key comes (rank 0), so untouched cells
// cost one rank each.
static __global__ void kMapSlabs(const uint32_t* sorted, const int64_t* slabFirst, int shift, int cells,
                                 uint8_t* out, uint8_t emptyValue) {
    static_assert(kMaterialSlots == 16, "keys hold the substance in 4 bits");
    thread_local std::vector<uint32_t> counters;
    thread_local std::vector<uint64_t> ranks;
    const int slab = static_cast<int>(blockIdx.x);
    const long long base = static_cast<long long>(slab) << shift;
    const int n = static_cast<int>(base + (1ll << shift) < cells ? (1ll << shift) : cells - base);
    counters.resize(static_cast<size_t>(n) * kMaterialSlots);
    ranks.assign(static_cast<size_t>(n), 0u);
    uint32_t* c = counters.data();
    uint64_t* r = ranks.data();
    const uint32_t baseKey = static_cast<uint32_t>(base) * kMaterialSlots;
    for (int64_t s = slabFirst[slab]; s < slabFirst[slab + 1]; ++s) {
        const uint32_t local = sorted[s] - baseKey;
        const uint32_t cell = local >> 4, m = local & 15u;
        if (r[cell] == 0u)
            for (int j = 0; j < kMaterialSlots; ++j) c[cell * kMaterialSlots + j] = 0u;
        const uint32_t v = ++c[local];
        const uint64_t rank = static_cast<uint64_t>(v) * 16u + (15u - m);
        if (rank > r[cell]) r[cell] = rank;
    }
    for (int i = 0; i < n; ++i)
        out[base + i] = r[i] == 0u ? emptyValue : static_cast<uint8_t>(15u - (r[i] & 15u));
}

// The CPU build counts without atomics: a scattered atomic add per particle into a table of 16
// counters per cell (a pool the separation has stirred is no longer in cell order) was the map's
// whole cost. The particles' keys are bucketed by slab of cells instead (a count and a scatter
// per chunk of particles, in particle order), and one thread per slab counts its keys in a
// table of its own that stays in cache and picks its cells' substances. The counts are
// integers, so the map is the same at every thread count. The counts table is not used; a grid
// whose keys would not fit 32 bits takes the card's two launches.
cudaError_t launchMatMapSlabs(const float4* pos, const uint32_t* flags, int count, const GridP& grid,
                              unsigned int* counts, uint8_t* out, uint8_t emptyValue) {
    const long long cells = gridCellCount(grid);
    if (cells <= 0) return cudaPeekAtLastError();
    if (cells * kMaterialSlots > static_cast<long long>(kNoKey)) {
        const cudaError_t e = launchMatCount(pos, flags, count, grid, counts);
        if (e != cudaSuccess) return e;
        return launchMatArgmaxAndClear(counts, static_cast<int>(cells), out, emptyValue);
    }
    // Slabs of 4096 cells (a thread's table of 256 KB), at most 1024 of them, and in a small grid
    // smaller ones, down to 256 cells, so that every worker has several.
    const int workers = pfxWorkerCount();
    int shift = 12;
    while ((cells >> shift) > 1024) ++shift;
    while (shift > 8 && (cells >> shift) < 4ll * workers) --shift;
    const int slabs = static_cast<int>((cells + (1ll << shift) - 1) >> shift);
    MapScratch& sc = mapScratch();
    const int n = count > 0 ? count : 0;
    const int chunks = static_cast<int>(std::min<long long>(256, std::max<long long>(1, n / 4096)));
    const int chunk = static_cast<int>((static_cast<long long>(n) + chunks - 1) / chunks);
    sc.keys.resize(static_cast<size_t>(n));
    sc.sorted.resize(static_cast<size_t>(n));
    sc.slabCounts.assign(static_cast<size_t>(chunks) * slabs, 0);
    sc.slabFirst.assign(static_cast<size_t>(slabs) + 1, 0);
    if (n > 0) {
        PFX_LAUNCH_1D_BLOCK(kMapKeys, chunks, 1, pos, flags, n, grid, chunk, shift, slabs, sc.keys.data(),
                            sc.slabCounts.data());
        if (cudaPeekAtLastError() != cudaSuccess) return cudaPeekAtLastError();
        // Slab by slab, chunk by chunk: each chunk's first slot in its slab's list.
        slabChunkStarts(sc.slabCounts.data(), slabs, chunks, 1, static_cast<size_t>(slabs),
                        sc.slabFirst.data());
        PFX_LAUNCH_1D_BLOCK(kMapScatter, chunks, 1, sc.keys.data(), n, chunk, shift, slabs, sc.sorted.data(),
                            sc.slabCounts.data());
        if (cudaPeekAtLastError() != cudaSuccess) return cudaPeekAtLastError();
    }
    PFX_LAUNCH_1D_BLOCK(kMapSlabs, slabs, 1, sc.sorted.data(), sc.slabFirst.data(), shift,
                        static_cast<int>(cells), out, emptyValue);
    return cudaPeekAtLastError();
}

}  // namespace
