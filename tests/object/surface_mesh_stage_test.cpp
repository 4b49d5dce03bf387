// The surface mesh stage: mesher requests from the settings, passes and material ids, welding,
// colours, dots, the velocity channel, the OBJ export and its notices, the whitewater
// tetrahedra, the shape tables and the RAM-cache store.
#include "fluid/substances/substance_state.h"
#include "fluid/whitewater/whitewater_state.h"
#include "object_test_helper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fluid/display/colour_ramps.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/failure_events.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/files/surface_obj_export.h"
#include "fluid/object/ram_cache.h"
#include "fluid/object/readback.h"
#include "fluid/object/surface_mesh_stage.h"
#include "fluid/object/surface_shapes.h"
#include "mesher/mesh_checker.h"
#include "platform/win/wide_text.h"

namespace {

using namespace object_test;

// Liquid passes read only the mesher settings: the source is 0, there is no substance mask, and
// the given time passes straight through.
TEST(SurfaceMesherRequests, LiquidAndFoamPassesReadTheirSettings) {
    FluidSettings s = settingsBlock();
    struct Case {
        float splat;
        int colourMode, rampChannel;
        float expectSplat;
        int expectAttr;
    };
    // Splat radii of 0.5, 2, NaN and 3 are expected to come out as 1.05, 2, 2.8 and 3. Colour mode
    // 0 gives attribute mode 0 and mode 1 gives 1; mode 2 gives 1 with ramp channel 1 and 2 with
    // ramp channel 0.
    for (const Case c : {Case{0.5f, 0, 0, 1.05f, 0}, Case{2.f, 1, 0, 2.f, 1}, Case{NAN, 2, 1, 2.8f, 1},
                         Case{3.f, 2, 0, 3.f, 2}}) {
        s.meshSplatRadius = c.splat;
        s.meshColorMode = c.colourMode;
        s.rampChannel = c.rampChannel;
        // A NaN detail is set on every case to check that the build still hands the mesher a
        // finite value.
        s.meshDetail = NAN;
        const MesherParams p = liquidMesherParams(s, 2.5f);
        EXPECT_FLOAT_EQ(p.splatRadius, c.expectSplat);
        EXPECT_EQ(p.attributeMode, c.expectAttr);
        EXPECT_TRUE(std::isfinite(p.detail)) << "a NaN detail never reaches the refinement loop";
        EXPECT_EQ(p.source, 0);
        EXPECT_EQ(p.substanceMask, 0u);
        EXPECT_FLOAT_EQ(p.time, 2.5f);
    }
    s.meshDetail = 2.f;
    s.meshSmooth = 8.f;
    struct FoamCase {
        float foamDetail, detail;
    };
    // With meshDetail 2, a foam detail of 2 gives 4 (2 × 2), while 0.05 comes out as 2. The foam
    // pass always uses source 1, whitewater class 1, attribute mode 3, mode 0, and smoothing 2
    // despite meshSmooth 8.
    for (const FoamCase c : {FoamCase{2.f, 4.f}, FoamCase{0.05f, 2.f}}) {
        s.meshFoamDetail = c.foamDetail;
        const MesherParams f = foamMesherParams(s, 1.f);
        EXPECT_FLOAT_EQ(f.detail, c.detail);
        EXPECT_EQ(f.source, 1);
        EXPECT_EQ(f.whitewaterClasses, 1);
        EXPECT_EQ(f.attributeMode, 3);
        EXPECT_EQ(f.mode, 0);
        EXPECT_FLOAT_EQ(f.smoothing, 2.f);
    }
}

TEST(SurfaceShapes, TablesAreClosedAndOutward) {
    // Shapes 0 and below give 4 vertices, 1 gives 6, and 2 or more give 12. Each table must be
    // closed, consistently wound and outward, with Euler characteristic 2 as for a sphere.
    for (int shape : {-1, 0, 1, 2, 7}) {
        SCOPED_TRACE(shape);
        ShapeMesh m;
        getDotShape(&m, shape);
        EXPECT_EQ(m.vertexCount, shape <= 0 ? 4 : shape == 1 ? 6 : 12);
        mesh_check::Surface s;
        for (int v = 0; v < m.vertexCount; ++v)
            s.vertices.push_back({m.vertices[v].x, m.vertices[v].y, m.vertices[v].z});
        for (int f = 0; f < m.faceCount; ++f)
            s.faces.push_back({m.faces[f][0], m.faces[f][1], m.faces[f][2]});
        const mesh_check::Report r = mesh_check::check(s);
        EXPECT_TRUE(r.closed && r.consistent && r.outward) << r.problems();
        EXPECT_EQ(r.euler, 2);
    }
    FluidSettings s = settingsBlock();
    s.wwDotShape = 1;
    struct Case {
        int shape, vertices;
    };
    // Under wwDotShape 1 the whitewater variant is expected to give 6 vertices for shape 3, 4 for
    // 0 and 12 for 2.
    for (const Case c : {Case{3, 6}, Case{0, 4}, Case{2, 12}}) {
        ShapeMesh m;
        getWhitewaterDotShape(s, &m, c.shape);
        EXPECT_EQ(m.vertexCount, c.vertices) << c.shape;
    }
}

// Fixture: whitewater on with 64 slots, dots and points off, a fluid node evaluated at frame 0 so
// the solver exists, and a temporary export folder named by the process id.
class SurfaceStage : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        FluidSettings& s = settingsBlock();
        s.wwEnable = 1;
        s.wwMax = 64;
        s.dotCloud = 0;
        s.meshShowPoints = 0;
        s.meshSmooth = 2.f;
        s.meshThinSheet = 1.f;
        node = addFluidNode();
        evaluateAt(node, 0);
        ASSERT_TRUE(isSolverReady());
        out = std::filesystem::temp_directory_path() / ("pfx_surface_" + std::to_string(::getpid()));
        // Clearing the folder first keeps a file left from an earlier run from passing for a new
        // export.
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
    }
    void TearDown() override {
        std::filesystem::remove_all(out);
        // Tests raise the material count, and the shared substance state would keep it, so it is
        // set back to 1.
        substanceState().material.count = 1;
        ObjectFixture::TearDown();
    }
    PellimarFluidObject& object() { return fluid(node); }

    // A slab of liquid from x0 to x1 of one substance id.
    struct Block {
        float x0, x1;
        uint32_t substance;
    };
    // Blocks of liquid (all y, z below 7.5) on a lattice of 8 particles per cell.
    void place(const std::vector<Block>& blocks) {
        // The lattice spacing is 0.5 h starting 0.25 h inside, which puts 2 × 2 × 2 particles in
        // each cell. For example, with h = 1 the x values are x0 + 0.25, x0 + 0.75 and so on.
        // Position w is 0.3, which the surface later reports as temperature.
        std::vector<float4> pos;
        std::vector<uint32_t> flags;
        const float h = engineState().config.grid.cellSize;
        for (const Block& b : blocks)
            for (float x = b.x0 + 0.25f * h; x < b.x1; x += 0.5f * h)
                for (float y = -12.f + 0.25f * h; y < 12.f; y += 0.5f * h)
                    for (float z = 0.25f * h; z < 7.5f; z += 0.5f * h) {
                        pos.push_back(float4{x, y, z, 0.3f});
                        // The substance id sits in the flag bits from bit 4 up.
                        flags.push_back(b.substance << 4);
                    }
        std::vector<float4> vel(pos.size(), float4{0.f, 0.f, 0.f, 0.5f});
        ASSERT_TRUE(uploadParticles(pos.data(), vel.data(), int(pos.size())));
        ASSERT_EQ(
            cudaMemcpy(engineState().pool.flags, flags.data(), flags.size() * 4, cudaMemcpyHostToDevice),
            cudaSuccess);
        // Emptying the staged display keeps particles from an earlier build out of this one.
        object().display.displayCount = 0;
        object().display.whitewaterDisplayCount = 0;
    }
    // Whitewater slots: foam at the given points (life fraction 0.5), the rest free.
    void placeFoam(const std::vector<Point3>& points) {
        // Every slot is written: w = −1 marks a slot free, and only the given points become foam.
        // The pool must hold at least as many slots as points.
        const int n = engineState().config.maxWhitewater;
        ASSERT_GE(n, int(points.size()));
        std::vector<float4> p(size_t(n), float4{0.f, 0.f, 0.f, -1.f}),
            v(size_t(n), float4{0.f, 0.f, 0.f, -1.f});
        for (size_t i = 0; i < points.size(); ++i) {
            p[i] = float4{points[i].x, points[i].y, points[i].z, 0.2f};
            v[i] = float4{0.f, 0.f, 0.f, 0.5f};
        }
        cudaMemcpy(whitewaterState().pool.pos, p.data(), p.size() * sizeof(float4), cudaMemcpyHostToDevice);
        cudaMemcpy(whitewaterState().pool.vel, v.data(), v.size() * sizeof(float4), cudaMemcpyHostToDevice);
    }
    // Counts the faces carrying each material id.
    std::map<int, int> facesPerId(const Mesh& m) {
        std::map<int, int> ids;
        for (int f = 0; f < m.getNumFaces(); ++f) ++ids[m.faces[f].getMatID()];
        return ids;
    }
    // The notice is a fixed 160-unit UTF-16 buffer in the settings.
    std::wstring notice() { return utf16BufferToWide(settingsBlock().noticeText, 160); }
    // The tests use request 1 for the water surface and request 2 for the foam shell. The path is
    // copied into the fixed UTF-16 field that the stage clears after handling.
    void requestExport(int request, const std::wstring& path) {
        FluidSettings& s = settingsBlock();
        s.objExportRequest = request;
        copyToUtf16Buffer(path, s.objExportPath, std::size(s.objExportPath));
    }

    INode* node = nullptr;
    std::filesystem::path out;
};

TEST_F(SurfaceStage, OnePassShellTakesTheSubstanceUnderEachFace) {
    // Two substances side by side make one closed shell; away from their contact each face
    // carries the substance it covers, on the top as on the sides and ends, where the surface
    // lies outside the particles' own cells.
    FluidSettings& s = settingsBlock();
    // Three materials make ids 1 and 2 valid substances.
    substanceState().material.count = 3;
    place({{-12.f, 0.f, 2}, {0.f, 12.f, 1}});
    s.meshPerSubstance = 0;
    s.meshFoamLayer = 0;
    Mesh m;
    ASSERT_TRUE(buildSurfaceMesh(object(), m, s));
    EXPECT_EQ(s.substanceGridOk, 1);
    const float h = engineState().config.grid.cellSize;
    int checked = 0;
    for (int f = 0; f < m.getNumFaces(); ++f) {
        const float x =
            (m.verts[m.faces[f].v[0]].x + m.verts[m.faces[f].v[1]].x + m.verts[m.faces[f].v[2]].x) / 3.f;
        // Faces within one cell of the contact at x = 0 are skipped, since there the two
        // substances meet.
        if (std::fabs(x) < h) continue;
        EXPECT_EQ(int(m.faces[f].getMatID()), x < 0.f ? 2 : 1) << "face at x " << x;
        ++checked;
    }
    // More than 100 checked faces keeps the test from passing on an almost empty mesh.
    EXPECT_GT(checked, 100);
    EXPECT_GT(s.facesById[1], 0);
    EXPECT_GT(s.facesById[2], 0);
    EXPECT_EQ(s.facesById[0], 0) << "no face falls back to the base liquid";
}

TEST_F(SurfaceStage, PassesGiveSubstanceAndFoamIds) {
    FluidSettings& s = settingsBlock();
    substanceState().material.count = 2;
    // The gap from −5 to 5 separates the substance 0 block from the substance 1 block. The foam
    // points at z = 12 sit above the liquid, whose top is at 7.5.
    place({{-15.f, -5.f, 0}, {5.f, 15.f, 1}});
    placeFoam({Point3(0.f, 0.f, 12.f), Point3(0.5f, 0.f, 12.f)});
    s.meshFoamLayer = 1;
    s.meshFoamRadius = 2.f;
    s.meshFoamIso = 0.3f;
    struct Case {
        int perSubstance;
        std::set<int> ids;
        int passes;
    };
    // One pass also separates the substances: its faces take the substance under them.
    for (const Case& c : {Case{1, {0, 1, 16}, 2}, Case{0, {0, 1, 16}, 0}}) {
        SCOPED_TRACE(c.perSubstance);
        s.meshPerSubstance = c.perSubstance;
        Mesh m;
        ASSERT_TRUE(buildSurfaceMesh(object(), m, s));
        std::set<int> ids;
        for (const auto& [id, n] : facesPerId(m)) {
            ids.insert(id);
            EXPECT_EQ(s.facesById[id], n);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(s.substancePasses, c.passes);
        if (!c.perSubstance) {
            EXPECT_EQ(s.substanceGridOk, 1);
        }
        // The substance-0 block lies at x < 0, the substance-1 block at x > 0 (the gap between
        // them is where the two shells meet).
        const float h = engineState().config.grid.cellSize;
        for (int f = 0; f < m.getNumFaces(); ++f) {
            const int id = m.faces[f].getMatID();
            const float x =
                (m.verts[m.faces[f].v[0]].x + m.verts[m.faces[f].v[1]].x + m.verts[m.faces[f].v[2]].x) / 3.f;
            // Ids above 15 belong to the foam shell, and faces near x = 0 lie where the shells
            // meet, so neither is checked for a substance.
            if (id > 15 || std::fabs(x) < h) continue;
            EXPECT_EQ(id, x < 0.f ? 0 : 1) << "face at x " << x;
        }
        // Colours only because of the foam shell: the liquid plain, the foam grey by its life
        // fraction; no attribute channel.
        EXPECT_FALSE(m.mapSupport(2));
        for (int f = 0; f < m.getNumFaces(); ++f)
            for (int k = 0; k < 3; ++k) {
                const int v = int(m.faces[f].v[k]);
                const bool foam = m.faces[f].getMatID() == 16;
                const Point3 c3 = m.vertCol[v];
                if (foam) {
                    // Grey, between a life fraction of 0 and the slots' 0.5 (the attribute is blurred).
                    EXPECT_GE(c3.x, 0.45f);
                    // The upper bound 0.55 × 0.5 + 0.45 = 0.725 is the grey for the slots' life
                    // fraction of 0.5; 0.45 is the grey at fraction 0.
                    EXPECT_LE(c3.x, 0.55f * 0.5f + 0.45f + 1e-5f);
                    EXPECT_EQ(c3.x, c3.y);
                    EXPECT_EQ(c3.y, c3.z);
                } else {
                    EXPECT_EQ(c3, Point3(0.15f, 0.45f, 0.95f)) << "colours only for the foam shell";
                }
            }
    }
}

TEST_F(SurfaceStage, WeldingSharesVerticesAndWeldOffKeepsThreePerFace) {
    FluidSettings& s = settingsBlock();
    place({{-15.f, 15.f, 0}});
    for (int weld : {1, 0}) {
        s.meshWeld = weld;
        Mesh m;
        ASSERT_TRUE(buildSurfaceMesh(object(), m, s));
        // Welding lets faces share vertices, so there are fewer vertices than faces; without
        // welding each face keeps its own three.
        if (weld) {
            EXPECT_LT(m.getNumVerts(), m.getNumFaces());
        } else {
            EXPECT_EQ(m.getNumVerts(), 3 * m.getNumFaces());
        }
        for (int f = 0; f < m.getNumFaces(); ++f) {
            // Welded or not, every face has smoothing group 1 and all edges visible.
            EXPECT_EQ(m.faces[f].getSmGroup(), 1u);
            EXPECT_EQ(m.faces[f].flags & EDGE_ALL, EDGE_ALL);
        }
    }
}

TEST_F(SurfaceStage, DotsAndWhitewaterTetrahedraGrowEveryChannel) {
    FluidSettings& s = settingsBlock();
    place({{-15.f, 15.f, 0}});
    PellimarFluidObject& o = object();
    s.meshShowPoints = 1;
    s.meshColorMode = 1;  // colours and channel 2
    ASSERT_TRUE(growParticleDisplay(o, 10));
    // Ten staged dots of 4 faces each add 40 faces, all under kRenderShapeId; the remaining faces
    // are the surface's id 0.
    for (int i = 0; i < 10; ++i) o.display.displayParticles[i] = StagedParticle{float(i), 0.f, 10.f, 0.5f};
    o.display.displayCount = 10;
    o.display.stagedVelocities.assign(40, 0.f);
    Mesh m;
    ASSERT_TRUE(buildSurfaceMesh(o, m, s));
    const int surfaceFaces = s.meshTriangles;
    ASSERT_GT(surfaceFaces, 0);
    ASSERT_EQ(m.getNumFaces() - 40, facesPerId(m)[0]) << "10 dots add 40 faces";
    EXPECT_EQ(facesPerId(m)[kRenderShapeId], 40);
    const int v0 = m.getNumVerts(), f0 = m.getNumFaces();

    // Ten whitewater entries, three of them free: 28 vertices and faces.
    ASSERT_TRUE(growWhitewaterDisplay(o, 10));
    for (int i = 0; i < 10; ++i)
        o.display.displayWhitewater[i] = float4{float(i), 5.f, 12.f, i % 3 == 0 && i > 0 ? -1.f : 1.4f};
    o.display.whitewaterDisplayCount = 10;
    o.display.whitewaterCapacity = 10;
    // Channel 1 is sized to the current counts before appending, so appendWhitewaterTetras must
    // grow every supported channel and the colour faces along with the faces.
    m.setNumMaps(3, TRUE);
    m.setMapSupport(1, TRUE);
    m.setNumMapVerts(1, v0);
    m.setNumMapFaces(1, f0);
    appendWhitewaterTetras(o, m, s);
    EXPECT_EQ(m.getNumVerts(), v0 + 28);
    EXPECT_EQ(m.getNumFaces(), f0 + 28);
    EXPECT_EQ(m.getNumVCFaces(), m.getNumFaces());
    EXPECT_EQ(m.getNumVertCol(), m.getNumVerts());
    for (int mp = 0; mp < m.getNumMaps(); ++mp) {
        if (m.mapSupport(mp)) {
            EXPECT_EQ(m.getNumMapFaces(mp), m.getNumFaces()) << "channel " << mp;
        }
    }
    ASSERT_TRUE(m.mapSupport(2)) << "temperature colours write the attribute channel";
    // Only the first v0 − 40 vertices belong to the surface; the dots' 40 follow them.
    for (int v = 0; v < v0 - 40; ++v) {
        // The surface's temperature (the particles' 0.3) in channel 2 and its heat colour.
        const Point3 u = m.mapVerts(2)[v];
        EXPECT_NEAR(u.x, 0.3f, 1e-4f);
        EXPECT_EQ(u.y, 0.f);
        EXPECT_EQ(u.z, 1.f);
        const Rgb heat = heatRamp(u.x, s);
        EXPECT_NEAR(m.vertCol[v].x, heat.r, 1e-3f);
        EXPECT_NEAR(m.vertCol[v].y, heat.g, 1e-3f);
        EXPECT_NEAR(m.vertCol[v].z, heat.b, 1e-3f);
    }
    for (int f = f0; f < m.getNumFaces(); ++f) EXPECT_EQ(m.faces[f].getMatID(), kRenderShapeId);
}

TEST_F(SurfaceStage, WhitewaterTetrahedraSizes) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = object();
    ASSERT_TRUE(growWhitewaterDisplay(o, 1));
    o.display.whitewaterDisplayCount = 1;
    o.display.whitewaterCapacity = 1;
    struct Case {
        float wwSize, sizeAge, life, expected;
    };
    // Foam (class 0) at full size e; fading: g = min(1, f / 0.3, (1 - f) / 0.08).
    for (const Case c : {Case{0.01f, 0.f, 0.5f, 0.05f}, Case{2.f, 1.f, 0.01f, 2.f},
                         Case{2.f, 0.f, 0.15f, 1.f}, Case{2.f, 0.f, 0.99f, 0.25f}}) {
        SCOPED_TRACE(testing::Message() << c.wwSize << " " << c.sizeAge << " " << c.life);
        s.wwSize = c.wwSize;
        s.psSizeAge = c.sizeAge;
        s.psSizeVar = 0.f;
        s.psFoamSize = 1.f;
        o.display.displayWhitewater[0] = float4{1.f, 2.f, 3.f, c.life};
        Mesh m;
        appendWhitewaterTetras(o, m, s);
        ASSERT_EQ(m.getNumVerts(), 4);
        EXPECT_NEAR(m.verts[0].y - 2.f, c.expected, 1e-5f) << "the top vertex sits one size above";
    }
}

TEST_F(SurfaceStage, VelocityChannelInterpolatesTheStagedParticles) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    place({{-15.f, 15.f, 0}});
    PellimarFluidObject& o = object();
    struct Case {
        float x0;  // display particles from here along x
        Point3 expected;
    };
    // In the first case the particles start inside the liquid, and every vertex that receives a
    // velocity must carry exactly (3, −2, 1). In the second case all particles sit at x ≥ 1000,
    // and every vertex must read zero.
    for (const Case& c : {Case{-20.f, Point3(3.f, -2.f, 1.f)}, Case{1000.f, Point3(0.f, 0.f, 0.f)}}) {
        SCOPED_TRACE(c.x0);
        // A cloud of staged particles filling the liquid (or all far away in the +x border bin).
        const int n = 2000;
        ASSERT_TRUE(growParticleDisplay(o, n));
        o.display.stagedVelocities.assign(size_t(4 * n), 0.f);
        for (int i = 0; i < n; ++i) {
            o.display.displayParticles[i] = StagedParticle{
                c.x0 + 0.02f * float(i % 2000), -20.f + 0.02f * float(i), 0.f + 0.005f * float(i), 0.f};
            o.display.stagedVelocities[size_t(4 * i)] = 3.f;
            o.display.stagedVelocities[size_t(4 * i + 1)] = -2.f;
            o.display.stagedVelocities[size_t(4 * i + 2)] = 1.f;
        }
        o.display.displayCount = n;
        // Resetting the cached frame makes the stage build the surface again instead of reusing an
        // earlier mesh.
        o.cachedFrame.reset();
        ASSERT_TRUE(surfaceMeshStage(o, 0));
        const Mesh& m = o.mesh;
        ASSERT_GT(m.getNumFaces(), 0);
        ASSERT_TRUE(m.mapSupport(1));
        EXPECT_EQ(m.getNumMapFaces(1), m.getNumFaces());
        int matched = 0;
        for (int v = 0; v < m.getNumVerts(); ++v) {
            const Point3 u = m.Map(1).tv[v];
            if (c.x0 > 100.f) {
                EXPECT_EQ(u, c.expected);
            } else if (u != Point3(0.f, 0.f, 0.f)) {
                EXPECT_NEAR(u.x, 3.f, 1e-4f);
                EXPECT_NEAR(u.y, -2.f, 1e-4f);
                EXPECT_NEAR(u.z, 1.f, 1e-4f);
                ++matched;
            }
        }
        if (c.x0 < 100.f) {
            EXPECT_GT(matched, 0);
        }
    }
}

TEST_F(SurfaceStage, ObjExportNamesFilesPerSubstance) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    s.meshPerSubstance = 1;
    struct Case {
        std::vector<Block> blocks;
        int materials;
        std::wstring path;
        std::vector<std::wstring> files;
        std::wstring noticeStart;
    };
    const std::wstring dir = out.wstring() + L"/";
    // Per-substance files take the suffix _id(substance + 1): substances 0 and 2 write _id1 and
    // _id3. A lone substance keeps the plain name, and a path without .obj gets the extension
    // added. The notice counts the substances and the total faces read back.
    const std::vector<Case> cases = {
        {{{-15.f, -5.f, 0}, {5.f, 15.f, 2}},
         3,
         dir + L"water.obj",
         {dir + L"water_id1.obj", dir + L"water_id3.obj"},
         L"export: OK - 2 substances, "},
        {{{-15.f, 15.f, 3}}, 4, dir + L"single.obj", {dir + L"single.obj"}, L"export: OK - "},
        {{{-15.f, -5.f, 0}, {5.f, 15.f, 1}},
         2,
         dir + L"plain",
         {dir + L"plain_id1.obj", dir + L"plain_id2.obj"},
         L"export: OK - 2 substances, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToUtf8(c.path));
        substanceState().material.count = c.materials;
        place(c.blocks);
        requestExport(1, c.path);
        object().cachedFrame.reset();
        ASSERT_TRUE(surfaceMeshStage(object(), 0));
        int total = 0;
        for (const std::wstring& f : c.files) {
            mesh_check::Surface surface;
            ASSERT_TRUE(mesh_check::readObj(wideToUtf8(f), surface)) << wideToUtf8(f);
            total += int(surface.faces.size());
        }
        EXPECT_EQ(notice().rfind(c.noticeStart, 0), 0u) << wideToUtf8(notice());
        EXPECT_NE(notice().find(std::to_wstring(total) + L" faces"), std::wstring::npos)
            << wideToUtf8(notice());
        // A handled request clears both the request and the path, so the export runs once.
        EXPECT_EQ(s.objExportRequest, 0);
        EXPECT_EQ(s.objExportPath[0], 0);
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
    }
}

// With CAP WAVE off the viewport's surface stays open where the liquid meets the floor and a wall,
// while the OBJ export writes it closed there, one pass or one file per substance; the stage's
// mesh and the fields the build reports are those of the same stage without an export.
TEST_F(SurfaceStage, ObjExportClosesTheSurfaceTheViewportShowsOpen) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    s.meshCapWave = 0;
    s.meshFoamLayer = 0;
    struct Case {
        int perSubstance;
        std::vector<Block> blocks;
        std::vector<std::wstring> files;
    };
    const std::wstring dir = out.wstring() + L"/";
    const std::vector<Case> cases = {
        {0, {{-20.f, 0.f, 0}}, {dir + L"water.obj"}},
        {1, {{-20.f, -2.f, 0}, {2.f, 20.f, 1}}, {dir + L"water_id1.obj", dir + L"water_id2.obj"}},
    };
    const auto surfaceOf = [](const Mesh& m) {
        mesh_check::Surface surface;
        for (int v = 0; v < m.getNumVerts(); ++v)
            surface.vertices.push_back({m.verts[v].x, m.verts[v].y, m.verts[v].z});
        for (int f = 0; f < m.getNumFaces(); ++f)
            surface.faces.push_back({int(m.faces[f].v[0]), int(m.faces[f].v[1]), int(m.faces[f].v[2])});
        return surface;
    };
    const auto sortedVertices = [](const Mesh& m) {
        std::vector<std::array<float, 3>> v;
        for (int i = 0; i < m.getNumVerts(); ++i) v.push_back({m.verts[i].x, m.verts[i].y, m.verts[i].z});
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perSubstance);
        // Each block gets its own substance id, so the material count equals the number of blocks.
        substanceState().material.count = int(c.blocks.size());
        s.meshPerSubstance = c.perSubstance;
        place(c.blocks);
        object().cachedFrame.reset();
        ASSERT_TRUE(surfaceMeshStage(object(), 0));
        // The mesh is copied because the exporting stage below overwrites object().mesh.
        const Mesh shown = object().mesh;
        const int triangles = s.meshTriangles;
        const std::vector<int> facesById(std::begin(s.facesById), std::end(s.facesById));
        EXPECT_FALSE(mesh_check::check(surfaceOf(shown)).closed) << "the viewport's surface is open";

        requestExport(1, c.files.size() == 1 ? c.files[0] : dir + L"water.obj");
        object().cachedFrame.reset();
        ASSERT_TRUE(surfaceMeshStage(object(), 0));
        // The export must not change the displayed mesh or the counts the build reports; the
        // vertices are compared sorted, so only their order may differ.
        EXPECT_EQ(object().mesh.getNumFaces(), shown.getNumFaces());
        EXPECT_TRUE(sortedVertices(object().mesh) == sortedVertices(shown));
        EXPECT_EQ(s.meshTriangles, triangles);
        EXPECT_TRUE(std::equal(facesById.begin(), facesById.end(), s.facesById));
        EXPECT_EQ(notice().rfind(L"export: OK - ", 0), 0u) << wideToUtf8(notice());
        for (size_t k = 0; k < c.files.size(); ++k) {
            SCOPED_TRACE(wideToUtf8(c.files[k]));
            mesh_check::Surface surface;
            ASSERT_TRUE(mesh_check::readObj(wideToUtf8(c.files[k]), surface));
            const mesh_check::Report r = mesh_check::check(surface);
            EXPECT_TRUE(r.closed && r.consistent && r.manifold && r.outward) << r.problems();
            const Block& b = c.blocks[k];
            // A block's volume is its width × 24 (y from −12 to 12) × 7.5 (its height), e.g. 20 ×
            // 24 × 7.5 = 3600 for the first case; the closed file must hold it within 20 %.
            const double own = double(b.x1 - b.x0) * 24.0 * 7.5;
            EXPECT_NEAR(r.volume, own, 0.2 * own);
        }
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
    }
}

TEST_F(SurfaceStage, ObjExportFailuresAreReportedAndCleared) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    place({{-15.f, 15.f, 0}});
    struct Case {
        int request;
        int foamLayer;
        std::wstring path;
        std::wstring notice;
    };
    const std::wstring missing = out.wstring() + L"/no/such/folder/x.obj";
    // Foam requested with the foam layer on but no live foam fails with 0 foam faces; with the
    // layer off there is no foam mesh at all; a path into missing folders cannot be written.
    for (const Case& c :
         {Case{2, 1, out.wstring() + L"/foam.obj", L"export: FAILED (0 foam faces)"},
          Case{2, 0, out.wstring() + L"/foam.obj", L"export: no foam mesh - turn FOAM SHELL on first"},
          // A surface with faces that cannot be written says so, not "0 faces".
          Case{1, 0, missing, L"export: FAILED - cannot write " + missing}}) {
        SCOPED_TRACE(c.request);
        FailureEvent event;
        // Draining earlier events lets each case count exactly the events it raises itself.
        while (takeFailureEvent(event)) {
        }
        s.meshFoamLayer = c.foamLayer;
        // Freeing every slot ensures that no foam exists for the foam-shell cases.
        placeFoam({});
        requestExport(c.request, c.path);
        object().cachedFrame.reset();
        ASSERT_TRUE(surfaceMeshStage(object(), 0));
        EXPECT_EQ(notice(), c.notice);
        EXPECT_EQ(s.objExportRequest, 0);
        EXPECT_EQ(s.objExportPath[0], 0);
        // Each failure is also an event naming the file.
        ASSERT_TRUE(takeFailureEvent(event));
        EXPECT_EQ(event.what, "OBJ export");
        EXPECT_EQ(event.file, wideToUtf8(c.path));
        EXPECT_FALSE(takeFailureEvent(event)) << "one event per failure";
    }
    // With BUILD SURFACE MESH off no surface is built: the request fails at once, said and cleared.
    s.surfaceMesh = 0;
    requestExport(1, out.wstring() + L"/x.obj");
    // With the surface off the stage builds nothing, so the request is refused and cleared here
    // directly.
    refuseObjExportWithoutSurface(s);
    EXPECT_EQ(notice(), L"export: no surface mesh - turn BUILD SURFACE MESH on first");
    EXPECT_EQ(s.objExportRequest, 0);
    FailureEvent event;
    ASSERT_TRUE(takeFailureEvent(event));
    EXPECT_EQ(event.why, "no surface mesh - turn BUILD SURFACE MESH on first");
}

// Only water faces (ids 0..15) make a water surface: a mesh holding nothing but the foam shell
// (id 16) writes no file and says "0 faces", never that the file could not be written; its foam
// shell still exports.
TEST_F(SurfaceStage, ObjExportOfAFoamOnlyMeshHasNoWaterFaces) {
    FluidSettings& s = settingsBlock();
    Mesh mesh;
    ASSERT_TRUE(mesh.setNumVerts(4));
    ASSERT_TRUE(mesh.setNumFaces(4));
    // A tetrahedron in which every face carries id 16, so the mesh holds foam faces only.
    const Point3 corners[4] = {{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};
    const int tris[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        mesh.verts[i] = corners[i];
        mesh.faces[i].setVerts(tris[i]);
        mesh.faces[i].setMatID(16);
    }
    const std::filesystem::path water = out / "water.obj", foam = out / "foam.obj";
    FailureEvent event;
    while (takeFailureEvent(event)) {
    }
    // The last argument selects the foam shell. Writing water returns 0 faces, creates no file and
    // raises one event.
    EXPECT_EQ(writeSurfaceObjFiles(&mesh, s, water.wstring(), false), 0);
    EXPECT_EQ(notice(), L"export: FAILED (0 faces)");
    EXPECT_FALSE(std::filesystem::exists(water));
    ASSERT_TRUE(takeFailureEvent(event));
    EXPECT_EQ(event.why, "no faces to write");
    EXPECT_EQ(writeSurfaceObjFiles(&mesh, s, foam.wstring(), true), 4);
    EXPECT_EQ(notice(), L"export: OK - 4 foam faces");
    mesh_check::Surface surface;
    ASSERT_TRUE(mesh_check::readObj(foam.string(), surface));
    EXPECT_EQ(surface.faces.size(), 4u);
}

// Through evaluations: a surface per frame, and with the RAM cache the stepped frames keep their
// meshes for replay.
TEST_F(SurfaceStage, EvaluationsBuildTheSurfaceAndTheRamCacheKeepsIt) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 1;
    s.ramCache = 1;
    // The reset request starts the run afresh, so frames 1 to 3 are each stepped and stored in the
    // cache.
    s.resetRequest = 1;
    for (int f = 1; f <= 3; ++f) {
        evaluateAt(node, f);
        EXPECT_GT(object().mesh.getNumFaces(), 0) << f;
    }
    for (int f = 1; f <= 3; ++f) EXPECT_TRUE(cachedFrameHasMesh(findCachedFrame(f))) << f;
    // The RAM cache outlives the fixture, so it is emptied here.
    clearRamCache();
}

}  // namespace
