#include "fluid/kernels/surface_mesher.h"

#include "fluid/kernels/device_math.h"
#include "fluid/kernels/thread_runs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#if PFX_CPU_SHAPES
#include <vector>

#include "platform/cuda/cpu_lanes.h"
#endif

namespace FluidCuda {

// The marching-tetrahedra case table, indexed by the case (bit v set when vertex v is at or
// above the iso level).
static __constant__ int32_t c_mtTable[kMtCases][kMtRow] = {
    {-1, -1, -1, -1, -1, -1}, {0, 1, 2, -1, -1, -1}, {0, 3, 4, -1, -1, -1}, {1, 2, 4, 1, 4, 3},
    {1, 3, 5, -1, -1, -1},    {0, 2, 5, 0, 5, 3},    {0, 4, 5, 0, 5, 1},    {2, 5, 4, -1, -1, -1},
    {2, 4, 5, -1, -1, -1},    {0, 1, 5, 0, 5, 4},    {0, 3, 5, 0, 5, 2},    {1, 5, 3, -1, -1, -1},
    {1, 3, 4, 1, 4, 2},       {0, 4, 3, -1, -1, -1}, {0, 2, 1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}};

namespace {

// Tetrahedron edges as vertex pairs.
__host__ __device__ inline void tetEdge(int e, int& a, int& b) {
    const int ea[6] = {0, 0, 0, 1, 1, 2};
    const int eb[6] = {1, 2, 3, 2, 3, 3};
    a = ea[e];
    b = eb[e];
}

// Finite: neither infinite nor NaN (a NaN compares false).
__device__ inline bool finiteF(float x) {
    return fabsf(x) <= 3.402823466e38f;
}

__device__ inline bool finite4(const float4& v) {
    return finiteF(v.x) && finiteF(v.y) && finiteF(v.z) && finiteF(v.w);
}

__device__ inline int clampi(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Visits the nodes of a spherical kernel of radius r around the node-space point g.
// Only node layers kLo..kHi are visited (the CPU splat's slabs; the whole grid otherwise).
template <class Add>
__device__ inline void visitSphere(const GridP& m, float gx, float gy, float gz, float r, const Add& add,
                                   int kLo = 0, int kHi = INT_MAX) {
    const int i0 = clampi(pfxFloatToIntSat(floorf(gx - r)), 0, m.nx - 1),
              i1 = clampi(pfxFloatToIntSat(ceilf(gx + r)), 0, m.nx - 1);
    const int j0 = clampi(pfxFloatToIntSat(floorf(gy - r)), 0, m.ny - 1),
              j1 = clampi(pfxFloatToIntSat(ceilf(gy + r)), 0, m.ny - 1);
    const int k0 = max(kLo, clampi(pfxFloatToIntSat(floorf(gz - r)), 0, m.nz - 1)),
              k1 = min(kHi, clampi(pfxFloatToIntSat(ceilf(gz + r)), 0, m.nz - 1));
    const float r2 = r * r;
    for (int k = k0; k <= k1; ++k)
        for (int j = j0; j <= j1; ++j) {
            // Only the run of the row inside the sphere (widened by a node; q decides).
            const float dy = j - gy, dz = k - gz;
            const float rest = r2 - dy * dy - dz * dz;
            if (!(rest > 0.f)) continue;
            const float half = sqrtf(rest);
            const int first = max(i0, pfxFloatToIntSat(floorf(gx - half) - 1.f));
            const int last = min(i1, pfxFloatToIntSat(ceilf(gx + half) + 1.f));
            for (int i = first; i <= last; ++i) {
                const float dx = i - gx;
                const float q = dx * dx + dy * dy + dz * dz;
                if (q < r2) {
                    const float t = 1.f - q / r2;
                    add(static_cast<int64_t>(i) +
                            static_cast<int64_t>(m.nx) * (j + static_cast<int64_t>(m.ny) * k),
                        t * t * t);
                }
            }
        }
}

__device__ inline float trilinearCellCentre(const float* a, const GridP& g, float px, float py, float pz) {
    float cx = (px - g.originX) / g.cellSize - 0.5f, cy = (py - g.originY) / g.cellSize - 0.5f,
          cz = (pz - g.originZ) / g.cellSize - 0.5f;
    cx = fminf(fmaxf(cx, 0.f), g.nx - 1 - 0.0001f);
    cy = fminf(fmaxf(cy, 0.f), g.ny - 1 - 0.0001f);
    cz = fminf(fmaxf(cz, 0.f), g.nz - 1 - 0.0001f);
    if (g.nx < 1 || g.ny < 1 || g.nz < 1) return 0.f;
    const int i = static_cast<int>(cx), j = static_cast<int>(cy), k = static_cast<int>(cz);
    const int i1 = i + 1 < g.nx ? i + 1 : i, j1 = j + 1 < g.ny ? j + 1 : j, k1 = k + 1 < g.nz ? k + 1 : k;
    const float fx = cx - i, fy = cy - j, fz = cz - k;
    auto at = [&](int a0, int b0, int c0) {
        return a[static_cast<int64_t>(a0) +
                 static_cast<int64_t>(g.nx) * (b0 + static_cast<int64_t>(g.ny) * c0)];
    };
    const float x00 = at(i, j, k) + (at(i1, j, k) - at(i, j, k)) * fx;
    const float x10 = at(i, j1, k) + (at(i1, j1, k) - at(i, j1, k)) * fx;
    const float x01 = at(i, j, k1) + (at(i1, j, k1) - at(i, j, k1)) * fx;
    const float x11 = at(i, j1, k1) + (at(i1, j1, k1) - at(i, j1, k1)) * fx;
    const float y0 = x00 + (x10 - x00) * fy, y1 = x01 + (x11 - x01) * fy;
    return y0 + (y1 - y0) * fz;
}

__device__ inline int64_t nodeIndex(const GridP& m, int i, int j, int k) {
    return static_cast<int64_t>(i) + static_cast<int64_t>(m.nx) * (j + static_cast<int64_t>(m.ny) * k);
}

// Whether the march skips the cube (i, j, k): without the cap, the outermost cube layer.
__device__ inline bool skippedCube(const GridP& m, int i, int j, int k, int capBoundary) {
    if (capBoundary) return false;
    return i == 0 || j == 0 || k == 0 || i >= m.nx - 2 || j >= m.ny - 2 || k >= m.nz - 2;
}

__device__ inline float marchValue(const float* field, const MesherGridView& g, int i, int j, int k,
                                   float iso, int cap) {
    const GridP& m = g.nodes;
    const float v = field[nodeIndex(m, i, j, k)];
    const bool edge = cap && (i == 0 || j == 0 || k == 0 || i == m.nx - 1 || j == m.ny - 1 || k == m.nz - 1 ||
                              i < g.insideLo[0] || i > g.insideHi[0] || j < g.insideLo[1] ||
                              j > g.insideHi[1] || k < g.insideLo[2] || k > g.insideHi[2]);
    return capNodeValue(v, iso, edge);
}

__device__ inline bool nodeInsideBox(const MesherGridView& g, const int* n) {
    for (int a = 0; a < 3; ++a)
        if (n[a] < g.insideLo[a] || n[a] > g.insideHi[a]) return false;
    return true;
}

// For an edge between a node inside the box and one beyond it (held outside the liquid under
// CAP WAVE), the fraction from node 0 to node 1 at which the edge meets the box's wall, when the
// wall lies clearly between the two nodes; -1 otherwise (the edge's point is then interpolated
// and clamped into the box, as on a wall that lies on a node layer).
__device__ inline float wallFraction(const MesherGridView& g, const int* n0, const int* n1, const float* p0,
                                     const float* p1) {
    const bool in0 = nodeInsideBox(g, n0), in1 = nodeInsideBox(g, n1);
    if (in0 == in1) return -1.f;
    const int* nOut = in0 ? n1 : n0;
    const float* pIn = in0 ? p0 : p1;
    const float* pOut = in0 ? p1 : p0;
    float reach = 1.f;  // from the inside node
    for (int a = 0; a < 3; ++a) {
        const bool low = nOut[a] < g.insideLo[a];
        if (!low && nOut[a] <= g.insideHi[a]) continue;
        const float d = pOut[a] - pIn[a];
        if (!(fabsf(d) > 0.f)) return -1.f;
        reach = fminf(reach, ((low ? g.boxLo[a] : g.boxHi[a]) - pIn[a]) / d);
    }
    if (!(reach > 0.001f)) return -1.f;
    return in0 ? reach : 1.f - reach;
}

}  // namespace

// Whether the splat skips particle n (a non-finite position or velocity, or a substance outside
// the mask).
__device__ inline bool splatSkips(const SplatArgs& a, int n) {
    const float4 p = a.positions[n];
    const float4 v = a.velocities[n];
    if (!finite4(p) || !finiteF(v.x) || !finiteF(v.y) || !finiteF(v.z)) return true;
    if (a.substanceMask != 0u) {
        if (a.flags == nullptr) return true;
        if (((a.substanceMask >> ((a.flags[n] >> 4) & 15u)) & 1u) == 0u) return true;
    }
    return false;
}

// One particle's kernel as the splat uses it: the same numbers for every slab it reaches.
struct SplatKernel {
    float gx, gy, gz;  // position in node units
    float px, py, pz;  // position relative to the grid origin
    float value;       // attribute value
    float r;           // kernel radius (mesher cells)
    float e;           // stretch along the velocity; 0: a sphere
    float dx, dy, dz;  // unit velocity (stretched kernels)
};

// The kernel of particle n; false when the splat skips the particle.
__device__ inline bool splatKernelOf(const SplatArgs& a, int n, SplatKernel& s) {
    if (splatSkips(a, n)) return false;
    const float4 p = a.positions[n];
    const float4 v = a.velocities[n];
    const GridP& m = a.mesher.nodes;
    s.gx = (p.x - m.originX) / m.cellSize;
    s.gy = (p.y - m.originY) / m.cellSize;
    s.gz = (p.z - m.originZ) / m.cellSize;
    const float speed = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    s.value = a.attributeMode == 1 ? p.w : (a.attributeMode == 2 ? speed : 0.f);
    float r = a.radius;
    if (a.density != nullptr && a.thinSheet < 0.999f) {
        const float norm = a.densityNorm < 0.0001f ? 1.f : a.densityNorm;
        float t = trilinearCellCentre(a.density, a.grid, p.x, p.y, p.z) / norm;
        t = fminf(fmaxf(t, 0.f), 1.f);
        r *= a.thinSheet + (1.f - a.thinSheet) * t * t * (3.f - 2.f * t);
    }
    s.r = r;
    s.px = p.x - m.originX;
    s.py = p.y - m.originY;
    s.pz = p.z - m.originZ;
    s.e = 0.f;
    s.dx = s.dy = s.dz = 0.f;
    if (speed > 0.0001f && a.anisotropy > 0.01f) {
        s.e = 1.f + 1.6f * a.anisotropy * speed / (speed + 40.f);
        s.dx = v.x / speed;
        s.dy = v.y / speed;
        s.dz = v.z / speed;
    }
    return true;
}

// What the node loop of a kernel's row reads: the kernel's centre x, the row's offsets in y and
// z, its direction, stretch and squared radius, as the splat holds them.
struct RowTerms {
    float gx, oy, oz, dx, dy, dz, e, r2;
};

#if PFX_CPU_SHAPES
#include "fluid/kernels/surface_mesher_rows_cpu.inl"
#else
// The card's threads add node by node: the CPU shape's groups of four nodes of a row never apply.
template <class Add>
__device__ __forceinline__ int splatRowFours(const GridP&, const SplatKernel&, const Add&, int i, int, int,
                                             int, const RowTerms&) {
    return i;
}
#endif

// The splat of one particle's kernel onto node layers kLo..kHi: add(node, w, px, py, pz, value)
// for every node of those layers inside it.
template <class Add>
__device__ __forceinline__ void splatKernel(const GridP& m, const SplatKernel& s, int kLo, int kHi,
                                            const Add& add) {
    const float gx = s.gx, gy = s.gy, gz = s.gz, r = s.r, e = s.e, dx = s.dx, dy = s.dy, dz = s.dz;
    auto addOne = [&](int64_t node, float w) { add(node, w, s.px, s.py, s.pz, s.value); };
    if (e == 0.f) {
        visitSphere(m, gx, gy, gz, r, addOne, kLo, kHi);
        return;
    }
    const float er = e * r, r2 = r * r;
    const int i0 = clampi(pfxFloatToIntSat(floorf(gx - er)), 0, m.nx - 1),
              i1 = clampi(pfxFloatToIntSat(ceilf(gx + er)), 0, m.nx - 1);
    const int j0 = clampi(pfxFloatToIntSat(floorf(gy - er)), 0, m.ny - 1),
              j1 = clampi(pfxFloatToIntSat(ceilf(gy + er)), 0, m.ny - 1);
    const int k0 = max(kLo, clampi(pfxFloatToIntSat(floorf(gz - er)), 0, m.nz - 1)),
              k1 = min(kHi, clampi(pfxFloatToIntSat(ceilf(gz + er)), 0, m.nz - 1));
    // Along a row, q(x) = A x^2 + B x + C with x = i - gx: only the run where q < r^2 is visited
    // (widened by a node; q decides).
    const float sq = 1.f / (e * e) - e;
    const float A = e + dx * dx * sq;
    for (int k = k0; k <= k1; ++k)
        for (int j = j0; j <= j1; ++j) {
            const float oy = j - gy, oz = k - gz;
            const float a0 = oy * dy + oz * dz;
            const float B = 2.f * dx * a0 * sq;
            const float C = a0 * a0 * sq + e * (oy * oy + oz * oz) - r2;
            const float disc = B * B - 4.f * A * C;
            if (!(disc > 0.f)) continue;
            const float root = sqrtf(disc);
            const float lo = gx + (-B - root) / (2.f * A), hi = gx + (-B + root) / (2.f * A);
            const int first = max(i0, pfxFloatToIntSat(floorf(lo) - 1.f));
            const int last = min(i1, pfxFloatToIntSat(ceilf(hi) + 1.f));
            int i = first;
            i = splatRowFours(m, s, add, i, last, j, k, RowTerms{gx, oy, oz, dx, dy, dz, e, r2});
            for (; i <= last; ++i) {
                const float ox = i - gx;
                const float along = ox * dx + oy * dy + oz * dz;
                const float cx = ox - along * dx, cy = oy - along * dy, cz = oz - along * dz;
                const float q = (along / e) * (along / e) + e * (cx * cx + cy * cy + cz * cz);
                if (q < r2) {
                    const float t = 1.f - q / r2;
                    addOne(nodeIndex(m, i, j, k), t * t * t);
                }
            }
        }
}

// One thread per particle, atomic adds (the card; several particles reach one node at once).
[[maybe_unused]] static __global__ void kSfSplat(SplatArgs a) {
    const int n = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (n >= a.count) return;
    const MesherGridView& g = a.mesher;
    SplatKernel sk;
    if (!splatKernelOf(a, n, sk)) return;
    splatKernel(g.nodes, sk, 0, INT_MAX,
                [&](int64_t node, float w, float px, float py, float pz, float value) {
                    atomicAdd(&g.weight[node], w);
                    if (a.smooth) {
                        atomicAdd(&g.sumX[node], w * px);
                        atomicAdd(&g.sumY[node], w * py);
                        atomicAdd(&g.sumZ[node], w * pz);
                    }
                    if (g.attr) atomicAdd(&g.attr[node], w * value);
                });
}

static __global__ void kSfSplatWW(const float4* positions, const float4* velocities, int32_t count,
                                  MesherGridView g, float radius, uint32_t classMask, int32_t attributeMode) {
    const int n = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (n >= count) return;
    const float4 p = positions[n];
    const float4 v = velocities[n];
    if (!finite4(p) || !finiteF(v.w) || p.w < 0.f || v.w < 0.f) return;
    const int cls = pfxFloatToIntSat(floorf(v.w));
    if (cls > 2 || ((classMask >> cls) & 1u) == 0u) return;
    const float fraction = v.w - static_cast<float>(cls);
    const GridP& m = g.nodes;
    float* weight = g.weight;
    float* attr = g.attr;
    const float gx = (p.x - m.originX) / m.cellSize, gy = (p.y - m.originY) / m.cellSize,
                gz = (p.z - m.originZ) / m.cellSize;
    visitSphere(m, gx, gy, gz, radius, [&](int64_t node, float w) {
        atomicAdd(&weight[node], w);
        if (attributeMode != 0 && attr) atomicAdd(&attr[node], fraction * w);
    });
}

static __global__ void kSfZB(MesherGridView g, float surfaceRadius, float* field) {
    const int64_t n = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    const GridP& m = g.nodes;
    const float *weight = g.weight, *sumX = g.sumX, *sumY = g.sumY, *sumZ = g.sumZ;
    const int64_t nodes = static_cast<int64_t>(m.nx) * m.ny * m.nz;
    if (n >= nodes) return;
    const float w = weight[n];
    if (!(w >= 1e-8f)) {
        field[n] = kSfOutside;
        return;
    }
    const int i = static_cast<int>(n % m.nx), j = static_cast<int>((n / m.nx) % m.ny),
              k = static_cast<int>(n / (static_cast<int64_t>(m.nx) * m.ny));
    const float dx = m.cellSize * i - sumX[n] / w, dy = m.cellSize * j - sumY[n] / w,
                dz = m.cellSize * k - sumZ[n] / w;
    const float d = sqrtf(dx * dx + dy * dy + dz * dz);
    field[n] = fmaxf(kSfOutside, 2.f - d / surfaceRadius);
}

static __global__ void kSfCopy(MesherGridView g, float* field, int64_t nodes) {
    const int64_t n = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (n < nodes) field[n] = g.weight[n];
}

// The blur's edge weight: 1 / (1 + kappa (v - c)^2) for a neighbour v of a node c (0: no edge weight).
__device__ inline float blurKappa(float featureKeep, float iso) {
    float kappa = 0.f;
    if (featureKeep > 0.0001f) {
        const float sigma = (iso > 0.0001f ? 0.55f * iso : 0.55f) / featureKeep;
        kappa = sigma > 1e-6f ? 1.f / (sigma * sigma) : 0.f;
    }
    return kappa;
}

// The blur of node n = (i, j, k): src -> dst.
__device__ __forceinline__ void blurNode(const float* src, float* dst, const GridP& m, int64_t n, int i,
                                         int j, int k, float blend, float kappa) {
    const float c = src[n];
    float sum = 2.f * c, ws = 2.f;
    const int64_t sy = m.nx, sz = static_cast<int64_t>(m.nx) * m.ny;
    auto take = [&](int64_t at) {
        const float v = src[at];
        const float w = kappa > 0.f ? 1.f / (1.f + kappa * (v - c) * (v - c)) : 1.f;
        sum += v * w;
        ws += w;
    };
    if (i > 0) take(n - 1);
    if (i < m.nx - 1) take(n + 1);
    if (j > 0) take(n - sy);
    if (j < m.ny - 1) take(n + sy);
    if (k > 0) take(n - sz);
    if (k < m.nz - 1) take(n + sz);
    dst[n] = c + blend * (sum / ws - c);
}

// The card's blur: one thread per node.
[[maybe_unused]] static __global__ void kSfBlur(const float* src, float* dst, MesherGridView g, float blend,
                                                float featureKeep, float iso) {
    const int64_t n = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    const GridP& m = g.nodes;
    const int64_t nodes = static_cast<int64_t>(m.nx) * m.ny * m.nz;
    if (n >= nodes) return;
    const int i = static_cast<int>(n % m.nx), j = static_cast<int>((n / m.nx) % m.ny),
              k = static_cast<int>(n / (static_cast<int64_t>(m.nx) * m.ny));
    blurNode(src, dst, m, n, i, j, k, blend, blurKappa(featureKeep, iso));
}

#if PFX_CPU_SHAPES
#include "fluid/kernels/surface_mesher_cpu.inl"
#endif

static __global__ void kSfMicro(float* field, MesherGridView g, float iso, float amount, float wavelength,
                                float time) {
    const int64_t n = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    const GridP& m = g.nodes;
    const int64_t nodes = static_cast<int64_t>(m.nx) * m.ny * m.nz;
    if (n >= nodes) return;
    const float v = field[n];
    const float rel = (v - iso) / fmaxf(iso, 0.0001f);
    const float b = 1.f - rel * rel;
    if (!(b > 0.f)) return;
    const int i = static_cast<int>(n % m.nx), j = static_cast<int>((n / m.nx) % m.ny),
              k = static_cast<int>(n / (static_cast<int64_t>(m.nx) * m.ny));
    const float qx = (m.originX + m.cellSize * (i + 0.5f)) / wavelength;
    const float qy = (m.originY + m.cellSize * (j + 0.5f)) / wavelength;
    const float qz = (m.originZ + m.cellSize * (k + 0.5f)) / wavelength;
    // Two octaves of the lattice value noise (smoothstep trilinear over hashed lattice values).
    const float A = 2.f * valueNoise(qx, qy, qz + 0.05f * time) - 1.f;
    const float B = 2.f * valueNoise(2.7f * qx + 11.3f, 2.7f * qy + 5.1f, 2.7f * qz + 0.11f * time) - 1.f;
    field[n] = v + b * 0.6667f * (A + 0.5f * B) * amount * iso;
}

static __global__ void kSfNormAttr(MesherGridView g, int64_t nodes) {
    const int64_t n = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (n >= nodes) return;
    const float w = g.weight[n];
    g.attr[n] = w > 1e-8f ? g.attr[n] / w : 0.f;
}

static __global__ void kSfMarkActive(const float* field, MesherGridView g, float iso, int32_t cap,
                                     int32_t* list, int32_t* counter, int32_t capacity, int64_t firstCube,
                                     int64_t cubeCount) {
    const int64_t t = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    const GridP& m = g.nodes;
    if (t >= cubeCount) return;
    const int64_t cube = firstCube + t;
    const int cx = m.nx - 1, cy = m.ny - 1;
    const int i = static_cast<int>(cube % cx), j = static_cast<int>((cube / cx) % cy),
              k = static_cast<int>(cube / (static_cast<int64_t>(cx) * cy));
    if (skippedCube(m, i, j, k, cap)) return;
    bool above = false, below = false;
    for (int c = 0; c < 8; ++c) {
        const float v = marchValue(field, g, i + (c & 1), j + ((c >> 1) & 1), k + ((c >> 2) & 1), iso, cap);
        if (v >= iso)
            above = true;
        else
            below = true;
    }
    if (!(above && below)) return;
    const int slot = atomicAdd(counter, 1);
    if (slot < capacity) list[slot] = static_cast<int32_t>(cube);
}

static __global__ void kMarchTets(const float* field, const float* attr, MesherGridView g, float iso,
                                  int32_t cap, MesherTriangle* triangles, MesherTriangleAttr* triAttrs,
                                  unsigned long long* counter, int32_t capacity, int64_t firstCube,
                                  const int32_t* list, int64_t count) {
    const int64_t t = static_cast<int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
    if (t >= count) return;
    const GridP& m = g.nodes;
    if (m.nx < 2 || m.ny < 2 || m.nz < 2) return;
    const int cx = m.nx - 1, cy = m.ny - 1, cz = m.nz - 1;
    const int64_t cubes = static_cast<int64_t>(cx) * cy * cz;
    const int64_t cube = list ? static_cast<int64_t>(list[t]) : firstCube + t;
    if (cube < 0 || cube >= cubes) return;
    const int i = static_cast<int>(cube % cx), j = static_cast<int>((cube / cx) % cy),
              k = static_cast<int>(cube / (static_cast<int64_t>(cx) * cy));
    if (skippedCube(m, i, j, k, cap)) return;
    const float* lo = g.boxLo;
    const float* hi = g.boxHi;
    // Corners 0..3 at (i, j), (i+1, j), (i+1, j+1), (i, j+1) on layer k, 4..7 the same on k + 1.
    const int ox[8] = {0, 1, 1, 0, 0, 1, 1, 0}, oy[8] = {0, 0, 1, 1, 0, 0, 1, 1},
              oz[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    float val[8], att[8], px[8], py[8], pz[8], pos[8][3];
    int64_t idx[8];
    int node[8][3];
    for (int c = 0; c < 8; ++c) {
        const int a = i + ox[c], b = j + oy[c], d = k + oz[c];
        idx[c] = nodeIndex(m, a, b, d);
        val[c] = marchValue(field, g, a, b, d, iso, cap);
        att[c] = attr ? attr[idx[c]] : 0.f;
        px[c] = m.originX + m.cellSize * static_cast<float>(a);
        py[c] = m.originY + m.cellSize * static_cast<float>(b);
        pz[c] = m.originZ + m.cellSize * static_cast<float>(d);
        node[c][0] = a, node[c][1] = b, node[c][2] = d;
        pos[c][0] = px[c], pos[c][1] = py[c], pos[c][2] = pz[c];
    }
    const int tets[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6},
                            {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
    for (int tt = 0; tt < 6; ++tt) {
        const int* tv = tets[tt];
        int cs = 0;
        for (int v = 0; v < 4; ++v)
            if (val[tv[v]] >= iso) cs |= 1 << v;
        if (cs == 0 || cs == 15) continue;
        const int32_t* row = c_mtTable[cs];
        // Direction from the inside corners to the outside corners: faces point out of the liquid.
        float inX = 0.f, inY = 0.f, inZ = 0.f, outX = 0.f, outY = 0.f, outZ = 0.f;
        int nIn = 0, nOut = 0;
        for (int v = 0; v < 4; ++v) {
            const int c = tv[v];
            if ((cs >> v) & 1) {
                inX += px[c], inY += py[c], inZ += pz[c];
                ++nIn;
            } else {
                outX += px[c], outY += py[c], outZ += pz[c];
                ++nOut;
            }
        }
        const float dirX = outX / nOut - inX / nIn, dirY = outY / nOut - inY / nIn,
                    dirZ = outZ / nOut - inZ / nIn;
        for (int tri = 0; tri < 2; ++tri) {
            if (row[3 * tri] < 0) break;
            float vx[3], vy[3], vz[3], va[3], mx[3], my[3], mz[3];
            for (int e = 0; e < 3; ++e) {
                int a, b;
                tetEdge(row[3 * tri + e], a, b);
                int ca = tv[a], cb = tv[b];
                // Every edge runs from its lower to its higher node index, so that the cubes
                // sharing it compute bit-identical points.
                if (idx[ca] > idx[cb]) {
                    const int s = ca;
                    ca = cb;
                    cb = s;
                }
                const float da = val[ca], db = val[cb];
                float f = db != da ? (iso - da) / (db - da) : 0.5f;
                f = fminf(fmaxf(f, kEdgePointMargin), 1.f - kEdgePointMargin);
                if (cap) {
                    // An edge from a node inside the box to one beyond it, with the wall between
                    // them: the liquid reaches the wall, and the surface closes on it there.
                    const float wall = wallFraction(g, node[ca], node[cb], pos[ca], pos[cb]);
                    if (wall >= 0.f) f = wall;
                }
                const float g = 1.f - f;
                vx[e] = fminf(fmaxf(g * px[ca] + f * px[cb], lo[0]), hi[0]);
                vy[e] = fminf(fmaxf(g * py[ca] + f * py[cb], lo[1]), hi[1]);
                vz[e] = fminf(fmaxf(g * pz[ca] + f * pz[cb], lo[2]), hi[2]);
                va[e] = g * att[ca] + f * att[cb];
                mx[e] = 0.5f * (px[ca] + px[cb]);
                my[e] = 0.5f * (py[ca] + py[cb]);
                mz[e] = 0.5f * (pz[ca] + pz[cb]);
            }
            // The winding is decided on the triangle through the edges' midpoints: wherever the
            // edge points lie, the real triangle faces the same way against the inside-to-outside
            // direction, but a near-degenerate real triangle's normal can round to the wrong side;
            // the midpoint triangle's never does, so neighbouring faces always agree.
            const float ux = mx[1] - mx[0], uy = my[1] - my[0], uz = mz[1] - mz[0];
            const float wx = mx[2] - mx[0], wy = my[2] - my[0], wz = mz[2] - mz[0];
            const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
            if (nx * dirX + ny * dirY + nz * dirZ < 0.f) {
                float s = vx[1];
                vx[1] = vx[2], vx[2] = s;
                s = vy[1], vy[1] = vy[2], vy[2] = s;
                s = vz[1], vz[1] = vz[2], vz[2] = s;
                s = va[1], va[1] = va[2], va[2] = s;
            }
            const unsigned long long slot = atomicAdd(counter, 1ull);
            if (slot >= static_cast<unsigned long long>(capacity)) continue;
            MesherTriangle& out = triangles[slot];
            out.a[0] = vx[0], out.a[1] = vy[0], out.a[2] = vz[0];
            out.b[0] = vx[1], out.b[1] = vy[1], out.b[2] = vz[1];
            out.c[0] = vx[2], out.c[1] = vy[2], out.c[2] = vz[2];
            if (triAttrs) {
                triAttrs[slot].a = va[0];
                triAttrs[slot].b = va[1];
                triAttrs[slot].c = va[2];
            }
        }
    }
}

cudaError_t launchSfSplat(const SplatArgs& a) {
#if PFX_CPU_SHAPES
    return launchSfSplatSlabs(a);
#else
    // Batches of about 6e8 node visits, so that no launch runs long.
    const double s = 2.0 * a.radius * (a.anisotropy > 0.01f ? 2.6 : 1.0) + 1.0;
    const int64_t batch = std::max<int64_t>(2048, static_cast<int64_t>(std::floor(6e8 / (s * s * s + 1.0))));
    for (int64_t first = 0; first < a.count; first += batch) {
        SplatArgs b = a;
        b.positions = a.positions + first;
        b.velocities = a.velocities + first;
        b.flags = a.flags ? a.flags + first : nullptr;
        b.count = static_cast<int32_t>(std::min<int64_t>(batch, a.count - first));
        PFX_LAUNCH_1D(kSfSplat, b.count, b);
    }
    return cudaPeekAtLastError();
#endif
}

cudaError_t launchSfSplatWW(const float4* positions, const float4* velocities, int32_t count,
                            const MesherGridView& m, float radius, uint32_t classMask,
                            int32_t attributeMode) {
    PFX_LAUNCH_1D(kSfSplatWW, count, positions, velocities, count, m, radius, classMask, attributeMode);
    return cudaPeekAtLastError();
}

static int64_t nodeCount(const MesherGridView& m) {
    return static_cast<int64_t>(m.nodes.nx) * m.nodes.ny * m.nodes.nz;
}

cudaError_t launchSfZB(const MesherGridView& m, float surfaceRadius, float* field) {
    PFX_LAUNCH_1D(kSfZB, nodeCount(m), m, surfaceRadius, field);
    return cudaPeekAtLastError();
}

cudaError_t launchSfCopy(const MesherGridView& m, float* field) {
    const int64_t nodes = nodeCount(m);
    PFX_LAUNCH_1D(kSfCopy, nodes, m, field, nodes);
    return cudaPeekAtLastError();
}

cudaError_t launchSfBlur(const float* src, float* dst, const MesherGridView& m, float blend,
                         float featureKeep, float isoLevel) {
#if PFX_CPU_SHAPES
    if (nodeCount(m) <= 0) return cudaPeekAtLastError();
    PFX_LAUNCH_1D_BLOCK(kSfBlurRows, static_cast<int64_t>(m.nodes.ny) * m.nodes.nz, 16, src, dst, m, blend,
                        blurKappa(featureKeep, isoLevel));
#else
    PFX_LAUNCH_1D(kSfBlur, nodeCount(m), src, dst, m, blend, featureKeep, isoLevel);
#endif
    return cudaPeekAtLastError();
}

cudaError_t launchSfMicro(float* field, const MesherGridView& m, float isoLevel, float amount,
                          float wavelength, float time) {
    PFX_LAUNCH_1D(kSfMicro, nodeCount(m), field, m, isoLevel, amount, wavelength, time);
    return cudaPeekAtLastError();
}

cudaError_t launchSfNormAttr(const MesherGridView& m) {
    const int64_t nodes = nodeCount(m);
    PFX_LAUNCH_1D(kSfNormAttr, nodes, m, nodes);
    return cudaPeekAtLastError();
}

cudaError_t launchSfMarkActive(const float* field, const MesherGridView& m, float isoLevel,
                               int32_t capBoundary, int32_t* list, int32_t* counter, int32_t capacity,
                               int64_t firstCube, int64_t cubeCount) {
    PFX_LAUNCH_1D(kSfMarkActive, cubeCount, field, m, isoLevel, capBoundary, list, counter, capacity,
                  firstCube, cubeCount);
    return cudaPeekAtLastError();
}

cudaError_t launchMarchTets(const float* field, const float* attr, const MesherGridView& m, float isoLevel,
                            int32_t capBoundary, MesherTriangle* triangles, MesherTriangleAttr* triAttrs,
                            unsigned long long* counter, int32_t capacity, int64_t firstCube,
                            const int32_t* list, int64_t count) {
    PFX_LAUNCH_1D(kMarchTets, count, field, attr, m, isoLevel, capBoundary, triangles, triAttrs, counter,
                  capacity, firstCube, list, count);
    return cudaPeekAtLastError();
}

cudaError_t readMtTable(int32_t out[kMtCases][kMtRow]) {
    return cudaMemcpyFromSymbol(out, c_mtTable, sizeof(int32_t) * kMtCases * kMtRow);
}

}  // namespace FluidCuda
