// The CPU shape of the velocity extension (included by velocity_extension.cu in the CPU build,
// inside namespace FluidCuda; the lanes and the dispatch helper come from
// platform/cuda/cpu_dispatch.h, which the .cu includes).

// The extension's CPU shape: a thread takes a run of kCellRun cells (points) of one row along x, so
// the launcher's per-thread call and the bounds are paid once per run (thread_runs.h). A layer's
// launch covers only a box of the grid: a cell of layer L lies within L cells of the liquid on
// every axis, so the box of the liquid grown by L holds every cell that can join layer L (and
// one point more on the upper side every face of that layer). The liquid usually fills a corner
// or a layer of the domain, so this skips most of the grid. The card sweeps the whole grid: it
// would have to wait for the box to come back to the host before each launch.
struct RunBox {
    int x0, y0, z0;  // first cell (point) of the box
    int w, h;        // items per row, rows per slab
    int rows, runsPerRow;
    // The layers each row (j, k) of the grid holds, at [j + ny k]: bit L for layer L (bit 31 for
    // every layer from 31 on), set by the launch that makes them.
    unsigned int* rowLayers;
    // Stand-ins for rows outside the grid (growExtend8), at the row's cell 0: cells of kFarLayer,
    // open cells and faces of 0, each readable from x = -8 to nx + 16.
    const float* farRow;
    const uint8_t* openRow;
    const float* zeroRow;
};
struct RowRun {
    int i0, i1, j, k;
};
inline RunBox runBox(int x0, int y0, int z0, int x1, int y1, int z1, const RunBox& shared) {
    RunBox b = shared;
    b.x0 = x0;
    b.y0 = y0;
    b.z0 = z0;
    b.w = x1 - x0;
    b.h = y1 - y0;
    b.rows = b.h * (z1 - z0);
    b.runsPerRow = static_cast<int>(runThreads(b.w, kCellRun));
    return b;
}
__device__ inline unsigned int layerBit(float L) {
    return 1u << (L < 31.0f ? static_cast<int>(L) : 31);
}
// Does row (j, k) or one of the four rows beside it hold a cell of layer L?
__device__ inline bool rowsNearLayer(const RunBox& b, const GridP& g, int j, int k, float L) {
    const unsigned int* rows = b.rowLayers;
    const int r = j + g.ny * k;
    unsigned int bits = 0;
    if (j < g.ny && k < g.nz) {
        bits |= rows[r];
        if (j > 0) bits |= rows[r - 1];
        if (j + 1 < g.ny) bits |= rows[r + 1];
        if (k > 0) bits |= rows[r - g.ny];
        if (k + 1 < g.nz) bits |= rows[r + g.ny];
    }
    return (bits & layerBit(L)) != 0;
}
__device__ inline bool rowRunOf(const RunBox& b, RowRun* r) {
    const long long t = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const int row = static_cast<int>(t / b.runsPerRow);
    if (row >= b.rows) return false;
    const int run = static_cast<int>(t - static_cast<long long>(row) * b.runsPerRow);
    const int k = row / b.h;
    r->k = b.z0 + k;
    r->j = b.y0 + (row - k * b.h);
    const int i0 = run * kCellRun;
    r->i0 = b.x0 + i0;
    r->i1 = b.x0 + (i0 + kCellRun < b.w ? i0 + kCellRun : b.w);
    return true;
}

// Threads per block of the grow launches. The pool hands out whole blocks, and the front's runs
// cost many times the others', so blocks of 256 runs (a few slabs of the box) put the front in
// a few blocks that the other workers cannot share; blocks of 32 runs spread it.
constexpr unsigned int kGrowBlock = 32;

// Atomic updates only where they change the value: the box and a row's bits settle after a few
// runs, and a locked instruction per run cost more than the run's marking. The values only move
// one way, so an update skipped on a stale read would have changed nothing.
inline void lowerTo(int* a, int v) {
    if (v < __atomic_load_n(a, __ATOMIC_RELAXED)) atomicMin(a, v);
}
inline void raiseTo(int* a, int v) {
    if (v > __atomic_load_n(a, __ATOMIC_RELAXED)) atomicMax(a, v);
}
inline void addRowLayer(const RunBox& b, const GridP& g, int j, int k, float L) {
    unsigned int* row = &b.rowLayers[j + g.ny * k];
    if ((__atomic_load_n(row, __ATOMIC_RELAXED) & layerBit(L)) == 0) atomicOr(row, layerBit(L));
}

// Layer 0 over the whole grid, and the box of the liquid cells: box[0..2] the lowest cell
// coordinates, box[3..5] the highest.
static __global__ void kMarkLiquidRuns(const int* count, const uint8_t* solid, float* layer, GridP grid,
                                       RunBox b, int* box) {
    RowRun r;
    if (!rowRunOf(b, &r)) return;
    const int row = cellIndex(grid, 0, r.j, r.k);
    // No branches in the marking loop, so it vectorises; the run's first and last liquid cells
    // are looked up afterwards, in runs that have one.
    int any = 0;
    for (int i = r.i0; i < r.i1; ++i) {
        const int liquid = (count[row + i] != 0) & (solid[row + i] == 0);
        layer[row + i] = liquid != 0 ? 0.0f : kFarLayer;
        any |= liquid;
    }
    if (any == 0) return;
    addRowLayer(b, grid, r.j, r.k, 0.0f);
    int lo = r.i0, hi = r.i1 - 1;
    while (layer[row + lo] != 0.0f) ++lo;
    while (layer[row + hi] != 0.0f) --hi;
    lowerTo(&box[0], lo);
    lowerTo(&box[1], r.j);
    lowerTo(&box[2], r.k);
    raiseTo(&box[3], hi);
    raiseTo(&box[4], r.j);
    raiseTo(&box[5], r.k);
}

// Is any cell of layer L among cells [x0, x1) of row (j, k)? No for a row outside the grid. One
// compare per cell without branches, so the loop vectorises.
__device__ inline bool rowHasLayer(const float* layer, const GridP& g, int x0, int x1, int j, int k,
                                   float L) {
    if (j < 0 || j >= g.ny || k < 0 || k >= g.nz) return false;
    const float* row = layer + cellIndex(g, 0, j, k);
    int any = 0;
    for (int i = x0; i < x1; ++i) any |= row[i] == L ? 1 : 0;
    return any != 0;
}

// The cells of layer L among cells [x0, x1) of row (j, k) (at most 64) as bits: bit x - x0 for
// cell x. None for a row outside the grid. Four cells per compare.
inline uint64_t rowLayerBits(const float* layer, const GridP& g, int x0, int x1, int j, int k, float L) {
    if (j < 0 || j >= g.ny || k < 0 || k >= g.nz) return 0;
    const float* row = layer + cellIndex(g, 0, j, k);
    const pfx_lanes::F4 want = pfx_lanes::splat4(L);
    uint64_t bits = 0;
    int x = x0;
    for (; x + 4 <= x1; x += 4)
        bits |= static_cast<uint64_t>(pfx_lanes::maskBits(pfx_lanes::load<pfx_lanes::F4>(row + x) == want))
                << (x - x0);
    for (; x < x1; ++x) bits |= static_cast<uint64_t>(row[x] == L ? 1 : 0) << (x - x0);
    return bits;
}

// The cells of a run that can take part in a launch around layer L: a cell of layer L at the cell
// or beside it along x, or at the same x in one of the four rows beside it. A cell joins layer
// L + 1 only next to one, and a lattice point has a face of layer L only where its cell or the
// cell below it along an axis has layer L; points beyond the last cell of an axis have only
// faces on the domain boundary, which keep their values. Bit i - i0 + 1 stands for point i.
inline uint64_t runNearBits(const float* layer, const GridP& g, const RowRun& r, float L) {
    const int end = r.i1 < g.nx ? r.i1 : g.nx;
    if (r.i0 >= end) return 0;
    const int base = r.i0 - 1;  // bit 0
    const int lo = r.i0 > 0 ? r.i0 - 1 : 0, hi = end + 1 < g.nx ? end + 1 : g.nx;
    const uint64_t own = rowLayerBits(layer, g, lo, hi, r.j, r.k, L) << (lo - base);
    const uint64_t side = (rowLayerBits(layer, g, r.i0, end, r.j - 1, r.k, L) |
                           rowLayerBits(layer, g, r.i0, end, r.j + 1, r.k, L) |
                           rowLayerBits(layer, g, r.i0, end, r.j, r.k - 1, L) |
                           rowLayerBits(layer, g, r.i0, end, r.j, r.k + 1, L))
                          << 1;
    const uint64_t points = ((uint64_t{1} << (end - r.i0)) - 1) << 1;
    return (own | (own << 1) | (own >> 1) | side) & points;
}

// Eight points of a row at a time on processors with AVX2 (pfxCpuHasAvx2): growExtendPoint's operations lane
// by lane (the same compares; each face's sums over its six neighbours in the same order, a neighbour of no
// lower layer adding +0; the same quotient and products; AVX2 brings no fused multiply-add), so the same
// floats. The lanes take points i from 2 to nx - 2 (their stencils along x stay in the row: no u face on the
// domain boundary, every x neighbour face with both of its cells in the grid) of every row but the last ones
// (see kGrowExtendRuns); the other points take the scalar body. Only the points' own cells and faces are
// stored, through masks.
#define PFX_EXT_LANE static inline __attribute__((always_inline)) PFX_CPU_AVX2
using pfx_lanes::F8;
using pfx_lanes::I8;

PFX_EXT_LANE F8 extLoad(const float* p) {
    return pfx_lanes::load8(p);
}
// Eight solid flags as lanes: all ones where the cell is solid.
PFX_EXT_LANE I8 extSolid(const uint8_t* p) {
    return pfx_lanes::nonZeroBytes8(p);
}
PFX_EXT_LANE F8 extSplat(float v) {
    return pfx_lanes::splat8(v);
}
// faceLayer's lower layer of the two cells (b where it is below a, else a).
PFX_EXT_LANE F8 extLower(F8 a, F8 b) {
    return pfx_lanes::lower(a, b);
}
PFX_EXT_LANE F8 extPick(I8 m, F8 v) {
    return reinterpret_cast<F8>(m & reinterpret_cast<I8>(v));
}

// The faces of one component at the lanes' points (cur and old at lane 0's face): cond picks the
// faces of layer P to extend; below[q] and the lane-0 addresses nbrCur[q], nbrOld[q] give the six
// neighbours (order x-, x+, y-, y+, z-, z+).
PFX_EXT_LANE void extFaces8(float* cur, float* old, I8 cond, const I8 below[6], const float* const nbrCur[6],
                            const float* const nbrOld[6]) {
    if (pfx_lanes::maskBits(cond) == 0) return;
    F8 sum = extSplat(0.0f), sumOld = extSplat(0.0f);
    I8 n = I8{};
    for (int q = 0; q < 6; ++q) {
        sum += extPick(below[q], extLoad(nbrCur[q]));
        sumOld += extPick(below[q], extLoad(nbrOld[q]));
        n -= below[q];
    }
    const I8 store = cond & (n != 0);
    const F8 inv = extSplat(1.0f) / __builtin_convertvector(n | (n == 0 ? 1 : 0), F8);
    pfx_lanes::storeMasked(cur, store, sum * inv);
    pfx_lanes::storeMasked(old, store, sumOld * inv);
}

// growExtendPoint at points i .. i + 7 of row (j, k) of the grid whose bits are set in `lanes`
// (all with i from 2 to nx - 2). A row beside it outside the grid reads the stand-in rows of
// `edge`: cells of kFarLayer (no layer: neither P nor below it, as the scalar body's bounds
// tests give), open cells, and faces of 0 for neighbour faces outside the lattice (never
// added: their cells are of no layer). A neighbour face on the domain boundary lies between a
// grid cell and a stand-in cell, so it is below P exactly when its one cell is, as in
// faceBelow. The faces on the lower domain boundary (j or k = 0) are left as they are.
PFX_CPU_AVX2 static void growExtend8(const ExtendFaces& f, float* layer, const uint8_t* solid, const GridP& g,
                                     const RunBox& edge, float L, bool grow, int i, int j, int k,
                                     unsigned lanes) {
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    const float P = L - 1.0f;
    const F8 p = extSplat(P);
    const I8 bit = {1, 2, 4, 8, 16, 32, 64, 128};
    const I8 on = ((I8{} + static_cast<int>(lanes)) & bit) != 0;
    const auto inGrid = [&](int jj, int kk) { return jj >= 0 && jj < ny && kk >= 0 && kk < nz; };
    // Lane 0's cell of the row (j + dj, k + dk), or of the stand-in row.
    const auto cells = [&](int dj, int dk) -> const float* {
        return (inGrid(j + dj, k + dk) ? layer + cellIndex(g, 0, j + dj, k + dk) : edge.farRow) + i;
    };
    const auto solids = [&](int dj, int dk) -> const uint8_t* {
        return (inGrid(j + dj, k + dk) ? solid + cellIndex(g, 0, j + dj, k + dk) : edge.openRow) + i;
    };
    const int c = cellIndex(g, i, j, k);
    const float* r00 = layer + c;
    const float *rm0 = cells(-1, 0), *rp0 = cells(1, 0), *r0m = cells(0, -1), *r0p = cells(0, 1);
    const F8 c0 = extLoad(r00), xm = extLoad(r00 - 1), xp = extLoad(r00 + 1), xm2 = extLoad(r00 - 2);
    const F8 ym = extLoad(rm0), yp = extLoad(rp0), zm = extLoad(r0m), zp = extLoad(r0p);
    const I8 s0 = extSolid(solid + c);
    if (grow) {
        const I8 near = (xm == p) | (xp == p) | (ym == p) | (yp == p) | (zm == p) | (zp == p);
        const I8 join = on & (c0 == extSplat(kFarLayer)) & ~s0 & near;
        pfx_lanes::storeMasked(layer + c, join, extSplat(L));
    }
    // The layers below P of the cells the three components' neighbour faces lie between.
    const I8 b0 = c0 < p, bxm = xm < p, bxp = xp < p, bxm2 = xm2 < p;
    const I8 bym = ym < p, byp = yp < p, bzm = zm < p, bzp = zp < p;
    const float* zero = edge.zeroRow + i;
    {  // u: faces between cells i - 1 and i; rows of nx + 1 faces, ny rows per slab
        const I8 cond = on & (extLower(xm, c0) == p) & ~(extSolid(solid + c - 1) | s0);
        const I8 below[6] = {bxm2 | bxm,
                             b0 | bxp,
                             (extLoad(rm0 - 1) < p) | bym,
                             (extLoad(rp0 - 1) < p) | byp,
                             (extLoad(r0m - 1) < p) | bzm,
                             (extLoad(r0p - 1) < p) | bzp};
        const int fi = uIndex(g, i, j, k), row = nx + 1;
        const int off[6] = {-1, 1, -row, row, -row * ny, row * ny};
        const bool in[6] = {true, true, j > 0, j + 1 < ny, k > 0, k + 1 < nz};
        const float *nc[6], *no[6];
        for (int q = 0; q < 6; ++q) {
            nc[q] = in[q] ? f.u + fi + off[q] : zero;
            no[q] = in[q] ? f.uOld + fi + off[q] : zero;
        }
        extFaces8(f.u + fi, f.uOld + fi, cond, below, nc, no);
    }
    if (j > 0) {  // v: faces between cells j - 1 and j; rows of nx faces, ny + 1 rows per slab
        const I8 cond = on & (extLower(ym, c0) == p) & ~(extSolid(solids(-1, 0)) | s0);
        const I8 below[6] = {(extLoad(rm0 - 1) < p) | bxm,       (extLoad(rm0 + 1) < p) | bxp,
                             (extLoad(cells(-2, 0)) < p) | bym,  b0 | byp,
                             (extLoad(cells(-1, -1)) < p) | bzm, (extLoad(cells(-1, 1)) < p) | bzp};
        const int fi = vIndex(g, i, j, k), slab = nx * (ny + 1);
        const int off[6] = {-1, 1, -nx, nx, -slab, slab};
        const bool in[6] = {true, true, true, true, k > 0, k + 1 < nz};
        const float *nc[6], *no[6];
        for (int q = 0; q < 6; ++q) {
            nc[q] = in[q] ? f.v + fi + off[q] : zero;
            no[q] = in[q] ? f.vOld + fi + off[q] : zero;
        }
        extFaces8(f.v + fi, f.vOld + fi, cond, below, nc, no);
    }
    if (k > 0) {  // w: faces between cells k - 1 and k; rows of nx faces, ny rows per slab
        const I8 cond = on & (extLower(zm, c0) == p) & ~(extSolid(solids(0, -1)) | s0);
        const I8 below[6] = {(extLoad(r0m - 1) < p) | bxm,       (extLoad(r0m + 1) < p) | bxp,
                             (extLoad(cells(-1, -1)) < p) | bym, (extLoad(cells(1, -1)) < p) | byp,
                             (extLoad(cells(0, -2)) < p) | bzm,  b0 | bzp};
        const int fi = wIndex(g, i, j, k), slab = nx * ny;
        const int off[6] = {-1, 1, -nx, nx, -slab, slab};
        const bool in[6] = {true, true, j > 0, j + 1 < ny, true, true};
        const float *nc[6], *no[6];
        for (int q = 0; q < 6; ++q) {
            nc[q] = in[q] ? f.w + fi + off[q] : zero;
            no[q] = in[q] ? f.wOld + fi + off[q] : zero;
        }
        extFaces8(f.w + fi, f.wOld + fi, cond, below, nc, no);
    }
}
#undef PFX_EXT_LANE

// A run of points that grows layer L and extends layer L - 1 (growExtendPoint). Both need a cell
// of layer L - 1 nearby (runNearBits); the front is thin, so most runs of the box have no such
// point, and a run that crosses the front has only a few: only those are visited. In rows off
// the grid's edges, eight points at a time go through growExtend8 where the processor has AVX2.
static __global__ void kGrowExtendRuns(ExtendFaces f, float* layer, const uint8_t* solid, GridP grid, float L,
                                       int grow, int extend, RunBox b) {
    RowRun r;
    if (!rowRunOf(b, &r) || !rowsNearLayer(b, grid, r.j, r.k, L - 1.0f)) return;
    uint64_t m = runNearBits(layer, grid, r, L - 1.0f);
    if (m == 0) return;
    // The lanes read up to eight cells (faces) past the end of their row and of the rows beside
    // it, which the next row's cells hold; the grid's last row has none after it, so the rows
    // that read it (the row itself, the one below it along y, the one below it along z) take the
    // scalar body.
    const bool last =
        (r.k == grid.nz - 1 && r.j >= grid.ny - 2) || (r.j == grid.ny - 1 && r.k >= grid.nz - 2);
    const bool lanes = extend != 0 && !last && pfxCpuHasAvx2();
    if (lanes) {
        // Points 2 .. nx - 2 of the row, as bits of m.
        const int lo = 2 - r.i0 + 1, hi = grid.nx - 2 - r.i0 + 1;
        const uint64_t inner = (hi < 0 || lo > 63) ? 0
                                                   : ((hi >= 63 ? ~uint64_t{0} : (uint64_t{2} << hi) - 1) &
                                                      ~((lo <= 0 ? uint64_t{1} : uint64_t{1} << lo) - 1));
        for (uint64_t v = m & inner; v != 0;) {
            const int first = __builtin_ctzll(v);
            growExtend8(f, layer, solid, grid, b, L, grow != 0, r.i0 - 1 + first, r.j, r.k,
                        static_cast<unsigned>((v >> first) & 0xFF));
            v &= first + 8 < 64 ? ~((uint64_t{1} << (first + 8)) - 1) : 0;
        }
        m &= ~inner;
    }
    for (; m != 0; m &= m - 1)
        growExtendPoint(f, layer, solid, grid, L, grow != 0, extend != 0, r.i0 - 1 + __builtin_ctzll(m), r.j,
                        r.k);
    if (grow != 0 && rowHasLayer(layer, grid, r.i0, r.i1 < grid.nx ? r.i1 : grid.nx, r.j, r.k, L))
        addRowLayer(b, grid, r.j, r.k, L);
}

// The first layer's launch over a box of cells: it only grows (there is no layer 0 to extend),
// so only cells of kFarLayer can change, and the runs inside the liquid, which have none, leave
// before they look at the rows beside them.
static __global__ void kGrowFirstRuns(float* layer, const uint8_t* solid, GridP grid, RunBox b) {
    RowRun r;
    if (!rowRunOf(b, &r) || !rowsNearLayer(b, grid, r.j, r.k, 0.0f)) return;
    if (!rowHasLayer(layer, grid, r.i0, r.i1, r.j, r.k, kFarLayer)) return;
    uint64_t m = runNearBits(layer, grid, r, 0.0f);
    if (m == 0) return;
    for (; m != 0; m &= m - 1) growCell(layer, solid, grid, 1.0f, r.i0 - 1 + __builtin_ctzll(m), r.j, r.k);
    if (rowHasLayer(layer, grid, r.i0, r.i1, r.j, r.k, 1.0f)) addRowLayer(b, grid, r.j, r.k, 1.0f);
}

// The extension over the liquid's box, layer by layer (launchExtendVelocity's CPU shape).
static cudaError_t extendVelocityRuns(const ExtendFaces& faces, const int* count, const uint8_t* solid,
                                      const GridP& grid, float* layer, int layers) {
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    // The launches run before the launcher returns, so the box is read back directly.
    int box[6] = {nx, ny, nz, -1, -1, -1};
    // The rows' layer bits (RunBox), this thread's own scratch: small (a word per row) and kept
    // from call to call.
    // and the stand-in rows.
    thread_local std::vector<unsigned int> rowLayers;
    thread_local std::vector<float> farRow, zeroRow;
    thread_local std::vector<uint8_t> openRow;
    rowLayers.assign(static_cast<size_t>(ny) * nz, 0u);
    farRow.assign(static_cast<size_t>(nx) + 32, kFarLayer);
    zeroRow.assign(static_cast<size_t>(nx) + 32, 0.0f);
    openRow.assign(static_cast<size_t>(nx) + 32, 0);
    RunBox rows{};
    rows.rowLayers = rowLayers.data();
    rows.farRow = farRow.data() + 8;
    rows.zeroRow = zeroRow.data() + 8;
    rows.openRow = openRow.data() + 8;
    const RunBox all = runBox(0, 0, 0, nx, ny, nz, rows);
    PFX_LAUNCH_1D(kMarkLiquidRuns, static_cast<long long>(all.runsPerRow) * all.rows, count, solid, layer,
                  grid, all, box);
    if (box[3] < 0) return cudaPeekAtLastError();  // no liquid: no cell joins any layer
    // Launch L grows layer L and extends layer L - 1 over the box grown by L (a point more on the
    // upper sides); the last one only extends. The first only grows, over the cells of its box.
    if (layers >= 1) {
        const int x0 = box[0] > 0 ? box[0] - 1 : 0, y0 = box[1] > 0 ? box[1] - 1 : 0,
                  z0 = box[2] > 0 ? box[2] - 1 : 0;
        const int x1 = box[3] + 2 < nx ? box[3] + 2 : nx, y1 = box[4] + 2 < ny ? box[4] + 2 : ny;
        const int z1 = box[5] + 2 < nz ? box[5] + 2 : nz;
        const RunBox cellBox = runBox(x0, y0, z0, x1, y1, z1, rows);
        PFX_LAUNCH_1D_BLOCK(kGrowFirstRuns, static_cast<long long>(cellBox.runsPerRow) * cellBox.rows,
                            kGrowBlock, layer, solid, grid, cellBox);
    }
    for (int L = 2; L <= layers + 1; ++L) {
        const int x0 = box[0] - L > 0 ? box[0] - L : 0, y0 = box[1] - L > 0 ? box[1] - L : 0;
        const int z0 = box[2] - L > 0 ? box[2] - L : 0;
        const int x1 = box[3] + L + 1 < nx ? box[3] + L + 1 : nx,
                  y1 = box[4] + L + 1 < ny ? box[4] + L + 1 : ny;
        const int z1 = box[5] + L + 1 < nz ? box[5] + L + 1 : nz;
        const RunBox pointBox = runBox(x0, y0, z0, x1 + 1, y1 + 1, z1 + 1, rows);
        PFX_LAUNCH_1D_BLOCK(kGrowExtendRuns, static_cast<long long>(pointBox.runsPerRow) * pointBox.rows,
                            kGrowBlock, faces, layer, solid, grid, static_cast<float>(L), L <= layers ? 1 : 0,
                            L > 1 ? 1 : 0, pointBox);
    }
    return cudaPeekAtLastError();
}
