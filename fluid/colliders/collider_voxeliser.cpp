// Collider voxeliser: change hash, surface and sweep stamping, proxies, outside flood, interior
// fill, dilation, velocity extension, the grid-wall fill test and the engine uploads.
#include "fluid/colliders/collider_voxeliser.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "fluid/colliders/collider_grids.h"
#include "fluid/colliders/domain_view.h"
#include "fluid/colliders/voxel_mesh.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/fine_solid_reset.h"
#include "fluid/engine/host_parallel.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/setting_ranges.h"
#include "platform/cuda/cpu_lanes.h"

namespace {

// The settings the last full voxelisation used; a difference forces the next one.
struct ColliderSettingsSnapshot {
    uint8_t solidInteriors = 0;
    int32_t colOffset = 0, colQuality = 0, colSub = 0, colGridFill = 0, colProxy = 0;
    bool operator==(const ColliderSettingsSnapshot&) const = default;
};
ColliderSettingsSnapshot g_snapshot;
ColliderVoxeliseStats g_stats;
uint64_t g_staticMaskGeneration = 0;  // see staticColliderMaskGeneration()

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whole-grid fills and copies in chunks on the launcher's workers (a grid's masks and velocities
// are tens to hundreds of megabytes).
constexpr int64_t kGridChunkBytes = int64_t(1) << 20;

template <class T>
void fillOnWorkers(T* data, int64_t count, T value) {
    const int64_t per = std::max<int64_t>(1, kGridChunkBytes / int64_t(sizeof(T)));
    hostParallelFor((count + per - 1) / per, [&](int64_t c) {
        const int64_t first = c * per;
        std::fill(data + first, data + std::min(count, first + per), value);
    });
}

// v holds n copies of value (as assign(n, value)).
template <class T>
void assignOnWorkers(std::vector<T>& v, size_t n, T value) {
    if (v.size() != n) {
        v.clear();
        v.resize(n);
    }
    fillOnWorkers(v.data(), int64_t(n), value);
}

void copyOnWorkers(uint8_t* dst, const uint8_t* src, int64_t count) {
    hostParallelFor((count + kGridChunkBytes - 1) / kGridChunkBytes, [&](int64_t c) {
        const int64_t first = c * kGridChunkBytes;
        std::memcpy(dst + first, src + first, size_t(std::min(kGridChunkBytes, count - first)));
    });
}

// Layers z of an nz-layer grid on the workers: body(z) for each.
template <class Body>
void layersOnWorkers(int nz, const Body& body) {
    hostParallelFor(nz, [&](int64_t z) { body(int(z)); });
}

ColliderSettingsSnapshot snapshotOf(const FluidSettings& s) {
    ColliderSettingsSnapshot r;
    r.solidInteriors = s.solidInteriors;
    r.colOffset = s.colOffset;
    r.colQuality = s.colQuality;
    r.colSub = s.colSub;
    r.colGridFill = s.colGridFill;
    r.colProxy = s.colProxy;
    return r;
}

inline uint64_t mixWord(uint64_t h, uint32_t word) {
    return (h ^ word) * kColliderHashPrime;
}

inline uint64_t mixFloat(uint64_t h, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return mixWord(h, w);
}

uint64_t mixMatrix(uint64_t h, const Matrix3& m) {
    for (int r = 0; r < 4; ++r)
        for (int a = 0; a < 3; ++a) h = mixFloat(h, m.m[r][a]);
    return h;
}

// Bounding box of the vertices (an unchanged call stays cheap): four vertices at a time as twelve
// independent lanes, which the compiler turns into packed minima and maxima, then the lanes and
// the last vertices.
void meshBounds(const Mesh& mesh, float lo[3], float hi[3]) {
    const Point3* v = mesh.verts;
    const int n = std::max(0, mesh.numVerts);
    static_assert(sizeof(Point3) == 3 * sizeof(float), "Point3 is three packed floats");
    constexpr int kLanes = 12;  // four vertices, as three vectors of four floats
    using Quad = pfx_lanes::F4;
    Quad mnq[3], mxq[3];
    for (int k = 0; k < 3; ++k) mnq[k] = Quad{} + 1e30f, mxq[k] = Quad{} - 1e30f;
    const int blocks = n / 4;
    for (int b = 0; b < blocks; ++b) {
        Quad f[3];
        std::memcpy(f, v + 4 * b, sizeof f);
        for (int k = 0; k < 3; ++k) {
            mnq[k] = f[k] < mnq[k] ? f[k] : mnq[k];
            mxq[k] = f[k] > mxq[k] ? f[k] : mxq[k];
        }
    }
    float mn[kLanes], mx[kLanes];
    std::memcpy(mn, mnq, sizeof mn);
    std::memcpy(mx, mxq, sizeof mx);
    float x0 = 1e30f, y0 = 1e30f, z0 = 1e30f, x1 = -1e30f, y1 = -1e30f, z1 = -1e30f;
    for (int k = 0; k < kLanes; k += 3) {
        x0 = mn[k] < x0 ? mn[k] : x0, y0 = mn[k + 1] < y0 ? mn[k + 1] : y0,
        z0 = mn[k + 2] < z0 ? mn[k + 2] : z0;
        x1 = mx[k] > x1 ? mx[k] : x1, y1 = mx[k + 1] > y1 ? mx[k + 1] : y1,
        z1 = mx[k + 2] > z1 ? mx[k + 2] : z1;
    }
    for (int i = 4 * blocks; i < n; ++i) {
        const float x = v[i].x, y = v[i].y, z = v[i].z;
        x0 = x < x0 ? x : x0, y0 = y < y0 ? y : y0, z0 = z < z0 ? z : z0;
        x1 = x > x1 ? x : x1, y1 = y > y1 ? y : y1, z1 = z > z1 ? z : z1;
    }
    lo[0] = x0, lo[1] = y0, lo[2] = z0, hi[0] = x1, hi[1] = y1, hi[2] = z1;
}

// Vertex count, face count and local bounding box of the node's mesh: an edited or deforming
// mesh changes the hash even when its transform does not.
uint64_t mixMeshShape(uint64_t h, INode* node, TimeValue t) {
    ObjectState os = node->EvalWorldState(t, TRUE);
    Object* obj = os.obj;
    if (!obj) return mixWord(h, 0xffffffffu);
    const Mesh* mesh = nullptr;
    if (auto* tri = dynamic_cast<TriObject*>(obj))
        mesh = &tri->mesh;
    else if (auto* simple = dynamic_cast<SimpleObject2*>(obj))
        mesh = &simple->mesh;
    NodeTriMesh converted(mesh ? nullptr : node, t);
    if (!mesh) mesh = converted.mesh;
    if (!mesh) return mixWord(h, 0xfffffffeu);
    h = mixWord(h, uint32_t(mesh->numVerts));
    h = mixWord(h, uint32_t(mesh->numFaces));
    float lo[3], hi[3];
    meshBounds(*mesh, lo, hi);
    for (int a = 0; a < 3; ++a) h = mixFloat(mixFloat(h, lo[a]), hi[a]);
    return h;
}

bool contains(const std::vector<int32_t>& list, int32_t handle) {
    return std::find(list.begin(), list.end(), handle) != list.end();
}

// Drops the previous-transform records of handles no longer in the collider list, so a collider
// picked again later starts at zero velocity.
void pruneColliderRecords(ColliderGrids& grids) {
    auto& r = grids.colliderPrevTMs;
    r.erase(std::remove_if(
                r.begin(), r.end(),
                [](const ColliderTM& c) { return !contains(scenePicks.colliderNodes, int32_t(c.node)); }),
            r.end());
}

// A failed allocation: the engine loses its colliders rather than keeping stale ones, and the
// next call tries again.
void dropColliders(ColliderGrids& grids, int64_t cells) {
    std::vector<uint8_t>().swap(grids.solidMask);
    std::vector<uint8_t>().swap(grids.staticColliderMask);
    ++g_staticMaskGeneration;
    std::vector<float>().swap(grids.solidVelocity);
    std::vector<uint32_t>().swap(grids.fineSolidBits);
    std::vector<uint8_t>().swap(grids.fineSolidCounts);
    grids.maxColliderSpeed = 0.f;
    grids.lastColliderListVersion = -1;
    clearSolidMask();
    clearSolidVelocity();
    clearFineSolid();
    logEventCoalesced(EventLevel::Error, "collider",
                      "collider voxeliser: no memory for %lld cells - colliders cleared", (long long)cells);
}

// The part [ta, tb] of the straight path from q (t = 0) to p (t = 1) that runs through the cells
// 0 .. last of the grid, with one cell of margin; false when the path misses the grid.
bool sweptSpanInGrid(const CellFrame& frame, const Point3& q, const Point3& p, const int last[3], double& ta,
                     double& tb) {
    double uq[3], up[3];
    frame.coords(q, uq);
    frame.coords(p, up);
    ta = 0;
    tb = 1;
    for (int a = 0; a < 3; ++a) {
        if (!std::isfinite(uq[a]) || !std::isfinite(up[a])) return false;
        const double lo = -1.0, hi = double(last[a]) + 2.0, d = up[a] - uq[a];
        if (std::fabs(d) < 1e-12) {
            if (uq[a] < lo || uq[a] > hi) return false;
            continue;
        }
        double t0 = (lo - uq[a]) / d, t1 = (hi - uq[a]) / d;
        if (t0 > t1) std::swap(t0, t1);
        ta = std::max(ta, t0);
        tb = std::min(tb, t1);
    }
    return ta <= tb;
}

// A box of the grid's cells in cell units: [lo, hi] per axis.
struct CellBox {
    double lo[3], hi[3];
};

// True when the points surely lie apart from `box`: their bounding box, widened by a cell and by
// far more than the float rounding of points computed between them far from the origin, misses
// it. A non-finite point never misses (the stamp drops it itself). A group of samples and sweep
// paths that lies within the hull of such points stamps nothing in the box and is skipped
// whole: a collider far outside the grid costs what it overlaps, not what it spans.
bool pointsMissBox(const Point3* pts, int count, const CellFrame& frame, const CellBox& box) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300}, size = 0.0;
    for (int i = 0; i < count; ++i) {
        double u[3];
        frame.coords(pts[i], u);
        const double at[3] = {double(pts[i].x), double(pts[i].y), double(pts[i].z)};
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(u[a])) return false;
            lo[a] = std::min(lo[a], u[a]);
            hi[a] = std::max(hi[a], u[a]);
            size = std::max(size, std::fabs(at[a]) + std::fabs(frame.origin[a]));
        }
    }
    const double slack = 1.0 + 1e-5 * size / frame.cell;
    for (int a = 0; a < 3; ++a)
        if (hi[a] + slack < box.lo[a] || lo[a] - slack > box.hi[a]) return true;
    return false;
}

// The times t in [0, 1] at which the triangle q + (p - q) t (corner by corner) can touch `box`
// (widened as in pointsMissBox), as one range [ta, tb] that holds them all (per axis, the times
// at which the corners' span reaches the box, hulled; then the axes intersected). False when no
// time does or a corner is not finite.
bool sweptFaceSpan(const Point3 q[3], const Point3 p[3], const CellFrame& frame, const CellBox& box,
                   double& ta, double& tb) {
    double uq[3][3], up[3][3], size = 0.0;
    for (int c = 0; c < 3; ++c) {
        frame.coords(q[c], uq[c]);
        frame.coords(p[c], up[c]);
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(uq[c][a]) || !std::isfinite(up[c][a])) return false;
            size = std::max({size, std::fabs(double(q[c][a])) + std::fabs(frame.origin[a]),
                             std::fabs(double(p[c][a])) + std::fabs(frame.origin[a])});
        }
    }
    const double slack = 1.0 + 1e-5 * size / frame.cell;
    // The part of [0, 1] where x0 + (x1 - x0) t <= v (below) or >= v (above), hulled into [lo, hi].
    auto side = [](double x0, double x1, double v, bool below, double& lo, double& hi) {
        const double d = x1 - x0;
        double a = 0.0, b = 1.0;
        if (d == 0.0) {
            if (below ? x0 > v : x0 < v) return;
        } else {
            const double t = (v - x0) / d;
            if ((d > 0.0) == below)
                b = std::min(b, t);
            else
                a = std::max(a, t);
        }
        if (a > b) return;
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    };
    ta = 0.0, tb = 1.0;
    for (int a = 0; a < 3; ++a) {
        double loA = 2.0, hiA = -1.0, loB = 2.0, hiB = -1.0;
        for (int c = 0; c < 3; ++c) {
            side(uq[c][a], up[c][a], box.hi[a] + slack, true, loA, hiA);
            side(uq[c][a], up[c][a], box.lo[a] - slack, false, loB, hiB);
        }
        ta = std::max({ta, loA, loB});
        tb = std::min({tb, hiA, hiB});
    }
    return ta <= tb;
}

// Marks the cell of p when its fine layer lies in [kLo, kHi) (a slab of whole cells; the
// full grid for a serial caller). The sub-cell word may be shared with the next slab's cells,
// so its bit is set atomically; everything else written belongs to the slab's cells.
inline void stamp(const ColliderSampleGrid& g, uint8_t* solid, uint8_t* stat, float* vel, uint32_t* bits,
                  uint8_t* counts, const Point3& p, const Point3& v, int64_t kLo = 0,
                  int64_t kHi = INT64_MAX) {
    const float inv = 1.f / g.subCell;
    const float fx = (p.x - g.ox) * inv, fy = (p.y - g.oy) * inv, fz = (p.z - g.oz) * inv;
    // The float test keeps the conversion in range (and drops NaN); truncation then matches.
    if (!(fx >= 0.f && fy >= 0.f && fz >= 0.f && fx < float(g.fineNx) && fy < float(g.fineNy) &&
          fz < float(g.fineNz)))
        return;
    const int64_t i = int64_t(fx), j = int64_t(fy), k = int64_t(fz);
    if (i >= g.fineNx || j >= g.fineNy || k >= g.fineNz) return;
    if (k < kLo || k >= kHi) return;
    int64_t e;
    if (g.n > 1) {
        e = ((k / g.n) * g.ny + j / g.n) * g.nx + i / g.n;
        const int64_t b = i + g.fineNx * (j + g.fineNy * k);
        const uint32_t bit = 1u << (b & 31);
        if (!(__atomic_fetch_or(&bits[b >> 5], bit, __ATOMIC_RELAXED) & bit)) {
            if (counts[e] < g.n3) ++counts[e];
        }
    } else {
        e = (k * g.ny + j) * g.nx + i;
    }
    solid[e] = 1;
    if (g.isStatic) stat[e] = 1;
    // A floating body's sample never overwrites the motion of a static collider's cell.
    if (!g.isStatic && stat[e]) return;
    vel[3 * e] = v.x;
    vel[3 * e + 1] = v.y;
    vel[3 * e + 2] = v.z;
}

// Convex proxy: the union of the X, Y and Z spans of the original solid cells.
void convexProxy(std::vector<uint8_t>& mask, int nx, int ny, int nz) {
    const std::vector<uint8_t> copy = mask;
    const int64_t sy = nx, sz = int64_t(nx) * ny;
    auto spanLine = [&](int64_t start, int64_t stride, int count) {
        int first = -1, last = -1;
        for (int i = 0; i < count; ++i)
            if (copy[size_t(start + stride * i)]) {
                if (first < 0) first = i;
                last = i;
            }
        for (int i = first; first >= 0 && i <= last; ++i) mask[size_t(start + stride * i)] = 1;
    };
#pragma omp parallel for schedule(static)
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y) spanLine(z * sz + y * sy, 1, nx);
#pragma omp parallel for schedule(static)
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x) spanLine(z * sz + x, sy, ny);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) spanLine(y * sy + x, sz, nz);
}

// Box proxy: the bounding box of the solid cells becomes solid.
void boxProxy(std::vector<uint8_t>& mask, int nx, int ny, int nz) {
    int lo[3] = {nx, ny, nz}, hi[3] = {-1, -1, -1};
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y) {
            const uint8_t* row = mask.data() + (int64_t(z) * ny + y) * nx;
            const uint8_t* first = std::find(row, row + nx, uint8_t(1));
            if (first == row + nx) continue;
            int x1 = nx - 1;
            while (!row[x1]) --x1;
            lo[0] = std::min(lo[0], int(first - row));
            hi[0] = std::max(hi[0], x1);
            lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
            lo[2] = std::min(lo[2], z), hi[2] = std::max(hi[2], z);
        }
    if (hi[0] < 0) return;
#pragma omp parallel for schedule(static)
    for (int z = lo[2]; z <= hi[2]; ++z)
        for (int y = lo[1]; y <= hi[1]; ++y)
            std::fill_n(mask.data() + (int64_t(z) * ny + y) * nx + lo[0], hi[0] - lo[0] + 1, uint8_t(1));
}

// A face of the collider stamping, prepared for the slabs that walk it: its corners at this
// sample (P) and the previous one (Q), its lattice subdivision, its sweep positions, the grid
// layers its samples and sweep paths can touch, and a sweep count past the cap (0 = none).
struct StampFace {
    Point3 P0, P1, P2, Q0, Q1, Q2;
    float speedSq;  // the fastest sample's squared speed (at a corner: the speed is linear)
    int32_t steps, R, overflow;
    int32_t zLo, zHi;  // an empty range for a face that is not stamped (none of it reaches the grid)
    bool isStatic, valid;
    bool reaches() const { return valid && zLo <= zHi; }
};

// The stamping's buffers, kept between calls: a voxelisation of a moving collider then neither
// allocates its face list nor faults in fresh pages for it.
struct StampScratch {
    std::vector<StampFace> faces;    // every collider's faces, in stamping order (shrunk by hand)
    std::vector<Point3> P, Q;        // one collider's vertices at this and the previous sample
    std::vector<double> vertBounds;  // per item of vertices: the low and high corner, in cells
    std::vector<double> layerWork;   // per item of faces and grid layer: estimated work
    std::vector<int32_t> slabFirst;  // slab k holds the layers [slabFirst[k], slabFirst[k + 1])
};
StampScratch g_stampScratch;
constexpr int64_t kStampVertsPerItem = 4096, kStampFacesPerItem = 1024;
// Samples of a lattice row tested against a slab at once (see the stamping walk).
constexpr int kStampRun = 64;

// v holds n elements; memory far beyond what it needs (a grid or mesh that shrank) is returned.
template <class T>
void resizeScratch(std::vector<T>& v, size_t n) {
    if (v.capacity() > 2 * n + 4096) std::vector<T>().swap(v);
    v.resize(n);
}

// Cuts the nz layers into `slabs` slabs of about equal stamping work: each face's samples times
// its positions along the sweep (plus one walk of them), spread evenly over the layers it
// reaches. Slabs may be empty; with no work the layers are shared out evenly.
void cutStampSlabs(StampScratch& sc, int nz, int slabs) {
    resizeScratch(sc.slabFirst, size_t(slabs) + 1);
    sc.slabFirst[0] = 0;
    sc.slabFirst[size_t(slabs)] = nz;
    if (slabs <= 1) return;
    const int64_t faces = int64_t(sc.faces.size());
    const int64_t items = (faces + kStampFacesPerItem - 1) / kStampFacesPerItem;
    auto shareEvenly = [&] {
        for (int k = 1; k < slabs; ++k) sc.slabFirst[size_t(k)] = int32_t(int64_t(k) * nz / slabs);
    };
    if (items == 0 || nz <= 0) {  // no faces: nothing to weigh the layers by
        shareEvenly();
        return;
    }
    resizeScratch(sc.layerWork, size_t(items * nz));
    hostParallelFor(items, [&](int64_t c) {
        double* work = sc.layerWork.data() + c * nz;
        std::fill(work, work + nz, 0.0);
        const int64_t end = std::min(faces, (c + 1) * kStampFacesPerItem);
        for (int64_t f = c * kStampFacesPerItem; f < end; ++f) {
            const StampFace& F = sc.faces[size_t(f)];
            if (!F.reaches()) continue;
            const double each = double(latticeSamples(F.steps)) * double(F.R + 2) / double(F.zHi - F.zLo + 1);
            for (int z = F.zLo; z <= F.zHi; ++z) work[z] += each;
        }
    });
    double total = 0.0;
    for (int z = 0; z < nz; ++z) {
        double w = 0.0;
        for (int64_t c = 0; c < items; ++c) w += sc.layerWork[size_t(c * nz + z)];
        sc.layerWork[size_t(z)] = w;  // item 0's row now holds the sums
        total += w;
    }
    if (!(total > 0.0)) {
        shareEvenly();
        return;
    }
    // Slab k starts at the first layer before which at least k / slabs of the work lies.
    double before = 0.0;
    int z = 0;
    for (int k = 1; k < slabs; ++k) {
        const double goal = total * double(k) / double(slabs);
        while (z < nz && before + sc.layerWork[size_t(z)] <= goal) before += sc.layerWork[size_t(z++)];
        sc.slabFirst[size_t(k)] = z;
    }
}

// The outside flood of floodOutsideRuns (voxel_mesh.h) in slabs of layers on the workers: each
// slab floods from the box faces within its layers (floodOutsideLayers), then from the cells next
// to outside cells of the neighbouring slabs, round after round until no open cell touches an
// outside one across a slab boundary. The cells reached are the same set as the serial flood's.
void floodOutsideOnWorkers(uint8_t* m, int sx, int sy, int sz) {
    const int workers = std::max(1, pfxWorkerCount());
    const int slabs = workers <= 1 ? 1 : std::min(sz, 2 * workers);
    if (slabs <= 1) {
        floodOutsideRuns(m, sx, sy, sz);
        return;
    }
    const uint32_t strideZ = uint32_t(sx) * uint32_t(sy);
    auto firstLayer = [&](int64_t sl) { return int((sl * sz) / slabs); };
    // seeds[s]: cells of slab s next to an outside cell of a neighbouring slab.
    std::vector<std::vector<uint32_t>> seeds(static_cast<size_t>(slabs)), up(static_cast<size_t>(slabs)),
        down(static_cast<size_t>(slabs));
    bool first = true, more = true;
    while (more) {
        hostParallelFor(slabs, [&](int64_t sl) {
            floodOutsideLayers(m, sx, sy, sz, firstLayer(sl), firstLayer(sl + 1),
                               first ? nullptr : &seeds[size_t(sl)], first);
        });
        first = false;
        // Boundary b lies between slab b - 1 (layer zb - 1) and slab b (layer zb).
        hostParallelFor(slabs - 1, [&](int64_t k) {
            const int64_t b = k + 1;
            const uint32_t below = uint32_t(firstLayer(b) - 1) * strideZ, above = below + strideZ;
            std::vector<uint32_t>&toAbove = up[size_t(b)], &toBelow = down[size_t(b)];
            toAbove.clear();
            toBelow.clear();
            for (uint32_t i = 0; i < strideZ; ++i) {
                const uint8_t lo = m[below + i], hi = m[above + i];
                if (lo == kVoxelOutside && hi == kVoxelOpen) toAbove.push_back(above + i);
                if (hi == kVoxelOutside && lo == kVoxelOpen) toBelow.push_back(below + i);
            }
        });
        more = false;
        for (int sl = 0; sl < slabs; ++sl) {
            std::vector<uint32_t>& sd = seeds[size_t(sl)];
            sd.clear();
            if (sl > 0) sd.insert(sd.end(), up[size_t(sl)].begin(), up[size_t(sl)].end());
            if (sl + 1 < slabs) sd.insert(sd.end(), down[size_t(sl + 1)].begin(), down[size_t(sl + 1)].end());
            more = more || !sd.empty();
        }
    }
}

}  // namespace

void resetColliderVoxeliserProcessState() {
    g_snapshot = ColliderSettingsSnapshot{};
    g_stats = ColliderVoxeliseStats{};
}

uint64_t staticColliderMaskGeneration() {
    return g_staticMaskGeneration;
}

ColliderVoxeliseStats lastColliderVoxeliseStats() {
    return g_stats;
}

int colliderSubdivision(int colSub, int64_t nx, int64_t ny, int64_t nz) {
    int n = clampToRange<ctl::ColSub>(colSub);
    const int64_t cells = std::max<int64_t>(0, nx) * std::max<int64_t>(0, ny) * std::max<int64_t>(0, nz);
    while (n > 1 && cells * n * n * n > kColliderSubCellBudget) --n;
    return n;
}

int64_t colliderFineWords(int n, int64_t nx, int64_t ny, int64_t nz) {
    if (n < 2) return 0;
    return (std::max<int64_t>(0, nx) * std::max<int64_t>(0, ny) * std::max<int64_t>(0, nz) * n * n * n + 31) /
           32;
}

void dilateSolidMask(std::vector<uint8_t>& mask, int nx, int ny, int nz, int passes) {
    const int64_t sy = nx, sz = int64_t(nx) * ny;
    static std::vector<uint8_t> copy;  // kept between calls: no fresh pages per voxelisation
    std::vector<uint8_t> rowSolid(size_t(std::max(0, ny)) * size_t(std::max(0, nz)), 0);
    auto rowHas = [&](int y, int z) {
        return y >= 0 && z >= 0 && y < ny && z < nz && rowSolid[size_t(z) * ny + y] != 0;
    };
    if (copy.capacity() > 2 * mask.size()) std::vector<uint8_t>().swap(copy);  // grid shrank
    for (int pass = 0; pass < passes; ++pass) {
        if (copy.size() != mask.size()) {
            copy.clear();
            copy.resize(mask.size());
        }
        copyOnWorkers(copy.data(), mask.data(), int64_t(mask.size()));
        layersOnWorkers(nz, [&](int z) {
            for (int y = 0; y < ny; ++y)
                rowSolid[size_t(z) * ny + y] =
                    std::memchr(copy.data() + z * sz + y * sy, 1, size_t(nx)) != nullptr;
        });
        // Each layer reads the copy and writes only its own cells.
        layersOnWorkers(nz, [&](int z) {
            for (int y = 0; y < ny; ++y) {
                // A row grows only from solid cells in itself or its four neighbouring rows.
                if (!rowHas(y, z) && !rowHas(y - 1, z) && !rowHas(y + 1, z) && !rowHas(y, z - 1) &&
                    !rowHas(y, z + 1))
                    continue;
                const int64_t row = z * sz + y * sy;
                for (int x = 0; x < nx; ++x) {
                    const int64_t i = row + x;
                    if (mask[size_t(i)]) continue;
                    const bool near = (x > 0 && copy[size_t(i - 1)]) || (x + 1 < nx && copy[size_t(i + 1)]) ||
                                      (y > 0 && copy[size_t(i - sy)]) ||
                                      (y + 1 < ny && copy[size_t(i + sy)]) ||
                                      (z > 0 && copy[size_t(i - sz)]) || (z + 1 < nz && copy[size_t(i + sz)]);
                    if (near) mask[size_t(i)] = 1;
                }
            }
        });
    }
}

void extendSolidVelocity(const std::vector<uint8_t>& mask, std::vector<float>& velocity, int nx, int ny,
                         int nz, const uint8_t* keep) {
    const int64_t sy = nx, sz = int64_t(nx) * ny;
    const int64_t offsets[6] = {-1, 1, -sy, sy, -sz, sz};
    float* vel = velocity.data();
    // The cells a pass can fill (solid, not kept, still at rest), gathered layer by layer on the
    // workers in the order the passes visit them. A cell leaves the set only by being filled and
    // no cell joins it (a filled cell holds a non-zero copy), so walking the set in that order
    // fills exactly what a walk over every cell fills, at the cost of the set, not of the grid.
    std::vector<std::vector<uint32_t>> layerCells(size_t(std::max(0, nz)));
    layersOnWorkers(nz, [&](int z) {
        if (z < 1 || z >= nz - 1) return;
        std::vector<uint32_t>& out = layerCells[size_t(z)];
        for (int y = 1; y < ny - 1; ++y) {
            // Rows without a solid cell have nothing to extend (most rows of a large grid).
            const int64_t row = z * sz + y * sy;
            if (!std::memchr(mask.data() + row, 1, size_t(nx))) continue;
            for (int x = 1; x < nx - 1; ++x) {
                const int64_t i = row + x;
                if (!mask[size_t(i)] || (keep && keep[i])) continue;
                const float* v = vel + 3 * i;
                if (v[0] != 0.f || v[1] != 0.f || v[2] != 0.f) continue;
                out.push_back(uint32_t(i - z * sz));  // the offset within its layer (a layer of 2^32 cells
                                                      // would need 48 GB of velocities)
            }
        }
    });
    // A cell filled in one pass is skipped by the later ones, so each pass keeps only the cells
    // it left at rest for the next (the same cells visited in the same order).
    for (int pass = 0; pass < 3; ++pass)
        for (int z = 1; z < nz - 1; ++z) {
            std::vector<uint32_t>& cellsLeft = layerCells[size_t(z)];
            size_t kept = 0;
            for (const uint32_t offset : cellsLeft) {
                const int64_t i = z * sz + int64_t(offset);
                float* v = vel + 3 * i;
                if (v[0] != 0.f || v[1] != 0.f || v[2] != 0.f) continue;
                bool filled = false;
                for (int64_t d : offsets) {
                    const int64_t j = i + d;
                    const float* w = vel + 3 * j;
                    if (mask[size_t(j)] && (w[0] != 0.f || w[1] != 0.f || w[2] != 0.f)) {
                        v[0] = w[0], v[1] = w[1], v[2] = w[2];
                        filled = true;
                        break;
                    }
                }
                if (!filled) cellsLeft[kept++] = offset;
            }
            cellsLeft.resize(kept);
        }
}

namespace {

// The colliders of the list whose nodes resolve: handle and node, in list order.
using FoundColliders = std::vector<std::pair<int32_t, INode*>>;

// The change hash: the domain transform, then per collider its transform, handle and mesh shape.
// Fills `found`.
uint64_t colliderChangeHash(const DomainView& view, TimeValue t, FoundColliders& found) {
    uint64_t h = mixMatrix(kColliderHashSeed, view.worldToDomain);
    for (int32_t handle : scenePicks.colliderNodes) {
        INode* node = resolveListNode(handle);
        if (!node) continue;
        found.emplace_back(handle, node);
        h = mixMatrix(h, node->GetObjectTM(t));
        h = mixWord(h, uint32_t(handle));
        h = mixMeshShape(h, node, t);
    }
    return h;
}

// The change test against the latest full voxelisation: true when the list, the compared
// settings and the hash are all as they were, so that nothing is rebuilt (a collider that was
// moving has stopped: its velocities go to zero, once). Otherwise the record takes this
// sample's list version and hash, and false.
bool collidersUnchanged(ColliderGrids& grids, const FluidSettings& s, uint64_t h, int64_t cells) {
    const ColliderSettingsSnapshot now = snapshotOf(s);
    const bool settingsChanged = !(now == g_snapshot);
    g_snapshot = now;
    if (scenePicks.colliderListVersion == grids.lastColliderListVersion && !settingsChanged) {
        grids.collidersChanged = false;
        if (h == grids.lastColliderHash) {
            // Nothing moved since the last sample: a collider that was moving has stopped.
            if (grids.maxColliderSpeed > 0.f && int64_t(grids.solidVelocity.size()) == 3 * cells) {
                std::fill(grids.solidVelocity.begin(), grids.solidVelocity.end(), 0.f);
                uploadSolidVelocity(grids.solidVelocity.data());
                grids.maxColliderSpeed = 0.f;
            }
            return true;
        }
    } else {
        grids.collidersChanged = true;
    }
    grids.lastColliderListVersion = scenePicks.colliderListVersion;
    grids.lastColliderHash = h;
    return false;
}

// The grids emptied for subdivision n (sub-cell bits only with n >= 2); false when memory
// cannot be had (the colliders are then dropped).
bool clearColliderGrids(ColliderGrids& grids, FluidSettings& s, int n, int nx, int ny, int nz,
                        int64_t cells) {
    try {
        assignOnWorkers(grids.solidMask, size_t(cells), uint8_t(0));
        ++g_staticMaskGeneration;  // rewritten from here on
        assignOnWorkers(grids.staticColliderMask, size_t(cells), uint8_t(0));
        if (n < 2) {
            std::vector<uint32_t>().swap(grids.fineSolidBits);
            std::vector<uint8_t>().swap(grids.fineSolidCounts);
            s.solidGridMB = 0;
        } else {
            const int64_t words = colliderFineWords(n, nx, ny, nz);
            assignOnWorkers(grids.fineSolidBits, size_t(words), 0u);
            assignOnWorkers(grids.fineSolidCounts, size_t(cells), uint8_t(0));
            s.solidGridMB = int32_t(words / (int64_t(1) << 18));
        }
    } catch (const std::bad_alloc&) {
        dropColliders(grids, cells);
        return false;
    }
    return true;
}

// Flood scratch, kept between calls so a voxelisation does not fault in fresh pages.
std::vector<uint8_t> g_floodScratch;

// The velocities zeroed and the flood scratch sized for the grid; false when memory cannot be
// had (the colliders are then dropped).
bool allocateStampGrids(ColliderGrids& grids, int64_t cells) {
    std::vector<uint8_t>& reached = g_floodScratch;
    try {
        assignOnWorkers(grids.solidVelocity, size_t(3 * cells), 0.f);
        if (reached.capacity() > 2 * size_t(cells)) std::vector<uint8_t>().swap(reached);  // grid shrank
        reached.resize(size_t(cells));
    } catch (const std::bad_alloc&) {
        dropColliders(grids, cells);
        return false;
    }
    return true;
}

// What one full voxelisation stamps with: the sample grid, the cells as a frame and a box, the
// lattice spacing and its cap, the sweep spacing and the velocity scale.
struct StampSetup {
    ColliderSampleGrid grid;
    CellFrame frame;
    CellBox gridBox;
    int gridFirst[3], gridLast[3];
    int nx, ny, nz, n;
    float velocityScale;
    double spacing;
    int stepCap;
    float sweepSpacing;
    float invSub;
};

StampSetup stampSetup(const GridP& g, const FluidSettings& s, int n, int elapsedTicks) {
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    StampSetup setup{};
    ColliderSampleGrid& grid = setup.grid;
    grid.n = n;
    grid.subCell = g.cellSize / float(n);
    grid.ox = g.originX, grid.oy = g.originY, grid.oz = g.originZ;
    grid.nx = nx, grid.ny = ny, grid.nz = nz;
    grid.fineNx = int64_t(nx) * n, grid.fineNy = int64_t(ny) * n, grid.fineNz = int64_t(nz) * n;
    grid.n3 = int64_t(n) * n * n;
    setup.frame = CellFrame{{g.originX, g.originY, g.originZ}, g.cellSize};
    setup.gridBox = CellBox{{0.0, 0.0, 0.0}, {double(nx), double(ny), double(nz)}};
    for (int a = 0; a < 3; ++a) setup.gridFirst[a] = 0;
    setup.gridLast[0] = nx - 1, setup.gridLast[1] = ny - 1, setup.gridLast[2] = nz - 1;
    setup.nx = nx, setup.ny = ny, setup.nz = nz, setup.n = n;
    // Velocity from the scene time that really passed between the two samples (4800 ticks/s).
    setup.velocityScale = elapsedTicks != 0 ? float(TIME_TICKSPERSEC) / float(elapsedTicks) : 0.f;
    const int q = clampToRange<ctl::ColQuality>(s.colQuality);
    setup.spacing = double(grid.subCell) / (2.0 * q);
    setup.stepCap = n < 2 ? 2048 : 4096;
    setup.sweepSpacing = 0.5f * g.cellSize;
    setup.invSub = 1.f / grid.subCell;
    return setup;
}

// What the face preparation counted in face order: samples to stamp, triangles sampled coarsely
// for the budget, and the fastest sample's squared speed.
struct StampTotals {
    int64_t stamps = 0;
    int coarse = 0;
    float maxSpeedSq = 0.f;
};

// The faces in stamping order (collider by collider), with the budget, the sweep counts and the
// lids taken in that order. A collider's vertices are placed once, at both times (this sample
// and the collider's previous one, which its record then takes), and its faces prepared, on the
// workers; what runs in face order (lids, budget, sweep counts) then reads the prepared faces.
StampTotals prepareStampFaces(ColliderGrids& grids, const DomainView& view, TimeValue t,
                              const FoundColliders& found, const StampSetup& setup, FluidSettings& s,
                              std::vector<ClippedLids>& lids) {
    const ColliderSampleGrid& grid = setup.grid;
    const CellFrame& frame = setup.frame;
    const CellBox& gridBox = setup.gridBox;
    const int* gridFirst = setup.gridFirst;
    const int* gridLast = setup.gridLast;
    const int nz = setup.nz, n = setup.n;
    const float velocityScale = setup.velocityScale, sweepSpacing = setup.sweepSpacing, invSub = setup.invSub;
    const double spacing = setup.spacing;
    const int stepCap = setup.stepCap;
    const std::vector<int32_t> floaters = scenePicks.floaterNodes;
    int64_t budget = kColliderStampBudget;
    StampTotals totals;
    int64_t& stamps = totals.stamps;
    int& coarse = totals.coarse;
    float& maxSpeedSq = totals.maxSpeedSq;
    StampScratch& sc = g_stampScratch;
    sc.faces.clear();
    for (const auto& [handle, node] : found) {
        const bool isStatic = !contains(floaters, handle);
        NodeTriMesh tri(node, t);
        if (!tri.mesh) continue;
        const Matrix3 M = node->GetObjectTM(t) * view.worldToDomain;
        Matrix3 Mp = M;
        const uint32_t key = uint32_t(handle);
        auto rec = std::find_if(grids.colliderPrevTMs.begin(), grids.colliderPrevTMs.end(),
                                [key](const ColliderTM& c) { return c.node == key; });
        if (rec != grids.colliderPrevTMs.end()) {
            Mp = rec->tm;
            rec->tm = M;
        } else {
            grids.colliderPrevTMs.push_back({uint32_t(handle), M});
        }
        const Mesh& mesh = *tri.mesh;
        const int64_t numVerts = std::max(0, mesh.numVerts), numFaces = std::max(0, mesh.numFaces);
        const int64_t vertItems = (numVerts + kStampVertsPerItem - 1) / kStampVertsPerItem;
        resizeScratch(sc.P, size_t(numVerts));
        resizeScratch(sc.Q, size_t(numVerts));
        resizeScratch(sc.vertBounds, size_t(6 * vertItems));
        // Both placements of every vertex, and the bounding box of this one in cell units.
        hostParallelFor(vertItems, [&](int64_t c) {
            double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
            const int64_t end = std::min(numVerts, (c + 1) * kStampVertsPerItem);
            for (int64_t v = c * kStampVertsPerItem; v < end; ++v) {
                sc.P[size_t(v)] = mesh.verts[v] * M;
                sc.Q[size_t(v)] = mesh.verts[v] * Mp;
                double u[3];
                frame.coords(sc.P[size_t(v)], u);
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], u[a]);
                    hi[a] = std::max(hi[a], u[a]);
                }
            }
            double* b = sc.vertBounds.data() + 6 * c;
            for (int a = 0; a < 3; ++a) b[a] = lo[a], b[3 + a] = hi[a];
        });
        // Which faces of the grid this collider reaches past (beyond the boundary cells' centres).
        ClippedLids* lid = nullptr;
        {
            double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
            for (int64_t c = 0; c < vertItems; ++c)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], sc.vertBounds[size_t(6 * c + a)]);
                    hi[a] = std::max(hi[a], sc.vertBounds[size_t(6 * c + 3 + a)]);
                }
            bool cutLo[3], cutHi[3], any = false;
            for (int a = 0; a < 3; ++a) {
                cutLo[a] = lo[a] < 0.5;
                cutHi[a] = hi[a] > double(gridLast[a]) + 0.5;
                any = any || cutLo[a] || cutHi[a];
            }
            if (any && numVerts > 0 && meshIsClosed(tri)) {  // an open mesh has no inside
                lids.emplace_back(gridFirst, gridLast, cutLo, cutHi, frame);
                lid = &lids.back();
            }
        }
        const size_t base = sc.faces.size();
        sc.faces.resize(base + size_t(numFaces));
        hostParallelFor((numFaces + kStampFacesPerItem - 1) / kStampFacesPerItem, [&](int64_t c) {
            const int64_t end = std::min(numFaces, (c + 1) * kStampFacesPerItem);
            for (int64_t f = c * kStampFacesPerItem; f < end; ++f) {
                StampFace& F = sc.faces[base + size_t(f)];
                int ia, ib, ic;
                if (!tri.faceCorners(int(f), ia, ib, ic)) {
                    F.valid = false;
                    F.zLo = 1, F.zHi = 0;  // reaches no layer
                    continue;
                }
                F.valid = true;
                F.isStatic = isStatic;
                const Point3 P0 = sc.P[size_t(ia)], P1 = sc.P[size_t(ib)], P2 = sc.P[size_t(ic)];
                const Point3 Q0 = sc.Q[size_t(ia)], Q1 = sc.Q[size_t(ib)], Q2 = sc.Q[size_t(ic)];
                F.P0 = P0, F.P1 = P1, F.P2 = P2, F.Q0 = Q0, F.Q1 = Q1, F.Q2 = Q2;
                F.steps = latticeSteps(P0, P1, P2, spacing, stepCap);
                const float moved = std::max({Length(P2 - Q2), Length(P1 - Q1), Length(P0 - Q0)});
                const double sweeps = std::floor(double(moved) / sweepSpacing);
                F.R = 0;
                F.overflow = 0;
                if (sweeps > kColliderSweepCap) {  // also catches a non-finite distance
                    F.overflow = int32_t(std::min(sweeps, 2.0e9));
                    F.R = kColliderSweepCap;
                } else if (sweeps >= 1.0) {
                    F.R = int(sweeps);
                }
                // The layers the samples can reach: the corners' span (samples and sweep paths
                // lie between them) widened by a sixteenth of a sub-cell and by far more than the
                // float rounding of coordinates far from the origin; a non-finite corner reaches
                // every layer.
                const float zs[6] = {P0.z, P1.z, P2.z, Q0.z, Q1.z, Q2.z};
                float zMin = zs[0], zMax = zs[0];
                bool finite = true;
                for (float z : zs) {
                    finite = finite && std::isfinite(z);
                    zMin = std::min(zMin, z), zMax = std::max(zMax, z);
                }
                int32_t zLo = 0, zHi = nz - 1;
                if (finite) {
                    const double slack = 0.0625 + (std::fabs(double(zMin)) + std::fabs(double(zMax)) +
                                                   std::fabs(double(grid.oz))) *
                                                      1e-5 * double(invSub);
                    const double lo = std::floor((double(zMin) - grid.oz) * invSub - slack) / double(n);
                    const double hi = std::floor((double(zMax) - grid.oz) * invSub + slack) / double(n);
                    zLo = int32_t(std::clamp(std::floor(lo), 0.0, double(nz - 1)));
                    zHi = int32_t(std::clamp(std::floor(hi), 0.0, double(nz - 1)));
                }
                F.zLo = zLo, F.zHi = zHi;
                const Point3 corners[6] = {P0, P1, P2, Q0, Q1, Q2};
                if (pointsMissBox(corners, 6, frame, gridBox)) F.zLo = 1, F.zHi = 0;
                // A face that lies outside the grid now reaches it only through its sweep paths,
                // which at time t of the sweep form the triangle between its two placements:
                // its lattice needs the density of the largest such triangle inside the grid,
                // not of its far placement (a collider teleported far and scaled up).
                double ta = 0.0, tb = 1.0;
                if (F.R > 0 && F.zLo <= F.zHi && pointsMissBox(corners, 3, frame, gridBox) &&
                    sweptFaceSpan(corners + 3, corners, frame, gridBox, ta, tb)) {
                    auto at = [&](double t) {
                        Point3 c[3];
                        for (int k = 0; k < 3; ++k)
                            for (int a = 0; a < 3; ++a)
                                c[k][a] = float(double(corners[3 + k][a]) +
                                                (double(corners[k][a]) - double(corners[3 + k][a])) * t);
                        return latticeSteps(c[0], c[1], c[2], spacing, stepCap);
                    };
                    F.steps = std::min(F.steps, std::max(at(ta), at(tb)));
                }
                F.speedSq = 0.f;
                for (int c = 0; c < 3; ++c)
                    F.speedSq =
                        std::max(F.speedSq, ((corners[c] - corners[3 + c]) * velocityScale).LengthSquared());
            }
        });
        if (lid)
            for (size_t f = base; f < sc.faces.size(); ++f)
                if (sc.faces[f].valid) lid->addTriangle(sc.faces[f].P0, sc.faces[f].P1, sc.faces[f].P2);
    }
    if (sc.faces.capacity() > 2 * sc.faces.size() + 4096) sc.faces.shrink_to_fit();  // fewer faces now
    // The budget, the sweep counts and the speed, face by face in order (a face that reaches no
    // cell of the grid takes none of the budget).
    for (StampFace& F : sc.faces) {
        if (!F.valid) continue;
        if (F.overflow != 0) s.sweepOverflow = F.overflow;
        s.sweepPositions = std::max(s.sweepPositions, F.R);
        maxSpeedSq = std::max(maxSpeedSq, F.speedSq);
        if (!F.reaches()) continue;
        const int64_t perSample = F.R + 1;
        if (latticeSamples(F.steps) * perSample > budget) {
            ++coarse;
            F.steps = stepsWithinBudget(F.steps, budget, perSample);
        }
        const int64_t faceStamps = latticeSamples(F.steps) * perSample;
        stamps += faceStamps;
        budget = std::max<int64_t>(0, budget - faceStamps);
    }
    return totals;
}

// The stamping on the workers in slabs of whole grid layers. A slab takes every face whose
// samples or sweep paths can reach it, walks them in the same order and writes only its own
// cells, so each cell ends as the serial walk leaves it (the last sample wins its velocity; a
// static collider's cell keeps its motion).
void stampFacesInSlabs(ColliderGrids& grids, const StampSetup& setup) {
    const ColliderSampleGrid& grid = setup.grid;
    const CellFrame& frame = setup.frame;
    const int* gridLast = setup.gridLast;
    const int nx = setup.nx, ny = setup.ny, nz = setup.nz, n = setup.n;
    const float velocityScale = setup.velocityScale, sweepSpacing = setup.sweepSpacing, invSub = setup.invSub;
    uint8_t* solid = grids.solidMask.data();
    uint8_t* stat = grids.staticColliderMask.data();
    float* vel = grids.solidVelocity.data();
    uint32_t* bits = grids.fineSolidBits.data();
    uint8_t* counts = grids.fineSolidCounts.data();
    StampScratch& sc = g_stampScratch;
    // Slabs: one at one thread (no face is walked twice), else one per worker, cut where the
    // faces' estimated work (samples and sweep positions, spread over the layers a face reaches)
    // is shared equally, so that the slabs where the collider lies do not wait for empty ones. A
    // face that reaches two slabs is walked by both: one slab per worker walks fewest twice.
    const int workers = std::max(1, pfxWorkerCount());
    const int slabs = workers <= 1 ? 1 : std::min(nz, workers);
    cutStampSlabs(sc, nz, slabs);
    hostParallelFor(slabs, [&](int64_t sl) {
        // Layers [z0, z1) of this slab.
        const int64_t z0 = sc.slabFirst[size_t(sl)], z1 = sc.slabFirst[size_t(sl) + 1];
        if (z0 >= z1) return;
        const int64_t kLo = z0 * n, kHi = z1 * n;
        const CellBox slabBox{{0.0, 0.0, double(z0)}, {double(nx), double(ny), double(z1)}};
        ColliderSampleGrid sg = grid;
        // The fine layer a sample's point falls in, clamped to the grid: the slab that holds it
        // stamps the sample itself.
        auto fineLayerOf = [&](const Point3& P) {
            const float fz = (P.z - sg.oz) * invSub;
            int64_t k = 0;
            if (fz >= float(sg.fineNz))
                k = sg.fineNz - 1;
            else if (fz >= 0.f)
                k = int64_t(fz);
            return k;
        };
        // Fine layers below sweepLo or from sweepHi on lie more than a grid layer outside the slab.
        const int64_t sweepLo = (z0 - 1) * n, sweepHi = (z1 + 1) * n;
        for (const StampFace& F : sc.faces) {
            if (F.zHi < z0 || F.zLo >= z1) continue;  // no sample or sweep reaches the slab
            sg.isStatic = F.isStatic;
            const int steps = F.steps, R = F.R;
            const float invSteps = steps > 0 ? 1.f / float(steps) : 0.f;
            const Point3 e1 = F.P1 - F.P0, e2 = F.P2 - F.P0, d1 = F.Q1 - F.Q0, d2 = F.Q2 - F.Q0;
            // Row a of the lattice is a line of samples; a run of kStampRun of them whose ends
            // (at both times) lie apart from the slab is skipped whole, and so is a whole row.
            auto runMisses = [&](const Point3& rowP, const Point3& rowQ, int b0, int b1) {
                const float f0 = float(b0) * invSteps, f1 = float(b1) * invSteps;
                const Point3 ends[4] = {rowP + e2 * f0, rowP + e2 * f1, rowQ + d2 * f0, rowQ + d2 * f1};
                return pointsMissBox(ends, 4, frame, slabBox);
            };
            for (int a = 0; a <= steps; ++a) {
                const float fa = float(a) * invSteps;
                const Point3 rowP = F.P0 + e1 * fa, rowQ = F.Q0 + d1 * fa;
                const int bEnd = steps - a;
                if (runMisses(rowP, rowQ, 0, bEnd)) continue;
                for (int b0 = 0; b0 <= bEnd; b0 += kStampRun) {
                    const int b1 = std::min(bEnd, b0 + kStampRun - 1);
                    if (b1 - b0 + 1 == kStampRun && runMisses(rowP, rowQ, b0, b1)) continue;
                    for (int b = b0; b <= b1; ++b) {
                        const float fb = float(b) * invSteps;
                        const Point3 P = rowP + e2 * fb;
                        const int64_t kp = fineLayerOf(P);
                        const bool owner = kp >= kLo && kp < kHi;
                        if (!owner && R == 0) continue;  // nothing of this sample lies in the slab
                        const Point3 Q = rowQ + d2 * fb;
                        if (!owner) {
                            // The sweep runs from Q to P: it misses the slab when both ends lie
                            // more than a layer to the same side of it.
                            const int64_t kq = fineLayerOf(Q);
                            if (std::max(kp, kq) < sweepLo || std::min(kp, kq) >= sweepHi) continue;
                        }
                        const Point3 move = P - Q;
                        const Point3 v = move * velocityScale;
                        stamp(sg, solid, stat, vel, bits, counts, P, v, kLo, kHi);
                        if (R == 0) continue;
                        // Only the part of the path that runs through the grid is stamped: a collider
                        // that jumps far in a frame costs what its path inside the domain needs.
                        double ta = 0, tb = 1;
                        if (!sweptSpanInGrid(frame, Q, P, gridLast, ta, tb)) continue;
                        const double span = double(Length(move)) * (tb - ta);
                        const int Ri = int(std::min<double>(R, std::ceil(span / double(sweepSpacing))));
                        for (int i = 1; i <= Ri; ++i) {
                            const double t = ta + (tb - ta) * double(i) / double(Ri + 1);
                            const Point3 at(float(double(Q.x) + double(move.x) * t),
                                            float(double(Q.y) + double(move.y) * t),
                                            float(double(Q.z) + double(move.z) * t));
                            stamp(sg, solid, stat, vel, bits, counts, at, v, kLo, kHi);
                        }
                    }
                }
            }
        }
    });
}

// The whole-grid work after the stamping: proxies, the outside flood and the interior mask,
// dilation, velocity extension, the grid-wall fill test and the uploads.
void finishColliderGrids(ColliderGrids& grids, FluidSettings& s, const StampSetup& setup,
                         const std::vector<ClippedLids>& lids) {
    const ColliderSampleGrid& grid = setup.grid;
    const int nx = setup.nx, ny = setup.ny, nz = setup.nz, n = setup.n;
    const int64_t cells = int64_t(nx) * ny * nz;
    std::vector<uint8_t>& reached = g_floodScratch;
    uint8_t* solid = grids.solidMask.data();
    uint8_t* counts = grids.fineSolidCounts.data();
    // Proxies replace each solid region by its convex spans or its bounding box.
    if (s.colProxy >= 1 &&
        std::find(grids.solidMask.begin(), grids.solidMask.end(), uint8_t(1)) != grids.solidMask.end()) {
        if (s.colProxy == 1)
            convexProxy(grids.solidMask, nx, ny, nz);
        else
            boxProxy(grids.solidMask, nx, ny, nz);
    }

    // Outside flood: what it cannot reach is enclosed. The interior mask is solid or enclosed.
    std::vector<uint8_t>& interior = reached;  // flood states, then 1 = solid or enclosed
    copyOnWorkers(interior.data(), grids.solidMask.data(), cells);
    for (const ClippedLids& l : lids) l.seal(interior.data(), nx, ny);
    floodOutsideOnWorkers(interior.data(), nx, ny, nz);
    const bool fillInteriors = s.solidInteriors != 0;
    hostParallelFor((cells + kGridChunkBytes - 1) / kGridChunkBytes, [&](int64_t c) {
        const int64_t end = std::min(cells, (c + 1) * kGridChunkBytes);
        uint8_t* in = interior.data();
        for (int64_t i = c * kGridChunkBytes; i < end; ++i) in[i] = uint8_t(in[i] != kVoxelOutside);
        if (fillInteriors)
            std::memcpy(solid + c * kGridChunkBytes, in + c * kGridChunkBytes,
                        size_t(end - c * kGridChunkBytes));
    });
    uploadInteriorMask(interior.data());

    dilateSolidMask(grids.solidMask, nx, ny, nz, clampToRange<ctl::ColOffset>(s.colOffset));
    solid = grids.solidMask.data();
    if (grids.maxColliderSpeed > 0.f)
        extendSolidVelocity(grids.solidMask, grids.solidVelocity, nx, ny, nz,
                            grids.staticColliderMask.data());

    // Grid-wall fill test: cells that the surface only grazes open up.
    int64_t opened = 0;
    const int K = clampToRange<ctl::ColGridFill>(s.colGridFill);
    if (n >= 2 && K > 0 && !fillInteriors && int64_t(grids.fineSolidCounts.size()) == cells) {
        const int64_t limit = int64_t(K) * grid.n3;
        const int64_t chunks = (cells + kGridChunkBytes - 1) / kGridChunkBytes;
        std::vector<int64_t> openedIn(size_t(chunks), 0);
        hostParallelFor(chunks, [&](int64_t c) {
            const int64_t end = std::min(cells, (c + 1) * kGridChunkBytes);
            int64_t k = 0;
            for (int64_t i = c * kGridChunkBytes; i < end; ++i) {
                const int64_t m = counts[i];
                if (solid[i] && m > 0 && 100 * m < limit) {
                    solid[i] = 0;
                    ++k;
                }
            }
            openedIn[size_t(c)] = k;
        });
        for (const int64_t k : openedIn) opened += k;
    }
    s.gridFillOpened = int32_t(opened);

    uploadSolidMask(grids.solidMask.data());
    uploadSolidVelocity(grids.solidVelocity.data());
    if (n < 2 || grids.fineSolidBits.empty()) {
        clearFineSolid();
    } else if (!uploadFineSolid(grids.fineSolidBits.data(), n)) {
        grids.colSubUsed = s.colSubUsed = 1;
        s.solidGridMB = 0;
    }
}

}  // namespace

// In phases: the change hash and test, the grids cleared, then the faces prepared in order,
// stamped in slabs on the workers, and the whole-grid work and uploads.
void voxeliseColliders(ColliderGrids& grids, const DomainView& view, TimeValue t, int elapsedTicks) {
    if (!isSolverReady()) return;
    const GridP& g = view.solverConfig.grid;
    if (g.nx <= 0 || g.ny <= 0 || g.nz <= 0) return;
    FluidSettings& s = view.settings;
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    const int64_t cells = int64_t(nx) * ny * nz;

    FoundColliders found;
    const uint64_t h = colliderChangeHash(view, t, found);
    if (collidersUnchanged(grids, s, h, cells)) return;
    pruneColliderRecords(grids);
    const auto fullStart = std::chrono::steady_clock::now();

    const int n = colliderSubdivision(s.colSub, nx, ny, nz);
    grids.colSubUsed = s.colSubUsed = n;
    if (!clearColliderGrids(grids, s, n, nx, ny, nz, cells)) return;

    if (found.empty()) {
        // No collider: the engine's solids, velocities and interior mask go empty.
        clearSolidMask();
        clearSolidVelocity();
        clearFineSolid();
        uploadInteriorMask(grids.solidMask.data());
        grids.maxColliderSpeed = 0.f;
        return;
    }

    if (!allocateStampGrids(grids, cells)) return;
    grids.maxColliderSpeed = 0.f;
    s.sweepPositions = 0;
    s.sweepOverflow = 0;
    const StampSetup setup = stampSetup(g, s, n, elapsedTicks);
    const auto stampStart = std::chrono::steady_clock::now();
    // Lids where the grid cuts a collider, one set per collider (see ClippedLids).
    std::vector<ClippedLids> lids;
    const StampTotals totals = prepareStampFaces(grids, view, t, found, setup, s, lids);
    stampFacesInSlabs(grids, setup);
    grids.maxColliderSpeed = std::sqrt(totals.maxSpeedSq);
    g_stats.stamps = totals.stamps;
    g_stats.stampSeconds = secondsSince(stampStart);

    if (totals.coarse > 0)
        logEventCoalesced(EventLevel::Warn, "collider",
                          "colliders need more than %lld samples: %d triangle(s) sampled coarsely",
                          (long long)kColliderStampBudget, totals.coarse);

    finishColliderGrids(grids, s, setup, lids);
    g_stats.gridSeconds = secondsSince(fullStart) - g_stats.stampSeconds;
}
