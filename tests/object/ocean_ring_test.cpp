// Detail waves and the ocean ring: the wave sums (octave and size limits, phase speed under the
// scene's gravity, crest displacement), the ripple pass, the ring's counts, radii and shape
// (no folded triangle for any falloff), the join to the simulated water, the growth of colours
// and channels, and a RAM-cache replay that gets the ring once.
#include "object_test_helper.h"

#include "engine/same_on_all_cores.h"

#include <cmath>
#include <vector>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/probes.h"
#include "fluid/object/detail_waves.h"
#include "fluid/object/ocean_ring.h"
#include "fluid/object/ram_cache.h"
#include "fluid/object/readback.h"
#include "fluid/object/surface_shapes.h"
#include "platform/max/mesh.h"

namespace {

using namespace object_test;

constexpr float kPi = 3.14159265358979f;

// Settings with one detail octave along `angle` degrees and nothing else moving.
void oneOctave(FluidSettings& s, float size, float height, float speed, float angle) {
    s.rippleOctaves = 1;
    s.rippleSize = size;
    s.rippleHeight = height;
    s.rippleSpeed = speed;
    s.rippleAngle = angle;
    s.rippleSharp = 0.45f;
    s.rippleDecay = 0.55f;
    s.rippleSpread = 0.6f;
}

// Position along the direction of a one-octave wave of length L where its crest stands at time t
// (found by sampling one wavelength finely and refining around the best sample).
float crestAt(const FluidSettings& s, float L, float t, float angleRad) {
    const int n = 4000;
    float best = -1e30f, at = 0.f;
    for (int i = 0; i < n; ++i) {
        const float d = L * float(i) / float(n);
        const float h =
            sumDetailWaves(d * std::cos(angleRad), d * std::sin(angleRad), t, s, nullptr, nullptr);
        if (h > best) best = h, at = d;
    }
    return at;
}

class OceanRing : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        FluidSettings& s = settingsBlock();
        s.oceanOn = 1;
        s.meshRipple = 0;
        s.waveAmp = 0.f;
        s.oceanFollowFill = 0;
        s.oceanLevel = 0.f;
        node = addFluidNode();
    }
    PellimarFluidObject& object() { return fluid(node); }
    // Vertex (w, s) of the ring appended after `first` vertices with S segments.
    static Point3 ringVertex(const Mesh& m, int first, int segs, int w, int k) {
        return m.verts[first + w * segs + k];
    }
    INode* node = nullptr;
};

TEST(DetailWaves, OctavesAndSizeAreLimited) {
    FluidSettings a = settingsBlock(), b = settingsBlock();
    struct Case {
        int octavesA, octavesB;
        float sizeA, sizeB;
    };
    for (const Case c :
         {Case{12, 8, 6.f, 6.f}, Case{-3, 1, 6.f, 6.f}, Case{4, 4, 0.f, 0.001f}, Case{3, 3, -5.f, 0.001f}}) {
        a.rippleOctaves = c.octavesA, b.rippleOctaves = c.octavesB;
        a.rippleSize = c.sizeA, b.rippleSize = c.sizeB;
        for (float t : {0.f, 0.7f})
            for (float x : {-3.f, 0.01f, 11.f}) {
                float ax = 0.f, ay = 0.f, bx = 1.f, by = 1.f;
                EXPECT_EQ(sumDetailWaves(x, 0.5f * x, t, a, &ax, &ay),
                          sumDetailWaves(x, 0.5f * x, t, b, &bx, &by));
                EXPECT_EQ(ax, bx);
                EXPECT_EQ(ay, by);
            }
    }
    // Eight octaves are really summed: the ninth would change nothing, the eighth does.
    a.rippleOctaves = 7, b.rippleOctaves = 8;
    a.rippleSize = b.rippleSize = 6.f;
    EXPECT_NE(sumDetailWaves(1.3f, 0.2f, 0.f, a, nullptr, nullptr),
              sumDetailWaves(1.3f, 0.2f, 0.f, b, nullptr, nullptr));
}

// A crest moves at the deep-water speed sqrt(g L / 2 pi) times rippleSpeed, with g the scene's
// gravity: a scene modelled in metres and the same scene in centimetres see the same period.
TEST(DetailWaves, CrestTravelsAtTheDeepWaterSpeedOfTheScene) {
    struct Case {
        float size, gravity, sceneScale, speed, angle;
    };
    for (const Case c : {Case{6.f, -981.f, 1.f, 1.f, 0.f}, Case{600.f, -981.f, 1.f, 1.f, 0.f},
                         Case{6.f, -9.81f, 1.f, 1.f, 0.f}, Case{12.f, -981.f, 1.f, 2.f, 90.f},
                         Case{6.f, -981.f, 0.5f, 1.f, 30.f}}) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.gravity << " " << c.speed << " " << c.angle);
        FluidSettings s = settingsBlock();
        oneOctave(s, c.size, 1.f, c.speed, c.angle);
        s.gravity = c.gravity;
        s.sceneScale = c.sceneScale;
        const float g = std::fabs(c.gravity * c.sceneScale);
        const float expected = std::sqrt(g * c.size / (2.f * kPi)) * c.speed;
        // Two times a tenth of a period apart, so the crest moves a tenth of a wavelength.
        const float dt = 0.1f * c.size / expected;
        const float rad = c.angle * kPi / 180.f;
        const float x0 = crestAt(s, c.size, 0.f, rad), x1 = crestAt(s, c.size, dt, rad);
        float moved = x1 - x0;
        if (moved < -0.5f * c.size) moved += c.size;
        EXPECT_NEAR(moved / dt, expected, 0.01f * expected);
    }
    // The period does not depend on the unit the scene is modelled in.
    FluidSettings cm = settingsBlock(), m = settingsBlock();
    oneOctave(cm, 600.f, 1.f, 1.f, 0.f);
    oneOctave(m, 6.f, 0.01f, 1.f, 0.f);
    cm.gravity = -981.f, m.gravity = -9.81f;
    cm.sceneScale = m.sceneScale = 1.f;
    for (float t : {0.3f, 1.1f, 2.9f})
        EXPECT_NEAR(sumDetailWaves(150.f, 0.f, t, cm, nullptr, nullptr),
                    100.f * sumDetailWaves(1.5f, 0.f, t, m, nullptr, nullptr), 1e-3f);
}

TEST(DetailWaves, CrestDisplacementFollowsTheDirection) {
    for (float angle : {0.f, 45.f, 90.f, 200.f}) {
        FluidSettings s = settingsBlock();
        oneOctave(s, 8.f, 0.5f, 1.f, angle);
        s.rippleSharp = 0.8f;
        s.gravity = -981.f, s.sceneScale = 1.f;
        const float th = angle * kPi / 180.f, k = 2.f * kPi / 8.f, c = std::sqrt(981.f * 8.f / (2.f * kPi));
        for (float t : {0.f, 0.37f})
            for (float x : {-2.f, 1.f, 3.3f}) {
                const float y = 0.7f * x + 1.f;
                const float phi = k * (x * std::cos(th) + y * std::sin(th)) - c * k * t;
                float dx = 0.f, dy = 0.f;
                const float h = sumDetailWaves(x, y, t, s, &dx, &dy);
                EXPECT_NEAR(h, 0.5f * std::cos(phi), 1e-4f);
                EXPECT_NEAR(dx, -std::cos(th) * 0.8f * 0.5f * std::sin(phi), 1e-4f);
                EXPECT_NEAR(dy, -std::sin(th) * 0.8f * 0.5f * std::sin(phi), 1e-4f);
            }
    }
}

TEST_F(OceanRing, RipplePassMovesEveryVertexByTheSum) {
    FluidSettings& s = settingsBlock();
    s.rippleHeight = 0.4f;
    s.rippleOctaves = 3;
    PellimarFluidObject& o = object();
    o.waveTime = 1.25f;
    Mesh& m = o.mesh;
    m.setNumVerts(5);
    for (int i = 0; i < 5; ++i) m.setVert(i, Point3(3.f * float(i) - 6.f, 1.5f * float(i), 2.f));
    const Mesh before = m;
    s.rippleVerts = -1;
    applyDetailWaves(o);
    EXPECT_EQ(s.rippleVerts, 5);
    for (int i = 0; i < 5; ++i) {
        const Point3 p = before.verts[i];
        float dx = 0.f, dy = 0.f;
        const float h = sumDetailWaves(p.x, p.y, 1.25f, s, &dx, &dy);
        EXPECT_FLOAT_EQ(m.verts[i].x, p.x + dx);
        EXPECT_FLOAT_EQ(m.verts[i].y, p.y + dy);
        EXPECT_FLOAT_EQ(m.verts[i].z, p.z + h);
    }
}

TEST_F(OceanRing, CountsAndRadii) {
    FluidSettings& s = settingsBlock();
    struct Case {
        int rings, segments, n, segs;
        float domX, domY, horizon;
    };
    for (const Case c : {Case{4, 16, 8, 16, 40.f, 40.f, 40.f}, Case{96, 0, 96, 192, 40.f, 40.f, 40.f},
                         Case{600, 3000, 512, 2048, 30.f, 10.f, 2.f}, Case{20, 5, 20, 8, 40.f, 20.f, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << c.rings << " " << c.segments);
        s.oceanRings = c.rings, s.oceanSegments = c.segments;
        s.domX = c.domX, s.domY = c.domY;
        s.oceanHorizon = c.horizon;
        Mesh m;
        m.setNumVerts(3);
        m.setNumFaces(1);
        for (int i = 0; i < 3; ++i) m.setVert(i, Point3(float(i), 0.f, 7.f));
        m.faces[0].setVerts(0, 1, 2);
        m.faces[0].setMatID(5);
        appendInfiniteOcean(object(), m);
        ASSERT_EQ(m.getNumVerts(), 3 + c.segs * (c.n + 1));
        ASSERT_EQ(m.getNumFaces(), 1 + 2 * c.n * c.segs);
        EXPECT_EQ(s.oceanTriangles, 2 * c.n * c.segs);
        EXPECT_EQ(m.faces[0].getMatID(), 5) << "the mesh's own faces stay";
        EXPECT_EQ(m.verts[2].x, 2.f);
        // Ring 0 on the inset rectangle (no grid: cells of 1), ring N on the horizon circle.
        const float hx = std::max(0.05f * c.domX, 0.5f * c.domX - 4.f),
                    hy = std::max(0.05f * c.domY, 0.5f * c.domY - 4.f);
        const float outer = std::max(c.domX, c.domY) * std::max(1.f, c.horizon);
        for (int k = 0; k < c.segs; ++k) {
            const Point3 p = ringVertex(m, 3, c.segs, 0, k), q = ringVertex(m, 3, c.segs, c.n, k);
            EXPECT_NEAR(std::max(std::fabs(p.x) / hx, std::fabs(p.y) / hy), 1.f, 1e-4f);
            EXPECT_NEAR(std::hypot(q.x, q.y), outer, 1e-4f * outer);
            EXPECT_EQ(p.z, 0.f);
        }
        for (int f = 1; f < m.getNumFaces(); ++f) {
            EXPECT_EQ(m.faces[f].getMatID(), 0);
            EXPECT_EQ(m.faces[f].getSmGroup(), 1u);
        }
    }
}

TEST_F(OceanRing, OffLeavesTheMeshUntouched) {
    FluidSettings& s = settingsBlock();
    s.oceanOn = 0;
    s.oceanTriangles = 99;
    Mesh m;
    m.setNumVerts(3);
    m.setNumFaces(1);
    m.faces[0].setVerts(0, 1, 2);
    appendInfiniteOcean(object(), m);
    EXPECT_EQ(m.getNumVerts(), 3);
    EXPECT_EQ(m.getNumFaces(), 1);
    EXPECT_EQ(s.oceanTriangles, 0);
}

// Every ring triangle faces up (its footprint keeps its winding) for every falloff, near and far
// horizons, square and long domains.
TEST_F(OceanRing, NoRingFolds) {
    FluidSettings& s = settingsBlock();
    s.oceanRings = 96;
    s.oceanSegments = 0;
    for (float falloff : {0.5f, 1.f, 1.5f, 2.f, 3.f, 6.f})
        for (float horizon : {1.f, 40.f})
            for (float aspect : {1.f, 3.f}) {
                SCOPED_TRACE(testing::Message() << falloff << " " << horizon << " " << aspect);
                s.oceanFalloff = falloff, s.oceanHorizon = horizon;
                s.domX = 100.f * aspect, s.domY = 100.f;
                Mesh m;
                appendInfiniteOcean(object(), m);
                ASSERT_EQ(m.getNumFaces(), 2 * 96 * 192);
                int folded = 0;
                for (int f = 0; f < m.getNumFaces(); ++f) {
                    const Point3 a = m.verts[m.faces[f].v[0]], b = m.verts[m.faces[f].v[1]],
                                 c = m.verts[m.faces[f].v[2]];
                    const float z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
                    if (!(z > 0.f)) ++folded;
                }
                EXPECT_EQ(folded, 0);
            }
}

// The ring over a channelled mesh: colours and every supported channel keep one face per face.
TEST_F(OceanRing, ColoursAndChannelsGrowWithTheRing) {
    FluidSettings& s = settingsBlock();
    s.oceanRings = 8, s.oceanSegments = 16;
    PellimarFluidObject& o = object();
    Mesh& m = o.mesh;
    m.setNumVerts(3);
    m.setNumFaces(1);
    m.faces[0].setVerts(0, 1, 2);
    m.setNumVertCol(3);
    m.setNumVCFaces(1);
    m.vcFace[0].setTVerts(0, 1, 2);
    m.setNumMaps(3);
    for (int mp : {1, 2}) {
        m.setMapSupport(mp, TRUE);
        m.setNumMapVerts(mp, 3);
        m.setNumMapFaces(mp, 1);
        m.mapVerts(mp)[0] = Point3(9.f, 9.f, 9.f);
    }
    // Whitewater tetrahedra, then the ring.
    ASSERT_TRUE(growWhitewaterDisplay(o, 3));
    for (int i = 0; i < 3; ++i) o.display.displayWhitewater[i] = float4{float(i), 0.f, 1.f, 0.5f};
    o.display.whitewaterDisplayCount = o.display.whitewaterCapacity = 3;
    appendWhitewaterTetras(o, m, s);
    const int before = m.getNumVerts();
    appendInfiniteOcean(o, m);
    ASSERT_EQ(m.getNumFaces(), 1 + 12 + 2 * 8 * 16);
    EXPECT_EQ(m.getNumVCFaces(), m.getNumFaces());
    EXPECT_EQ(m.getNumVertCol(), m.getNumVerts());
    for (int mp : {1, 2}) {
        ASSERT_TRUE(m.mapSupport(mp));
        EXPECT_EQ(m.getNumMapFaces(mp), m.getNumFaces());
        EXPECT_EQ(m.mapVerts(mp)[0].x, 9.f) << "existing map vertices stay";
        EXPECT_EQ(m.mapVerts(mp)[m.getNumMapVerts(mp) - 1].x, 0.f);
    }
    for (int v = before; v < m.getNumVerts(); ++v) {
        EXPECT_FLOAT_EQ(m.vertCol[v].x, 0.15f);
        EXPECT_FLOAT_EQ(m.vertCol[v].z, 0.95f);
    }
}

// The join to a simulated pool filled to half height (the top of every column at 10).
class OceanJoin : public OceanRing {
protected:
    void fillPool(bool empty) {
        FluidSettings& s = settingsBlock();
        s.fillHeight = 0.5f;
        s.emitterOnly = empty ? 1 : 0;
        s.resetRequest = 1;
        s.simWithTimeline = 1;
        evaluateAt(node, 0);
        evaluateAt(node, 1);  // one step counts the particles per cell
        ASSERT_TRUE(isSolverReady());
        s.oceanRings = 32, s.oceanSegments = 64;
        s.waveAmp = 3.f, s.waveSpacing = 40.f, s.seaDetail = 2;
    }
    // The swell at a ring vertex, damped as the ring does, plus the level.
    float openSea(const FluidSettings& s, const Point3& p, int w, float level) {
        const OceanRingLayout l = oceanRingLayout(s.domX, s.domY, s.oceanHorizon, s.oceanRings,
                                                  s.oceanSegments, s.oceanFalloff, s.oceanJoinOverlap * 2.5f);
        const float h = 0.5f * s.waveSpacing, d = ringSpacing(l, w);
        const float damp = d > h ? (h / d) * (h / d) : 1.f;
        return swellHeight(swellParams(s), p.x, p.y, object().waveTime) * damp + level;
    }
};

TEST_F(OceanJoin, BlendRunsFromThePoolTopToTheSwell) {
    fillPool(false);
    FluidSettings& s = settingsBlock();
    struct Case {
        float blend;
    };
    for (const Case c : {Case{0.f}, Case{0.35f}}) {
        SCOPED_TRACE(c.blend);
        s.oceanJoinBlend = c.blend;
        Mesh m;
        appendInfiniteOcean(object(), m);
        const OceanRingLayout l =
            oceanRingLayout(s.domX, s.domY, s.oceanHorizon, 32, 64, s.oceanFalloff, 4.f * 2.5f);
        const float d = std::max(s.domX, s.domY);
        int far = 0;
        for (int w = 0; w <= 32; ++w)
            for (int k = 0; k < 64; ++k) {
                const Point3 p = ringVertex(m, 0, 64, w, k);
                const float sea = openSea(s, p, w, 0.f);
                if (c.blend == 0.f || ringRadius(l, w) - l.innerRadius >= 0.35f * d) {
                    EXPECT_NEAR(p.z, sea, 1e-3f) << w << " " << k;
                    ++far;
                } else if (w == 0) {
                    EXPECT_NEAR(p.z, 10.f, 2.5f + 1e-3f) << "ring 0 meets the pool's top within a cell";
                }
            }
        EXPECT_GT(far, 64);
    }
}

// The rings are built on the workers: with ripples and the join to the pool, one worker and
// all give the same vertices, colours and faces.
TEST_F(OceanJoin, SameRingOnOneAndAllCores) {
    fillPool(false);
    FluidSettings& s = settingsBlock();
    s.oceanJoinBlend = 0.35f;
    s.meshRipple = 1;
    s.rippleHeight = 0.3f;
    s.oceanRings = 40, s.oceanSegments = 96;
    struct Built {
        std::vector<Point3> verts;
        std::vector<DWORD> faces;
    };
    auto produce = [&] {
        Mesh m;
        appendInfiniteOcean(object(), m);
        Built b;
        b.verts.assign(m.verts, m.verts + m.getNumVerts());
        for (int f = 0; f < m.getNumFaces(); ++f) {
            for (int k = 0; k < 3; ++k) b.faces.push_back(m.faces[f].v[k]);
            b.faces.push_back(m.faces[f].flags);
            b.faces.push_back(m.faces[f].smGroup);
        }
        return b;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(produce);
    EXPECT_EQ(one.verts.size(), size_t(41 * 96));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.verts, all.verts));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.faces, all.faces));
}

TEST_F(OceanJoin, EmptyDomainKeepsTheSwellAndFollowFillUsesTheFillHeight) {
    fillPool(true);
    ASSERT_EQ(getParticleCount(), 0);
    FluidSettings& s = settingsBlock();
    s.oceanJoinBlend = 0.35f;
    s.oceanFollowFill = 1;
    Mesh m;
    appendInfiniteOcean(object(), m);
    const float level = 0.5f * s.domZ;
    EXPECT_FLOAT_EQ(s.oceanLevelUsed, level);
    for (int w : {0, 1, 32})
        for (int k = 0; k < 64; k += 7) {
            const Point3 p = ringVertex(m, 0, 64, w, k);
            EXPECT_NEAR(p.z, openSea(s, p, w, level), 1e-3f);
        }
}

TEST_F(OceanJoin, FollowFillUsesTheMeanTopOfThePool) {
    fillPool(false);
    FluidSettings& s = settingsBlock();
    s.oceanFollowFill = 1;
    Mesh m;
    appendInfiniteOcean(object(), m);
    EXPECT_NEAR(s.oceanLevelUsed, readMeanFluidTop(), 1e-5f);
    EXPECT_NEAR(s.oceanLevelUsed, 10.f, 2.5f + 1e-3f) << "the fill height within a cell";
}

// A surface frame replayed from the RAM cache gets the ring once, as a simulated frame does.
TEST_F(OceanRing, RamCacheReplayGetsTheRingOnce) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    s.ramCache = 1;
    s.simWithTimeline = 1;
    s.dotCloud = 0;
    s.oceanRings = 8, s.oceanSegments = 16;
    s.resetRequest = 1;
    std::vector<int> faces;
    for (int f = 1; f <= 3; ++f) {
        evaluateAt(node, f);
        faces.push_back(object().mesh.getNumFaces());
        EXPECT_EQ(s.oceanTriangles, 256);
    }
    ASSERT_TRUE(cachedFrameHasMesh(findCachedFrame(2)));
    node->EvalWorldState(2 * GetTicksPerFrame() + 1, TRUE);  // a new time at frame 2: replayed
    EXPECT_TRUE(object().cachedFrame.has_value());
    EXPECT_EQ(object().mesh.getNumFaces(), faces[1]);
    EXPECT_EQ(findCachedFrame(2)->mesh.faces.size() + 256, size_t(faces[1]))
        << "the cache keeps the mesh without ring";
    clearRamCache();
}

}  // namespace
