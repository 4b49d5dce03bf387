// The RAM frame cache: admission and charging, mesh copies and their replay.
#include "object/object_test_helper.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/object/ram_cache.h"

namespace {

using object_test::ObjectFixture;

constexpr int64_t kGiBBytes = int64_t(1) << 30;

// A cube of 8 vertices and 12 faces; optionally with vertex colours (one colour face per face)
// and map channels with the given numbers of map vertices (0: channel not supported).
Mesh cubeMesh(bool colours, int channel1Verts = 0, int channel2Verts = 0) {
    Mesh m;
    m.setNumVerts(8);
    m.setNumFaces(12);
    for (int i = 0; i < 8; ++i) m.setVert(i, Point3(float(i & 1), float((i >> 1) & 1), float(i >> 2)));
    for (int f = 0; f < 12; ++f) {
        m.faces[f].setVerts(DWORD(f % 8), DWORD((f + 1) % 8), DWORD((f + 3) % 8));
        m.faces[f].setSmGroup(DWORD(f + 1));
    }
    if (colours) {
        m.setNumVertCol(8);
        m.setNumVCFaces(12);
        for (int i = 0; i < 8; ++i) m.vertCol[i] = Point3(0.1f * float(i), 0.5f, 1.f);
        for (int f = 0; f < 12; ++f)
            m.vcFace[f].setTVerts(DWORD(f % 8), DWORD((f + 2) % 8), DWORD((f + 5) % 8));
    }
    const int channelVerts[2] = {channel1Verts, channel2Verts};
    for (int mp = 1; mp <= 2; ++mp) {
        if (channelVerts[mp - 1] < 1) continue;
        m.setMapSupport(mp, TRUE);
        m.setNumMapVerts(mp, channelVerts[mp - 1]);
        m.setNumMapFaces(mp, 12);
        for (int i = 0; i < channelVerts[mp - 1]; ++i) m.mapVerts(mp)[i] = Point3(float(mp), float(i), 0.25f);
        for (int f = 0; f < 12; ++f)
            m.mapFaces(mp)[f].setTVerts(DWORD(f % channelVerts[mp - 1]), 0,
                                        DWORD((f + 1) % channelVerts[mp - 1]));
    }
    return m;
}

template <typename T>
bool sameBytes(const T* a, const T* b, int n) {
    return n == 0 || (a && b && std::memcmp(a, b, sizeof(T) * size_t(n)) == 0);
}

class RamCache : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        clearRamCache();
    }
    void TearDown() override {
        clearRamCache();
        ObjectFixture::TearDown();
    }
    // An engine holding the small domain's reset fill (6,144 particles).
    void simulateOneFrame() {
        INode* node = addFluidNode();
        evaluateAt(node, 1);
        ASSERT_GT(getParticleCount(), 1000);
        clearRamCache();
    }
    // A pool of exactly n particles, at rest on a line: staging at most n brings every one back.
    void smallPool(int n) {
        simulateOneFrame();
        std::vector<float4> pos(static_cast<size_t>(n)), vel(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            pos[size_t(i)] = float4{-10.f + 0.3f * float(i), 0.f, 1.f, 0.f};
            vel[size_t(i)] = float4{0.f, 0.f, 0.f, 0.5f};
        }
        ASSERT_TRUE(uploadParticles(pos.data(), vel.data(), n));
        ASSERT_EQ(getParticleCount(), n);
    }
};

TEST(RamCacheRules, AdmissionOfParticleStores) {
    struct Case {
        int64_t budget, used, count;
        bool admitted;
    };
    const Case cases[] = {
        {kGiBBytes, 0, 8388608, true},    // 128 x 8,388,608 = 2^30
        {kGiBBytes, 0, 8388609, false},   // one more needs more than the budget
        {kGiBBytes, 0, 10000000, false},  // 1.28 GB of budget for 10,000,000
        {10000, 0, 50, true},
        {10000, 9600, 50, false},  // 9,600 + 800 passes 10,000
        {10000, 9200, 50, true},
        {6399, 0, 50, false},  // 128 x 50 = 6,400
        // 64-bit: 200,000,000 particles need 25.6 GB; an 8 GiB budget refuses, a 32 GiB one admits.
        {8 * kGiBBytes, 0, 200000000, false},
        {32 * kGiBBytes, 0, 200000000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ramCacheAdmitsParticles(c.budget, c.used, c.count), c.admitted)
            << c.budget << " " << c.used << " " << c.count;
    EXPECT_EQ(ramCacheParticleBytes(200000000), int64_t(3200000000));
}

TEST(RamCacheRules, MeshBytesAndAdmission) {
    EXPECT_EQ(ramCacheMeshBytes(cubeMesh(false)), 336);
    EXPECT_EQ(ramCacheMeshBytes(cubeMesh(true)), 576);
    EXPECT_EQ(ramCacheMeshBytes(cubeMesh(true, 10)), 840);
    EXPECT_EQ(ramCacheMeshBytes(cubeMesh(true, 10, 4)), 840 + 144 + 48);
    const int64_t d = 840;
    EXPECT_TRUE(ramCacheAdmitsMesh(8 * d, 0, d));
    EXPECT_FALSE(ramCacheAdmitsMesh(8 * d - 1, 0, d));
    EXPECT_FALSE(ramCacheAdmitsMesh(8 * d, 8 * d - d + 1, d));
}

TEST(RamCacheRules, MeshStoreChargesAndRefusesOnTheBudget) {
    clearRamCache();
    const Mesh mesh = cubeMesh(true, 10);
    cacheFrameMesh(3, 8 * 840 - 1, mesh);
    EXPECT_EQ(findCachedFrame(3), nullptr);
    cacheFrameMesh(3, 8 * 840, mesh);
    ASSERT_NE(findCachedFrame(3), nullptr);
    EXPECT_TRUE(cachedFrameHasMesh(findCachedFrame(3)));
    EXPECT_EQ(ramCacheBytesCharged(), 840);
    // A record made by a mesh store keeps no particles.
    const StagedParticle* particles = nullptr;
    EXPECT_EQ(cachedFrameParticles(findCachedFrame(3), &particles), 0);
    EXPECT_EQ(particles, nullptr);
    // The frame already holds a mesh: a second store changes nothing.
    cacheFrameMesh(3, kGiBBytes, cubeMesh(false));
    EXPECT_EQ(ramCacheBytesCharged(), 840);
    EXPECT_EQ(findCachedFrame(3)->mesh.vertexColours.size(), 8u);
    // Empty meshes are not stored.
    cacheFrameMesh(4, kGiBBytes, Mesh());
    EXPECT_EQ(findCachedFrame(4), nullptr);
    clearRamCache();
    EXPECT_EQ(ramCacheFrameCount(), 0);
    EXPECT_EQ(ramCacheBytesCharged(), 0);
}

TEST(RamCacheRules, ReplayGivesBackEveryArray) {
    clearRamCache();
    Mesh source = cubeMesh(true, 10, 5);
    cacheFrameMesh(1, kGiBBytes, source);
    Mesh target;
    ASSERT_TRUE(replayCachedMesh(findCachedFrame(1), target));
    ASSERT_EQ(target.getNumVerts(), 8);
    ASSERT_EQ(target.getNumFaces(), 12);
    EXPECT_TRUE(sameBytes(target.verts, source.verts, 8));
    EXPECT_TRUE(sameBytes(target.faces, source.faces, 12));
    ASSERT_EQ(target.getNumVertCol(), 8);
    ASSERT_EQ(target.getNumVCFaces(), 12);
    EXPECT_TRUE(sameBytes(target.vertCol, source.vertCol, 8));
    EXPECT_TRUE(sameBytes(target.vcFace, source.vcFace, 12));
    for (int mp = 1; mp <= 2; ++mp) {
        SCOPED_TRACE(mp);
        ASSERT_TRUE(target.mapSupport(mp));
        ASSERT_EQ(target.getNumMapVerts(mp), source.getNumMapVerts(mp));
        ASSERT_EQ(target.getNumMapFaces(mp), 12);
        EXPECT_TRUE(sameBytes(target.mapVerts(mp), source.mapVerts(mp), source.getNumMapVerts(mp)));
        EXPECT_TRUE(sameBytes(target.mapFaces(mp), source.mapFaces(mp), 12));
    }
    EXPECT_FALSE(replayCachedMesh(nullptr, target));
    clearRamCache();
}

TEST(RamCacheRules, ReplayLeavesNothingStale) {
    clearRamCache();
    // Frame 1: colours whose face count differs from the face count, and no channel 2.
    Mesh odd = cubeMesh(true, 10);
    odd.setNumVCFaces(11, TRUE);
    cacheFrameMesh(1, kGiBBytes, odd);
    // The target still holds another frame's colours and both channels.
    Mesh target = cubeMesh(true, 6, 6);
    ASSERT_TRUE(replayCachedMesh(findCachedFrame(1), target));
    EXPECT_EQ(target.getNumVertCol(), 0) << "colours without one colour face per face are dropped";
    EXPECT_EQ(target.getNumVCFaces(), 0);
    EXPECT_TRUE(target.mapSupport(1));
    EXPECT_EQ(target.getNumMapVerts(1), 10);
    EXPECT_FALSE(target.mapSupport(2)) << "an uncached channel is switched off";
    clearRamCache();
}

TEST_F(RamCache, SmallBudgetStoresTwelveFramesOfFifty) {
    smallPool(50);
    for (int f = 1; f <= 20; ++f) cacheFrameParticles(f, 10000, 50, 0);
    EXPECT_EQ(ramCacheFrameCount(), 12);
    EXPECT_EQ(ramCacheBytesCharged(), 9600);
    ramCacheStats(settingsBlock());
    EXPECT_EQ(settingsBlock().ramCacheFrames, 12);
    EXPECT_FLOAT_EQ(settingsBlock().ramCacheUsedGB, float(9600.0 / double(kGiBBytes)));
    EXPECT_NE(findCachedFrame(12), nullptr);
    EXPECT_EQ(findCachedFrame(13), nullptr);
    const StagedParticle* p = nullptr;
    EXPECT_EQ(cachedFrameParticles(findCachedFrame(1), &p), 50);
    EXPECT_NE(p, nullptr);
}

TEST_F(RamCache, AFrameStoredTwiceKeepsTheFirstCopyAndAMeshJoinsIt) {
    simulateOneFrame();
    cacheFrameParticles(5, kGiBBytes, 1000, 1);
    ASSERT_NE(findCachedFrame(5), nullptr);
    const std::vector<StagedParticle> first = findCachedFrame(5)->particles;
    EXPECT_EQ(findCachedFrame(5)->colourChannel, 1);
    cacheFrameParticles(5, kGiBBytes, 2000, 0);
    EXPECT_EQ(ramCacheFrameCount(), 1);
    EXPECT_EQ(findCachedFrame(5)->colourChannel, 1);
    ASSERT_EQ(findCachedFrame(5)->particles.size(), first.size());
    EXPECT_TRUE(sameBytes(findCachedFrame(5)->particles.data(), first.data(), int(first.size())));
    EXPECT_EQ(ramCacheBytesCharged(), 16 * int64_t(first.size()));

    cacheFrameMesh(5, kGiBBytes, cubeMesh(false));
    EXPECT_EQ(ramCacheFrameCount(), 1) << "the mesh joins the particle record";
    EXPECT_TRUE(cachedFrameHasMesh(findCachedFrame(5)));
    EXPECT_EQ(findCachedFrame(5)->particleCount, int(first.size()));
    EXPECT_EQ(ramCacheBytesCharged(), 16 * int64_t(first.size()) + 336);

    // A frame whose record a mesh store made keeps no particles.
    cacheFrameMesh(6, kGiBBytes, cubeMesh(false));
    cacheFrameParticles(6, kGiBBytes, 1000, 0);
    EXPECT_EQ(findCachedFrame(6)->particleCount, 0);
}

// Many frames on a small budget: the bytes charged always equal what the records hold.
TEST_F(RamCache, ChargesMatchWhatIsHeldThroughout) {
    simulateOneFrame();
    const Mesh small = cubeMesh(true, 10);
    const int64_t budget = 400000;
    for (int f = 0; f < 500; ++f) {
        if (f % 3 != 1) cacheFrameParticles(f, budget, 1000 + 7 * (f % 50), f % 5);
        if (f % 2 == 0) cacheFrameMesh(f, budget, small);
        int64_t held = 0;
        for (int k = 0; k <= f; ++k) {
            const RamCacheFrame* r = findCachedFrame(k);
            if (!r) continue;
            held += 16 * int64_t(r->particles.size());
            if (r->hasMesh) held += 840;
        }
        ASSERT_EQ(ramCacheBytesCharged(), held) << "after frame " << f;
        ASSERT_LE(ramCacheBytesCharged(), budget);
    }
    EXPECT_GT(ramCacheFrameCount(), 10);
}

}  // namespace

namespace {

// Two fluid objects share the one cache: a reset from the second clears it while the first holds
// a hit. The first keeps only the frame number, so nothing reads freed records (the sanitizer
// build checks this), and its next evaluation finds no hit.
TEST_F(RamCache, AResetByAnotherObjectLeavesNoStaleHit) {
    FluidSettings& s = settingsBlock();
    s.ramCache = 1;
    INode* a = addFluidNode(L"A");
    INode* b = addFluidNode(L"B");
    for (int f = 1; f <= 3; ++f) evaluateAt(a, f);
    ASSERT_GE(ramCacheFrameCount(), 3);
    fluid(a).ivalid.SetEmpty();
    evaluateAt(a, 2);
    ASSERT_EQ(fluid(a).cachedFrame, std::optional<int32_t>(2));
    ASSERT_EQ(fluid(a).lastEvaluationSteps(), 0);
    const int replayed = fluid(a).display.displayCount;
    EXPECT_EQ(replayed, findCachedFrame(2)->particleCount);

    s.resetRequest = 1;
    s.ramCacheClearRequest = 1;
    evaluateAt(b, 2);
    EXPECT_EQ(ramCacheFrameCount(), 1) << "cleared by the reset, then frame 2 stored again by B";
    for (int k = 0; k < 2; ++k) {
        fluid(a).ivalid.SetEmpty();
        evaluateAt(a, 3);
        EXPECT_FALSE(fluid(a).cachedFrame.has_value());
    }
    EXPECT_GT(fluid(a).display.displayCount, 1000);
}

}  // namespace

namespace {

// Each frame's cached mesh is the surface built for that frame (the first frame too, whose
// previous mesh was empty), and with BUILD SURFACE MESH on a hit replays it instead of a rebuild.
TEST_F(RamCache, MeshesAreStoredAfterTheirBuildAndReplayedOnAHit) {
    FluidSettings& s = settingsBlock();
    s.ramCache = 1;
    s.surfaceMesh = 1;
    INode* node = addFluidNode();
    std::vector<std::vector<Point3>> built;
    for (int f = 1; f <= 3; ++f) {
        evaluateAt(node, f);
        const Mesh& m = fluid(node).mesh;
        ASSERT_GT(m.getNumFaces(), 0) << f;
        built.emplace_back(m.verts, m.verts + m.getNumVerts());
        ASSERT_NE(findCachedFrame(f), nullptr) << f;
        EXPECT_TRUE(findCachedFrame(f)->hasMesh) << f;
        EXPECT_EQ(findCachedFrame(f)->mesh.vertices, built.back()) << f;
    }
    // The liquid moves from here on: a rebuilt surface would differ; the replay is frame 2's.
    fluid(node).ivalid.SetEmpty();
    evaluateAt(node, 2);
    EXPECT_EQ(fluid(node).cachedFrame, std::optional<int32_t>(2));
    EXPECT_EQ(fluid(node).lastEvaluationSteps(), 0);
    const Mesh& m = fluid(node).mesh;
    EXPECT_EQ(std::vector<Point3>(m.verts, m.verts + m.getNumVerts()), built[1])
        << "frame 2's cached surface";
}

}  // namespace

namespace {

// Positions of a point cloud as a sorted list (staging order is not deterministic).
std::vector<std::tuple<float, float, float>> sortedCloud(const PellimarFluidObject& o) {
    std::vector<std::tuple<float, float, float>> v;
    for (const Point3& p : o.display.cloudPositions) v.emplace_back(p.x, p.y, p.z);
    std::sort(v.begin(), v.end());
    return v;
}

// Without BUILD SURFACE MESH the mesh is the floor marker or a dot mesh, which a replay never
// shows: only the particles are stored, the bytes charged are the bytes held, and once meshing is
// switched on a scrub back over those frames shows a surface, never an 8-vertex floor marker.
TEST_F(RamCache, OnlyWhatAReplayShowsIsStoredAndCharged) {
    struct Case {
        const char* name;
        bool meshInViewport;  // false: the floor marker; true: the dot mesh
    } cases[] = {{"floor marker", false}, {"dot mesh", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FluidSettings& s = settingsBlock();
        s.ramCache = 1;
        s.meshInViewport = c.meshInViewport ? 1 : 0;
        INode* node = addFluidNode();
        PellimarFluidObject& o = fluid(node);
        for (int f = 1; f <= 3; ++f) {
            evaluateAt(node, f);
            ASSERT_NE(findCachedFrame(f), nullptr) << f;
            EXPECT_FALSE(findCachedFrame(f)->hasMesh) << f;
            EXPECT_EQ(ramCacheBytesCharged(), ramCacheBytesHeld()) << f;
            EXPECT_FLOAT_EQ(s.ramCacheUsedGB, float(double(ramCacheBytesCharged()) / double(kGiBBytes))) << f;
        }
        EXPECT_EQ(ramCacheBytesCharged(),
                  16 * int64_t(findCachedFrame(1)->particleCount + findCachedFrame(2)->particleCount +
                               findCachedFrame(3)->particleCount));

        s.surfaceMesh = 1;
        for (int f = 4; f <= 5; ++f) {
            evaluateAt(node, f);
            ASSERT_TRUE(cachedFrameHasMesh(findCachedFrame(f))) << f;
            EXPECT_EQ(ramCacheBytesCharged(), ramCacheBytesHeld()) << f;
            // The figure the panel shows includes this frame's surface.
            EXPECT_FLOAT_EQ(s.ramCacheUsedGB, float(double(ramCacheBytesCharged()) / double(kGiBBytes))) << f;
        }
        const std::vector<Point3> atFour = findCachedFrame(4)->mesh.vertices;
        o.ivalid.SetEmpty();
        evaluateAt(node, 2);
        EXPECT_FALSE(o.cachedFrame.has_value()) << "frame 2 holds no surface to replay";
        EXPECT_EQ(s.ramCacheNoMesh, 1);
        EXPECT_GT(o.mesh.getNumVerts(), 8) << "a surface, not the floor marker";
        EXPECT_GT(o.mesh.getNumFaces(), 2);
        o.ivalid.SetEmpty();
        evaluateAt(node, 4);
        EXPECT_EQ(o.cachedFrame, std::optional<int32_t>(4));
        EXPECT_EQ(std::vector<Point3>(o.mesh.verts, o.mesh.verts + o.mesh.getNumVerts()), atFour);
    }
}

// A replayed surface frame shows its own particles in the point cloud beside the surface, not
// those of the last simulated frame.
TEST_F(RamCache, AReplayedSurfaceFrameShowsItsOwnPointCloud) {
    FluidSettings& s = settingsBlock();
    s.ramCache = 1;
    s.surfaceMesh = 1;
    s.dotCloud = 1;
    INode* node = addFluidNode();
    PellimarFluidObject& o = fluid(node);
    std::vector<std::vector<std::tuple<float, float, float>>> clouds;
    for (int f = 1; f <= 3; ++f) {
        evaluateAt(node, f);
        clouds.push_back(sortedCloud(o));
        ASSERT_GT(clouds.back().size(), 1000u) << f;
    }
    ASSERT_TRUE(clouds[1] != clouds[2]) << "the water moves between frames 2 and 3";
    o.ivalid.SetEmpty();
    evaluateAt(node, 2);
    ASSERT_EQ(o.cachedFrame, std::optional<int32_t>(2));
    EXPECT_TRUE(sortedCloud(o) == clouds[1]) << "frame 2's particles beside frame 2's surface";
    EXPECT_EQ(ramCacheBytesCharged(), ramCacheBytesHeld());
}

}  // namespace
