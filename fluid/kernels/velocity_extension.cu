#include "fluid/kernels/velocity_extension.h"

#include "fluid/kernels/thread_runs.h"
#include "fluid/kernels/transfer_sampling.h"

#if PFX_CPU_SHAPES
#include <vector>

#include "platform/cuda/cpu_dispatch.h"
#endif

namespace FluidCuda {

#if !PFX_CPU_SHAPES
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

#if !PFX_CPU_SHAPES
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
#endif

#if !PFX_CPU_SHAPES
// Blocks of the 3-D launches: 32 x 4 threads over x and y, one z slice per block row.
constexpr unsigned int kLayerBlockX = 32, kLayerBlockY = 4;
inline dim3 layerGrid(long long x, long long y, long long z) {
    return dim3(static_cast<unsigned int>((x + kLayerBlockX - 1) / kLayerBlockX),
                static_cast<unsigned int>((y + kLayerBlockY - 1) / kLayerBlockY),
                static_cast<unsigned int>(z));
}
#endif

#if PFX_CPU_SHAPES
#include "fluid/kernels/velocity_extension_cpu.inl"
#endif

cudaError_t launchExtendVelocity(const GridViewRW& g, float* layer, int layers) {
    ExtendFaces faces;
    faces.u = g.u, faces.v = g.v, faces.w = g.w, faces.uOld = g.uOld, faces.vOld = g.vOld,
    faces.wOld = g.wOld;
    const int* count = g.cellCount;
    const uint8_t* solid = g.solid;
    const GridP& grid = g.grid;
#if PFX_CPU_SHAPES
    return extendVelocityRuns(faces, count, solid, grid, layer, layers);
#else
    const long long cells = gridCellCount(grid);
    PFX_LAUNCH_1D(kMarkLiquidLayer, cells, count, solid, layer, static_cast<int>(cells));
    const dim3 block(kLayerBlockX, kLayerBlockY, 1);
    const dim3 pointGrid = layerGrid(grid.nx + 1LL, grid.ny + 1LL, grid.nz + 1LL);
    for (int L = 1; L <= layers + 1; ++L)
        PFX_LAUNCH_GRID(kGrowExtend, pointGrid, block, faces, layer, solid, grid, static_cast<float>(L),
                        L <= layers ? 1 : 0, L > 1 ? 1 : 0);
    return cudaPeekAtLastError();
#endif
}

}  // namespace FluidCuda
