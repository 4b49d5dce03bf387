// The particle render geometry: the render memory check and its texts, RENDER AS PARTICLES, the
// dot mesh's shapes, sizes, colours, material ids and channels, and a RAM-cache replay.
#include "object_test_helper.h"

#include "engine/same_on_all_cores.h"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fluid/display/colour_ramps.h"
#include "fluid/display/speed_stats.h"
#include "fluid/object/particle_geometry.h"
#include "fluid/object/ram_cache.h"
#include "fluid/object/readback.h"
#include "fluid/object/surface_shapes.h"
#include "fluid/settings/setting_ranges.h"
#include "platform/max/mesh.h"
#include "platform/win/wide_text.h"

namespace {

using namespace object_test;

constexpr uint64_t kGiB = 1ull << 30;

std::wstring renderText() {
    return utf16BufferToWide(settingsBlock().renderText, 160);
}

TEST(RenderMemory, IcosahedraOfTenMillionParticles) {
    const RenderMemoryEstimate e = renderMemoryEstimate(1e7, 2);
    EXPECT_NEAR(e.geometryBytes, 11.6e9, 0.01e9);
    EXPECT_NEAR(e.needBytes, 30.8e9, 0.01e9);
    struct Case {
        bool fail;
        uint64_t avail;
        bool keep;
        const wchar_t* text;
    };
    for (const Case c : {Case{false, 16 * kGiB, false,
                              L"RENDER: dropped vertex color + velocity channel - they needed 28.7 GB of "
                              L"16.0 GB free. Geometry "
                              L"alone: 10.8 GB."},
                         Case{false, 8 * kGiB, true,
                              L"RENDER: 10.8 GB needed but only 8.0 GB free EVEN WITHOUT channels. Lower "
                              L"Render particles, or use "
                              L"the tetra dot."},
                         Case{false, 48 * kGiB, true, L""}, Case{true, 8 * kGiB, true, L""}}) {
        SCOPED_TRACE(c.avail);
        FluidSettings& s = settingsBlock();
        s.dotShape = 2;
        copyToUtf16Buffer(L"old", s.renderText, 160);
        pfxWinSetMemoryStatus(64 * kGiB, c.avail);
        pfxWinFailMemoryStatus(c.fail);
        EXPECT_EQ(renderMemoryCheck(s, 1e7), c.keep);
        EXPECT_NEAR(s.renderMeshGB, 28.7f, 0.05f);
        EXPECT_EQ(renderText(), c.text);
    }
    pfxWinFailMemoryStatus(false);
    pfxWinClearMemoryStatus();
}

class DotMesh : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        FluidSettings& s = settingsBlock();
        s.meshInViewport = 1;
        s.dotCloud = 0;
        s.colorBySpeed = 0, s.colorByTemp = 0, s.displayChannel = -1;
        s.showWW = 0;
        s.psSizeVar = 0.f, s.psSizeAge = 0.f;
        s.particleSize = 0.7f, s.wwSize = 0.45f;
        node = addFluidNode();
    }
    PellimarFluidObject& object() { return fluid(node); }
    // n fluid particles at (i, 0, 1) with value 0.5 and velocity (i, 2, 3).
    void stageFluid(int n) {
        PellimarFluidObject& o = object();
        ASSERT_TRUE(growParticleDisplay(o, n));
        o.display.stagedVelocities.assign(size_t(4) * size_t(n), 0.f);
        for (int i = 0; i < n; ++i) {
            o.display.displayParticles[i] = StagedParticle{float(i), 0.f, 1.f, 0.5f};
            o.display.stagedVelocities[4 * size_t(i)] = float(i);
            o.display.stagedVelocities[4 * size_t(i) + 1] = 2.f;
            o.display.stagedVelocities[4 * size_t(i) + 2] = 3.f;
        }
        o.display.displayCount = n;
    }
    void stageWhitewater(const std::vector<float>& codes) {
        PellimarFluidObject& o = object();
        ASSERT_TRUE(growWhitewaterDisplay(o, int(codes.size())));
        for (size_t j = 0; j < codes.size(); ++j)
            o.display.displayWhitewater[j] = float4{float(j), 10.f, 2.f, codes[j]};
        o.display.whitewaterDisplayCount = o.display.whitewaterCapacity = int(codes.size());
    }
    static std::map<int, int> facesPerId(const Mesh& m) {
        std::map<int, int> ids;
        for (int f = 0; f < m.getNumFaces(); ++f) ++ids[m.faces[f].getMatID()];
        return ids;
    }
    INode* node = nullptr;
};

TEST_F(DotMesh, RenderAsParticlesGivesAnEmptyMesh) {
    FluidSettings& s = settingsBlock();
    stageFluid(250000);
    s.renderAsParticles = 1;
    s.renderMeshGB = 3.f;
    object().rendering = true;
    buildParticleGeometry(object(), 0);
    object().rendering = false;
    EXPECT_EQ(object().mesh.getNumVerts(), 0);
    EXPECT_EQ(object().mesh.getNumFaces(), 0);
    EXPECT_EQ(s.renderMeshGB, 0.f);
    EXPECT_EQ(renderText(), L"render: 250000 particles, no geometry (particle mode)");
}

// Whitewater fades in and out over its life: nearly born or nearly dead it is not drawn, in the
// middle of its life it has its full size.
TEST_F(DotMesh, WhitewaterFadeAndSize) {
    FluidSettings& s = settingsBlock();
    s.psFoamShape = 0;
    s.psFoamSize = 2.f;
    struct Case {
        float fraction;
        bool drawn;
    };
    for (const Case c : {Case{0.01f, false}, Case{0.997f, false}, Case{0.5f, true}}) {
        SCOPED_TRACE(c.fraction);
        stageWhitewater({c.fraction});
        object().display.displayCount = 0;
        buildDotMesh(object(), s, false);
        const Mesh& m = object().mesh;
        ASSERT_EQ(m.getNumVerts(), c.drawn ? 4 : 0);
        if (c.drawn) {
            EXPECT_NEAR(m.verts[0].y - 10.f, 0.45f * 2.f, 1e-5f) << "tetrahedron apex at size ws x factor";
        }
    }
}

// Each whitewater class's size factor is its own setting, held at or above its slider's lower end
// (a NaN gives that end); embers and smoke have no setting and keep 1.
TEST_F(DotMesh, WhitewaterClassSizesHeldAtTheSlidersLowerEnds) {
    FluidSettings& s = settingsBlock();
    s.psFoamSize = 1.5f, s.psSpraySize = 2.5f, s.psBubbleSize = 3.5f, s.psMistSize = 4.5f;
    EXPECT_EQ(whitewaterClassSizes(s), (std::array<float, 6>{1.5f, 2.5f, 3.5f, 1.f, 1.f, 4.5f}));

    const float foamLow = float(kControlRange<ctl::PsFoamSize>.min);
    const float sprayLow = float(kControlRange<ctl::PsSpraySize>.min);
    const float bubbleLow = float(kControlRange<ctl::PsBubbleSize>.min);
    const float mistLow = float(kControlRange<ctl::PsMistSize>.min);
    ASSERT_GT(foamLow, 0.f);  // a size factor of 0 would hide a class
    for (const float below : {0.f, -2.f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(below);
        s.psFoamSize = s.psSpraySize = s.psBubbleSize = s.psMistSize = below;
        EXPECT_EQ(whitewaterClassSizes(s),
                  (std::array<float, 6>{foamLow, sprayLow, bubbleLow, 1.f, 1.f, mistLow}));
    }
}

// Shapes per class, material ids and the vertex and face counts of everything drawn.
TEST_F(DotMesh, ShapesIdsAndCounts) {
    FluidSettings& s = settingsBlock();
    s.dotShape = 2;      // fluid icosahedra
    s.wwDotShape = 1;    // embers, smoke and "follow" classes octahedra
    s.psFoamShape = 0;   // tetrahedra
    s.psSprayShape = 3;  // follows: octahedra
    s.psBubbleShape = 2;
    s.psMistShape = 1;
    stageFluid(3);
    object().display.particleMaterials = {0, 4, 0};
    // Foam, spray, bubble, ember, smoke, mist, class 9 (drawn as mist), and a free slot.
    stageWhitewater({0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 9.5f, -1.f});
    object().display.sandPoints = {0.f, 0.f, 0.f, 0.2f, 1.f, 1.f, 1.f, 1.f};
    object().display.sandPointCount = 2;
    s.sandBed = 1;
    buildDotMesh(object(), s, true);
    Mesh& m = object().mesh;
    const int shapeV[7] = {4, 6, 12, 6, 6, 6, 6}, shapeF[7] = {4, 8, 20, 8, 8, 8, 8};
    int v = (3 + 2) * 12, f = (3 + 2) * 20;
    for (int k = 0; k < 7; ++k) v += shapeV[k], f += shapeF[k];
    EXPECT_EQ(m.getNumVerts(), v);
    EXPECT_EQ(m.getNumFaces(), f);
    EXPECT_EQ(m.getNumVertCol(), v);
    EXPECT_EQ(m.getNumVCFaces(), f);
    ASSERT_TRUE(m.mapSupport(1));
    EXPECT_EQ(m.getNumMapVerts(1), v);
    EXPECT_EQ(m.getNumMapFaces(1), f);
    const std::map<int, int> expected = {{0, 40}, {13, 20}, {2, 4},  {3, 8}, {4, 20},
                                         {5, 8},  {6, 8},   {7, 16}, {8, 40}};
    EXPECT_EQ(facesPerId(m), expected);
    // The velocity of fluid particle 2 in channel 1; none for whitewater.
    EXPECT_EQ(m.mapVerts(1)[2 * 12], Point3(2.f, 2.f, 3.f));
    EXPECT_EQ(m.mapVerts(1)[3 * 12], Point3(0.f, 0.f, 0.f));
}

// The fluid particles' shapes go in on the workers, each into its own range: one worker and all
// give the same vertices, faces, colours, ids and velocity channel, whitewater and sand after them.
TEST_F(DotMesh, SameMeshOnOneAndAllCores) {
    FluidSettings& s = settingsBlock();
    s.dotShape = 2;
    s.colorBySpeed = 1;
    s.psFoamShape = 0;
    channelReference[0] = 7.f;
    stageFluid(20000);
    for (int i = 0; i < 20000; ++i) object().display.displayParticles[i].value = float(i % 97) * 0.1f;
    object().display.particleMaterials.assign(20000, 0);
    for (int i = 0; i < 20000; i += 13) object().display.particleMaterials[size_t(i)] = uint8_t(1 + i % 3);
    stageWhitewater({0.5f, 1.5f, -1.f});
    object().display.sandPoints = {0.f, 0.f, 0.f, 0.2f};
    object().display.sandPointCount = 1;
    s.sandBed = 1;
    struct Built {
        std::vector<Point3> verts, colours, velocities;
        std::vector<DWORD> faces;
    };
    auto produce = [&] {
        buildDotMesh(object(), s, true);
        Mesh& m = object().mesh;
        Built b;
        b.verts.assign(m.verts, m.verts + m.getNumVerts());
        b.colours.assign(m.vertCol, m.vertCol + m.getNumVertCol());
        b.velocities.assign(m.mapVerts(1), m.mapVerts(1) + m.getNumMapVerts(1));
        for (int f = 0; f < m.getNumFaces(); ++f)
            for (int k = 0; k < 3; ++k) b.faces.push_back(m.faces[f].v[k]);
        for (int f = 0; f < m.getNumFaces(); ++f) b.faces.push_back(m.faces[f].flags);
        for (int f = 0; f < m.getNumVCFaces(); ++f)
            for (int k = 0; k < 3; ++k) b.faces.push_back(m.vcFace[f].t[k]);
        for (int f = 0; f < m.getNumMapFaces(1); ++f)
            for (int k = 0; k < 3; ++k) b.faces.push_back(m.mapFaces(1)[f].t[k]);
        return b;
    };
    const auto [one, all] = same_on_all_cores::onOneAndAllCores(produce);
    EXPECT_EQ(one.verts.size(), size_t(20000 * 12 + 4 + 4 + 12));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.verts, all.verts));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.colours, all.colours));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.velocities, all.velocities));
    EXPECT_TRUE(same_on_all_cores::bitIdentical(one.faces, all.faces));
}

// Colours with the colour modes off but visible whitewater asking for colour: plain water blue,
// substances by their colour, whitewater by class, sand by wetness and tint.
TEST_F(DotMesh, Colours) {
    FluidSettings& s = settingsBlock();
    s.dotShape = 0;
    s.wwDotShape = 0;
    s.psFoamShape = s.psSprayShape = s.psBubbleShape = s.psMistShape = 0;
    stageFluid(2);
    object().display.particleMaterials = {0, 3};
    stageWhitewater({0.5f});
    object().display.sandPoints = {0.f, 0.f, 0.f, 0.7f};
    object().display.sandPointCount = 1;
    s.sandBed = 1;
    s.sandTint = 0.f;
    s.showWW = 1, s.wwEnable = 1, s.wwMax = 64;
    buildParticleGeometry(object(), 0);
    const Mesh& m = object().mesh;
    ASSERT_EQ(m.getNumVertCol(), 16);
    auto colourAt = [&](int v) { return Rgb{m.vertCol[v].x, m.vertCol[v].y, m.vertCol[v].z}; };
    const Rgb sub = substanceColour(3, 0.5f, s.thermalOn != 0);
    const Rgb foam = whitewaterClassColour(0, 0.5f, colourModeFromSettings(s), s);
    const struct {
        int vertex;
        Rgb rgb;
    } want[] = {{0, {0.15f, 0.45f, 0.95f}}, {4, sub}, {8, foam}, {12, {0.55f, 0.5f, 0.42f}}};
    for (const auto& w : want) {
        SCOPED_TRACE(w.vertex);
        EXPECT_FLOAT_EQ(colourAt(w.vertex).r, w.rgb.r);
        EXPECT_FLOAT_EQ(colourAt(w.vertex).g, w.rgb.g);
        EXPECT_FLOAT_EQ(colourAt(w.vertex).b, w.rgb.b);
    }
    EXPECT_EQ(m.faces[4].getMatID(), 12) << "substance 3";
    // Colours off: no colours and no velocity channel, whatever the previous mesh carried.
    s.showWW = 0;
    buildParticleGeometry(object(), 0);
    EXPECT_EQ(object().mesh.getNumVertCol(), 0);
    EXPECT_FALSE(object().mesh.mapSupport(1));
    EXPECT_EQ(object().mesh.getNumFaces(), 16);
    const Rgb plain = dotFluidColour(object(), s, 0, 0.5f, false, 1.f, 0);
    EXPECT_EQ(plain.b, 0.95f);
}

// While rendering with too little memory for the channels they are dropped; the mesh is built.
TEST_F(DotMesh, RenderDropsChannelsWhenMemoryIsShort) {
    FluidSettings& s = settingsBlock();
    s.dotShape = 2;
    s.colorBySpeed = 1;
    stageFluid(1000);
    const RenderMemoryEstimate e = renderMemoryEstimate(1000, 2);
    pfxWinSetMemoryStatus(64 * kGiB, uint64_t((e.geometryBytes + e.needBytes) / 2 / 0.85));
    object().rendering = true;
    buildParticleGeometry(object(), 0);
    object().rendering = false;
    const Mesh& m = object().mesh;
    EXPECT_EQ(m.getNumVerts(), 12000);
    EXPECT_EQ(m.getNumVertCol(), 0);
    EXPECT_FALSE(m.mapSupport(1));
    EXPECT_EQ(renderText().rfind(L"RENDER: dropped vertex color + velocity channel", 0), 0u)
        << std::string(renderText().begin(), renderText().end());
    // Plenty of memory: colours and velocities.
    pfxWinSetMemoryStatus(64 * kGiB, 48 * kGiB);
    object().rendering = true;
    buildParticleGeometry(object(), 0);
    object().rendering = false;
    EXPECT_EQ(object().mesh.getNumVertCol(), 12000);
    EXPECT_TRUE(object().mesh.mapSupport(1));
    EXPECT_EQ(renderText(), L"");
}

// A frame replayed from the RAM cache shows the dot mesh of that frame's cached particles.
TEST_F(DotMesh, RamCacheReplayShowsTheFramesDots) {
    FluidSettings& s = settingsBlock();
    s.ramCache = 1;
    s.simWithTimeline = 1;
    s.surfaceMesh = 0;
    s.dotShape = 0;
    s.resetRequest = 1;
    for (int f = 1; f <= 4; ++f) evaluateAt(node, f);
    ASSERT_NE(findCachedFrame(2), nullptr);
    node->EvalWorldState(2 * GetTicksPerFrame() + 1, TRUE);
    ASSERT_TRUE(object().cachedFrame.has_value());
    const StagedParticle* p = nullptr;
    const int n = cachedFrameParticles(findCachedFrame(2), &p);
    ASSERT_GT(n, 0);
    const Mesh& m = object().mesh;
    ASSERT_EQ(m.getNumVerts(), 4 * n);
    // Sums of the vertices against four tetrahedron vertices around every cached particle.
    ShapeMesh tetra;
    getDotShape(&tetra, 0);
    double want[3] = {0, 0, 0}, got[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
            want[0] += p[i].x + 0.7 * tetra.vertices[k].x;
            want[1] += p[i].y + 0.7 * tetra.vertices[k].y;
            want[2] += p[i].z + 0.7 * tetra.vertices[k].z;
        }
    for (int v = 0; v < m.getNumVerts(); ++v)
        got[0] += m.verts[v].x, got[1] += m.verts[v].y, got[2] += m.verts[v].z;
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], 1e-3 * (1.0 + std::fabs(want[a])));
    clearRamCache();
}

}  // namespace
