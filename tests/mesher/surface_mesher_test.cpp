// The surface mesher: its case table and march, the fields of one particle, the refinement and
// blur rules, the splat filters, the triangle limit, and closed surfaces of a sphere and of a
// block against the walls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/step_buffers.h"
#include "fluid/kernels/surface_mesher.h"
#include "engine/same_on_all_cores.h"
#include "fluid/mesher/mesher_state.h"
#include "fluid/whitewater/whitewater_state.h"
#include "mesher_test_helper.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_device.h"

namespace {

using namespace mesher_test;

// Vertex pairs of the six tetrahedron edges.
constexpr int kEdgeA[6] = {0, 0, 0, 1, 1, 2};
constexpr int kEdgeB[6] = {1, 2, 3, 2, 3, 3};

TEST(MarchingTable, EveryCaseCutsExactlyTheStraddlingEdges) {
    int32_t table[FluidCuda::kMtCases][FluidCuda::kMtRow];
    ASSERT_EQ(FluidCuda::readMtTable(table), cudaSuccess);
    for (int cs = 0; cs < 16; ++cs) {
        SCOPED_TRACE(cs);
        std::set<int> straddling, cut;
        for (int e = 0; e < 6; ++e)
            if (((cs >> kEdgeA[e]) & 1) != ((cs >> kEdgeB[e]) & 1)) straddling.insert(e);
        int triangles = 0;
        for (int t = 0; t < 2; ++t) {
            if (table[cs][3 * t] < 0) {
                for (int k = 0; k < 3; ++k) EXPECT_EQ(table[cs][3 * t + k], -1);
                continue;
            }
            ++triangles;
            std::set<int> own;
            for (int k = 0; k < 3; ++k) {
                const int e = table[cs][3 * t + k];
                ASSERT_GE(e, 0);
                ASSERT_LT(e, 6);
                own.insert(e);
                cut.insert(e);
            }
            EXPECT_EQ(own.size(), 3u) << "a triangle uses three different edges";
        }
        EXPECT_EQ(cut, straddling);
        EXPECT_EQ(triangles, straddling.empty() ? 0 : (straddling.size() == 3 ? 1 : 2));
    }
}

class MarchKernel : public EngineTest {};

// The march's triangles over a field (and attribute) of the node grid m, at level iso.
std::vector<MesherTriangle> marchField(const GridP& m, const std::vector<float>& field,
                                       const std::vector<float>& attr, float iso,
                                       std::vector<MesherTriangleAttr>* attrOut = nullptr) {
    const int64_t nodes = int64_t(m.nx) * m.ny * m.nz;
    constexpr int32_t kCapacity = 100000;
    DeviceBuffer<float> f, a;
    DeviceBuffer<MesherTriangle> tris;
    DeviceBuffer<MesherTriangleAttr> tattr;
    DeviceBuffer<unsigned long long> counter;
    EXPECT_EQ(f.allocate(uint64_t(nodes)), cudaSuccess);
    EXPECT_EQ(a.allocate(uint64_t(nodes)), cudaSuccess);
    EXPECT_EQ(tris.allocate(kCapacity), cudaSuccess);
    EXPECT_EQ(tattr.allocate(kCapacity), cudaSuccess);
    EXPECT_EQ(counter.allocate(1, true), cudaSuccess);
    cudaMemcpy(f.data(), field.data(), field.size() * 4, cudaMemcpyHostToDevice);
    if (!attr.empty()) cudaMemcpy(a.data(), attr.data(), attr.size() * 4, cudaMemcpyHostToDevice);
    const int64_t cubes = int64_t(m.nx - 1) * (m.ny - 1) * (m.nz - 1);
    EXPECT_EQ(FluidCuda::launchMarchTets(f.data(), attr.empty() ? nullptr : a.data(),
                                         FluidCuda::MesherGridView{m}, iso, 0, tris.data(), tattr.data(),
                                         counter.data(), kCapacity, 0, nullptr, cubes),
              cudaSuccess);
    const auto count = readDevice(counter.data(), 1)[0];
    EXPECT_LT(count, uint64_t(kCapacity));
    if (attrOut) *attrOut = readDevice(tattr.data(), size_t(count));
    return readDevice(tris.data(), size_t(count));
}

// A linear field written into the node grid: every vertex lies on its iso plane, up to the margin
// that keeps a point off the nodes, and carries the linear attribute; every face points down the
// field (out of the "liquid"). The oblique plane passes through nodes.
TEST_F(MarchKernel, LinearFieldPutsEveryVertexOnThePlane) {
    const GridP m{7, 6, 8, 0.5f, 1.f, 2.f, 3.f};
    const int64_t nodes = int64_t(m.nx) * m.ny * m.nz;
    struct Plane {
        float a, b, c, d;
    };
    for (const Plane pl :
         {Plane{1.f, 0.f, 0.f, -2.4f}, Plane{0.3f, -0.7f, 0.5f, -1.2f}, Plane{0.f, 0.f, -1.f, 5.1f}}) {
        std::vector<float> field(static_cast<size_t>(nodes)), attr(static_cast<size_t>(nodes));
        auto at = [&](float x, float y, float z) { return pl.a * x + pl.b * y + pl.c * z + pl.d; };
        auto attrAt = [&](float x, float y, float z) { return 2.f * x - y + 0.25f * z; };
        for (int k = 0; k < m.nz; ++k)
            for (int j = 0; j < m.ny; ++j)
                for (int i = 0; i < m.nx; ++i) {
                    const float x = m.originX + m.cellSize * i, y = m.originY + m.cellSize * j,
                                z = m.originZ + m.cellSize * k;
                    field[size_t(i + m.nx * (j + m.ny * k))] = at(x, y, z);
                    attr[size_t(i + m.nx * (j + m.ny * k))] = attrAt(x, y, z);
                }
        std::vector<MesherTriangleAttr> outAttr;
        const auto out = marchField(m, field, attr, 0.f, &outAttr);
        ASSERT_GT(out.size(), 0u);
        const float norm = std::sqrt(pl.a * pl.a + pl.b * pl.b + pl.c * pl.c);
        // A point is at most the margin times a tetrahedron's longest edge (sqrt 3 cells) from
        // where the field crosses zero.
        const float shift = FluidCuda::kEdgePointMargin * std::sqrt(3.f) * m.cellSize;
        const float attrSlope = std::sqrt(2.f * 2.f + 1.f + 0.25f * 0.25f);
        for (size_t t = 0; t < out.size(); ++t) {
            const float* v[3] = {out[t].a, out[t].b, out[t].c};
            const float va[3] = {outAttr[t].a, outAttr[t].b, outAttr[t].c};
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(std::fabs(at(v[k][0], v[k][1], v[k][2])) / norm, 1e-5f * m.cellSize + shift);
                EXPECT_NEAR(va[k], attrAt(v[k][0], v[k][1], v[k][2]), 2e-5f * 16.f + attrSlope * shift);
            }
            const float ux = v[1][0] - v[0][0], uy = v[1][1] - v[0][1], uz = v[1][2] - v[0][2];
            const float wx = v[2][0] - v[0][0], wy = v[2][1] - v[0][1], wz = v[2][2] - v[0][2];
            const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
            EXPECT_LE(nx * pl.a + ny * pl.b + nz * pl.c, 1e-9f) << "faces point down the field";
        }
    }
}

// A sphere of radius 5 cells centred on a node, far from the origin (where a coordinate's rounding
// is a few millionths of a cell), crosses the level exactly at the nodes at distance 5 (3-4-0 and
// 5-0-0 and their turns) or within a few roundings of them. Points of different edges that meet at
// such a node must not fall together or a rounding apart: the welded and cleaned surface is closed,
// wound one way and manifold, with the sphere's volume.
TEST_F(MarchKernel, FieldCrossingTheLevelAtNodesWeldsClosedAndManifold) {
    const GridP m{15, 15, 15, 1.f, 40.f, 40.f, 40.f};
    const int64_t nodes = int64_t(m.nx) * m.ny * m.nz;
    for (const float offset : {0.f, 1e-6f, -1e-6f, 3e-7f, -3e-7f}) {
        SCOPED_TRACE(offset);
        std::vector<float> field(static_cast<size_t>(nodes));
        for (int k = 0; k < m.nz; ++k)
            for (int j = 0; j < m.ny; ++j)
                for (int i = 0; i < m.nx; ++i) {
                    const int d2 = (i - 7) * (i - 7) + (j - 7) * (j - 7) + (k - 7) * (k - 7);
                    // 1 inside, 0 on the sphere (plus the offset), below 0 outside.
                    field[size_t(i + m.nx * (j + m.ny * k))] =
                        (25.f - float(d2)) / 25.f + (d2 == 25 ? offset : 0.f);
                }
        const auto tris = marchField(m, field, {}, 0.f);
        ASSERT_GT(tris.size(), 100u);
        WeldMesh w;
        w.cellSize = m.cellSize;
        for (const MesherTriangle& t : tris) {
            const float corners[9] = {t.a[0], t.a[1], t.a[2], t.b[0], t.b[1], t.b[2], t.c[0], t.c[1], t.c[2]};
            addWeldedTriangle(w, corners, nullptr, 0.2f * m.cellSize, 0);
        }
        compactWeldMesh(w, degenerateNormal2(m.cellSize));
        mesh_check::Surface s;
        for (const Point3& v : w.vertices) s.vertices.push_back({v.x, v.y, v.z});
        for (size_t f = 0; f < w.faceIds.size(); ++f)
            s.faces.push_back({w.faces[3 * f], w.faces[3 * f + 1], w.faces[3 * f + 2]});
        const mesh_check::Report r = mesh_check::check(s, {47.0, 47.0, 47.0});
        EXPECT_TRUE(r.closed && r.consistent && r.manifold) << r.problems();
        EXPECT_EQ(r.components, 1);
        EXPECT_NEAR(r.volume, 4.0 / 3.0 * 3.14159265 * 125.0, 0.1 * 4.0 / 3.0 * 3.14159265 * 125.0);
    }
}

class Mesher : public MesherTest {};

// One particle, no blur: the blobby sphere's radius is r c sqrt(1 - iso^(1/3)); the smooth
// sphere's is (2 - iso) particle radii, the particle radius 1.5 times the one at which a block's
// face meshes at the face.
TEST_F(Mesher, OneParticleSpheresHaveTheirRadii) {
    setUp(16);
    upload({float4{0.1f, -0.2f, 8.3f, 0.f}});
    struct Case {
        int mode;
        float iso;
    };
    for (const Case c : {Case{0, 0.3f}, Case{0, 0.6f}, Case{1, 1.f}, Case{1, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " iso " << c.iso);
        MesherParams p = plainParams(c.mode);
        p.isoLevel = c.iso;
        p.detail = 3.f;
        const int n = runSurfaceMesher(p);
        ASSERT_GT(n, 20);
        const float cell = getMesherCellSize();
        const float r = 3.f * p.splatRadius;  // mesher cells
        const float expected = c.mode == 1 ? (2.f - c.iso) * 1.5f * smoothSurfaceRadius(1.f, p.splatRadius, 0)
                                           : r * cell * std::sqrt(1.f - std::cbrt(c.iso));
        const auto t = soup();
        double sum = 0.0;
        for (size_t v = 0; v < t.size() / 3; ++v) {
            const float d = std::sqrt((t[3 * v] - 0.1f) * (t[3 * v] - 0.1f) +
                                      (t[3 * v + 1] + 0.2f) * (t[3 * v + 1] + 0.2f) +
                                      (t[3 * v + 2] - 8.3f) * (t[3 * v + 2] - 8.3f));
            EXPECT_NEAR(d, expected, 0.35f * cell);
            sum += d;
        }
        EXPECT_NEAR(sum / double(t.size() / 3), expected, 0.1 * cell);
    }
}

TEST_F(Mesher, RefinementIsClampedAndLoweredToFitTheCard) {
    setUp(16);
    upload({float4{0.f, 0.f, 8.f, 0.f}});
    struct Case {
        float detail;
        uint64_t freeBytes;  // 0 = the whole card
        float refine;
        int coarsened;
    };
    // With 10 MB free the node budget is its floor, 1,000,000 nodes: 16 cells at 8 nodes per
    // cell need 129^3, so the refinement falls by 0.85 until (16 refine + 1)^3 fits.
    float low = 8.f;
    while (std::pow(std::ceil(16.0 * low - 0.0001) + 1.0, 3.0) > 1e6) low *= 0.85f;
    for (const Case c : {Case{0.2f, 0, 0.35f, 0}, Case{20.f, 0, 8.f, 0}, Case{1.5f, 0, 1.5f, 0},
                         Case{20.f, 10ull << 20, low, 1}}) {
        SCOPED_TRACE(c.detail);
        PfxSimConfig cfg = pfxSimConfig();
        cfg.reservedBytes = c.freeBytes ? cfg.cards[0].totalMem - pfxSimBytesInUse() - c.freeBytes : 0;
        pfxSimConfigure(cfg);
        MesherParams p = plainParams(0);
        p.detail = c.detail;
        p.isoLevel = 0.2f;
        EXPECT_GT(runSurfaceMesher(p), 0);
        EXPECT_FLOAT_EQ(getMesherRefinement(), c.refine);
        EXPECT_FLOAT_EQ(getMesherCellSize(), 1.f / c.refine);
        EXPECT_EQ(getMesherCoarsened(), c.coarsened);
    }
}

// Blur passes: refine^2 smoothing, cut at 64, a remainder of at most 0.0001 adds none. Counted as
// the launches a build makes beyond a build without blur.
TEST_F(Mesher, BlurPassesFollowRefinementAndSmoothing) {
    setUp(8);
    upload({float4{0.f, 0.f, 4.f, 0.f}});
    auto launches = [&](float detail, float smoothing) {
        MesherParams p = plainParams(0);
        p.isoLevel = 0.2f;
        p.detail = detail;
        p.smoothing = smoothing;
        runSurfaceMesher(p);  // the buffers are made by this first build
        const uint64_t before = pfxSimLaunchCount();
        runSurfaceMesher(p);
        return int64_t(pfxSimLaunchCount() - before);
    };
    struct Case {
        float detail, smoothing;
        int64_t passes;
    };
    for (const Case c : {Case{2.f, 2.5f, 10}, Case{4.f, 2.5f, 40}, Case{4.f, 8.f, 64}, Case{1.f, 3.00005f, 3},
                         Case{1.f, 3.25f, 4}}) {
        SCOPED_TRACE(testing::Message() << c.detail << " " << c.smoothing);
        EXPECT_EQ(launches(c.detail, c.smoothing) - launches(c.detail, 0.f), c.passes);
    }
}

TEST_F(Mesher, SubstanceMaskAndFoamClassesSelectWhatIsSplatted) {
    setUp(16, 64);
    const std::vector<float4> pos = {float4{-4.f, 0.f, 8.f, 0.f}, float4{4.f, 0.f, 8.f, 0.f}};
    upload(pos);
    // Particle 0 is substance 0, particle 1 substance 2.
    const uint32_t flags[2] = {0u << 4, 2u << 4};
    ASSERT_EQ(cudaMemcpy(engineState().pool.flags, flags, sizeof flags, cudaMemcpyHostToDevice), cudaSuccess);
    auto xs = [&]() {
        std::set<int> sides;
        const auto t = soup();
        for (size_t v = 0; v < t.size() / 3; ++v) sides.insert(t[3 * v] < 0.f ? -1 : 1);
        return sides;
    };
    struct Case {
        uint32_t mask;
        std::set<int> sides;
    };
    MesherParams p = plainParams(0);
    p.isoLevel = 0.3f;
    for (const Case& c : {Case{0u, {-1, 1}}, Case{1u, {-1}}, Case{4u, {1}}, Case{2u, {}}}) {
        SCOPED_TRACE(c.mask);
        p.substanceMask = c.mask;
        runSurfaceMesher(p);
        EXPECT_EQ(xs(), c.sides);
    }
    // Without a flags array a mask meshes nothing.
    uint32_t* flagsDev = engineState().pool.flags;
    engineState().pool.flags = nullptr;
    p.substanceMask = 1u;
    EXPECT_EQ(runSurfaceMesher(p), 0);
    engineState().pool.flags = flagsDev;

    // Whitewater: slot 0 foam, slot 1 spray, slot 2 bubble, slot 3 free; class bits choose.
    std::vector<float4> wwPos(64, float4{0.f, 0.f, 0.f, -1.f}), wwVel(64, float4{0.f, 0.f, 0.f, -1.f});
    wwPos[0] = float4{-5.f, 0.f, 8.f, 0.5f};
    wwVel[0] = float4{0.f, 0.f, 0.f, 0.5f};
    wwPos[1] = float4{0.f, 0.f, 8.f, 0.5f};
    wwVel[1] = float4{0.f, 0.f, 0.f, 1.5f};
    wwPos[2] = float4{5.f, 0.f, 8.f, 0.5f};
    wwVel[2] = float4{0.f, 0.f, 0.f, 2.5f};
    wwPos[3] = float4{0.f, 5.f, 8.f, -1.f};
    wwVel[3] = float4{0.f, 0.f, 0.f, 0.5f};
    cudaMemcpy(whitewaterState().pool.pos, wwPos.data(), 64 * sizeof(float4), cudaMemcpyHostToDevice);
    cudaMemcpy(whitewaterState().pool.vel, wwVel.data(), 64 * sizeof(float4), cudaMemcpyHostToDevice);
    auto wwSides = [&]() {
        std::set<int> sides;
        const auto t = soup();
        for (size_t v = 0; v < t.size() / 3; ++v) {
            sides.insert(t[3 * v] < -2.5f ? 0 : (t[3 * v] > 2.5f ? 2 : 1));
            EXPECT_LT(t[3 * v + 1], 2.5f) << "the free slot is never meshed";
        }
        return sides;
    };
    MesherParams f = plainParams(0);
    f.source = 1;
    f.isoLevel = 0.3f;
    struct WwCase {
        int classes;
        std::set<int> sides;
    };
    for (const WwCase& c : {WwCase{0, {0}}, WwCase{1, {0}}, WwCase{2, {1}}, WwCase{7, {0, 1, 2}}}) {
        SCOPED_TRACE(c.classes);
        f.whitewaterClasses = c.classes;
        runSurfaceMesher(f);
        EXPECT_EQ(wwSides(), c.sides);
    }
}

TEST_F(Mesher, EmptyDomainAndMissingSetupBuildNothing) {
    MesherParams p = plainParams(1);
    EXPECT_EQ(runSurfaceMesher(p), 0) << "no solver";
    setUp(8);
    engineState().pool.count = 0;
    const uint64_t before = pfxSimLaunchCount();
    const uint64_t bytes = pfxSimBytesInUse();
    EXPECT_EQ(runSurfaceMesher(p), 0);
    EXPECT_EQ(pfxSimLaunchCount(), before) << "an empty domain touches no device buffer";
    EXPECT_EQ(pfxSimBytesInUse(), bytes);
    EXPECT_EQ(mesherState().triangleCount, 0);
}

TEST_F(Mesher, NonFiniteRequestValuesAndParticlesAreHarmless) {
    setUp(12);
    std::vector<float4> pos = latticeParticles(
        grid, [](float x, float y, float z) { return x * x + y * y + (z - 6.f) * (z - 6.f) < 9.f; });
    pos.push_back(float4{NAN, 0.f, 5.f, 0.f});
    pos.push_back(float4{0.f, INFINITY, 5.f, 0.f});
    upload(pos);
    MesherParams p = plainParams(1);
    p.detail = NAN;
    p.smoothing = NAN;
    p.splatRadius = NAN;
    const int n = runSurfaceMesher(p);
    EXPECT_GT(n, 0);
    for (float v : soup()) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Mesher, TriangleLimitCapsTheCountExactly) {
    setUp(16);
    upload(latticeParticles(
        grid, [](float x, float y, float z) { return x * x + y * y + (z - 8.f) * (z - 8.f) < 30.f; }));
    MesherParams p = plainParams(1);
    const int all = runSurfaceMesher(p);
    ASSERT_GT(all, 1000);
    setMesherTriangleLimit(1000);
    EXPECT_EQ(runSurfaceMesher(p), 1000);
    EXPECT_EQ(mesherState().triangleCount, 1000);
    EXPECT_EQ(int(soup().size()), 9000);
    setMesherTriangleLimit(0);
    EXPECT_EQ(runSurfaceMesher(p), all) << "the set of triangles does not depend on the order";
}

// The triangle buffers grow to what a build needs and are reused; the other passes' buffers
// (APIC matrices, deformation records, wet map) are left bit for bit alone.
TEST_F(Mesher, BuildsReuseTheirBuffersAndLeaveOtherRecordsIntact) {
    setUp(16, 64);
    upload(latticeParticles(
        grid, [](float x, float y, float z) { return std::fabs(x) < 4 && std::fabs(y) < 4 && z < 6; }));
    prepareAffineMatrices(true);
    prepareDeformationRecords(true);
    ASSERT_TRUE(engineState().pool.affine && engineState().pool.deform);
    EngineState& e = engineState();
    const int n = e.pool.count;
    std::vector<float> affine(size_t(n) * 9);
    for (size_t i = 0; i < affine.size(); ++i) affine[i] = 0.001f * float(i);
    cudaMemcpy(e.pool.affine, affine.data(), affine.size() * 4, cudaMemcpyHostToDevice);
    const auto deform = readDevice(e.pool.deform, size_t(n));
    ASSERT_TRUE(replaceDeviceZeroed(e.grid.wetMap, uint64_t(16 * 16 * 16)));
    std::vector<float> wet(16 * 16 * 16);
    for (size_t i = 0; i < wet.size(); ++i) wet[i] = float(i % 97) / 97.f;
    cudaMemcpy(e.grid.wetMap, wet.data(), wet.size() * 4, cudaMemcpyHostToDevice);
    const float* wetPtr = e.grid.wetMap;
    const float* affinePtr = e.pool.affine;
    const DeformationRecord* deformPtr = e.pool.deform;

    MesherParams liquid = plainParams(1);
    MesherParams foam = plainParams(0);
    foam.source = 1;
    foam.detail = 3.f;
    runSurfaceMesher(liquid);
    runSurfaceMesher(foam);
    const MesherTriangle* tris = mesherState().triangles;
    const int32_t capacity = mesherState().triangleCapacity;
    for (int round = 0; round < 2; ++round) {
        EXPECT_GT(runSurfaceMesher(liquid), 0);
        runSurfaceMesher(foam);
        EXPECT_EQ(mesherState().triangles, tris) << "no new triangle buffer";
        EXPECT_EQ(mesherState().triangleCapacity, capacity);
    }
    EXPECT_LT(capacity, kMesherTriangleLimit) << "the buffers hold what the builds need";
    EXPECT_EQ(e.grid.wetMap, wetPtr);
    EXPECT_EQ(readDevice(e.grid.wetMap, wet.size()), wet);
    EXPECT_EQ(e.pool.affine, affinePtr);
    EXPECT_EQ(e.pool.deform, deformPtr);
    EXPECT_EQ(readDevice(e.pool.affine, affine.size()), affine);
    const auto after = readDevice(e.pool.deform, size_t(n));
    EXPECT_EQ(std::memcmp(after.data(), deform.data(), after.size() * sizeof(DeformationRecord)), 0);
}

// A sphere of particles (8 cells radius) meshes closed, outward, without self-intersections or
// degenerate faces, with Euler characteristic 2; the smooth surface sits at the sphere's own
// radius.
TEST_F(Mesher, SphereOfParticlesMeshesClosedAndRound) {
    setUp(24);
    const float R = 8.f;
    upload(latticeParticles(
        grid, [&](float x, float y, float z) { return x * x + y * y + (z - 12.f) * (z - 12.f) < R * R; }));
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode ? "smooth" : "blobby");
        MesherParams p = plainParams(mode);
        p.smoothing = 2.f;
        if (mode == 0) p.isoLevel = 40.f;
        const mesh_check::Surface s = weldedSurface(p);
        ASSERT_GT(s.faces.size(), 500u);
        const mesh_check::Report r = mesh_check::check(s, {0.0, 0.0, 12.0});
        EXPECT_TRUE(r.closed && r.consistent && r.outward && !r.selfIntersects && !r.degenerate)
            << r.problems();
        EXPECT_EQ(r.euler, 2);
        EXPECT_EQ(r.components, 1);
        EXPECT_GT(r.sphericity, 0.97);
        const double sphere = 4.0 / 3.0 * M_PI * r.meanRadius * r.meanRadius * r.meanRadius;
        EXPECT_NEAR(r.volume / sphere, 1.0, 0.03);
        if (mode == 1) {
            EXPECT_NEAR(r.meanRadius, R, 0.5);
        }
    }
}

// A resting pool filling whole cells, factory mesh settings (blur, feature keep, sparse-region
// shrink with the pool's density): its top face meshes within half a cell of the water's.
TEST_F(Mesher, RestingPoolMeshesAtItsOwnSurface) {
    setUp(12);
    upload(latticeParticles(grid, [](float, float, float z) { return z < 5.f; }));
    std::vector<float> density(size_t(12 * 12 * 12), 0.f);
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 144; ++c) density[size_t(k * 144 + c)] = 8.f;
    cudaMemcpy(engineState().grid.density, density.data(), density.size() * 4, cudaMemcpyHostToDevice);
    for (int mode : {1}) {
        MesherParams p = plainParams(mode);
        p.smoothing = 8.f;
        p.thinSheet = 0.45f;
        p.anisotropy = 0.75f;
        p.capBoundary = 1;
        ASSERT_GT(runSurfaceMesher(p), 0);
        const auto t = soup();
        int top = 0;
        for (size_t v = 0; v < t.size() / 3; ++v) {
            const float x = t[3 * v], y = t[3 * v + 1], z = t[3 * v + 2];
            if (std::fabs(x) > 3.f || std::fabs(y) > 3.f || z < 2.5f) continue;
            EXPECT_NEAR(z, 5.f, 0.5f);
            ++top;
        }
        EXPECT_GT(top, 50);
    }
}

// A block touching the walls: open at the walls without the cap, closed one cube inside them
// with it.
TEST_F(Mesher, CapClosesABlockAgainstTheWalls) {
    setUp(12);
    upload(latticeParticles(grid, [](float, float, float z) { return z < 5.f; }));
    for (int cap : {0, 1}) {
        SCOPED_TRACE(cap);
        MesherParams p = plainParams(1);
        p.capBoundary = cap;
        p.smoothing = 2.f;
        const mesh_check::Surface m = weldedSurface(p);
        const mesh_check::Report r = mesh_check::check(m, {0.0, 0.0, 2.5});
        if (cap) {
            EXPECT_TRUE(r.closed && r.consistent && r.outward && !r.selfIntersects && !r.degenerate)
                << r.problems();
            EXPECT_EQ(r.euler, 2);
            // Closed on the side walls and the floor, where the particles touch them: the water
            // next to a wall is inside. The top a little above z = 5.
            double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
            for (const mesh_check::Vec3& v : m.vertices)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], v[size_t(a)]);
                    hi[a] = std::max(hi[a], v[size_t(a)]);
                }
            const double side = 12.0 * grid.cellSize;
            EXPECT_DOUBLE_EQ(lo[0], grid.originX);
            EXPECT_DOUBLE_EQ(hi[0], grid.originX + side);
            EXPECT_DOUBLE_EQ(lo[1], grid.originY);
            EXPECT_DOUBLE_EQ(hi[1], grid.originY + side);
            EXPECT_DOUBLE_EQ(lo[2], grid.originZ);
            EXPECT_GT(hi[2], 5.0);
            EXPECT_LT(hi[2], 6.0);
            EXPECT_NEAR(r.volume, 12.0 * 12.0 * 5.0, 0.1 * 12 * 12 * 5);
        } else {
            EXPECT_FALSE(r.closed);
        }
    }
}

}  // namespace

namespace {

using namespace mesher_test;

class MesherCores : public MesherTest {};

// The splat, field and blur give the same node values on one thread and on all cores (to the
// order of the float additions), and a march of one field gives the same set of triangles.
TEST_F(MesherCores, SplatAndMarchAreTheSameOnOneAndAllCores) {
    setUp(16);
    std::vector<float4> vel;
    const std::vector<float4> pos = latticeParticles(
        grid, [](float x, float y, float z) { return x * x + y * y + (z - 8.f) * (z - 8.f) < 36.f; });
    for (const float4& p : pos) vel.push_back(float4{0.3f * p.y, -0.3f * p.x, 1.f, 0.f});
    upload(pos, &vel);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        MesherParams p = plainParams(mode);
        p.smoothing = 1.f;
        p.anisotropy = 0.75f;
        p.attributeMode = 2;
        auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
            EXPECT_GT(runSurfaceMesher(p), 0);
            const MesherBuffers& m = mesherState();
            std::vector<float> out = readDevice(m.field, size_t(m.gridNodes));
            const std::vector<float> attr = readDevice(m.attr, size_t(m.gridNodes));
            out.insert(out.end(), attr.begin(), attr.end());
            return out;
        });
        EXPECT_TRUE(same_on_all_cores::closeElements(one, all, 1e-4f, 1e-5f));
    }
    // One field, marched on one thread and on all cores: the same triangles, in whatever order.
    MesherParams p = plainParams(1);
    ASSERT_GT(runSurfaceMesher(p), 0);
    const MesherBuffers& m = mesherState();
    const int32_t n = m.triangleCount;
    const GridP g = engineState().config.grid;
    const float c = getMesherCellSize();
    const GridP mg = mesherGridFor(g, c);
    const int nodes = mg.nx;
    ASSERT_EQ(int64_t(nodes) * nodes * nodes, m.gridNodes);
    DeviceBuffer<MesherTriangle> tris;
    DeviceBuffer<unsigned long long> counter;
    ASSERT_EQ(tris.allocate(uint64_t(n)), cudaSuccess);
    ASSERT_EQ(counter.allocate(1), cudaSuccess);
    auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
        cudaMemset(counter.data(), 0, sizeof(unsigned long long));
        const int64_t cubes = int64_t(nodes - 1) * (nodes - 1) * (nodes - 1);
        FluidCuda::launchMarchTets(m.field, nullptr, FluidCuda::MesherGridView{mg}, p.isoLevel, 0,
                                   tris.data(), nullptr, counter.data(), n, 0, nullptr, cubes);
        EXPECT_EQ(readDevice(counter.data(), 1)[0], static_cast<unsigned long long>(n));
        return readDevice(tris.data(), size_t(n));
    });
    EXPECT_TRUE(same_on_all_cores::sameSet(one, all));
}

// The splat adds each node's terms in particle order at every thread count: its grids, and the
// field blurred from them, are the same bits on one thread and on all cores, and so is the
// triangle set. The particles fill a stretched blob from the floor to the lid, with a few outside
// the domain (below the floor, beyond a wall and above the lid) and fast ones whose kernels are
// stretched across many node layers, so that particles reach the slabs around their own.
TEST_F(MesherCores, SplatGridsAreTheSameBitsOnOneAndAllCores) {
    if (!PFX_CPU_SHAPES) GTEST_SKIP() << "the card's splat adds with atomics, in any order";
    setUp(16);
    std::vector<float4> pos = latticeParticles(grid, [](float x, float y, float z) {
        return x * x + 4.f * y * y + 0.2f * (z - 8.f) * (z - 8.f) < 30.f;
    });
    ASSERT_GE(pos.size(), 4096u);  // enough to be shared out between slabs
    for (const float4 extra : {float4{0.2f, 0.1f, -0.4f, 0.f}, float4{8.3f, 0.f, 5.f, 0.f},
                               float4{-1.f, 0.5f, 16.3f, 0.f}, float4{0.f, 0.f, 40.f, 0.f}})
        pos.push_back(extra);
    std::vector<float4> vel;
    for (size_t n = 0; n < pos.size(); ++n) {
        const float4& p = pos[n];
        const float fast = n % 97 == 0 ? 60.f : 1.f;
        vel.push_back(float4{0.3f * p.y, -0.3f * p.x, fast * (0.5f + 0.1f * p.z), 0.f});
    }
    upload(pos, &vel);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        MesherParams p = plainParams(mode);
        p.smoothing = 2.f;
        p.anisotropy = 0.75f;
        p.attributeMode = 2;
        auto [one, all] = same_on_all_cores::onOneAndAllCores([&] {
            EXPECT_GT(runSurfaceMesher(p), 0);
            const MesherBuffers& m = mesherState();
            std::vector<float> out;
            for (const float* grid : {m.weight, m.sumX, m.sumY, m.sumZ, m.field, m.attr}) {
                if (grid == nullptr) continue;
                const std::vector<float> g = readDevice(grid, size_t(m.gridNodes));
                out.insert(out.end(), g.begin(), g.end());
            }
            std::vector<float> tris = soup();
            out.push_back(static_cast<float>(tris.size()));
            std::vector<std::array<float, 9>> set(tris.size() / 9);
            std::memcpy(set.data(), tris.data(), tris.size() * sizeof(float));
            std::sort(set.begin(), set.end(), [](const auto& a, const auto& b) {
                return std::memcmp(a.data(), b.data(), sizeof(a)) < 0;
            });
            for (const auto& t : set) out.insert(out.end(), t.begin(), t.end());
            return out;
        });
        EXPECT_TRUE(same_on_all_cores::bitIdentical(one, all));
    }
}

}  // namespace
