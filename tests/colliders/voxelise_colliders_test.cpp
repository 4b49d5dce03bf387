// Collider voxeliser: subdivision, interiors, dilation, proxies, velocities of keyed colliders
// (substeps, scrubs, stops), sweeps, the change hash and what it uploads, floaters, velocity
// extension and the grid-wall fill test.
#include "object/object_test_helper.h"

#include "engine/same_on_all_cores.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "fluid/colliders/collider_substeps.h"
#include "fluid/colliders/collider_voxeliser.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/solver_setup.h"

namespace {

using object_test::ObjectFixture;

constexpr int kTicks = 160;  // ticks per frame at 30 fps

class ColliderVoxeliserTest : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        resetColliderVoxeliserProcessState();
        object = &fluid(addFluidNode());
        FluidSettings& s = settingsBlock();
        s.colSub = 1;
        s.colOffset = 0;
        s.colQuality = 1;
        s.colGridFill = 0;
        s.colProxy = 0;
        s.solidInteriors = 0;
    }
    void TearDown() override {
        resetColliderVoxeliserProcessState();
        ObjectFixture::TearDown();
    }
    void setUpSolver(int nx, int ny, int nz) {
        SolverConfig c{};
        c.grid = GridP{nx, ny, nz, 1.f, 0.f, 0.f, 0.f};
        c.maxParticles = 1000;
        c.frameDt = 1.f / 30.f;
        ASSERT_TRUE(setupSolver(c));
        object->solverConfig = c;
        cells = int64_t(nx) * ny * nz;
    }
    void sample(TimeValue t, int elapsed = kTicks) {
        voxeliseColliders(object->colliders, object->domainView(), t, elapsed);
    }
    INode* addCollider(INode* node) {
        addCollider(int32_t(node->GetHandle()));
        return node;
    }
    static void addCollider(int32_t handle) { ::addCollider(handle); }
    void removeCollider(INode* node) {
        scenePicks.colliderNodes.erase(std::find(scenePicks.colliderNodes.begin(),
                                                 scenePicks.colliderNodes.end(), int32_t(node->GetHandle())));
        bumpListVersion(scenePicks.colliderListVersion);
    }
    // A 4 x 4 x 4 box keyed from x0 at frame f0 to x1 at frame f1 (y 14..18, z 14..18).
    INode* addKeyedBox(float x0, int f0, float x1, int f1) {
        INode* box = addBoxNode(L"Box", 4.f, 4.f, 4.f, Point3(x0, 16.f, 14.f));
        NodeTransformKey a, b;
        a.time = f0 * kTicks, a.position = Point3(x0, 16.f, 14.f);
        b.time = f1 * kTicks, b.position = Point3(x1, 16.f, 14.f);
        box->SetTransformKeys({a, b});
        return box;
    }
    INode* addSphere(float radius, int segments, Point3 centre) {
        TriObject* tri = CreateNewTriObject();
        EXPECT_TRUE(buildSphereMesh(tri->mesh, radius, segments));
        INode* n = scene.CreateObjectNode(tri, L"Sphere");
        n->SetLocalTM(TransMatrix(centre));
        return n;
    }
    std::vector<uint8_t> deviceSolid() {
        return engine_test::readDevice(engineState().grid.solid, size_t(cells));
    }
    std::vector<uint8_t> deviceInterior() {
        return engine_test::readDevice(engineState().grid.interiorMask, size_t(cells));
    }
    std::vector<float> deviceVelocity() {
        return engine_test::readDevice(engineState().grid.solidVel, size_t(3 * cells));
    }
    // Fills the device solid mask and velocities with markers that no voxelisation writes.
    void markDevice() {
        std::vector<uint8_t> m(size_t(cells), 7);
        std::vector<float> v(size_t(3 * cells), -123.f);
        ASSERT_TRUE(uploadSolidMask(m.data()));
        ASSERT_TRUE(uploadSolidVelocity(v.data()));
    }
    bool deviceStillMarked() {
        const auto m = deviceSolid();
        const auto v = deviceVelocity();
        return std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 7; }) &&
               std::all_of(v.begin(), v.end(), [](float f) { return f == -123.f; });
    }
    int64_t count(const std::vector<uint8_t>& m) { return std::count(m.begin(), m.end(), uint8_t(1)); }
    size_t at(int x, int y, int z) const {
        const GridP& g = object->solverConfig.grid;
        return size_t(x + int64_t(g.nx) * (y + int64_t(g.ny) * z));
    }

    PellimarFluidObject* object = nullptr;
    int64_t cells = 0;
};

TEST(ColliderSubdivision, TableOfGridsAndDetail) {
    struct Case {
        int colSub, nx, ny, nz, n;
        int64_t words;
        int mb;
    };
    const Case cases[] = {
        {4, 256, 256, 128, 3, 7077888, 27}, {4, 128, 128, 128, 4, 4194304, 16},
        {0, 128, 128, 128, 1, 0, 0},        {-3, 64, 64, 64, 1, 0, 0},
        {9, 64, 64, 64, 4, 524288, 2},      {2, 1024, 1024, 1024, 1, 0, 0},
    };
    for (const Case& c : cases) {
        const int n = colliderSubdivision(c.colSub, c.nx, c.ny, c.nz);
        EXPECT_EQ(n, c.n) << c.colSub << " on " << c.nx << "x" << c.ny << "x" << c.nz;
        EXPECT_EQ(colliderFineWords(n, c.nx, c.ny, c.nz), c.words);
        EXPECT_EQ(colliderFineWords(n, c.nx, c.ny, c.nz) / (1 << 18), c.mb);
    }
}

TEST_F(ColliderVoxeliserTest, SubdivisionReachesTheObjectAndSettings) {
    setUpSolver(16, 16, 16);
    addCollider(addBoxNode(L"Box", 4.f, 4.f, 4.f, Point3(8.f, 8.f, 6.f)));
    settingsBlock().colSub = 2;
    sample(0);
    EXPECT_EQ(object->colliders.colSubUsed, 2);
    EXPECT_EQ(settingsBlock().colSubUsed, 2);
    EXPECT_EQ(object->colliders.fineSolidBits.size(), size_t(16 * 16 * 16 * 8 / 32));
    EXPECT_EQ(object->colliders.fineSolidCounts.size(), size_t(16 * 16 * 16));
    EXPECT_NE(engineState().grid.fineSolidBits, nullptr);
    settingsBlock().colSub = 0;
    sample(0);
    EXPECT_EQ(object->colliders.colSubUsed, 1);
    EXPECT_TRUE(object->colliders.fineSolidBits.empty());
    EXPECT_EQ(settingsBlock().solidGridMB, 0);
    EXPECT_EQ(engineState().grid.fineSolidBits, nullptr);
}

TEST_F(ColliderVoxeliserTest, HollowSphereInteriors) {
    setUpSolver(32, 32, 32);
    addCollider(addSphere(10.f, 32, Point3(16.3f, 15.8f, 16.1f)));
    settingsBlock().solidInteriors = 1;
    sample(0);
    const int64_t filled = count(object->colliders.solidMask);
    EXPECT_EQ(object->colliders.solidMask[at(16, 16, 16)], 1);
    EXPECT_EQ(deviceSolid()[at(16, 16, 16)], 1);
    EXPECT_GT(filled, 3500);  // a ball of radius 10 holds about 4,200 cells

    settingsBlock().solidInteriors = 0;
    sample(0);
    EXPECT_TRUE(object->colliders.collidersChanged);
    const int64_t shell = count(object->colliders.solidMask);
    EXPECT_EQ(object->colliders.solidMask[at(16, 16, 16)], 0);
    EXPECT_LT(shell, filled / 2);
    const auto interior = deviceInterior();
    EXPECT_EQ(interior[at(16, 16, 16)], 1);
    EXPECT_EQ(count(interior), filled);
    EXPECT_EQ(interior[at(1, 1, 1)], 0);

    // Dilation thickens the shell but never reaches the centre.
    settingsBlock().colOffset = 2;
    sample(0);
    EXPECT_GT(count(object->colliders.solidMask), shell);
    EXPECT_EQ(object->colliders.solidMask[at(16, 16, 16)], 0);
}

// A collider the grid cuts (a ball through a wall, a slab wider than the domain under its floor)
// still has its interior: the outside flood does not enter through the cut.
TEST_F(ColliderVoxeliserTest, CollidersCutByTheGridKeepTheirInteriors) {
    setUpSolver(32, 32, 32);
    struct Case {
        const char* what;
        std::function<INode*()> make;
        int x, y, z;  // a cell deep inside the collider
    } cases[] = {
        {"ball through the +x wall", [&] { return addSphere(10.f, 32, Point3(30.3f, 15.8f, 16.1f)); }, 28, 16,
         16},
        {"ball through a corner", [&] { return addSphere(10.f, 32, Point3(1.2f, 0.7f, 16.1f)); }, 1, 1, 16},
        {"slab under the floor",
         [&] { return addBoxNode(L"Slab", 60.f, 60.f, 12.f, Point3(16.f, 16.f, -6.f)); }, 16, 16, 2},
    };
    for (const Case& c : cases) {
        INode* node = addCollider(c.make());
        sample(0);
        const auto interior = deviceInterior();
        EXPECT_EQ(interior[at(c.x, c.y, c.z)], 1) << c.what;
        EXPECT_EQ(interior[at(16, 16, 28)], 0) << c.what;  // the open middle of the domain stays open
        removeCollider(node);
    }
    // An open ground plane wider than the domain, just above its floor, has no inside: nothing
    // above or below it is interior.
    TriObject* tri = CreateNewTriObject();
    tri->mesh.setNumVerts(4);
    tri->mesh.setNumFaces(2);
    tri->mesh.setVert(0, Point3(-20.f, -20.f, 0.2f));
    tri->mesh.setVert(1, Point3(60.f, -20.f, 0.2f));
    tri->mesh.setVert(2, Point3(60.f, 60.f, 0.2f));
    tri->mesh.setVert(3, Point3(-20.f, 60.f, 0.2f));
    tri->mesh.faces[0].setVerts(0, 1, 2);
    tri->mesh.faces[1].setVerts(0, 2, 3);
    addCollider(scene.CreateObjectNode(tri, L"Ground"));
    sample(0);
    const auto interior = deviceInterior();
    EXPECT_EQ(interior[at(16, 16, 1)], 0);
    EXPECT_EQ(count(interior), count(object->colliders.solidMask));
}

TEST(ColliderDilation, OneCellGrowsByTheOctahedralNumbers) {
    const int expected[4] = {1, 7, 25, 63};
    for (int passes = 0; passes <= 3; ++passes) {
        std::vector<uint8_t> m(9 * 9 * 9, 0);
        m[4 + 9 * (4 + 9 * 4)] = 1;
        dilateSolidMask(m, 9, 9, 9, passes);
        EXPECT_EQ(std::count(m.begin(), m.end(), uint8_t(1)), expected[passes]) << passes << " passes";
    }
}

TEST_F(ColliderVoxeliserTest, ConvexAndBoxProxiesOfAnLShape) {
    setUpSolver(24, 24, 24);
    Mesh a, b;
    ASSERT_TRUE(buildBoxMesh(a, 16.f, 4.f, 4.f));
    ASSERT_TRUE(buildBoxMesh(b, 4.f, 16.f, 4.f));
    TriObject* tri = CreateNewTriObject();
    Mesh& l = tri->mesh;
    l.setNumVerts(16);
    l.setNumFaces(24);
    for (int i = 0; i < 8; ++i) {
        // Faces between cell boundaries: the arms cover cells x 4..20, y 4..8 and x 4..8, y 4..20.
        l.setVert(i, a.verts[i] + Point3(12.5f, 6.5f, 4.5f));
        l.setVert(i + 8, b.verts[i] + Point3(6.5f, 12.5f, 4.5f));
    }
    for (int f = 0; f < 12; ++f) {
        l.faces[f] = a.faces[f];
        l.faces[f + 12] = b.faces[f];
        for (int k = 0; k < 3; ++k) l.faces[f + 12].v[k] += 8;
    }
    addCollider(int32_t(scene.CreateObjectNode(tri, L"L")->GetHandle()));

    sample(0);
    EXPECT_EQ(object->colliders.solidMask[at(12, 6, 6)], 0);  // inside the arm: only the shell is solid
    settingsBlock().colProxy = 1;
    sample(0);
    EXPECT_EQ(object->colliders.solidMask[at(12, 6, 6)], 1);
    EXPECT_EQ(object->colliders.solidMask[at(6, 14, 6)], 1);
    EXPECT_EQ(object->colliders.solidMask[at(15, 15, 6)], 0);  // the inner corner stays open
    settingsBlock().colProxy = 2;
    sample(0);
    EXPECT_EQ(object->colliders.solidMask[at(15, 15, 6)], 1);
    EXPECT_EQ(count(object->colliders.solidMask), 17 * 17 * 5);
}

// Through the substep seam: the evaluation samples t, then each substep of its one step samples
// its own time, with the signed time since the previous sample.
TEST_F(ColliderVoxeliserTest, KeyedBoxReadsItsSpeedAtEverySubstepCount) {
    setUpSolver(96, 32, 32);
    addCollider(addKeyedBox(10.f, 0, 70.f, 30));  // 60 units/s along x
    for (int substeps : {1, 2, 4}) {
        SCOPED_TRACE(substeps);
        SubstepContext context;
        const DomainView view = object->domainView();
        context.colliders = &object->colliders;
        context.domain = &view;
        context.t = (4 + substeps) * kTicks;
        context.ticksPerStep = float(kTicks);
        context.stepCount = 1;
        sampleColliders(object->colliders, object->domainView(),
                        context.t - kTicks);  // the previous evaluation
        sampleColliders(object->colliders, object->domainView(), context.t);
        for (int k = 0; k < substeps; ++k) {
            colliderSubstepCallback(&context, k, substeps, float(k) / substeps);
            const auto solid = deviceSolid();
            const auto v = deviceVelocity();
            ASSERT_GT(count(solid), 0);
            for (int64_t i = 0; i < cells; ++i) {
                if (!solid[size_t(i)]) continue;
                ASSERT_NEAR(v[size_t(3 * i)], 60.f, 1.2f) << "cell " << i;
                ASSERT_NEAR(v[size_t(3 * i + 1)], 0.f, 1e-3f);
                ASSERT_NEAR(v[size_t(3 * i + 2)], 0.f, 1e-3f);
            }
            EXPECT_NEAR(object->colliders.maxColliderSpeed, 60.f, 1.2f);
        }
    }
}

TEST_F(ColliderVoxeliserTest, ScrubsAndStops) {
    setUpSolver(96, 32, 32);
    addCollider(addKeyedBox(10.f, 0, 70.f, 30));
    sample(10 * kTicks);
    sample(40 * kTicks, 30 * kTicks);  // a scrub: 40 units in one second
    for (float f : deviceVelocity()) ASSERT_LE(f, 60.f * 1.001f);
    EXPECT_GT(object->colliders.maxColliderSpeed, 0.f);

    sample(29 * kTicks, -11 * kTicks);
    sample(30 * kTicks);
    EXPECT_NEAR(object->colliders.maxColliderSpeed, 60.f, 1.2f);
    sample(31 * kTicks);  // the keys ended at frame 30: the box stands still
    EXPECT_EQ(object->colliders.maxColliderSpeed, 0.f);
    for (float f : deviceVelocity()) ASSERT_EQ(f, 0.f);
    EXPECT_GT(count(deviceSolid()), 0);
    markDevice();
    sample(32 * kTicks);
    sample(33 * kTicks);
    EXPECT_TRUE(deviceStillMarked()) << "an unchanged call uploaded";
}

TEST_F(ColliderVoxeliserTest, LongMoveIsSweptUnbroken) {
    setUpSolver(96, 32, 32);
    INode* box = addCollider(addBoxNode(L"Box", 4.f, 4.f, 4.f, Point3(10.f, 16.f, 14.f)));
    sample(0);
    box->SetLocalTM(TransMatrix(Point3(60.f, 16.f, 14.f)));
    sample(kTicks);
    EXPECT_EQ(settingsBlock().sweepOverflow, 100);
    EXPECT_EQ(settingsBlock().sweepPositions, 96);
    for (int x = 8; x <= 62; ++x)
        EXPECT_EQ(object->colliders.solidMask[at(x, 16, 14)], 1) << "gap at x " << x;
    EXPECT_EQ(object->colliders.solidMask[at(7, 16, 14)], 0);
    EXPECT_EQ(object->colliders.solidMask[at(63, 16, 14)], 0);
}

// A collider that jumps across the whole domain and far beyond it in one frame: the sweep follows
// the part of its path inside the grid, so the cells it crossed are solid without a gap.
TEST_F(ColliderVoxeliserTest, FarJumpIsSweptWhereItCrossesTheGrid) {
    setUpSolver(48, 32, 32);
    INode* box = addCollider(addBoxNode(L"Box", 4.f, 4.f, 4.f, Point3(-1.0e7f, 16.f, 14.f)));
    sample(0);
    box->SetLocalTM(TransMatrix(Point3(1.0e7f, 16.f, 14.f)));
    sample(kTicks);
    EXPECT_EQ(settingsBlock().sweepPositions, 96);
    for (int x = 0; x < 48; ++x) EXPECT_EQ(object->colliders.solidMask[at(x, 16, 14)], 1) << "gap at x " << x;
    EXPECT_EQ(object->colliders.solidMask[at(20, 16, 24)], 0) << "stamped off the path";
}

// Colliders with far transforms on a 16^3 grid: what lies outside the grid stamps nothing and
// takes none of the stamp budget, and a collider teleported far away (and scaled up on the way)
// is swept only where its path crosses the grid, with the lattice that its faces need there.
TEST_F(ColliderVoxeliserTest, FarCollidersStampWhatTheyOverlap) {
    setUpSolver(16, 16, 16);
    const Point3 far(1.0e7f, -1.0e7f, 1.0e7f);
    const Matrix3 farAndHuge = ScaleMatrix(Point3(1.0e4f, 1.0e4f, 1.0e4f)) * TransMatrix(far);

    // A sphere far outside from its first sample on: nothing solid, no stamps, at rest.
    INode* away = addCollider(addSphere(3.f, 24, Point3(0.f, 0.f, 0.f)));
    away->SetLocalTM(farAndHuge);
    sample(0);
    EXPECT_EQ(count(object->colliders.solidMask), 0);
    EXPECT_EQ(lastColliderVoxeliseStats().stamps, 0);
    EXPECT_EQ(object->colliders.maxColliderSpeed, 0.f);

    // A sphere in the middle, then teleported far along (1, -1, 1) and scaled up.
    INode* ball = addCollider(addSphere(3.f, 24, Point3(8.f, 8.f, 8.f)));
    sample(kTicks);
    const int64_t inside = count(object->colliders.solidMask);
    EXPECT_GT(inside, 20);
    ball->SetLocalTM(farAndHuge);
    sample(2 * kTicks);
    EXPECT_EQ(object->colliders.solidMask[at(8, 8, 8)], 1) << "where it stood";
    for (int k = 1; k <= 7; ++k)
        EXPECT_EQ(object->colliders.solidMask[at(8 + k, 8 - k, 8 + k)], 1) << "gap on the path at step " << k;
    EXPECT_EQ(object->colliders.solidMask[at(2, 14, 2)], 0) << "stamped off the path";
    EXPECT_EQ(object->colliders.solidMask[at(14, 14, 2)], 0) << "stamped off the path";
    EXPECT_GT(object->colliders.maxColliderSpeed, 1.0e8f);
    EXPECT_EQ(settingsBlock().sweepPositions, kColliderSweepCap);
    // The far placement alone would ask for the densest lattice on every face (its faces are
    // thousands of cells wide): a billion stamps, cut down by the budget.
    EXPECT_LT(lastColliderVoxeliseStats().stamps, 50'000'000);

    // Both stand far away now (a full voxelisation, as after any change): the grid is empty and
    // nothing moves.
    object->colliders.lastColliderListVersion = -1;
    sample(3 * kTicks);
    EXPECT_EQ(count(object->colliders.solidMask), 0);
    EXPECT_EQ(lastColliderVoxeliseStats().stamps, 0);
    EXPECT_EQ(object->colliders.maxColliderSpeed, 0.f);
    for (float v : deviceVelocity()) ASSERT_EQ(v, 0.f);

    // A slab far wider than the grid whose top lies inside it: the layer it fills is solid
    // edge to edge, the layers above it empty.
    removeCollider(away);
    removeCollider(ball);
    addCollider(addBoxNode(L"Slab", 600.f, 600.f, 10.f, Point3(8.f, 8.f, -5.5f)));
    sample(4 * kTicks);
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(object->colliders.solidMask[at(i, j, 4)], 1) << i << ", " << j;
            ASSERT_EQ(object->colliders.solidMask[at(i, j, 6)], 0) << i << ", " << j;
        }
}

TEST_F(ColliderVoxeliserTest, UnchangedCallsUploadNothingAndChangesRevoxelise) {
    setUpSolver(32, 32, 32);
    INode* box = addCollider(addBoxNode(L"Box", 6.f, 6.f, 6.f, Point3(16.f, 16.f, 10.f)));
    sample(0);
    EXPECT_TRUE(object->colliders.collidersChanged);
    const int64_t solid = count(deviceSolid());
    ASSERT_GT(solid, 0);

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"nothing", [] {}},
        {"colOffset", [] { settingsBlock().colOffset = 1; }},
        {"colProxy", [] { settingsBlock().colProxy = 2; }},
        {"colQuality", [] { settingsBlock().colQuality = 2; }},
        {"solidInteriors", [] { settingsBlock().solidInteriors = 1; }},
        {"domain transform", [this] { object->worldToDomain = TransMatrix(Point3(1.f, 0.f, 0.f)); }},
        {"collider moved", [box] { box->SetLocalTM(TransMatrix(Point3(17.f, 16.f, 10.f))); }},
        {"mesh edited",
         [box] {
             Mesh& m = static_cast<TriObject*>(box->GetObjectRef())->mesh;
             for (int i = 0; i < m.numVerts; ++i) m.verts[i] = m.verts[i] * 0.5f;
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        markDevice();
        c.apply();
        sample(0);
        const bool changed = std::string(c.what) != "nothing";
        EXPECT_EQ(deviceStillMarked(), !changed);
    }
}

TEST_F(ColliderVoxeliserTest, FloatersAreSolidButNotStatic) {
    setUpSolver(32, 32, 32);
    INode* wall = addCollider(addBoxNode(L"Wall", 4.f, 4.f, 4.f, Point3(8.f, 8.f, 8.f)));
    INode* raft = addCollider(addBoxNode(L"Raft", 4.f, 4.f, 4.f, Point3(24.f, 24.f, 8.f)));
    scenePicks.floaterNodes.push_back(int32_t(raft->GetHandle()));
    sample(0);
    EXPECT_EQ(object->colliders.solidMask[at(24, 22, 8)], 1);
    EXPECT_EQ(object->colliders.staticColliderMask[at(24, 22, 8)], 0);
    EXPECT_EQ(object->colliders.solidMask[at(8, 6, 8)], 1);
    EXPECT_EQ(object->colliders.staticColliderMask[at(8, 6, 8)], 1);
    (void)wall;
}

TEST_F(ColliderVoxeliserTest, NewAndRepickedCollidersStartAtRest) {
    setUpSolver(64, 32, 32);
    INode* box = addCollider(addBoxNode(L"Box", 4.f, 4.f, 4.f, Point3(10.f, 16.f, 14.f)));
    sample(0);
    for (float f : deviceVelocity()) ASSERT_EQ(f, 0.f);
    box->SetLocalTM(TransMatrix(Point3(12.f, 16.f, 14.f)));
    sample(kTicks);
    EXPECT_NEAR(object->colliders.maxColliderSpeed, 60.f, 0.5f);

    removeCollider(box);
    sample(2 * kTicks);
    EXPECT_EQ(count(deviceSolid()), 0);
    EXPECT_TRUE(object->colliders.colliderPrevTMs.empty());
    box->SetLocalTM(TransMatrix(Point3(30.f, 16.f, 14.f)));
    addCollider(box);
    sample(3 * kTicks);
    EXPECT_GT(count(deviceSolid()), 0);
    EXPECT_EQ(object->colliders.maxColliderSpeed, 0.f);
    for (float f : deviceVelocity()) ASSERT_EQ(f, 0.f);
}

TEST(ColliderVelocityExtension, FirstMovingSolidNeighbourInOrder) {
    // Neighbour offsets in the order -X, +X, -Y, +Y, -Z, +Z.
    const int off[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    struct Case {
        const char* what;
        int solidMoving[6];  // 1 solid and moving, 2 solid at rest, 3 moving but not solid
        int expected;        // neighbour whose velocity the centre takes (-1 none)
    };
    const Case cases[] = {
        {"all moving", {1, 1, 1, 1, 1, 1}, 0},         {"+X before -Y", {0, 1, 1, 0, 0, 0}, 1},
        {"resting -X skipped", {2, 0, 0, 1, 0, 0}, 3}, {"non-solid -X skipped", {3, 0, 0, 0, 0, 1}, 5},
        {"nothing moving", {2, 0, 3, 0, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = 5;
        std::vector<uint8_t> mask(n * n * n, 0);
        std::vector<float> vel(3 * n * n * n, 0.f);
        auto idx = [&](int x, int y, int z) { return size_t(x + n * (y + n * z)); };
        mask[idx(2, 2, 2)] = 1;
        for (int k = 0; k < 6; ++k) {
            const size_t i = idx(2 + off[k][0], 2 + off[k][1], 2 + off[k][2]);
            if (c.solidMoving[k] == 1 || c.solidMoving[k] == 2) mask[i] = 1;
            if (c.solidMoving[k] == 1 || c.solidMoving[k] == 3) vel[3 * i] = float(k + 1);
        }
        extendSolidVelocity(mask, vel, n, n, n);
        EXPECT_EQ(vel[3 * idx(2, 2, 2)], c.expected < 0 ? 0.f : float(c.expected + 1));
    }
}

// A cell-by-cell sweep of every interior cell, three passes in z, y, x order, each cell taking
// the first solid moving neighbour (-X, +X, -Y, +Y, -Z, +Z) as the sweep finds it.
void sweepEveryCell(const std::vector<uint8_t>& mask, std::vector<float>& vel, int nx, int ny, int nz,
                    const uint8_t* keep) {
    const int64_t sy = nx, sz = int64_t(nx) * ny;
    const int64_t offsets[6] = {-1, 1, -sy, sy, -sz, sz};
    for (int pass = 0; pass < 3; ++pass)
        for (int z = 1; z < nz - 1; ++z)
            for (int y = 1; y < ny - 1; ++y)
                for (int x = 1; x < nx - 1; ++x) {
                    const int64_t i = z * sz + y * sy + x;
                    float* v = vel.data() + 3 * i;
                    if (!mask[size_t(i)] || (keep && keep[i]) || v[0] != 0.f || v[1] != 0.f || v[2] != 0.f)
                        continue;
                    for (int64_t d : offsets) {
                        const float* w = vel.data() + 3 * (i + d);
                        if (mask[size_t(i + d)] && (w[0] != 0.f || w[1] != 0.f || w[2] != 0.f)) {
                            v[0] = w[0], v[1] = w[1], v[2] = w[2];
                            break;
                        }
                    }
                }
}

TEST(ColliderVelocityExtension, SameAsSweepOverEveryCell) {
    // Random solids (some kept) with a few moving seeds: chains run along every axis within a pass.
    const int nx = 23, ny = 17, nz = 29;
    const size_t cells = size_t(nx) * ny * nz;
    for (const bool withKeep : {false, true}) {
        SCOPED_TRACE(withKeep ? "kept cells" : "no kept cells");
        uint32_t state = 12345u;
        auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
        std::vector<uint8_t> mask(cells), keep(cells);
        std::vector<float> vel(3 * cells, 0.f);
        for (size_t i = 0; i < cells; ++i) {
            mask[i] = next() % 100 < 70;
            keep[i] = withKeep && next() % 100 < 10;
            if (mask[i] && next() % 100 < 3) vel[3 * i + next() % 3] = float(next() % 1000) - 500.f;
        }
        const auto initialZeros = std::count(vel.begin(), vel.end(), 0.f);
        std::vector<float> expected = vel;
        sweepEveryCell(mask, expected, nx, ny, nz, withKeep ? keep.data() : nullptr);
        extendSolidVelocity(mask, vel, nx, ny, nz, withKeep ? keep.data() : nullptr);
        EXPECT_TRUE(same_on_all_cores::bitIdentical(vel, expected));
        EXPECT_LT(std::count(vel.begin(), vel.end(), 0.f), initialZeros);  // the extension filled cells
    }
}

TEST_F(ColliderVoxeliserTest, GridWallFillOpensGrazedCells) {
    setUpSolver(8, 8, 8);
    TriObject* tri = CreateNewTriObject();
    ASSERT_TRUE(buildPlaneMesh(tri->mesh, 3.2f, 3.2f));
    INode* plane = scene.CreateObjectNode(tri, L"Plane");
    plane->SetLocalTM(TransMatrix(Point3(3.8f, 3.8f, 2.25f)));  // x, y 2.2 .. 5.4; sub-layer 4 of z
    addCollider(plane);
    FluidSettings& s = settingsBlock();
    s.colSub = 2;
    s.colGridFill = 50;
    sample(0);
    ASSERT_EQ(object->colliders.colSubUsed, 2);
    EXPECT_EQ(object->colliders.fineSolidCounts[at(3, 3, 2)], 4);
    EXPECT_EQ(object->colliders.fineSolidCounts[at(5, 3, 2)], 2);
    EXPECT_EQ(object->colliders.fineSolidCounts[at(5, 5, 2)], 1);
    EXPECT_EQ(s.gridFillOpened, 7);
    EXPECT_EQ(object->colliders.solidMask[at(3, 3, 2)], 1);
    EXPECT_EQ(object->colliders.solidMask[at(5, 3, 2)], 0);
    EXPECT_EQ(object->colliders.solidMask[at(5, 5, 2)], 0);
    EXPECT_EQ(count(object->colliders.solidMask), 9);
    // With SOLID INTERIORS on the test does not run.
    s.solidInteriors = 1;
    sample(0);
    EXPECT_EQ(s.gridFillOpened, 0);
    EXPECT_EQ(object->colliders.solidMask[at(5, 3, 2)], 1);
}

// The stamping runs in slabs of grid layers on the workers: a moving sphere swept across the
// slabs, a static box it overlaps and a floating raft, at two sub-cells per cell, leave the same
// masks, sub-cell bits and counts, velocities and top speed on one worker as on all of them.
TEST_F(ColliderVoxeliserTest, SameGridsOnOneAndAllCores) {
    setUpSolver(40, 36, 48);
    FluidSettings& s = settingsBlock();
    s.colSub = 2;
    s.colOffset = 1;
    s.colGridFill = 30;
    INode* sphere = addCollider(addSphere(12.f, 24, Point3(18.f, 18.f, 20.f)));
    addCollider(addBoxNode(L"Wall", 8.f, 30.f, 30.f, Point3(30.f, 18.f, 10.f)));
    INode* raft = addCollider(addBoxNode(L"Raft", 10.f, 10.f, 4.f, Point3(12.f, 12.f, 30.f)));
    scenePicks.floaterNodes.push_back(int32_t(raft->GetHandle()));
    struct Grids {
        std::vector<uint8_t> solid, stat, counts, interior;
        std::vector<uint32_t> bits;
        std::vector<float> vel;
        float maxSpeed;
    };
    auto produce = [&] {
        object->colliders.colliderPrevTMs.clear();
        object->colliders.lastColliderListVersion = -1;
        sphere->SetLocalTM(TransMatrix(Point3(18.f, 18.f, 14.f)));
        sample(0);
        sphere->SetLocalTM(TransMatrix(Point3(21.f, 17.f, 27.f)));
        sample(kTicks);
        return Grids{object->colliders.solidMask,       object->colliders.staticColliderMask,
                     object->colliders.fineSolidCounts, deviceInterior(),
                     object->colliders.fineSolidBits,   object->colliders.solidVelocity,
                     object->colliders.maxColliderSpeed};
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(produce);
    EXPECT_GT(settingsBlock().sweepPositions, 0);
    EXPECT_GT(std::count(one.solid.begin(), one.solid.end(), uint8_t(1)), 1000);
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.solid, all.solid));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.stat, all.stat));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.counts, all.counts));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.interior, all.interior));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.bits, all.bits));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.vel, all.vel));
    EXPECT_GT(one.maxSpeed, 0.f);
    EXPECT_EQ(one.maxSpeed, all.maxSpeed);
}

// The stamping's slabs are cut where the faces' work lies, one per worker, so their layers
// depend on the worker count: a small static box listed first, a moving sphere with a face whose
// corner lies outside its vertex array (skipped), and a floating raft leave the same grids on 2,
// 3, 5 and 8 workers (slabs with no layers among them) as on one, call after call as the face
// list is reused.
TEST_F(ColliderVoxeliserTest, SameGridsForEveryWorkerCount) {
    setUpSolver(30, 28, 40);
    FluidSettings& s = settingsBlock();
    s.colSub = 2;
    s.colOffset = 1;
    addCollider(addBoxNode(L"Post", 2.f, 2.f, 3.f, Point3(4.f, 4.f, 1.f)));
    INode* sphere = addSphere(8.f, 16, Point3(15.f, 14.f, 12.f));
    {
        Mesh& m = static_cast<TriObject*>(sphere->GetObjectRef())->mesh;
        m.faces[3].setVerts(0, 1, DWORD(m.numVerts + 7));
    }
    addCollider(sphere);
    INode* raft = addCollider(addBoxNode(L"Raft", 8.f, 8.f, 3.f, Point3(12.f, 12.f, 30.f)));
    scenePicks.floaterNodes.push_back(int32_t(raft->GetHandle()));
    struct Grids {
        std::vector<uint8_t> solid, stat, counts;
        std::vector<uint32_t> bits;
        std::vector<float> vel;
        float maxSpeed;
        int64_t stamps;
    };
    auto produce = [&](int workers) {
        pfxSetWorkerCount(workers);
        object->colliders.colliderPrevTMs.clear();
        object->colliders.lastColliderListVersion = -1;
        std::vector<Grids> calls;
        const Point3 path[3] = {{15.f, 14.f, 12.f}, {17.f, 13.f, 20.f}, {16.f, 15.f, 23.f}};
        for (int k = 0; k < 3; ++k) {
            sphere->SetLocalTM(TransMatrix(path[k]));
            sample(k * kTicks);
            calls.push_back(Grids{object->colliders.solidMask, object->colliders.staticColliderMask,
                                  object->colliders.fineSolidCounts, object->colliders.fineSolidBits,
                                  object->colliders.solidVelocity, object->colliders.maxColliderSpeed,
                                  lastColliderVoxeliseStats().stamps});
        }
        return calls;
    };
    const int previous = pfxWorkerCount();
    pfx_launch::setInlineThresholdForTest(0);  // every launch of more than one item on the pool
    const std::vector<Grids> one = produce(1);
    for (const int workers : {2, 3, 5, 8}) {
        SCOPED_TRACE(workers);
        const std::vector<Grids> many = produce(workers);
        ASSERT_EQ(one.size(), many.size());
        for (size_t k = 0; k < one.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(same_on_all_cores::bitIdentical(one[k].solid, many[k].solid));
            EXPECT_TRUE(same_on_all_cores::bitIdentical(one[k].stat, many[k].stat));
            EXPECT_TRUE(same_on_all_cores::bitIdentical(one[k].counts, many[k].counts));
            EXPECT_TRUE(same_on_all_cores::bitIdentical(one[k].bits, many[k].bits));
            EXPECT_TRUE(same_on_all_cores::bitIdentical(one[k].vel, many[k].vel));
            EXPECT_EQ(one[k].maxSpeed, many[k].maxSpeed);
            EXPECT_EQ(one[k].stamps, many[k].stamps);
        }
    }
    pfx_launch::setInlineThresholdForTest(-1);
    pfxSetWorkerCount(previous);
    EXPECT_GT(one[1].maxSpeed, 0.f);
    EXPECT_GT(std::count(one[1].solid.begin(), one[1].solid.end(), uint8_t(1)), 500);
}

// A collider whose mesh has no faces (a node emptied by its modifiers) stamps nothing, at one
// worker and at several, where the stamping cuts its slabs by the faces' work.
TEST_F(ColliderVoxeliserTest, AColliderWithoutFacesStampsNothingAtAnyWorkerCount) {
    setUpSolver(16, 16, 16);
    TriObject* tri = CreateNewTriObject();
    tri->mesh.setNumVerts(3);
    tri->mesh.setVert(0, Point3(2.f, 2.f, 2.f));
    tri->mesh.setVert(1, Point3(8.f, 2.f, 2.f));
    tri->mesh.setVert(2, Point3(2.f, 8.f, 2.f));
    addCollider(scene.CreateObjectNode(tri, L"Emptied"));
    const int previous = pfxWorkerCount();
    for (const int workers : {1, 2, 8}) {
        SCOPED_TRACE(workers);
        pfxSetWorkerCount(workers);
        object->colliders.lastColliderListVersion = -1;
        sample(workers * kTicks);
        EXPECT_EQ(
            std::count(object->colliders.solidMask.begin(), object->colliders.solidMask.end(), uint8_t(1)),
            0);
    }
    pfxSetWorkerCount(previous);
}

}  // namespace
