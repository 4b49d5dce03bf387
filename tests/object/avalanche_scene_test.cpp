// The avalanche's scene side: the terrain grid and its rasterisation from collider triangles, the
// build, step and free through the evaluation's hand-off, the domain particles laid as snow, the
// display points and their tetrahedra.
#include "fluid/substances/avalanche_state.h"
#include "object_test_helper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fluid/object/avalanche_hand_off.h"
#include "fluid/object/avalanche_scene.h"
#include "fluid/substances/avalanche_solver.h"
#include "platform/max/mesh.h"

using namespace object_test;

namespace {

constexpr float kPi = 3.14159265f;

class AvalancheScene_ : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        FluidSettings& s = settingsBlock();
        s.domX = 200.f;
        s.domY = 100.f;
        s.avTerrainRes = 64;
        s.avOn = 1;
    }
    void TearDown() override {
        freeAvalanche();
        ObjectFixture::TearDown();
    }
    // A plane over the whole footprint (and beyond), rising at `degrees` along +x, as a collider.
    INode* addSlope(float degrees, float z0 = 40.f) {
        TriObject* tri = CreateNewTriObject();
        Mesh& m = tri->mesh;
        const float t = std::tan(degrees * kPi / 180.f);
        const float xs[2] = {-120.f, 120.f}, ys[2] = {-60.f, 60.f};
        m.setNumVerts(4);
        m.setNumFaces(2);
        int k = 0;
        for (float y : ys)
            for (float x : xs) m.setVert(k++, Point3(x, y, z0 + t * x));
        m.faces[0].setVerts(0, 1, 3);
        m.faces[1].setVerts(0, 3, 2);
        INode* n = scene.CreateObjectNode(tri, L"Slope");
        ::addCollider(int32_t(n->GetHandle()));
        return n;
    }
    PellimarFluidObject& object() {
        if (!node_) node_ = addFluidNode();
        return fluid(node_);
    }
    static TimeValue frame(int f) { return f * GetTicksPerFrame(); }
    // A built avalanche of nx x ny unit cells at the origin on flat ground at `ground`, with the
    // given flow depths read back, a pack of `pack` everywhere and no powder; the pack is not
    // shown and the domain particles are not the snow.
    AvalancheScene& readBack(int nx, int ny, float ground, std::vector<float> flow, float pack) {
        FluidSettings& s = settingsBlock();
        s.avShowPack = 0.f;
        s.avDomainSnow = 0;
        AvalancheScene& a = object().avalanche;
        const size_t cells = static_cast<size_t>(nx) * ny;
        a.built = true;
        a.nx = nx, a.ny = ny, a.cellSize = 1.f, a.originX = 0.f, a.originY = 0.f;
        a.heights.assign(cells, ground);
        a.flowRead = std::move(flow);
        a.snowRead.assign(cells, pack);
        a.powderRead.assign(cells, 0.f);
        return a;
    }

    INode* node_ = nullptr;
};

}  // namespace

TEST(AvalancheGrid, FootprintsGiveSquareCellsOnTheLongAxis) {
    struct Case {
        float domX, domY;
        int res, nx, ny;
        float cell;
    };
    const Case cases[] = {{200.f, 100.f, 256, 256, 128, 0.78125f},
                          {1000.f, 10.f, 256, 256, 8, 1000.f / 256.f},
                          {100.f, 200.f, 256, 128, 256, 0.78125f},
                          {50.f, 50.f, 10, 32, 32, 50.f / 32.f},           // at least 32 cells
                          {50.f, 50.f, 5000, 2048, 2048, 50.f / 2048.f}};  // at most 2048
    for (const Case& c : cases) {
        const AvalancheGridShape g = avalancheGridShape(c.domX, c.domY, c.res);
        EXPECT_EQ(g.nx, c.nx) << c.domX << " x " << c.domY;
        EXPECT_EQ(g.ny, c.ny) << c.domX << " x " << c.domY;
        EXPECT_FLOAT_EQ(g.cellSize, c.cell);
        EXPECT_FLOAT_EQ(g.originX, -c.domX / 2);
        EXPECT_FLOAT_EQ(g.originY, -c.domY / 2);
    }
}

TEST(AvalancheGrid, TriangleSamplesFollowTheLongerEdgeUpToTheCap) {
    EXPECT_EQ(avalancheTriangleSamples(40.0 * 0.5, 0.5), 81);
    EXPECT_EQ(avalancheTriangleSamples(300.0 * 0.5, 0.5), 512);
    EXPECT_EQ(avalancheTriangleSamples(0.0, 0.5), 1);
    EXPECT_EQ(avalancheTriangleSamples(1e30, 1e-30), 512);  // no overflow
    EXPECT_EQ(avalancheTriangleSamples(std::numeric_limits<double>::quiet_NaN(), 1.0), -1);
}

TEST(AvalancheGrid, RasterisingTakesTheHighestPointAndSkipsBadTriangles) {
    const AvalancheGridShape g = avalancheGridShape(10.f, 10.f, 32);
    std::vector<float> h(static_cast<size_t>(g.nx) * g.ny, -1e30f);
    // A flat triangle at 2 and a higher one over part of it.
    EXPECT_GT(rasteriseTerrainTriangle(h, g, Point3(-5.f, -5.f, 2.f), Point3(5.f, -5.f, 2.f),
                                       Point3(-5.f, 5.f, 2.f)),
              0);
    EXPECT_GT(rasteriseTerrainTriangle(h, g, Point3(-5.f, -5.f, 3.f), Point3(0.f, -5.f, 3.f),
                                       Point3(-5.f, 0.f, 3.f)),
              0);
    EXPECT_EQ(h[0], 3.f);
    EXPECT_EQ(h[static_cast<size_t>(g.nx) * (g.ny / 2 + 2) + 2], 2.f);
    EXPECT_EQ(h.back(), -1e30f);  // beyond the diagonal
    // A corner that is not a number, or far outside: nothing changes, nothing crashes.
    const std::vector<float> before = h;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(
        rasteriseTerrainTriangle(h, g, Point3(nan, 0.f, 9.f), Point3(1.f, 0.f, 9.f), Point3(0.f, 1.f, 9.f)),
        0);
    EXPECT_EQ(
        rasteriseTerrainTriangle(h, g, Point3(0.f, 0.f, 9.f), Point3(inf, 0.f, 9.f), Point3(0.f, 1.f, 9.f)),
        0);
    EXPECT_EQ(rasteriseTerrainTriangle(h, g, Point3(1e20f, 1e20f, 9.f), Point3(2e20f, 1e20f, 9.f),
                                       Point3(1e20f, 2e20f, 9.f)),
              512);  // sampled, but every sample lies far outside the grid
    EXPECT_EQ(h, before);
}

TEST(AvalancheGrid, TerrainSamplesBilinearlyBetweenCellCentres) {
    const std::vector<float> h = {0.f, 1.f, 2.f, 3.f};  // 2 x 2 cells of 1 at the origin
    EXPECT_FLOAT_EQ(sampleTerrainHeight(h, 2, 2, 0.f, 0.f, 1.f, 0.5f, 0.5f), 0.f);
    EXPECT_FLOAT_EQ(sampleTerrainHeight(h, 2, 2, 0.f, 0.f, 1.f, 1.0f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(sampleTerrainHeight(h, 2, 2, 0.f, 0.f, 1.f, 1.0f, 1.0f), 1.5f);
    EXPECT_FLOAT_EQ(sampleTerrainHeight(h, 2, 2, 0.f, 0.f, 1.f, -9.f, 9.f), 2.f);  // clamped
    EXPECT_EQ(sampleTerrainHeight({}, 0, 0, 0.f, 0.f, 1.f, 0.f, 0.f), 0.f);
}

TEST_F(AvalancheScene_, ATiltedPlaneGivesItsSlope) {
    addSlope(30.f);
    PellimarFluidObject& o = object();
    ASSERT_TRUE(buildAvalancheTerrain(o, 0, settingsBlock()));
    const AvalancheScene& a = o.avalanche;
    EXPECT_EQ(a.nx, 64);
    EXPECT_EQ(a.ny, 32);
    EXPECT_EQ(std::count(a.hasTerrain.begin(), a.hasTerrain.end(), 1), 64 * 32);
    // Each cell takes the highest of about two samples per cell length, so single cells scatter by
    // a few degrees; the plane as a whole keeps its slope.
    const AvalancheGrid& g = avalancheState();
    const auto slope = engine_test::readDevice(g.slope, 64 * 32);
    double sum = 0.0;
    int count = 0;
    for (int j = 4; j < 28; ++j)
        for (int i = 4; i < 60; ++i) {
            ASSERT_NEAR(slope[j * 64 + i] * 180.f / kPi, 30.f, 6.f) << i << ", " << j;
            sum += slope[j * 64 + i] * 180.f / kPi, ++count;
        }
    EXPECT_NEAR(sum / count, 30.0, 0.5);
    EXPECT_EQ(a.builtRes, 64);
    EXPECT_FLOAT_EQ(settingsBlock().avSnowDepth, a.packDepth[0]);
}

TEST_F(AvalancheScene_, NoColliderNoTerrain) {
    PellimarFluidObject& o = object();
    EXPECT_FALSE(buildAvalancheTerrain(o, 0, settingsBlock()));
    EXPECT_FALSE(o.avalanche.built);
    EXPECT_FALSE(avalancheGridReady());
    avalancheHandOff(o, frame(1), settingsBlock());  // tried again, still nothing
    EXPECT_FALSE(o.avalanche.built);
}

TEST_F(AvalancheScene_, SnowOnlyWhereTheTerrainIs) {
    // A plane over the left half of the footprint only.
    TriObject* tri = CreateNewTriObject();
    Mesh& m = tri->mesh;
    m.setNumVerts(3);
    m.setNumFaces(1);
    m.setVert(0, Point3(-150.f, -150.f, 5.f));
    m.setVert(1, Point3(0.f, -150.f, 5.f));
    m.setVert(2, Point3(-150.f, 300.f, 5.f));
    m.faces[0].setVerts(0, 1, 2);
    ::addCollider(int32_t(scene.CreateObjectNode(tri, L"Half")->GetHandle()));
    for (int onlyTerrain : {1, 0}) {
        settingsBlock().avSnowOnTerrainOnly = onlyTerrain;
        PellimarFluidObject& o = object();
        ASSERT_TRUE(buildAvalancheTerrain(o, 0, settingsBlock()));
        const AvalancheScene& a = o.avalanche;
        const int bare = static_cast<int>(std::count(a.hasTerrain.begin(), a.hasTerrain.end(), 0));
        EXPECT_GT(bare, 0);
        EXPECT_EQ(a.bareCells, onlyTerrain ? bare : 0);
        const int empty = static_cast<int>(std::count(a.packDepth.begin(), a.packDepth.end(), 0.f));
        EXPECT_EQ(empty, onlyTerrain ? bare : 0);
        // Cells the plane missed take the lowest terrain height.
        for (size_t c = 0; c < a.heights.size(); ++c) ASSERT_FLOAT_EQ(a.heights[c], 5.f);
    }
}

TEST_F(AvalancheScene_, StepsOncePerNewFrameRebuildsOnRewindAndFreesWhenOff) {
    addSlope(35.f);
    FluidSettings& s = settingsBlock();
    s.liveRun = 0;
    PellimarFluidObject& o = object();
    avalancheHandOff(o, frame(10), s);
    ASSERT_TRUE(o.avalanche.built);
    EXPECT_EQ(s.avSteps, 1);
    avalancheHandOff(o, frame(10), s);  // the same frame: no step
    EXPECT_EQ(s.avSteps, 1);
    avalancheHandOff(o, frame(12), s);  // two frames on: one step
    EXPECT_EQ(s.avSteps, 2);
    EXPECT_GT(s.avPackVolume, 0.f);
    EXPECT_LT(s.avMassError, 1e-3f);
    // Scrubbing back lays a fresh pack and steps once from it.
    avalancheHandOff(o, frame(5), s);
    EXPECT_EQ(s.avSteps, 1);
    // A new snow depth re-lays the pack on the same terrain.
    s.avSnowDepth = 3.f;
    avalancheHandOff(o, frame(6), s);
    EXPECT_EQ(s.avSteps, 1);
    EXPECT_FLOAT_EQ(o.avalanche.builtDepth, 3.f);
    // Switched off: the grid is freed and the figures zeroed.
    s.avOn = 0;
    avalancheHandOff(o, frame(7), s);
    EXPECT_FALSE(o.avalanche.built);
    EXPECT_FALSE(avalancheGridReady());
    EXPECT_EQ(o.avalanche.builtRes, -1);
    EXPECT_EQ(s.avSteps, 0);
    EXPECT_EQ(s.avPackVolume, 0.f);
    EXPECT_EQ(s.avMovingCells, 0);
    std::vector<Point3> points, colours;
    avalancheDisplayPoints(o, s, points, colours);
    EXPECT_TRUE(points.empty());
}

TEST_F(AvalancheScene_, ParticlesLaidAsSnowLieInThePack) {
    SolverConfig c = engine_test::makeConfig(16, 5000);
    ASSERT_TRUE(setupSolver(c));
    ASSERT_TRUE(initAvalancheGrid(12, 10, 2.f, -12.f, -10.f));
    std::vector<float> terrain(120), depth(120);
    for (int k = 0; k < 120; ++k) {
        terrain[k] = 0.5f * (k % 12) - 0.2f * (k / 12);
        depth[k] = (k % 7 == 0) ? 0.f : 0.1f + 0.02f * (k % 5);
    }
    ASSERT_TRUE(uploadTerrain(terrain.data()));
    ASSERT_TRUE(uploadSnowpack(depth.data(), nullptr, nullptr));
    EXPECT_EQ(seedAvalancheParticles(9000, 0.18f), 5000);  // the pool is not grown
    EXPECT_EQ(engineState().pool.count, 5000);
    const auto pos = engine_test::readDevice(engineState().pool.pos, 5000);
    const auto vel = engine_test::readDevice(engineState().pool.vel, 5000);
    const auto flags = engine_test::readDevice(engineState().pool.flags, 5000);
    int onBare = 0;
    for (int p = 0; p < 5000; ++p) {
        const int i = std::clamp(static_cast<int>(std::floor((pos[p].x + 12.f) / 2.f)), 0, 11);
        const int j = std::clamp(static_cast<int>(std::floor((pos[p].y + 10.f) / 2.f)), 0, 9);
        const int k = j * 12 + i;
        EXPECT_GE(pos[p].z, terrain[k] - 1e-5f);
        EXPECT_LE(pos[p].z, terrain[k] + depth[k] + 1e-5f);
        EXPECT_EQ(vel[p].x, 0.f);
        EXPECT_EQ(flags[p], 0u);
        onBare += depth[k] == 0.f;
    }
    EXPECT_LT(onBare, 50);  // only after sixteen rejected tries
    shutdownSolver();
}

TEST_F(AvalancheScene_, DisplayPointsStandForAFixedDepthEach) {
    PellimarFluidObject& o = object();
    FluidSettings& s = settingsBlock();
    s.avDrawMax = 2000000;
    // 1,000 in all: 0.0005 per point.
    AvalancheScene& a = readBack(4, 2, 10.f, {999.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f}, 0.5f);
    a.powderRead[1] = 2.f;
    buildAvalanchePoints(o, s);
    ASSERT_EQ(a.points.size(), 4096u + 2000u);
    int inFirst = 0;
    for (size_t k = 0; k < a.points.size(); ++k) {
        const Point3& p = a.points[k];
        const bool first = p.x < 1.f;
        inFirst += first;
        EXPECT_GE(p.z, 10.5f - 1e-4f);
        EXPECT_LE(p.z, 10.5f + (first ? 999.f : 1.f) + 1e-3f);
        const Point3& c = a.pointColours[k];
        EXPECT_FLOAT_EQ(c.x, first ? 1.f : 1.f - 40.f / 255.f);  // the powder tints the second cell
    }
    EXPECT_EQ(inFirst, 4096);  // capped
    // The domain particles stand in for the points when they are the snow.
    s.avDomainSnow = 1;
    a.particlesAreSnow = true;
    buildAvalanchePoints(o, s);
    EXPECT_TRUE(a.points.empty());
}

TEST_F(AvalancheScene_, TetrahedraFollowTheMeshOutwardWithTheirColours) {
    PellimarFluidObject& o = object();
    FluidSettings& s = settingsBlock();
    s.particleSize = 0.5f;
    AvalancheScene& a = readBack(2, 1, 0.f, {0.625f, 0.375f}, 0.f);
    s.avDrawMax = 1024;  // 1/1024 per point: 640 and 384 points
    Mesh mesh;
    mesh.setNumVerts(3);
    mesh.setNumFaces(1);
    mesh.faces[0].setVerts(0, 1, 2);
    mesh.faces[0].setMatID(3);
    mesh.setNumVertCol(3);
    mesh.setNumVCFaces(1);
    for (int k = 0; k < 3; ++k) mesh.vertCol[k] = Point3(0.1f, 0.2f, 0.3f);
    mesh.setNumMaps(2);
    mesh.setMapSupport(1, TRUE);
    mesh.setNumMapVerts(1, 3);
    mesh.setNumMapFaces(1, 1);
    appendAvalancheTetras(o, mesh, s);
    const int n = static_cast<int>(a.points.size());
    ASSERT_EQ(n, 1024);
    EXPECT_EQ(mesh.getNumVerts(), 3 + 4 * n);
    EXPECT_EQ(mesh.getNumFaces(), 1 + 4 * n);
    EXPECT_EQ(mesh.getNumMapVerts(1), 3 + 4 * n);
    EXPECT_EQ(mesh.getNumMapFaces(1), 1 + 4 * n);
    EXPECT_EQ(mesh.faces[0].getMatID(), 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.vertCol[k], Point3(0.1f, 0.2f, 0.3f));
    for (int t = 0; t < n; ++t) {
        const int v0 = 3 + 4 * t;
        Point3 centre(0.f, 0.f, 0.f);
        for (int c = 0; c < 4; ++c) centre = centre + mesh.verts[v0 + c] * 0.25f;
        for (int f = 1 + 4 * t; f < 1 + 4 * t + 4; ++f) {
            const Face& face = mesh.faces[f];
            ASSERT_EQ(face.getMatID(), 9);
            const Point3 A = mesh.verts[face.v[0]], B = mesh.verts[face.v[1]], C = mesh.verts[face.v[2]];
            ASSERT_GE(int(face.v[0]), v0);
            ASSERT_LT(int(face.v[0]), v0 + 4);
            const Point3 normal = CrossProd(B - A, C - A);
            const Point3 out = (A + B + C) * (1.f / 3.f) - centre;
            ASSERT_GT(DotProd(normal, out), 0.f) << "face " << f << " points inward";
            for (int c = 0; c < 3; ++c) ASSERT_EQ(mesh.vertCol[mesh.vcFace[f].t[c]], a.pointColours[t]);
        }
    }
    // Off, or not built: nothing is added.
    s.avOn = 0;
    appendAvalancheTetras(o, mesh, s);
    EXPECT_EQ(mesh.getNumVerts(), 3 + 4 * n);
}
