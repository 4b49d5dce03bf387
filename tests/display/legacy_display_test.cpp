// Legacy viewport drawing through a recording graphics window: colour buckets, whitewater and
// sand groups, the domain box, gizmo ticks, render limits, the node's flags and the display-state
// file.
#include "object/object_test_helper.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fluid/display/colour_ramps.h"
#include "fluid/display/legacy_display.h"
#include "fluid/display/speed_stats.h"
#include "platform/max/graphics_window.h"

namespace {

using object_test::ObjectFixture;
using Op = RecordingGraphicsWindow::Op;

// Compares a recorded Point3 colour with an Rgb by x to r, y to g and z to b. Each channel may
// differ by at most the absolute tolerance, which is 1e-5 unless the caller passes another.
bool sameColour(const Point3& a, Rgb b, float tol = 1e-5f) {
    return std::fabs(a.x - b.r) <= tol && std::fabs(a.y - b.g) <= tol && std::fabs(a.z - b.b) <= tol;
}

// TMPDIR pointed at a fresh folder for the test's life.
class TempFolder {
public:
    // The folder name carries the process id, so two test processes running at once get separate
    // folders. Any leftover from an earlier run is removed before the folder is created again. The
    // old TMPDIR value is saved, and whether it was set at all is kept apart from its text.
    TempFolder() {
        dir_ = std::filesystem::temp_directory_path() / ("pfx_legacy_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const char* old = std::getenv("TMPDIR");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    // Restores TMPDIR exactly as it was, or unsets it if it had not been set. The removal takes an
    // error_code, so a failed delete cannot throw out of the destructor.
    ~TempFolder() {
        if (hadOld_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }
    // The display-state file the drawing code writes into TMPDIR. The state-file tests delete it
    // and then check whether a draw has written it again.
    std::filesystem::path stateFile() const { return dir_ / "PellimarFluid_arbiter.txt"; }

private:
    std::filesystem::path dir_;
    std::string old_;
    bool hadOld_ = false;
};

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each test starts with a fresh fluid node and a view bound to the recording window. Colouring,
// whitewater, sand, the mesh and the ticks are all switched off. The particle size of 0.7 gives
// dot markers, while the case at 0.29 in the plain-particle test gives point markers.
class LegacyDisplay : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        node = addFluidNode();
        view.gw = &gw;
        FluidSettings& s = settingsBlock();
        s.colorBySpeed = 0;
        s.colorByTemp = 0;
        s.displayChannel = -1;
        s.pointDisplay = 0;
        s.surfaceMesh = 0;
        s.meshInViewport = 0;
        s.showWW = 0;
        s.sandBed = 0;
        s.gizmoTicks = 0;
        s.rampJitter = 0.f;
        s.clusterShow = 0;
        s.particleSize = 0.7f;
        s.wwSize = 0.45f;
    }
    // The staged buffers are allocated with malloc, so they are freed with free here. Pointers and
    // counts are then zeroed, so the object never keeps a pointer to freed memory after the test.
    void TearDown() override {
        PellimarFluidObject& o = object();
        std::free(o.display.displayParticles);
        o.display.displayParticles = nullptr;
        o.display.displayCapacity = o.display.displayCount = 0;
        std::free(o.display.displayWhitewater);
        o.display.displayWhitewater = nullptr;
        o.display.whitewaterCapacity = o.display.whitewaterDisplayCount = 0;
        ObjectFixture::TearDown();
    }

    PellimarFluidObject& object() { return fluid(node); }

    // Stages particle i at (i, 0, 0) with value values[i].
    void stage(const std::vector<float>& values) {
        // Frees the previous staging before allocating, so calling this in a loop does not leak.
        // Capacity and count are both set to the number of values.
        PellimarFluidObject& o = object();
        std::free(o.display.displayParticles);
        o.display.displayParticles =
            static_cast<StagedParticle*>(std::malloc(sizeof(StagedParticle) * values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            o.display.displayParticles[i] = {float(i), 0.f, 0.f, values[i]};
        o.display.displayCapacity = o.display.displayCount = int32_t(values.size());
    }
    // Stages whitewater entry i at (i, 1, 0) with w = codes[i].
    void stageWhitewater(const std::vector<float>& codes) {
        // The whitewater entries sit at y = 1, so the marker filters can tell them apart from
        // fluid particles (y = 0) and sand (y = 2).
        PellimarFluidObject& o = object();
        std::free(o.display.displayWhitewater);
        o.display.displayWhitewater = static_cast<float4*>(std::malloc(sizeof(float4) * codes.size()));
        for (size_t i = 0; i < codes.size(); ++i)
            o.display.displayWhitewater[i] = make_float4(float(i), 1.f, 0.f, codes[i]);
        o.display.whitewaterCapacity = o.display.whitewaterDisplayCount = int32_t(codes.size());
    }

    // Calls Display with time 0 and flags 0 through the fixture's view and returns its result
    // unchanged.
    int draw() { return object().Display(0, node, &view, 0); }

    // The markers drawn for staged particle i (identified by x = i, y = 0).
    std::vector<RecordingGraphicsWindow::MarkerRecord> fluidMarkers() const {
        // Keeps only markers with y exactly 0, which is where stage places fluid particles.
        // Whitewater at y = 1 and sand at y = 2 are left out.
        std::vector<RecordingGraphicsWindow::MarkerRecord> out;
        for (const auto& m : gw.markers)
            if (m.p.y == 0.f) out.push_back(m);
        return out;
    }
    // Number of colour runs: marker runs started.
    std::vector<RecordingGraphicsWindow::PolylineRecord> polylinesIn(Rgb c) const {
        // Returns every recorded polyline whose colour matches c within the default tolerance. The
        // tests use it to pick out box edges and tick marks by their colour alone.
        std::vector<RecordingGraphicsWindow::PolylineRecord> out;
        for (const auto& p : gw.polylines)
            if (sameColour(p.colour, c)) out.push_back(p);
        return out;
    }

    INode* node = nullptr;
    ViewExp view;
    RecordingGraphicsWindow gw;
};

TEST_F(LegacyDisplay, TemperatureBucketsCapValuesAndSendNaNToTheFirst) {
    settingsBlock().colorByTemp = 1;
    // Each value is bucketed as value times 8, capped at 7. For example, 0.124 gives 0.992, bucket
    // 0; 0.125 gives bucket 1; 0.5 gives bucket 4; 1.0 gives 8, capped to 7. Negative values and
    // NaN land in bucket 0.
    const std::vector<float> values = {0.f, 0.124f, 0.125f, 0.5f, 1.0f, -0.3f, NAN};
    const int expected[] = {0, 0, 1, 4, 7, 0, 0};
    stage(values);
    draw();
    const auto markers = fluidMarkers();
    ASSERT_EQ(markers.size(), values.size());
    for (const auto& m : markers) {
        const int i = int(m.p.x);
        SCOPED_TRACE(i);
        // The expected colour is the bucket centre, (b + 0.5) / 8. For bucket 4 that is 4.5 / 8 =
        // 0.5625.
        EXPECT_TRUE(sameColour(m.colour, temperatureColour((float(expected[i]) + 0.5f) / 8.f)));
    }
    // Buckets 0, 1, 4 and 7: one run each, in bucket order.
    EXPECT_EQ(gw.markerRuns, 4);
    // Only the low four bits of the path bits are checked here.
    EXPECT_EQ(settingsBlock().displayPathBits & 0xF, 2);
}

TEST_F(LegacyDisplay, SpeedRunsUseTheParticlePaletteLightenedForPointDisplay) {
    FluidSettings& s = settingsBlock();
    s.colorBySpeed = 1;
    std::vector<float> values;
    // Builds 200 values spread evenly from 0 to 1, so every bucket is used.
    for (int i = 0; i < 200; ++i) values.push_back(float(i) / 199.f);
    // Sets the reference for the channel the ramp reads, with the index clamped to 0..4. A
    // reference of 1 is what sharedRefSpeed must report after the draw.
    channelReference[std::clamp(s.rampChannel, 0, 4)] = 1.f;
    for (int point : {0, 1}) {
        SCOPED_TRACE(point);
        s.pointDisplay = uint8_t(point);
        stage(values);
        gw.clear();
        draw();
        const auto markers = fluidMarkers();
        ASSERT_EQ(markers.size(), values.size());
        EXPECT_LE(gw.markerRuns, 9);
        const int mode = colourModeFromSettings(s);
        for (const auto& m : markers) {
            const float x = std::min(0.999f, speedToColourValue(values[size_t(m.p.x)], 1.f, s));
            // Negative colour values clamp to bucket 0, and the cap at 0.999 keeps the top value
            // in bucket 7. For example, int(0.999 × 8) = int(7.992) = 7.
            const int b = std::min(int(std::max(0.f, x) * 8.f), 7);
            Rgb c = particleColour((float(b) + 0.5f) / 8.f, mode, s);
            // Point display lightens each channel toward white. For example, a red of 0 becomes
            // 0.4 and a red of 1 stays 1.
            if (point) c = {0.4f + 0.6f * c.r, 0.5f + 0.5f * c.g, 0.55f + 0.45f * c.b};
            ASSERT_TRUE(sameColour(m.colour, c)) << "particle " << m.p.x;
            EXPECT_EQ(m.type, point ? POINT_MRKR : DOT_MRKR);
        }
        EXPECT_FLOAT_EQ(s.sharedRefSpeed, 1.f);
    }
}

// Cluster boundary particles are drawn in the boundary red, the others in the hue of their
// cluster's colour place (the bucket of their value), whatever the colour mode.
TEST_F(LegacyDisplay, ClusterBoundaryParticlesAreRedAndClustersTakeTheirHues) {
    // The values -1 and -0.6 must both come out in boundary red, which is why the red count is 2.
    // The value 0.3 falls in bucket 2, giving hue 0.05 + 0.9 × 2.5 / 8 = 0.33125. The value 0.9
    // falls in bucket 7, giving hue 0.89375.
    FluidSettings& s = settingsBlock();
    s.colorBySpeed = 1;
    s.clusterShow = 1;
    s.clusterCells = 8;
    stage({-1.f, 0.3f, -0.6f, 0.9f});
    draw();
    int red = 0;
    for (const auto& m : fluidMarkers()) {
        if (sameColour(m.colour, clusterColour(-1.f))) {
            ++red;
            continue;
        }
        const float value = m.p.x == 1.f ? 0.3f : 0.9f;
        const int bucket = std::min(int(value * 8.f), 7);
        EXPECT_TRUE(sameColour(m.colour, clusterColour(0.05f + 0.9f * (float(bucket) + 0.5f) / 8.f)))
            << m.p.x;
    }
    EXPECT_EQ(red, 2);
    EXPECT_EQ(fluidMarkers().size(), 4u);
}

TEST_F(LegacyDisplay, PlainParticlesAreOneRunAndMarkerTypeFollowsTheSize) {
    struct Case {
        int point;
        float size;
        Rgb colour;
        MarkerType type;
    };
    // A size of 0.29 switches to point markers even with point display off. Point display itself
    // changes the colour to a fixed lighter blue.
    const Case cases[] = {
        {0, 0.7f, {0.15f, 0.45f, 0.95f}, DOT_MRKR},
        {1, 0.7f, {0.55f, 0.78f, 1.0f}, POINT_MRKR},
        {0, 0.29f, {0.15f, 0.45f, 0.95f}, POINT_MRKR},
    };
    FluidSettings& s = settingsBlock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        s.pointDisplay = uint8_t(c.point);
        s.particleSize = c.size;
        stage({0.1f, 0.5f, 0.9f});
        gw.clear();
        draw();
        EXPECT_EQ(gw.markerRuns, 1);
        for (const auto& m : fluidMarkers()) {
            EXPECT_TRUE(sameColour(m.colour, c.colour));
            EXPECT_EQ(m.type, c.type);
        }
        // With speed colouring off, sharedRefSpeed reads -1 after the draw.
        EXPECT_FLOAT_EQ(s.sharedRefSpeed, -1.f);
    }
}

TEST_F(LegacyDisplay, WhitewaterGoesByClassAndAgeThird) {
    FluidSettings& s = settingsBlock();
    s.showWW = 1;
    s.wwSize = 0.2f;  // point markers for whitewater, whatever particleSize says
    // w = class + remaining-life fraction.
    const std::vector<float> codes = {0.05f, 1.98f, 1.5f, 7.5f, -1.f, 3.2f, 4.9f, 0.5f, 2.2f, 5.8f};
    stageWhitewater(codes);
    draw();
    std::map<int, Point3> colourOf;
    for (const auto& m : gw.markers)
        if (m.p.y == 1.f) {
            colourOf[int(m.p.x)] = m.colour;
            EXPECT_EQ(m.type, POINT_MRKR);
        }
    // 0.05, 1.98 and -1 are not drawn.
    EXPECT_EQ(colourOf.count(0), 0u);
    EXPECT_EQ(colourOf.count(1), 0u);
    EXPECT_EQ(colourOf.count(4), 0u);
    // Of the ten codes, three are skipped, so seven entries are drawn.
    EXPECT_EQ(colourOf.size(), 7u);
    const int mode = colourModeFromSettings(s);
    // The first argument, the class, is ignored. The brightness is (0.62 + 0.19j) scaled by u. For
    // example, foam with j = 1 and u = 0.86 gives 0.81 × 0.86 = 0.6966.
    auto look = [&](int, int j, float u) { return particleColour((0.62f + 0.19f * float(j)) * u, mode, s); };
    EXPECT_TRUE(sameColour(colourOf[2], look(1, 1, 1.f)));    // spray, middle third
    EXPECT_TRUE(sameColour(colourOf[3], look(5, 2, 0.94f)));  // mist (class capped at 5), last third
    EXPECT_TRUE(sameColour(colourOf[5], Rgb{0.4f, 0.55f * 0.4f, 0.12f * 0.4f}));  // ember, first third
    EXPECT_TRUE(sameColour(colourOf[6], Rgb{0.45f * 1.0f, 0.45f * 1.0f, 0.48f * 1.0f}));  // smoke, last
    EXPECT_TRUE(sameColour(colourOf[7], look(0, 1, 0.86f)));                              // foam
    EXPECT_TRUE(sameColour(colourOf[8], look(2, 0, 0.58f)));                              // bubble
}

TEST_F(LegacyDisplay, WhitewaterFactorsFollowTheMaterial) {
    FluidSettings& s = settingsBlock();
    s.showWW = 1;
    struct Case {
        int granular, thermal;
        float viscosity;
        int mode;
        float foam;
    };
    // Each case maps granular, thermal and viscosity to an expected colour mode and foam factor.
    // For example, thermal with viscosity 500 gives mode 1 and a factor of 0.55, so the code 0.5
    // is drawn at 0.81 × 0.55 = 0.4455.
    const Case cases[] = {
        {1, 0, 0.f, 3, 0.86f}, {1, 1, 0.f, 2, 0.86f}, {0, 1, 500.f, 1, 0.55f}, {0, 0, 500.f, 0, 0.86f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        s.granular = uint8_t(c.granular);
        s.thermalOn = uint8_t(c.thermal);
        s.viscosity = c.viscosity;
        stageWhitewater({0.5f});
        gw.clear();
        draw();
        ASSERT_FALSE(gw.markers.empty());
        EXPECT_TRUE(
            sameColour(gw.markers.back().colour, particleColour((0.62f + 0.19f) * c.foam, c.mode, s)));
    }
}

TEST_F(LegacyDisplay, SandIsDrawnWithTheBedEvenWithoutWhitewater) {
    FluidSettings& s = settingsBlock();
    s.sandBed = 1;
    s.showWW = 0;
    PellimarFluidObject& o = object();
    // Each sand point takes four floats: x, y and z, then a fourth value. The two points differ
    // only in x and in that fourth value, 0.5 against 0.51, yet they take different colours.
    o.display.sandPoints = {0.f, 2.f, 0.f, 0.5f, 1.f, 2.f, 0.f, 0.51f};
    o.display.sandPointCount = 2;
    draw();
    std::vector<RecordingGraphicsWindow::MarkerRecord> sand;
    for (const auto& m : gw.markers)
        if (m.p.y == 2.f) sand.push_back(m);
    ASSERT_EQ(sand.size(), 2u);
    EXPECT_TRUE(sameColour(sand[0].colour, Rgb{0.58f, 0.42f, 0.24f}));
    EXPECT_TRUE(sameColour(sand[1].colour, Rgb{0.78f, 0.62f, 0.40f}));
    // TearDown frees only the staged particle and whitewater buffers, so the sand is reset here by
    // hand.
    o.display.sandPoints.clear();
    o.display.sandPointCount = 0;
}

TEST_F(LegacyDisplay, DomainBoxHasTwelveEdges) {
    FluidSettings& s = settingsBlock();
    draw();
    const auto box = polylinesIn(Rgb{0.22f, 1.0f, 0.47f});
    // Each of the 12 edges has its x and y corners at plus or minus half the domain size and z at
    // 0 or domZ. The box is therefore centred in x and y and stands on the ground plane.
    ASSERT_EQ(box.size(), 12u);
    for (const auto& e : box) {
        ASSERT_EQ(e.points.size(), 2u);
        for (const Point3& p : e.points) {
            EXPECT_FLOAT_EQ(std::fabs(p.x), s.domX / 2);
            EXPECT_FLOAT_EQ(std::fabs(p.y), s.domY / 2);
            EXPECT_TRUE(p.z == 0.f || p.z == s.domZ);
        }
    }
}

TEST_F(LegacyDisplay, GizmoTicksChooseCellsPerTick) {
    struct Case {
        float side;
        int resolution;
        int k;
        int ticksPerEdge;
    };
    // The cell size is side / max(1, resolution). For example, 1000 / 100 = 10 with 2 cells per
    // tick gives 50 ticks per edge and 3 × 2 × 50 = 300 ticks in all. A resolution of 0 makes the
    // cell the whole side of 100, with one tick per edge.
    const Case cases[] = {{1000.f, 100, 2, 50}, {6000.f, 1024, 100, 10}, {100.f, 0, 1, 1}};
    FluidSettings& s = settingsBlock();
    s.gizmoTicks = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        s.domX = s.domY = s.domZ = c.side;
        s.resolution = c.resolution;
        gw.clear();
        draw();
        const float cell = c.side / float(std::max(1, c.resolution));
        EXPECT_FLOAT_EQ(s.gizmoCellSize, cell);
        EXPECT_EQ(s.gizmoCellsPerTick, c.k);
        const auto longTicks = polylinesIn(Rgb{0.45f, 1.0f, 0.65f});
        const auto shortTicks = polylinesIn(Rgb{0.16f, 0.62f, 0.34f});
        EXPECT_EQ(longTicks.size() + shortTicks.size(), size_t(3 * 2 * c.ticksPerEdge));
        if (c.side == 1000.f) {
            EXPECT_EQ(longTicks.size(), 3u * 2u * 10u);
            // For the 1000 case: q = min(0.02 × 1000, 1.2 × 2 × 10) = min(20, 24) = 20. Long ticks
            // are then 2.2 × 20 = 44 long and short ticks 20.
            const float q = std::min(0.02f * c.side, 1.2f * float(c.k) * cell);
            EXPECT_NEAR((longTicks[0].points[1] - longTicks[0].points[0]).Length(), 2.2f * q, 1e-3f);
            EXPECT_NEAR((shortTicks[0].points[1] - shortTicks[0].points[0]).Length(), q, 1e-3f);
            EXPECT_NEAR(q, 20.f, 1e-4f);
        }
    }
}

TEST_F(LegacyDisplay, RenderLimitsAreRestoredAndPathBitsSet) {
    FluidSettings& s = settingsBlock();
    s.colorBySpeed = 1;
    node->SetLocalTM(TransMatrix(Point3(5.f, 6.f, 7.f)));
    stage({0.2f});
    const DWORD before = GW_ILLUM | GW_FLAT;
    gw.setRndLimits(before);
    gw.clear();
    s.displayPathBits = 0;
    draw();
    // Display sets the limits twice. The first call switches to flat wireframe with the z-buffer;
    // the last restores the limits the window had before the draw.
    ASSERT_EQ(gw.limitsSet.size(), 2u);
    EXPECT_EQ(gw.limitsSet[0], GW_FLAT | GW_WIREFRAME | GW_Z_BUFFER);
    EXPECT_EQ(gw.getRndLimits(), before);
    EXPECT_EQ(gw.getTransform().GetTrans(), Point3(5.f, 6.f, 7.f));
    // After one speed-coloured draw from cleared path bits, bits 8, 9 and 10 and bit 0 must be
    // set.
    EXPECT_EQ(s.displayPathBits, (1 << 8) | (1 << 9) | (1 << 10) | 1);
}

TEST_F(LegacyDisplay, WithoutAViewOrWindowOnlyTheBaseDraws) {
    stage({0.2f});
    // No view, a dead view, and a view without a window: nothing but (at most) the base drawing.
    EXPECT_EQ(object().Display(0, node, nullptr, 0), 0);
    view.alive = false;
    EXPECT_EQ(draw(), 0);
    view.alive = true;
    view.gw = nullptr;
    EXPECT_EQ(draw(), 0);
    EXPECT_TRUE(gw.ops.empty());
}

TEST_F(LegacyDisplay, SurfaceMeshWithoutFluidPointsDrawsOnlyTheMesh) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    s.meshShowPoints = 0;
    PellimarFluidObject& o = object();
    o.mesh.setNumVerts(3);
    o.mesh.setNumFaces(1);
    o.mesh.verts[0] = Point3(0, 0, 0);
    o.mesh.verts[1] = Point3(1, 0, 0);
    o.mesh.verts[2] = Point3(0, 1, 0);
    o.mesh.faces[0].setVerts(0, 1, 2);
    stage({0.5f});
    draw();
    // With mesh points off, the staged particle draws no marker. The one face is a single
    // three-point polyline, and the render limits are never touched.
    EXPECT_EQ(gw.markerCount, 0);
    ASSERT_EQ(gw.polylines.size(), 1u);  // the mesh's one face, drawn once
    EXPECT_EQ(gw.polylines[0].points.size(), 3u);
    EXPECT_TRUE(gw.limitsSet.empty());
}

TEST_F(LegacyDisplay, MeshIsDrawnOnceWhenParticlesGoOverIt) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    s.meshShowPoints = 1;
    PellimarFluidObject& o = object();
    o.mesh.setNumVerts(3);
    o.mesh.setNumFaces(1);
    o.mesh.faces[0].setVerts(0, 1, 2);
    stage({0.5f});
    draw();
    int triangles = 0;
    // Counts three-point polylines, so a second drawing of the face would show up as 2.
    for (const auto& p : gw.polylines) triangles += p.points.size() == 3;
    EXPECT_EQ(triangles, 1);
    EXPECT_EQ(fluidMarkers().size(), 1u);
}

TEST_F(LegacyDisplay, DisplayStateFileEveryThirtiethCall) {
    TempFolder tmp;
    FluidSettings& s = settingsBlock();
    s.gpuTempC = 57;
    // Line up the process-wide counter on a multiple of 30 first.
    for (int i = 0; i < 30; ++i) {
        std::filesystem::remove(tmp.stateFile());
        draw();
        if (std::filesystem::exists(tmp.stateFile())) break;
    }
    ASSERT_TRUE(std::filesystem::exists(tmp.stateFile()));
    std::filesystem::remove(tmp.stateFile());
    // After an aligned write, the next 29 draws must not write; the 30th does.
    for (int i = 0; i < 29; ++i) draw();
    EXPECT_FALSE(std::filesystem::exists(tmp.stateFile()));
    draw();
    EXPECT_EQ(readAll(tmp.stateFile()),
              "version=v1.07 phase=display\nshownF=0 shownW=0 cache=0\nspd=0 temp=0 pointDisp=0 meshVp=0 "
              "surfMesh=0\nw0=-999.0000 gpuC=57\n");

    // The coloured-draw counter writes the second format.
    s.colorBySpeed = 1;
    channelReference[std::clamp(s.rampChannel, 0, 4)] = 2.f;
    stage({0.25f, 0.5f, 0.75f});
    std::string second;
    for (int i = 0; i < 30; ++i) {
        std::filesystem::remove(tmp.stateFile());
        draw();
        // rfind with position 0 tests whether the text starts with the prefix. Only draws that
        // wrote the second format are kept, and the last one wins.
        const std::string text = std::filesystem::exists(tmp.stateFile()) ? readAll(tmp.stateFile()) : "";
        if (text.rfind("version=v1.06", 0) == 0) second = text;
    }
    EXPECT_EQ(second,
              "version=v1.06\nspeedTick=1 tempTick=0 pointDisp=0 cachePlay=0\nautoRef=2.000 shown=3\n"
              "w[first]=0.2500 w[mid]=0.5000 w[last]=0.7500\n");
}

TEST_F(LegacyDisplay, UnwritableStateFolderStillDraws) {
    TempFolder tmp;
    // Points TMPDIR at a nested folder that does not exist, so the state file cannot be created.
    // TempFolder still restores the old TMPDIR when it goes out of scope.
    setenv("TMPDIR", (tmp.dir() / "missing" / "deeper").c_str(), 1);
    stage({0.2f});
    for (int i = 0; i < 31; ++i) draw();
    // The window is never cleared between draws, so 31 draws of one particle leave 31 markers.
    // That includes at least one draw that landed on a write attempt.
    EXPECT_EQ(fluidMarkers().size(), 31u);
}

TEST_F(LegacyDisplay, VertexColourFlagsAreWrittenOnlyWhenTheyDiffer) {
    settingsBlock().colorBySpeed = 1;
    node->SetVertexColorType(5);
    const int before = node->DisplayFlagWrites();
    stage({0.2f});
    for (int i = 0; i < 100; ++i) draw();
    // Across 100 draws there are only three flag writes in total, so draws after the flags already
    // match write nothing.
    EXPECT_EQ(node->DisplayFlagWrites() - before, 3);
    EXPECT_EQ(node->GetCVertMode(), 1);
    EXPECT_EQ(node->GetShadeCVerts(), 1);
    EXPECT_EQ(node->GetVertexColorType(), 0);
}

}  // namespace
