#include "fluid/kernels/velocity_extension.h"

#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

#if !defined(__CUDACC__)
#include <immintrin.h>
#endif

namespace FluidCuda {

#if defined(__CUDACC__)
static __global__ void kMarkLiquidLayer(const int* count, const uint8_t* solid, float* layer, int cells) {
    const int i = static_cast<int>(scrambledItem(blockIdx.x, gridDim.x, blockDim.x, threadIdx.x));
    if (i >= cells) return;
    layer[i] = (count[i] != 0 && solid[i] == 0) ? 0.0f : kFarLayer;
}
#endif

// An air cell not yet reached joins layer L when a face neighbour is in layer L - 1. Cells that
// join in this launch hold L, never L - 1, so reading a neighbour while it changes cannot
// change the outcome: the result does not depend on the order of threads.
__device__ inline void growCell(float* layer, const uint8_t* solid, const GridP& grid, float L, int i, int j,
                                int k) {
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const int nxy = nx * ny;
    const int idx = cellIndex(grid, i, j, k);
    if (layer[idx] != kFarLayer || solid[idx] != 0) return;
    const float prev = L - 1.0f;
    const bool near = (i > 0 && layer[idx - 1] == prev) || (i < nx - 1 && layer[idx + 1] == prev) ||
                      (j > 0 && layer[idx - nx] == prev) || (j < ny - 1 && layer[idx + nx] == prev) ||
                      (k > 0 && layer[idx - nxy] == prev) || (k < nz - 1 && layer[idx + nxy] == prev);
    if (near) layer[idx] = L;
}

namespace {

// Layer of the face of `axis` at face coordinates (i, j, k): the lower layer of the cells on
// its two sides that lie inside the grid. `fixed` tells whether the face keeps its value (on the
// domain boundary or next to a solid cell).
__device__ inline float faceLayer(const float* layer, const uint8_t* solid, const GridP& g, int axis, int i,
                                  int j, int k, bool* fixed) {
    const int n = axis == 0 ? g.nx : (axis == 1 ? g.ny : g.nz);
    const int s = axis == 0 ? i : (axis == 1 ? j : k);
    const int step = axis == 0 ? 1 : (axis == 1 ? g.nx : g.nx * g.ny);
    float best = kFarLayer;
    bool fix = s == 0 || s == n;
    if (s > 0) {
        const int a = cellIndex(g, i, j, k) - step;
        best = layer[a];
        fix = fix || solid[a] != 0;
    }
    if (s < n) {
        const int b = cellIndex(g, i, j, k);
        best = layer[b] < best ? layer[b] : best;
        fix = fix || solid[b] != 0;
    }
    *fixed = fix;
    return best;
}

__device__ inline int faceIndex(const GridP& g, int axis, int i, int j, int k) {
    return axis == 0 ? uIndex(g, i, j, k) : (axis == 1 ? vIndex(g, i, j, k) : wIndex(g, i, j, k));
}

// Is the face of `axis` at face coordinates (i, j, k) of a layer below L: does a cell on one of
// its sides inside the grid have one? Both loads stay in the grid (a side outside it reads the
// other side's cell again), and the answer takes no branch: which neighbours of a front face are
// below it varies from face to face, and branches on it are mispredicted.
__device__ inline bool faceBelow(const float* layer, const GridP& g, int axis, int i, int j, int k, float L) {
    const int n = axis == 0 ? g.nx : (axis == 1 ? g.ny : g.nz);
    const int s = axis == 0 ? i : (axis == 1 ? j : k);
    const int step = axis == 0 ? 1 : (axis == 1 ? g.nx : g.nx * g.ny);
    const int b = cellIndex(g, i, j, k) - (s == n ? step : 0);
    const int a = s > 0 ? cellIndex(g, i, j, k) - step : b;
    return (layer[a] < L) | (layer[b] < L);
}

// One face of layer L: the mean of the same component's six neighbour faces of lower layers,
// in the grid and in the FLIP base. A neighbour of no lower layer adds +0, which leaves the sum
// as it is (a sum that starts at +0 is never -0), so the sums need no branch per neighbour.
__device__ inline void extendFace(float* cur, float* old, const float* layer, const uint8_t* solid,
                                  const GridP& g, int axis, int i, int j, int k, float L) {
    bool fixed = false;
    if (faceLayer(layer, solid, g, axis, i, j, k, &fixed) != L || fixed) return;
    const int fx = g.nx + (axis == 0 ? 1 : 0), fy = g.ny + (axis == 1 ? 1 : 0),
              fz = g.nz + (axis == 2 ? 1 : 0);
    const int di[6] = {-1, 1, 0, 0, 0, 0}, dj[6] = {0, 0, -1, 1, 0, 0}, dk[6] = {0, 0, 0, 0, -1, 1};
    float sum = 0.0f, sumOld = 0.0f;
    int n = 0;
    for (int q = 0; q < 6; ++q) {
        const int a = i + di[q], b = j + dj[q], c = k + dk[q];
        if (a < 0 || a >= fx || b < 0 || b >= fy || c < 0 || c >= fz) continue;
        const bool below = faceBelow(layer, g, axis, a, b, c, L);
        const int fi = faceIndex(g, axis, a, b, c);
        sum += below ? cur[fi] : 0.0f;
        sumOld += below ? old[fi] : 0.0f;
        n += below ? 1 : 0;
    }
    if (n == 0) return;
    const int fi = faceIndex(g, axis, i, j, k);
    const float inv = 1.0f / static_cast<float>(n);
    cur[fi] = sum * inv;
    old[fi] = sumOld * inv;
}

// Faces of layer L read only faces of lower layers, which no thread of this launch writes. Point
// (i, j, k) of the (nx + 1) x (ny + 1) x (nz + 1) lattice takes the u, v and w faces of that
// index that exist.
__device__ inline void extendPoint(const ExtendFaces& f, const float* layer, const uint8_t* solid,
                                   const GridP& grid, float L, int i, int j, int k) {
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const bool inX = i < nx, inY = j < ny, inZ = k < nz;
    // A face's layer is the lower of its two cells' layers, so a face of layer L has a cell of
    // layer L: the cell of this index or its lower neighbour along the face's axis. Most points
    // lie far from the front and have none.
    const bool own = inX && inY && inZ && layer[cellIndex(grid, i, j, k)] == L;
    const bool lowX = own || (i > 0 && inY && inZ && layer[cellIndex(grid, i - 1, j, k)] == L);
    const bool lowY = own || (j > 0 && inX && inZ && layer[cellIndex(grid, i, j - 1, k)] == L);
    const bool lowZ = own || (k > 0 && inX && inY && layer[cellIndex(grid, i, j, k - 1)] == L);
    if (lowX && inY && inZ) extendFace(f.u, f.uOld, layer, solid, grid, 0, i, j, k, L);
    if (lowY && inX && inZ) extendFace(f.v, f.vOld, layer, solid, grid, 1, i, j, k, L);
    if (lowZ && inX && inY) extendFace(f.w, f.wOld, layer, solid, grid, 2, i, j, k, L);
}

// Growing layer L and extending the faces of layer L - 1 share a launch: the grow turns cells
// from kFarLayer into L, and the extension only asks whether a face's layer is L - 1 and whether
// its neighbours' layers are below L - 1, which neither value changes. So the result does not
// depend on the order of the two, or of the threads.
__device__ inline void growExtendPoint(const ExtendFaces& f, float* layer, const uint8_t* solid,
                                       const GridP& grid, float L, bool grow, bool extend, int i, int j,
                                       int k) {
    if (grow && i < grid.nx && j < grid.ny && k < grid.nz) growCell(layer, solid, grid, L, i, j, k);
    if (extend) extendPoint(f, layer, solid, grid, L - 1.0f, i, j, k);
}

}  // namespace

#if defined(__CUDACC__)
// The card's shape: one thread per lattice point, launched as a 3-D grid (kLayerBlock below), so
// no thread divides to find its cell. A launch grows layer L (when `grow`) and extends the faces
// of layer L - 1 (when `extend`), see growExtendPoint.
static __global__ void kGrowExtend(ExtendFaces f, float* layer, const uint8_t* solid, GridP grid, float L,
                                   int grow, int extend) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int j = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    const int k = static_cast<int>(blockIdx.z);
    if (i > grid.nx || j > grid.ny || k > grid.nz) return;
    growExtendPoint(f, layer, solid, grid, L, grow != 0, extend != 0, i, j, k);
}
#else
// The CPU build's shape: a thread takes a run of kCellRun cells (points) of one row along x, so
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
};
struct RowRun {
    int i0, i1, j, k;
};
inline RunBox runBox(int x0, int y0, int z0, int x1, int y1, int z1) {
    RunBox b;
    b.x0 = x0;
    b.y0 = y0;
    b.z0 = z0;
    b.w = x1 - x0;
    b.h = y1 - y0;
    b.rows = b.h * (z1 - z0);
    b.runsPerRow = static_cast<int>(runThreads(b.w, kCellRun));
    return b;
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
    int lo = r.i0, hi = r.i1 - 1;
    while (layer[row + lo] != 0.0f) ++lo;
    while (layer[row + hi] != 0.0f) --hi;
    atomicMin(&box[0], lo);
    atomicMin(&box[1], r.j);
    atomicMin(&box[2], r.k);
    atomicMax(&box[3], hi);
    atomicMax(&box[4], r.j);
    atomicMax(&box[5], r.k);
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
// cell x. None for a row outside the grid. Four cells per compare (SSE2, which every x86-64
// processor has).
inline uint64_t rowLayerBits(const float* layer, const GridP& g, int x0, int x1, int j, int k, float L) {
    if (j < 0 || j >= g.ny || k < 0 || k >= g.nz) return 0;
    const float* row = layer + cellIndex(g, 0, j, k);
    const __m128 want = _mm_set1_ps(L);
    uint64_t bits = 0;
    int x = x0;
    for (; x + 4 <= x1; x += 4)
        bits |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(row + x), want))) << (x - x0);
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

// A run of points that grows layer L and extends layer L - 1 (growExtendPoint). Both need a cell
// of layer L - 1 nearby (runNearBits); the front is thin, so most runs of the box have no such
// point, and a run that crosses the front has only a few: only those are visited.
static __global__ void kGrowExtendRuns(ExtendFaces f, float* layer, const uint8_t* solid, GridP grid, float L,
                                       int grow, int extend, RunBox b) {
    RowRun r;
    if (!rowRunOf(b, &r)) return;
    for (uint64_t m = runNearBits(layer, grid, r, L - 1.0f); m != 0; m &= m - 1)
        growExtendPoint(f, layer, solid, grid, L, grow != 0, extend != 0, r.i0 - 1 + __builtin_ctzll(m), r.j,
                        r.k);
}

// The first layer's launch over a box of cells: it only grows (there is no layer 0 to extend),
// so only cells of kFarLayer can change, and the runs inside the liquid, which have none, leave
// before they look at the rows beside them.
static __global__ void kGrowFirstRuns(float* layer, const uint8_t* solid, GridP grid, RunBox b) {
    RowRun r;
    if (!rowRunOf(b, &r)) return;
    if (!rowHasLayer(layer, grid, r.i0, r.i1, r.j, r.k, kFarLayer)) return;
    for (uint64_t m = runNearBits(layer, grid, r, 0.0f); m != 0; m &= m - 1)
        growCell(layer, solid, grid, 1.0f, r.i0 - 1 + __builtin_ctzll(m), r.j, r.k);
}
#endif

#if defined(__CUDACC__)
// Blocks of the 3-D launches: 32 x 4 threads over x and y, one z slice per block row.
constexpr unsigned int kLayerBlockX = 32, kLayerBlockY = 4;
inline dim3 layerGrid(long long x, long long y, long long z) {
    return dim3(static_cast<unsigned int>((x + kLayerBlockX - 1) / kLayerBlockX),
                static_cast<unsigned int>((y + kLayerBlockY - 1) / kLayerBlockY),
                static_cast<unsigned int>(z));
}
#endif

cudaError_t launchExtendVelocity(const GridViewRW& g, float* layer, int layers) {
    ExtendFaces faces;
    faces.u = g.u, faces.v = g.v, faces.w = g.w, faces.uOld = g.uOld, faces.vOld = g.vOld,
    faces.wOld = g.wOld;
    const int* count = g.cellCount;
    const uint8_t* solid = g.solid;
    const GridP& grid = g.grid;
#if defined(__CUDACC__)
    const long long cells = gridCellCount(grid);
    PFX_LAUNCH_1D(kMarkLiquidLayer, cells, count, solid, layer, static_cast<int>(cells));
    const dim3 block(kLayerBlockX, kLayerBlockY, 1);
    const dim3 pointGrid = layerGrid(grid.nx + 1LL, grid.ny + 1LL, grid.nz + 1LL);
    for (int L = 1; L <= layers + 1; ++L)
        PFX_LAUNCH_GRID(kGrowExtend, pointGrid, block, faces, layer, solid, grid, static_cast<float>(L),
                        L <= layers ? 1 : 0, L > 1 ? 1 : 0);
#else
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    // The launches run before the launcher returns, so the box is read back directly.
    int box[6] = {nx, ny, nz, -1, -1, -1};
    const RunBox all = runBox(0, 0, 0, nx, ny, nz);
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
        const RunBox cellBox = runBox(x0, y0, z0, x1, y1, z1);
        PFX_LAUNCH_1D_BLOCK(kGrowFirstRuns, static_cast<long long>(cellBox.runsPerRow) * cellBox.rows,
                            kGrowBlock, layer, solid, grid, cellBox);
    }
    for (int L = 2; L <= layers + 1; ++L) {
        const int x0 = box[0] - L > 0 ? box[0] - L : 0, y0 = box[1] - L > 0 ? box[1] - L : 0;
        const int z0 = box[2] - L > 0 ? box[2] - L : 0;
        const int x1 = box[3] + L + 1 < nx ? box[3] + L + 1 : nx,
                  y1 = box[4] + L + 1 < ny ? box[4] + L + 1 : ny;
        const int z1 = box[5] + L + 1 < nz ? box[5] + L + 1 : nz;
        const RunBox pointBox = runBox(x0, y0, z0, x1 + 1, y1 + 1, z1 + 1);
        PFX_LAUNCH_1D_BLOCK(kGrowExtendRuns, static_cast<long long>(pointBox.runsPerRow) * pointBox.rows,
                            kGrowBlock, faces, layer, solid, grid, static_cast<float>(L), L <= layers ? 1 : 0,
                            L > 1 ? 1 : 0, pointBox);
    }
#endif
    return cudaPeekAtLastError();
}

}  // namespace FluidCuda
