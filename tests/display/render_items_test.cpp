// The viewport render items (mark and point cloud), the point cloud's colours and the particle
// render mesh, drawn through a device that records what it is asked to draw.
#include "object/object_test_helper.h"

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fluid/display/point_cloud.h"
#include "fluid/display/render_items.h"
#include "fluid/display/render_items_particle_mesh.h"
#include "fluid/display/speed_stats.h"
#include "fluid/object/display_stage.h"
#include "fluid/object/readback.h"
#include "platform/max/graphics.h"
#include "platform/max/mesh.h"

namespace {

using namespace MaxSDK::Graphics;
using object_test::ObjectFixture;

// A device that keeps every draw: its type, count, and the vertices and colours it read.
class RecordingDevice : public IVirtualDevice {
public:
    struct DrawCall {
        PrimitiveType type;
        int count;
        std::vector<Point3> positions;
        std::vector<uint32_t> colours;
    };
    void SetStreamRequirement(const MaterialRequiredStreams& s) override { streams = s.GetNumberOfStreams(); }
    void SetVertexStreams(const VertexBufferHandleArray& b) override { buffers = b; }
    void SetIndexBuffer(const IndexBufferHandle&) override {}
    void Draw(PrimitiveType type, int start, int count) override {
        DrawCall call{type, count, {}, {}};
        const int per = type == PrimitivePointList ? 1 : (type == PrimitiveLineList ? 2 : 3);
        const size_t first = size_t(start) * per, n = size_t(count) * per;
        const VertexBufferHandle& pos = buffers[0];
        const VertexBufferHandle& col = buffers[1];
        EXPECT_EQ(pos.GetVertexStride(), 12u);
        EXPECT_EQ(col.GetVertexStride(), 4u);
        EXPECT_LE(first + n, pos.GetNumberOfVertices());
        for (size_t i = first; i < first + n && i < pos.GetNumberOfVertices(); ++i) {
            Point3 p;
            uint32_t c;
            std::memcpy(&p, pos.Data() + 12 * i, 12);
            std::memcpy(&c, col.Data() + 4 * i, 4);
            call.positions.push_back(p);
            call.colours.push_back(c);
        }
        draws.push_back(call);
    }
    size_t streams = 0;
    VertexBufferHandleArray buffers;
    std::vector<DrawCall> draws;
};

// Realises and displays every custom item of the container.
void drawCustomItems(const RenderItemContainer& items, RecordingDevice& device) {
    DrawContext dc(device);
    for (size_t i = 0; i < items.GetNumberOfRenderItems(); ++i) {
        if (ICustomRenderItem* item = items.GetRenderItem(i).GetCustomImplementation()) {
            item->Realize(dc);
            item->Display(dc);
        }
    }
}

size_t countKind(const RenderItemContainer& items, RenderItemHandle::Kind kind) {
    size_t n = 0;
    for (size_t i = 0; i < items.GetNumberOfRenderItems(); ++i) n += items.GetRenderItem(i).GetKind() == kind;
    return n;
}

TEST(MarkSegments, DefaultDomainHas146Segments) {
    std::vector<Point3> pts;
    buildMarkSegments(1.f, 200.f, 200.f, pts);
    EXPECT_EQ(pts.size(), 292u);
    for (const Point3& p : pts) EXPECT_EQ(p.z, 0.f);
    // The first circle's first point: centre (-0.62 s cos a, 0.62 s sin a + 0.2 s) plus (r, 0),
    // with s = 20, a = 0.14 pi, r = 0.34 s.
    const float s = 20.f, a = 0.14f * 3.14159265f;
    EXPECT_NEAR(pts[0].x, -0.62f * s * std::cos(a) + 0.34f * s, 1e-4f);
    EXPECT_NEAR(pts[0].y, 0.62f * s * std::sin(a) + 0.2f * s, 1e-4f);
    // The last stroke is the X's second bar: (L, T) -> (R, B) of the tenth letter.
    const float L = 1.15f * s + 9 * 0.288f * s, R = L + 0.186f * s;
    EXPECT_NEAR(pts[290].x, L, 1e-4f);
    EXPECT_NEAR(pts[290].y, -0.12f * s, 1e-4f);
    EXPECT_NEAR(pts[291].x, R, 1e-4f);
    EXPECT_NEAR(pts[291].y, -0.42f * s, 1e-4f);
}

TEST(MarkSegments, OutOfRangeSizesAndEmptyDomains) {
    std::vector<Point3> one, zero, big, flat, hundred;
    buildMarkSegments(1.f, 80.f, 50.f, one);
    buildMarkSegments(0.f, 80.f, 50.f, zero);
    buildMarkSegments(25.f, 80.f, 50.f, big);
    EXPECT_EQ(zero, one);  // sizes 0 and 25 act as 1
    EXPECT_EQ(big, one);
    buildMarkSegments(1.f, 0.f, 0.f, flat);         // scale 0.1 x 1 x 100 = 10
    buildMarkSegments(1.f, 100.f, 100.f, hundred);  // scale 10 as well
    EXPECT_EQ(flat, hundred);
    std::vector<Point3> twice;
    buildMarkSegments(2.f, 80.f, 50.f, twice);
    EXPECT_NEAR(twice[0].x, 2.f * one[0].x, 1e-4f);
}

class RenderItems : public ObjectFixture {
protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        baseItems = pfxGraphicsLiveCustomItemCount();
        baseBuffers = pfxGraphicsLiveBufferCount();
        FluidSettings& s = settingsBlock();
        s.dotCloud = 1;
        s.showMark = 1;
        s.ww2Preview = 0;
        s.displayMax = 2000;
        node = addFluidNode();
        evaluateAt(node, 0);
    }
    void TearDown() override {
        pfxGraphicsFailBufferCreations(0);
        pfxGraphicsFailMaterialInit(false);
        ObjectFixture::TearDown();
        EXPECT_EQ(pfxGraphicsLiveCustomItemCount(), baseItems) << "render items leaked";
        EXPECT_EQ(pfxGraphicsLiveBufferCount(), baseBuffers) << "vertex buffers leaked";
    }
    PellimarFluidObject& object() { return fluid(node); }
    // The object's per-node items for its node.
    void update(RenderItemContainer& items) {
        auto* display = static_cast<IObjectDisplay2*>(object().GetInterface(IOBJECT_DISPLAY2_INTERFACE_ID));
        ASSERT_NE(display, nullptr);
        UpdateDisplayContext dc(0);
        UpdateNodeContext nc(node);
        EXPECT_TRUE(display->PrepareDisplay(dc));
        EXPECT_TRUE(display->UpdatePerNodeItems(dc, nc, items));
    }
    INode* node = nullptr;
    long baseItems = 0, baseBuffers = 0;
};

TEST_F(RenderItems, MeshMarkAndCloudDrawWhatTheObjectHolds) {
    RenderItemContainer items;
    update(items);
    ASSERT_EQ(items.GetNumberOfRenderItems(), 3u);
    EXPECT_EQ(countKind(items, RenderItemHandle::MeshItem), 1u);
    EXPECT_EQ(items.GetRenderItem(0).GetMesh(), &object().mesh);
    RecordingDevice device;
    drawCustomItems(items, device);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.streams, 2u);
    // The mark: 146 lines in its colour.
    EXPECT_EQ(device.draws[0].type, PrimitiveLineList);
    EXPECT_EQ(device.draws[0].count, 146);
    EXPECT_EQ(device.draws[0].colours.front(), kMarkColour);
    EXPECT_EQ(object().display.markItem->GetPrimitiveCount(), 146u);
    EXPECT_EQ(object().display.markItem->vertexCount, 292);
    // The cloud: one point per cloud entry, positions and colours as built.
    const PellimarFluidObject& o = object();
    ASSERT_GT(o.display.cloudPositions.size(), 100u);
    EXPECT_EQ(device.draws[1].type, PrimitivePointList);
    EXPECT_EQ(size_t(device.draws[1].count), o.display.cloudPositions.size());
    EXPECT_EQ(device.draws[1].positions, o.display.cloudPositions);
    EXPECT_EQ(device.draws[1].colours, o.display.cloudColours);
    EXPECT_EQ(settingsBlock().cloudVerts, int(o.display.cloudPositions.size()));
    // With MESH DOTS IN VIEWPORT off the mesh is the floor marker; the particles reach the
    // viewport through the cloud only.
    EXPECT_EQ(o.mesh.getNumVerts(), 8);
    EXPECT_EQ(o.mesh.getNumFaces(), 2);
}

TEST_F(RenderItems, DotCloudMeshIsAVertexOnlyCopyOfTheCloud) {
    settingsBlock().meshInViewport = 1;
    evaluateAt(node, 1);
    const PellimarFluidObject& o = object();
    ASSERT_GT(o.display.cloudPositions.size(), 100u);
    ASSERT_EQ(o.mesh.getNumVerts(), int(o.display.cloudPositions.size()));
    EXPECT_EQ(o.mesh.getNumFaces(), 0);
    EXPECT_EQ(o.mesh.getNumVertCol(), 0);
    for (int i = 0; i < o.mesh.getNumVerts(); i += 97)
        EXPECT_EQ(o.mesh.verts[i], o.display.cloudPositions[size_t(i)]);
    EXPECT_EQ(settingsBlock().cloudVerts, o.mesh.getNumVerts());
}

TEST_F(RenderItems, SwitchesAndRenderingDecideTheItems) {
    FluidSettings& s = settingsBlock();
    s.dotCloud = 0;
    RenderItemContainer a;
    update(a);
    EXPECT_EQ(a.GetNumberOfRenderItems(), 2u) << "mesh and mark";
    EXPECT_EQ(countKind(a, RenderItemHandle::CustomItem), 1u);
    s.showMark = 0;
    RenderItemContainer b;
    update(b);
    EXPECT_EQ(b.GetNumberOfRenderItems(), 1u) << "the mesh only";
    s.showMark = 1;
    s.dotCloud = 1;
    object().rendering = true;
    RenderItemContainer c;
    update(c);
    object().rendering = false;
    EXPECT_EQ(c.GetNumberOfRenderItems(), 1u) << "a render adds no custom item";
    // Items are made once and reused.
    RenderItemContainer d, e;
    update(d);
    PFMarkItem* mark = object().display.markItem;
    update(e);
    EXPECT_EQ(object().display.markItem, mark);
}

TEST_F(RenderItems, UncolouredCloudIsPlainBlueAndWhitewaterIsWhite) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = object();
    ASSERT_GT(o.display.displayCount, 0);
    s.gridShow = 0;
    // Four whitewater entries, two of them free slots (negative w).
    ASSERT_TRUE(growWhitewaterDisplay(o, 4));
    o.display.displayWhitewater[0] = make_float4(1.f, 2.f, 3.f, -1.f);
    o.display.displayWhitewater[1] = make_float4(4.f, 5.f, 6.f, 0.5f);
    o.display.displayWhitewater[2] = make_float4(7.f, 8.f, 9.f, -0.01f);
    o.display.displayWhitewater[3] = make_float4(1.f, 1.f, 1.f, 2.3f);
    const int32_t version = o.display.cloudVersion;
    buildPointCloud(o, s, o.display.displayCount, 4, 2, false);
    EXPECT_EQ(o.display.cloudVersion, version + 1);
    ASSERT_EQ(o.display.cloudPositions.size(), size_t(o.display.displayCount) + 2);
    for (int i = 0; i < o.display.displayCount; ++i)
        ASSERT_EQ(o.display.cloudColours[size_t(i)], kPlainParticleColour);
    EXPECT_EQ(o.display.cloudPositions[size_t(o.display.displayCount)], Point3(4.f, 5.f, 6.f));
    EXPECT_EQ(o.display.cloudPositions[size_t(o.display.displayCount) + 1], Point3(1.f, 1.f, 1.f));
    EXPECT_EQ(o.display.cloudColours.back(), 0xFFFFFFFFu);
    // Without live whitewater the entries are not scanned.
    buildPointCloud(o, s, o.display.displayCount, 4, 0, false);
    EXPECT_EQ(o.display.cloudPositions.size(), size_t(o.display.displayCount));
}

// The staged whitewater's w is its class code: embers glow orange and smoke is grey, so that a
// fire reads as one; foam, spray, bubbles and mist stay white.
TEST_F(RenderItems, EmbersAndSmokeTakeTheirOwnColours) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = object();
    s.gridShow = 0;
    const struct {
        float code;
        uint32_t colour;
    } cases[] = {{0.f, 0xFFFFFFFFu},   {1.25f, 0xFFFFFFFFu}, {2.5f, 0xFFFFFFFFu}, {3.f, 0xFFFF8A1Eu},
                 {3.75f, 0xFFFF8A1Eu}, {4.1f, 0xFF6E6A66u},  {5.f, 0xFFFFFFFFu}};
    const int n = int(std::size(cases));
    ASSERT_TRUE(growWhitewaterDisplay(o, n));
    for (int i = 0; i < n; ++i)
        o.display.displayWhitewater[i] = make_float4(float(i), 0.f, 0.f, cases[i].code);
    buildPointCloud(o, s, 0, n, n, false);
    ASSERT_EQ(o.display.cloudColours.size(), size_t(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(o.display.cloudColours[size_t(i)], cases[i].colour) << "class code " << cases[i].code;
}

// SHOW CLUSTERS: each staged cluster value takes its own hue (whatever the colour mode), the eight
// colour places of the cluster lattice eight distinct colours, boundary particles the deep red.
TEST_F(RenderItems, ShowClustersGivesEachColourPlaceItsOwnHue) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = object();
    ASSERT_GE(o.display.displayCount, 9);
    s.gridShow = 0;
    s.colorBySpeed = 1;
    s.clusterShow = 1;
    s.clusterCells = 64;
    for (int place = 0; place < 8; ++place)
        o.display.displayParticles[place].value = 0.05f + 0.9f * (float(place) + 0.5f) / 8.f;
    o.display.displayParticles[8].value = -1.f;
    o.display.particleMaterials.assign(size_t(o.display.displayCount), 0);
    buildPointCloud(o, s, 9, 0, 0, true);
    std::set<uint32_t> hues;
    for (int place = 0; place < 8; ++place) {
        EXPECT_EQ(o.display.cloudColours[size_t(place)],
                  packColour(clusterColour(o.display.displayParticles[place].value)));
        hues.insert(o.display.cloudColours[size_t(place)]);
    }
    EXPECT_EQ(hues.size(), 8u);
    EXPECT_EQ(hues.count(packColour(clusterColour(-1.f))), 0u) << "no cluster looks like a boundary";
    EXPECT_EQ(o.display.cloudColours[8], packColour(clusterColour(-1.f)));
    s.clusterShow = 0;
}

TEST_F(RenderItems, ColouredCloudFollowsTheRampAndSubstances) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = object();
    ASSERT_GT(o.display.displayCount, 2);
    s.colorByTemp = 0;
    s.rampJitter = 0.f;
    s.rampManual = 0;
    s.rankColour = 0;
    s.channelRamp = 0;
    s.granular = 0;
    s.thermalOn = 0;
    s.rampChannel = 0;
    channelReference[0] = 2.f;
    o.display.displayParticles[0].value = 1.f;  // half the reference
    o.display.displayParticles[1].value = 9.f;  // beyond it: white
    o.display.particleMaterials.assign(size_t(o.display.displayCount), 0);
    o.display.particleMaterials[2] = 2;  // lava
    buildPointCloud(o, s, o.display.displayCount, 0, 0, true);
    EXPECT_EQ(o.display.cloudColours[0], packColour(particleColour(0.5f, 0, s)));
    EXPECT_EQ(o.display.cloudColours[1], 0xFFFFFFFFu);
    EXPECT_EQ(o.display.cloudColours[2],
              packColour(substanceColour(2, o.display.displayParticles[2].value, false)));
    // WW 2.0 classes tint towards white: spray all the way, fringe by 0.3.
    s.ww2Preview = 1;
    o.display.stagedClasses.assign(size_t(o.display.displayCount), 0);
    o.display.stagedClasses[0] = 1;
    o.display.stagedClasses[3] = 3;
    buildPointCloud(o, s, o.display.displayCount, 0, 0, true);
    EXPECT_EQ(o.display.cloudColours[0], 0xFFFFFFFFu);
    const Rgb base = particleColour(speedToColourValue(o.display.displayParticles[3].value, 2.f, s), 0, s);
    EXPECT_EQ(o.display.cloudColours[3],
              packColour({base.r + (1.f - base.r) * 0.3f, base.g + (1.f - base.g) * 0.3f,
                          base.b + (1.f - base.b) * 0.3f}));
    s.ww2Preview = 0;
    // By temperature: value 1 is the hottest end of the temperature colours.
    s.colorByTemp = 1;
    o.display.displayParticles[0].value = 1.f;
    buildPointCloud(o, s, o.display.displayCount, 0, 0, true);
    EXPECT_EQ(o.display.cloudColours[0], packColour({1.f, 0.95f, 0.8f}));
}

TEST_F(RenderItems, GridViewAndSandGrainsJoinTheCloud) {
    FluidSettings& s = settingsBlock();
    PellimarFluidObject& o = object();
    // The bottom layer of the 16 x 16 x 8 grid, seen from the top: one point per cell centre.
    s.gridShow = 1;
    s.gridAxis = 2;
    s.gridSlice = 0.f;
    s.sandBed = 0;
    buildPointCloud(o, s, 0, 0, 0, false);
    ASSERT_EQ(o.display.cloudPositions.size(), 256u);
    EXPECT_EQ(o.display.cloudPositions[0], Point3(-20.f + 1.25f, -20.f + 1.25f, 1.25f));
    // The water fills the bottom layer: every cell holds particles (not the empty grey).
    for (uint32_t c : o.display.cloudColours) ASSERT_NE(c, 0xFF303030u);
    s.gridSlice = 1.f;  // the top layer is empty
    buildPointCloud(o, s, 0, 0, 0, false);
    ASSERT_EQ(o.display.cloudPositions.size(), 256u);
    EXPECT_EQ(o.display.cloudPositions[0].z, 20.f - 1.25f);
    for (uint32_t c : o.display.cloudColours) ASSERT_EQ(c, 0xFF303030u);

    // Sand grains: dry and wet, then with no earthy tint (the plain earth colour).
    s.gridShow = 0;
    s.sandBed = 1;
    s.sandTint = 1.f;
    o.display.sandPoints = {1.f, 2.f, 0.5f, 0.f, 3.f, 4.f, 0.5f, 1.f};
    o.display.sandPointCount = 2;
    buildPointCloud(o, s, 0, 0, 0, false);
    ASSERT_EQ(o.display.cloudPositions.size(), 2u);
    EXPECT_EQ(o.display.cloudPositions[1], Point3(3.f, 4.f, 0.5f));
    EXPECT_EQ(o.display.cloudColours[0], 0xFF5B442Bu);  // (0.36, 0.27, 0.17) truncated
    EXPECT_EQ(o.display.cloudColours[1], 0xFFD1B27Au);  // (0.82, 0.70, 0.48) truncated
    s.sandTint = 0.f;
    buildPointCloud(o, s, 0, 0, 0, false);
    EXPECT_EQ(o.display.cloudColours[0], 0xFF8C7F6Bu);
    EXPECT_EQ(o.display.cloudColours[1], 0xFF8C7F6Bu);
    // A grain count beyond the stored grains reads only what is there.
    o.display.sandPointCount = 50;
    buildPointCloud(o, s, 0, 0, 0, false);
    EXPECT_EQ(o.display.cloudPositions.size(), 2u);
}

TEST_F(RenderItems, CloudUploadsOnlyOnNewVersionsAndMatchingCounts) {
    RenderItemContainer items;
    update(items);
    PellimarFluidObject& o = object();
    RecordingDevice first;
    drawCustomItems(items, first);
    PFPointCloudItem* cloud = o.display.pointCloudItem;
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->builtVersion, o.display.cloudVersion);
    // A colour vector that lags its positions by one entry draws nothing until the next build.
    o.display.cloudColours.pop_back();
    ++o.display.cloudVersion;
    RecordingDevice lagging;
    drawCustomItems(items, lagging);
    EXPECT_EQ(cloud->vertexCount, 0);
    EXPECT_EQ(lagging.draws.size(), 1u) << "only the mark";
    buildDotCloudGeometry(o);
    RecordingDevice again;
    drawCustomItems(items, again);
    ASSERT_EQ(again.draws.size(), 2u);
    EXPECT_EQ(size_t(again.draws[1].count), o.display.cloudPositions.size());
}

TEST_F(RenderItems, FailedBuffersAndMaterialsDrawNothingThenRetry) {
    RenderItemContainer items;
    update(items);
    pfxGraphicsFailBufferCreations(100);
    RecordingDevice none;
    drawCustomItems(items, none);
    EXPECT_TRUE(none.draws.empty());
    EXPECT_EQ(object().display.markItem->vertexCount, 0);
    pfxGraphicsFailBufferCreations(0);
    // The mark retries on the next realise (nothing is built); the cloud on its next version.
    ++object().display.cloudVersion;
    pfxGraphicsFailMaterialInit(true);
    RecordingDevice noMaterial;
    drawCustomItems(items, noMaterial);
    EXPECT_TRUE(noMaterial.draws.empty());
    EXPECT_GT(object().display.markItem->vertexCount, 0);
    pfxGraphicsFailMaterialInit(false);
    RecordingDevice drawn;
    drawCustomItems(items, drawn);
    EXPECT_EQ(drawn.draws.size(), 2u);
}

TEST_F(RenderItems, ItemsHeldByTheHostOutliveTheirObjectSafely) {
    RenderItemContainer items;
    update(items);
    scene.DeleteNode(node);  // deletes the object; the container still holds both items
    node = nullptr;
    EXPECT_EQ(pfxGraphicsLiveCustomItemCount(), baseItems + 2);
    RecordingDevice device;
    drawCustomItems(items, device);
    // Both items built their buffers before; with no owner the mark keeps its lines, and the
    // cloud uploads nothing new. Nothing reads the dead object.
    for (size_t i = 0; i < items.GetNumberOfRenderItems(); ++i) {
        ICustomRenderItem* item = items.GetRenderItem(i).GetCustomImplementation();
        if (auto* mark = dynamic_cast<PFMarkItem*>(item)) {
            EXPECT_EQ(mark->owner, nullptr);
        }
        if (auto* cloud = dynamic_cast<PFPointCloudItem*>(item)) {
            EXPECT_EQ(cloud->owner, nullptr);
        }
    }
    items.ClearAllRenderItems();
    EXPECT_EQ(pfxGraphicsLiveCustomItemCount(), baseItems);
}

TEST(ParticleMesh, AppendsShapesWithColourMaterialAndVelocity) {
    static const Point3 verts[4] = {
        {0.f, 1.f, 0.f}, {-0.82f, -0.33f, 0.47f}, {0.82f, -0.33f, 0.47f}, {0.f, -0.33f, -0.94f}};
    static const int32_t faces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}};
    const ShapeMesh tetra{verts, faces, 4, 4};
    Mesh mesh;
    mesh.setNumVerts(8);
    mesh.setNumFaces(8);
    mesh.setNumVertCol(8);
    mesh.setNumVCFaces(8);
    mesh.setNumMaps(2, TRUE);
    mesh.setMapSupport(1, TRUE);
    mesh.setNumMapVerts(1, 8, TRUE);
    mesh.setNumMapFaces(1, 8, TRUE);
    ParticleMeshContext ctx;
    ctx.mesh = &mesh;
    ctx.velocityChannel = true;
    ctx.velocity = Point3(1.f, 2.f, 3.f);
    EXPECT_EQ(appendParticleMesh(ctx, tetra, 10.f, 0.f, 0.f, 2.f, true, {1.f, 0.5f, 0.f}, 12), 4);
    ctx.velocity = Point3(0.f, 0.f, 0.f);
    EXPECT_EQ(appendParticleMesh(ctx, tetra, 0.f, 5.f, 0.f, 1.f, true, {0.f, 0.f, 1.f}, 8), 4);
    EXPECT_EQ(ctx.vertexBase, 8);
    EXPECT_EQ(ctx.faceIndex, 8);
    EXPECT_EQ(mesh.verts[0], Point3(10.f, 2.f, 0.f));
    EXPECT_EQ(mesh.verts[4], Point3(0.f, 6.f, 0.f));
    EXPECT_EQ(mesh.vertCol[1], Point3(1.f, 0.5f, 0.f));
    EXPECT_EQ(mesh.mapVerts(1)[2], Point3(1.f, 2.f, 3.f));
    EXPECT_EQ(mesh.mapVerts(1)[5], Point3(0.f, 0.f, 0.f));
    const Face& f = mesh.faces[7];  // the second shape's last face (1, 3, 2) + base 4
    EXPECT_EQ(f.v[0], 5u);
    EXPECT_EQ(f.v[1], 7u);
    EXPECT_EQ(f.v[2], 6u);
    EXPECT_EQ(f.getMatID(), 8);
    EXPECT_EQ(f.flags & EDGE_ALL, EDGE_ALL);
    EXPECT_EQ(f.getSmGroup(), 1u);
    EXPECT_EQ(mesh.vcFace[7].t[1], 7u);
    EXPECT_EQ(mesh.mapFaces(1)[7].t[2], 6u);
    // A full mesh takes no more shapes.
    EXPECT_EQ(appendParticleMesh(ctx, tetra, 0.f, 0.f, 0.f, 1.f, true, {}, 0), 0);
    EXPECT_EQ(ctx.vertexBase, 8);
    // A shape face outside the shape is refused.
    static const int32_t badFaces[1][3] = {{0, 1, 9}};
    ParticleMeshContext fresh;
    fresh.mesh = &mesh;
    EXPECT_EQ(appendParticleMesh(fresh, ShapeMesh{verts, badFaces, 4, 1}, 0.f, 0.f, 0.f, 1.f, false, {}, 0),
              0);
}

TEST_F(RenderItems, TheLegendNamesTheAvalanchesSnowWhereItIsShown) {
    // The avalanche's display points carry their own colours: with no liquid shown the legend is
    // the snow's (no ramp, whatever the colour mode); beside liquid it is named after the ramp's;
    // without display points (the domain particles are the snow) it is not named at all.
    PellimarFluidObject& o = object();
    ASSERT_EQ(liveFluidObjects.size(), 1u);
    FluidSettings& s = settingsBlock();
    s.avOn = 1;
    s.colorBySpeed = 1;
    s.showWW = 0;
    const std::string snow =
        "avalanche snow: the resting pack pale grey-blue, flowing snow white, bluer where powdery";
    struct Case {
        const char* name;
        int liquid;  // display particles
        bool points;
        bool snowOnly, snowNamed;
    } cases[] = {
        {"snow alone", 0, true, true, true},
        {"snow beside liquid", 40, true, false, true},
        {"liquid that is the snow", 40, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.display.displayCount = c.liquid;
        o.avalanche.points.assign(c.points ? 3 : 0, Point3(1.f, 2.f, 3.f));
        char meaning[256];
        float lo = -1.f, hi = -1.f, rgb[27];
        ASSERT_EQ(pfxPointCloudLegend(meaning, int(sizeof meaning), &lo, &hi, rgb), 1);
        const std::string text = meaning;
        if (c.snowOnly) {
            EXPECT_EQ(text, snow);
            EXPECT_EQ(hi, 0.f) << "no ramp";
        } else {
            EXPECT_EQ(text.rfind("speed", 0), 0u) << text;
            EXPECT_GT(hi, lo);
            EXPECT_EQ(text.find(snow) != std::string::npos, c.snowNamed) << text;
        }
    }
    o.display.displayCount = 0;
    o.avalanche.points.clear();
}

}  // namespace
