// The surface mesher's host side: sizing the node grid to the card, the splat, field, blur and
// march launches, and the growth of the triangle buffers.
#include <algorithm>
#include <cmath>

#include "fluid/engine/buffer_group.h"
#include "fluid/engine/device_buffer.h"
#include "fluid/engine/core_links.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/mesher/mesher_buffers.h"
#include "fluid/kernels/surface_mesher.h"
#include "fluid/mesher/mesher.h"
#include "fluid/mesher/mesher_state.h"

namespace {

int32_t g_triangleLimit = kMesherTriangleLimit;

constexpr int64_t kMarchChunk = 64000000;
constexpr uint64_t kListMinFree = 256ull << 20;
constexpr int64_t kListMin = 65536;
constexpr int64_t kListMax = 60000000;
// The smooth field's particle radius over the radius at which a block's flat face meshes exactly
// at the face (smoothSurfaceRadius). The blur rounds the field and takes thin water first, and
// the weighted mean position of a thin or sparse sheet lies deeper inside it than a block's, so
// at 1 a dam break spread over its floor kept only 35-45 % of its particles inside the surface.
// At 1.5 the capped dam break (examples/dam-break-surface.json) keeps at least 90 % of its
// particles inside and its volume within 0.77-1.18 of the particles' own at every frame 0-60
// (1.65 swells its splash to 1.29).
constexpr float kSurfaceRadiusScale = 1.5f;
// Smallest triangle buffer a build makes (the buffers grow to what builds need).
constexpr int64_t kTrianglesMin = 65536;

float finiteOr(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

// The request with every non-finite number replaced by its factory value, so that no NaN reaches
// the refinement loop, the kernel radius or the blur count.
MesherParams sanitised(const MesherParams& in) {
    const MesherParams d;
    MesherParams p = in;
    p.isoLevel = finiteOr(in.isoLevel, d.isoLevel);
    p.splatRadius = finiteOr(in.splatRadius, d.splatRadius);
    p.detail = finiteOr(in.detail, d.detail);
    p.smoothing = finiteOr(in.smoothing, d.smoothing);
    p.anisotropy = finiteOr(in.anisotropy, d.anisotropy);
    p.thinSheet = finiteOr(in.thinSheet, d.thinSheet);
    p.featureKeep = finiteOr(in.featureKeep, d.featureKeep);
    p.microAmp = finiteOr(in.microAmp, d.microAmp);
    p.microScale = finiteOr(in.microScale, d.microScale);
    p.time = finiteOr(in.time, d.time);
    return p;
}

// Free device memory, or 0 with ok false when the runtime cannot say.
uint64_t freeDeviceBytes(bool* ok) {
    size_t freeB = 0, totalB = 0;
    if (cudaMemGetInfo(&freeB, &totalB) != cudaSuccess) {
        cudaGetLastError();
        *ok = false;
        return 0;
    }
    *ok = true;
    return freeB;
}

int32_t nodesAlong(int cells, float h, float c) {
    // The nodes cover the whole n h of the grid, where the particles reach.
    const double n = std::ceil(static_cast<double>(cells) * h / c - 0.0001) + 1.0;
    return static_cast<int32_t>(std::max(4.0, std::min(n, 1.0e9)));
}

// The last node layer at or inside the far wall of `cells` cells, on a node grid whose layer 1 lies
// on the near wall (mesherGridFor); a layer within the grid's own tolerance of the wall counts as
// on it.
int32_t lastInsideNode(int cells, float h, float c) {
    const double n = std::floor(static_cast<double>(cells) * h / c + 0.0001) + 1.0;
    return static_cast<int32_t>(std::max(1.0, std::min(n, 1.0e9)));
}

}  // namespace

GridP mesherGridFor(const GridP& sim, float cellSize) {
    // One node layer outside the domain on every side: the outermost layer is the one the march
    // skips (open surface) or closes (CAP WAVE), so the water reaches the walls and a capped
    // surface closes at the walls, not a cube inside them, where thin water on the floor lies.
    const float h = sim.cellSize;
    return GridP{nodesAlong(sim.nx, h, cellSize) + 2,
                 nodesAlong(sim.ny, h, cellSize) + 2,
                 nodesAlong(sim.nz, h, cellSize) + 2,
                 cellSize,
                 sim.originX - cellSize,
                 sim.originY - cellSize,
                 sim.originZ - cellSize};
}

namespace {

// The splat's view of the node grids of mesherState() on the node grid mg.
FluidCuda::MesherGridView mesherGridView(const GridP& mg, bool smooth, bool withAttr) {
    const MesherBuffers& m = mesherState();
    FluidCuda::MesherGridView v;
    v.nodes = mg;
    // The domain box: the grid, or the box the user drew where it is thinner than the grid (the
    // cells beyond it are walls, but for those beyond an open side).
    const EngineState& e = engineState();
    const GridP& sim = e.config.grid;
    const float origin[3] = {sim.originX, sim.originY, sim.originZ};
    const int gridCells[3] = {sim.nx, sim.ny, sim.nz};
    for (int a = 0; a < 3; ++a) {
        // Beyond an open side the water leaves through the grid's face.
        const bool open = (e.box.openHigh >> (2 * a + 1)) & 1u;
        const int cells =
            !open && e.box.cells[a] >= 1 && e.box.cells[a] < gridCells[a] ? e.box.cells[a] : gridCells[a];
        v.boxLo[a] = origin[a];
        v.boxHi[a] = origin[a] + static_cast<float>(cells) * sim.cellSize;
        v.insideLo[a] = 1;
        v.insideHi[a] = lastInsideNode(cells, sim.cellSize, mg.cellSize);
    }
    v.weight = m.weight;
    v.sumX = smooth ? m.sumX : nullptr;
    v.sumY = smooth ? m.sumY : nullptr;
    v.sumZ = smooth ? m.sumZ : nullptr;
    v.attr = withAttr ? m.attr : nullptr;
    return v;
}

template <class T>
bool allocateInto(T*& field, uint64_t count) {
    DeviceBuffer<T> b;
    if (b.allocate(count) != cudaSuccess) {
        cudaGetLastError();
        return false;
    }
    field = b.detach();
    return true;
}

bool zeroGrid(float* p, int64_t nodes) {
    return p == nullptr || cudaMemset(p, 0, static_cast<size_t>(nodes) * sizeof(float)) == cudaSuccess;
}

// Zeroes the grids the splat adds into.
bool zeroSplatGrids(const FluidCuda::MesherGridView& v) {
    const int64_t nodes = static_cast<int64_t>(v.nodes.nx) * v.nodes.ny * v.nodes.nz;
    return zeroGrid(v.weight, nodes) && zeroGrid(v.sumX, nodes) && zeroGrid(v.sumY, nodes) &&
           zeroGrid(v.sumZ, nodes) && zeroGrid(v.attr, nodes);
}

// The active-cube list for `cubes` cubes, or false when the build marches every cube.
bool ensureActiveList(int64_t cubes) {
    MesherBuffers& m = mesherState();
    bool ok = false;
    const uint64_t freeB = freeDeviceBytes(&ok);
    if (!ok || cubes <= 0 || freeB < kListMinFree) return false;
    int64_t want = cubes / 8;
    if (4 * want > static_cast<int64_t>(freeB / 4)) want = static_cast<int64_t>(freeB / 16);
    if (want > 0 && want < kListMin) want = kListMin;
    if (want > kListMax) want = kListMax;
    if (want <= 0) return false;
    if (m.activeCapacity < want) {
        releaseDevice(m.activeList);
        m.activeCapacity = 0;
        if (!allocateInto(m.activeList, static_cast<uint64_t>(want))) {
            // Only a failed allocation makes room: every owner drops what its passes rebuild.
            releaseRebuildableBuffers();
            if (!allocateInto(m.activeList, static_cast<uint64_t>(want))) return false;
        }
        m.activeCapacity = static_cast<int32_t>(want);
    }
    if (!m.activeCountDev && !allocateInto(m.activeCountDev, 1)) return false;
    return true;
}

// Makes both triangle buffers hold at least `need` triangles (up to the limit); buffers that
// are big enough are kept.
bool ensureTriangleBuffers(MesherBuffers& m, int64_t need) {
    const int64_t limit = g_triangleLimit;
    need = std::min(limit, std::max(need, std::min(limit, kTrianglesMin)));
    if (m.triangles && m.triangleAttrs && m.triangleCapacity >= need) return true;
    releaseDevice(m.triangles);
    releaseDevice(m.triangleAttrs);
    m.triangleCapacity = 0;
    if (!allocateInto(m.triangles, static_cast<uint64_t>(need))) return false;
    if (!allocateInto(m.triangleAttrs, static_cast<uint64_t>(need))) {
        releaseDevice(m.triangles);
        return false;
    }
    m.triangleCapacity = static_cast<int32_t>(need);
    return true;
}

struct MarchPlan {
    const float* field;
    const float* attr;
    FluidCuda::MesherGridView grid;
    float iso;
    int32_t cap;
    int64_t cubes;
    const int32_t* list;  // null: every cube in chunks
    int64_t listCount;
};

// Marches once; returns the number of triangles the field holds (stored up to the capacity), or
// -1 on a runtime failure.
int64_t march(MesherBuffers& m, const MarchPlan& p, unsigned long long* counterDev, bool withAttr) {
    if (cudaMemset(counterDev, 0, sizeof(unsigned long long)) != cudaSuccess) return -1;
    MesherTriangleAttr* attrs = withAttr ? m.triangleAttrs : nullptr;
    const int32_t capacity = std::min(m.triangleCapacity, g_triangleLimit);
    if (p.list) {
        FluidCuda::launchMarchTets(p.field, p.attr, p.grid, p.iso, p.cap, m.triangles, attrs, counterDev,
                                   capacity, 0, p.list, p.listCount);
    } else {
        for (int64_t first = 0; first < p.cubes; first += kMarchChunk)
            FluidCuda::launchMarchTets(p.field, p.attr, p.grid, p.iso, p.cap, m.triangles, attrs, counterDev,
                                       capacity, first, nullptr, std::min(kMarchChunk, p.cubes - first));
    }
    unsigned long long total = 0;
    if (cudaMemcpy(&total, counterDev, sizeof(total), cudaMemcpyDeviceToHost) != cudaSuccess) return -1;
    return static_cast<int64_t>(std::min<unsigned long long>(total, 1ull << 62));
}

int32_t fail() {
    cudaGetLastError();
    mesherState().triangleCount = 0;
    return 0;
}

}  // namespace

float smoothSurfaceRadius(float cellSize, float splatRadius, int particlesPerCell) {
    const double h = std::isfinite(cellSize) && cellSize > 0.f ? cellSize : 1.0;
    const double R = std::max(0.001, (std::isfinite(splatRadius) ? splatRadius : 2.8)) * h;
    const int ppc = particlesPerCell < 1 ? 8 : particlesPerCell;
    const double s = h / std::cbrt(static_cast<double>(ppc));
    // A node on the face of a half-space of particles on a lattice of spacing s (the particles
    // sit half a spacing inside the face): the distance of its weighted mean particle position.
    const int reach = static_cast<int>(std::ceil(R / s)) + 1;
    double sw = 0.0, swx = 0.0;
    for (int a = 0; a <= reach; ++a) {
        const double x = -(a + 0.5) * s;
        for (int b = -reach; b < reach; ++b) {
            const double y = (b + 0.5) * s;
            for (int c = -reach; c < reach; ++c) {
                const double z = (c + 0.5) * s;
                const double q = (x * x + y * y + z * z) / (R * R);
                if (q >= 1.0) continue;
                const double w = (1.0 - q) * (1.0 - q) * (1.0 - q);
                sw += w;
                swx += w * x;
            }
        }
    }
    if (!(sw > 0.0)) return static_cast<float>(0.5 * s);
    return static_cast<float>(-swx / sw);
}

int32_t runSurfaceMesher(const MesherParams& request) {
    EngineState& e = engineState();
    MesherBuffers& m = mesherState();
    m.triangleCount = 0;
    if (!e.status.setUp) return 0;
    const MesherParams p = sanitised(request);
    const bool whitewater = p.source == 1;
    WhitewaterSlots ww{};
    if (whitewater && coreLinks().whitewaterSlots != nullptr) ww = coreLinks().whitewaterSlots();
    if (whitewater) {
        if (!ww.pos || !ww.vel || e.config.maxWhitewater < 1) return 0;
    } else if (e.pool.count < 1 || !e.pool.pos || !e.pool.vel) {
        return 0;
    }
    const bool smooth = p.mode == 1 && !whitewater;
    const bool withAttr = p.attributeMode != 0;
    const GridP& sim = e.config.grid;
    const float h = sim.cellSize;
    if (!(h > 0.f) || sim.nx < 1 || sim.ny < 1 || sim.nz < 1) return 0;

    // Refinement, lowered until the node grids fit half the free memory.
    float refine = std::clamp(p.detail, 0.35f, 8.f);
    m.coarsened = 0;
    GridP mg{};
    int64_t nodes = 0;
    const int64_t bytesPerNode = (smooth ? 24 : 12) + (withAttr ? 4 : 0);
    for (;;) {
        const float c = h / refine;
        mg = mesherGridFor(sim, c);
        nodes = static_cast<int64_t>(mg.nx) * mg.ny * mg.nz;
        bool ok = false;
        const uint64_t freeB = freeDeviceBytes(&ok);
        int64_t budget = 220000000;
        if (ok && freeB > 0)
            budget = std::clamp<int64_t>(static_cast<int64_t>(freeB / 2 / bytesPerNode), 1000000, 220000000);
        if (nodes <= budget || refine <= 0.36f) break;
        refine *= 0.85f;
        m.coarsened = 1;
    }
    m.cellSizeUsed = mg.cellSize;
    m.refinementUsed = refine;

    // Node grids: rebuilt when the node count or the optional grids change.
    if (m.gridNodes != nodes || (smooth && !m.hasSums) || (withAttr && !m.hasAttr) || !m.weight || !m.field ||
        !m.fieldBack) {
        if (!reserveMesherNodeGrids(nodes, smooth, withAttr)) return fail();
    }
    const FluidCuda::MesherGridView view = mesherGridView(mg, smooth, withAttr);
    if (!zeroSplatGrids(view)) return fail();

    // Splat (the fluid splat batches itself on the card); the whitewater splat in batches of
    // about 6e8 node visits.
    const float r = std::clamp(refine * p.splatRadius, 0.001f, 16.f);
    if (whitewater) {
        const double s = 2.0 * r * (p.anisotropy > 0.01f ? 2.6 : 1.0) + 1.0;
        const int64_t batch =
            std::max<int64_t>(2048, static_cast<int64_t>(std::floor(6e8 / (s * s * s + 1.0))));
        const uint32_t mask = p.whitewaterClasses != 0 ? static_cast<uint32_t>(p.whitewaterClasses) : 1u;
        const int64_t count = e.config.maxWhitewater;
        for (int64_t first = 0; first < count; first += batch)
            FluidCuda::launchSfSplatWW(ww.pos + first, ww.vel + first,
                                       static_cast<int32_t>(std::min(batch, count - first)), view, r, mask,
                                       p.attributeMode);
    } else {
        FluidCuda::SplatArgs a{};
        static_cast<GridView&>(a) = gridView();
        a.positions = e.pool.pos;
        a.velocities = e.pool.vel;
        a.count = e.pool.count;
        a.mesher = view;
        a.radius = r;
        a.smooth = smooth ? 1 : 0;
        a.attributeMode = p.attributeMode;
        a.anisotropy = p.anisotropy;
        a.densityNorm = 8.f;
        a.thinSheet = p.thinSheet;
        a.flags = e.pool.flags;
        a.substanceMask = p.substanceMask;
        FluidCuda::launchSfSplat(a);
    }

    // Field.
    if (smooth) {
        // The surface at the particle radius from the weighted mean position (the kernel radius
        // only weighs the particles), never below 0.001 h.
        const float surfaceRadius =
            std::max(0.001f * h, smoothSurfaceRadius(h, r / refine, e.pool.particlesPerCell));
        FluidCuda::launchSfZB(view, kSurfaceRadiusScale * surfaceRadius, m.field);
    } else {
        FluidCuda::launchSfCopy(view, m.field);
    }

    // Blur: whole passes, then the remainder as a partial pass.
    const float K = std::clamp(refine * refine * p.smoothing, 0.f, 64.f);
    const int whole = static_cast<int>(std::floor(K));
    const float rest = K - static_cast<float>(whole);
    for (int i = 0; i < whole + (rest > 0.0001f ? 1 : 0); ++i) {
        FluidCuda::launchSfBlur(m.field, m.fieldBack, view, i < whole ? 1.f : rest, p.featureKeep,
                                p.isoLevel);
        std::swap(m.field, m.fieldBack);
    }
    if (p.microAmp > 0.0001f)
        FluidCuda::launchSfMicro(m.field, view, p.isoLevel, p.microAmp,
                                 p.microScale > 0.001f ? p.microScale : 1.f, p.time);
    const float* attr = nullptr;
    if (withAttr) {
        FluidCuda::launchSfNormAttr(view);
        FluidCuda::launchSfBlur(m.attr, m.fieldBack, view, 1.f, 0.f, p.isoLevel);
        std::swap(m.attr, m.fieldBack);
        attr = m.attr;
    }
    if (cudaPeekAtLastError() != cudaSuccess) return fail();

    // Active cubes.
    const int64_t cubes = static_cast<int64_t>(mg.nx - 1) * (mg.ny - 1) * (mg.nz - 1);
    MarchPlan plan{m.field, attr, view, p.isoLevel, p.capBoundary ? 1 : 0, cubes, nullptr, 0};
    int64_t estimate = m.triangleCapacity;
    if (ensureActiveList(cubes)) {
        if (cudaMemset(m.activeCountDev, 0, sizeof(int32_t)) != cudaSuccess) return fail();
        for (int64_t first = 0; first < cubes; first += kMarchChunk)
            FluidCuda::launchSfMarkActive(m.field, view, p.isoLevel, plan.cap, m.activeList, m.activeCountDev,
                                          m.activeCapacity, first, std::min(kMarchChunk, cubes - first));
        int32_t active = 0;
        if (cudaMemcpy(&active, m.activeCountDev, sizeof(active), cudaMemcpyDeviceToHost) != cudaSuccess)
            return fail();
        m.lastActive = active;
        m.lastCubes = cubes;
        if (active > 0 && active <= m.activeCapacity) {
            plan.list = m.activeList;
            plan.listCount = active;
        }
        // About four triangles per surface cube.
        estimate = std::max<int64_t>(estimate, 4 * static_cast<int64_t>(active));
    }

    // March; when the buffers were too small, grow them once to what the field holds and march
    // again.
    if (!ensureTriangleBuffers(m, estimate)) return fail();
    DeviceBuffer<unsigned long long> counter;
    if (counter.allocate(1) != cudaSuccess) return fail();
    int64_t total = march(m, plan, counter.data(), withAttr);
    if (total < 0) return fail();
    if (total > m.triangleCapacity && m.triangleCapacity < g_triangleLimit) {
        if (!ensureTriangleBuffers(m, total)) return fail();
        total = march(m, plan, counter.data(), withAttr);
        if (total < 0) return fail();
    }
    if (cudaPeekAtLastError() != cudaSuccess) return fail();
    const int64_t kept = std::min<int64_t>(m.triangleCapacity, g_triangleLimit);
    m.triangleCount = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(total, kept)));
    return m.triangleCount;
}

namespace {
template <class T>
int32_t readTriangleRecords(float* out, int32_t maxTriangles, const T* src) {
    const MesherBuffers& m = mesherState();
    if (!out || maxTriangles <= 0 || m.triangleCount <= 0 || !src) return 0;
    const int32_t n = std::min(m.triangleCount, maxTriangles);
    if (cudaMemcpy(out, src, sizeof(T) * static_cast<size_t>(n), cudaMemcpyDeviceToHost) != cudaSuccess) {
        cudaGetLastError();
        return 0;
    }
    return n;
}
}  // namespace

int32_t readMeshTriangles(float* out, int32_t maxTriangles) {
    return readTriangleRecords(out, maxTriangles, mesherState().triangles);
}

int32_t readMeshAttributes(float* out, int32_t maxTriangles) {
    return readTriangleRecords(out, maxTriangles, mesherState().triangleAttrs);
}

float getMesherCellSize() {
    return mesherState().cellSizeUsed;
}
float getMesherRefinement() {
    return mesherState().refinementUsed;
}
int32_t getMesherCoarsened() {
    return mesherState().coarsened;
}

void setMesherTriangleLimit(int32_t limit) {
    g_triangleLimit = limit < 1 ? kMesherTriangleLimit : limit;
}
