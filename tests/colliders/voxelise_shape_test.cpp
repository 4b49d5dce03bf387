// Shape voxeliser: solid masks of closed, rotated, open and degenerate meshes on the object's
// grid, the padding and origin rules, the cell limit and the sample budget.
#include "object/object_test_helper.h"

#include <cmath>
#include <string>

#include "fluid/colliders/shape_voxeliser.h"
#include "platform/win/wide_text.h"

namespace {

using object_test::ObjectFixture;

// Holds one voxeliser result: `mask` is a sub-box of `sx` by `sy` by `sz` cells whose first cell
// is grid cell (`x0`, `y0`, `z0`), with x varying fastest. `solid` is the sum of the mask bytes,
// which the tests compare with cell counts.
struct ShapeResult {
    bool ok = false;
    std::vector<uint8_t> mask;
    int x0 = 0, y0 = 0, z0 = 0, sx = 0, sy = 0, sz = 0;
    int64_t solid = 0;
    // Takes grid coordinates, so a test can scan the whole grid; any cell outside the sub-box
    // reads as empty. For example, with `x0`=9, `y0`=4, `sx`=13 and `sy`=8, cell (10,5,0) is at
    // index 1+13*1=14.
    bool at(int gx, int gy, int gz) const {
        const int x = gx - x0, y = gy - y0, z = gz - z0;
        if (x < 0 || y < 0 || z < 0 || x >= sx || y >= sy || z >= sz) return false;
        // The index is built in 64 bits so that large sub-boxes cannot overflow int.
        return mask[size_t(x + int64_t(sx) * (y + int64_t(sy) * z))] != 0;
    }
};

// Reads the report that the voxeliser writes into the settings block, at most 160 UTF-16 units.
std::wstring fillText() {
    return utf16BufferToWide(settingsBlock().fillText, 160);
}

class ShapeVoxeliserTest : public ObjectFixture {
protected:
    // Each test starts with one fluid node and a 32 by 32 by 16 grid of unit cells at the origin.
    // Tests that need another grid call `setGrid` before `run`.
    void SetUp() override {
        ObjectFixture::SetUp();
        object = &fluid(addFluidNode());
        setGrid(32, 32, 16, 1.f);
    }
    void setGrid(int nx, int ny, int nz, float cell, Point3 origin = Point3(0.f, 0.f, 0.f)) {
        // This replaces the solver's grid. `run` reads it through `domainView()`, so a change
        // takes effect on the next call.
        object->solverConfig.grid = GridP{nx, ny, nz, cell, origin.x, origin.y, origin.z};
    }
    ShapeResult run(INode* node, bool report = true, int64_t budget = kShapeSampleBudget,
                    int64_t* taken = nullptr) {
        ShapeResult r;
        // `report` chooses whether the report text is written. `budget` caps the samples, and
        // `taken`, if given, receives the number used.
        r.ok = voxeliseShapeWithBudget(object->domainView(), node, 0, r.mask, r.x0, r.y0, r.z0, r.sx, r.sy,
                                       r.sz, report, budget, taken);
        // The bytes are summed rather than tested, so `solid` is a cell count only while the mask
        // holds 0 or 1.
        for (uint8_t v : r.mask) r.solid += v;
        return r;
    }
    // A node holding the given mesh (which it takes over) at the identity.
    INode* addMeshNode(const Mesh& source) {
        TriObject* tri = CreateNewTriObject();
        tri->mesh = source;
        return scene.CreateObjectNode(tri, L"Mesh");
    }
    // One face with all three corners at p.
    INode* addPointFace(Point3 p) {
        Mesh m;
        m.setNumVerts(3);
        m.setNumFaces(1);
        for (int i = 0; i < 3; ++i) m.setVert(i, p);
        m.faces[0].setVerts(0, 1, 2);
        return addMeshNode(m);
    }
    PellimarFluidObject* object = nullptr;
};

// Separating-axis test of a unit cell against a box rotated about z (same z extent).
bool cellMeetsRotatedBox(int cx, int cy, Point3 centre, float halfW, float halfL, float angle) {
    // The problem is two-dimensional because both shapes share the same z extent. The four
    // candidate axes are the cell's two edges and the box's two edges.
    const float c = std::cos(angle), s = std::sin(angle);
    const Point3 axes[4] = {Point3(1.f, 0.f, 0.f), Point3(0.f, 1.f, 0.f), Point3(c, s, 0.f),
                            Point3(-s, c, 0.f)};
    const float x0 = float(cx), y0 = float(cy);
    const Point3 cellCorners[4] = {Point3(x0, y0, 0.f), Point3(x0 + 1.f, y0, 0.f), Point3(x0, y0 + 1.f, 0.f),
                                   Point3(x0 + 1.f, y0 + 1.f, 0.f)};
    Point3 boxCorners[4];
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of `i` picks plus or minus `halfW` along the box's own x, and bit 1 picks plus or
        // minus `halfL` along its y. Each corner is then rotated by `angle` and moved to `centre`.
        const float u = (i & 1) ? halfW : -halfW, v = (i & 2) ? halfL : -halfL;
        boxCorners[i] = Point3(centre.x + u * c - v * s, centre.y + u * s + v * c, 0.f);
    }
    for (const Point3& a : axes) {
        float lo1 = 1e30f, hi1 = -1e30f, lo2 = 1e30f, hi2 = -1e30f;
        for (int i = 0; i < 4; ++i) {
            const float p1 = cellCorners[i].x * a.x + cellCorners[i].y * a.y;
            const float p2 = boxCorners[i].x * a.x + boxCorners[i].y * a.y;
            lo1 = std::min(lo1, p1), hi1 = std::max(hi1, p1);
            lo2 = std::min(lo2, p2), hi2 = std::max(hi2, p2);
        }
        // A gap on any axis means the shapes are apart. Projections that only touch still count as
        // meeting, because the comparison is strict.
        if (hi1 < lo2 || hi2 < lo1) return false;
    }
    return true;
}

TEST_F(ShapeVoxeliserTest, ClosedBoxGivesExactlyTheSpannedCells) {
    // (10.25, 5.25, 0.25) - (19.75, 10.75, 3.75): cells 10..19, 5..10, 0..3.
    INode* box = addBoxNode(L"Box", 9.5f, 5.5f, 3.5f, Point3(15.f, 8.f, 0.25f));
    const ShapeResult r = run(box);
    ASSERT_TRUE(r.ok);
    // 10 x cells (10..19), 6 y cells (5..10) and 4 z cells (0..3) make 240.
    EXPECT_EQ(r.solid, 10 * 6 * 4);
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(r.at(x, y, z), x >= 10 && x <= 19 && y >= 5 && y <= 10 && z <= 3)
                    << x << "," << y << "," << z;
    // The padding of one cell: the sub-box starts one cell before the box (clipped at 0).
    EXPECT_EQ(r.x0, 9);
    // The first solid y cell is 5, so padding starts the sub-box at 4.
    EXPECT_EQ(r.y0, 4);
    // Padding would start at -1, which is clipped to 0.
    EXPECT_EQ(r.z0, 0);
    EXPECT_EQ(r.sx, 13);  // cells 9 .. 21
    EXPECT_NE(fillText().find(L"solid "), std::wstring::npos);
    EXPECT_NE(fillText().find(L"240 cells"), std::wstring::npos) << fillText();
}

TEST_F(ShapeVoxeliserTest, RotatedBoxStaysCloseToTheCellsItMeets) {
    // 30 degrees in radians. The box is 12 by 6, so the exact check below gets half-sizes 6 and 3.
    const float angle = 30.f * 3.14159265f / 180.f;
    const Point3 centre(16.f, 16.f, 0.25f);
    INode* box = addBoxNode(L"Box", 12.f, 6.f, 3.5f, centre);
    // This replaces the node's transform. Rotating before translating turns the box about its own
    // pivot, not about the grid origin.
    box->SetLocalTM(RotateZMatrix(angle) * TransMatrix(centre));
    const ShapeResult r = run(box);
    ASSERT_TRUE(r.ok);
    int64_t expected = 0, outside = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool meets = cellMeetsRotatedBox(x, y, centre, 6.f, 3.f, angle);
            for (int z = 0; z < 16; ++z) {
                // The box spans z 0.25 to 3.75, so it meets cells 0 to 3.
                const bool inZ = z <= 3;
                expected += meets && inZ;
                // A marked cell that the exact test says is clear must never occur. Cells that are
                // only grazed may be missed, within 5 percent.
                outside += r.at(x, y, z) && !(meets && inZ);
            }
        }
    EXPECT_EQ(outside, 0) << "a solid cell the box does not meet";
    EXPECT_NEAR(double(r.solid), double(expected), 0.05 * expected);
}

TEST_F(ShapeVoxeliserTest, SphereMatchesTheCellsTheBallMeets) {
    setGrid(48, 48, 48, 1.f);
    TriObject* tri = CreateNewTriObject();
    ASSERT_TRUE(buildSphereMesh(tri->mesh, 20.f, 64));
    INode* sphere = scene.CreateObjectNode(tri, L"Sphere");
    // An off-grid centre keeps the sphere's cells from all falling on symmetric ties.
    const Point3 c(24.3f, 23.7f, 24.1f);
    sphere->SetLocalTM(TransMatrix(c));
    const ShapeResult r = run(sphere);
    ASSERT_TRUE(r.ok);
    int64_t expected = 0;
    for (int z = 0; z < 48; ++z)
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                // This is the distance along x from the centre to the nearest point of the cell,
                // and it is zero when the centre lies within the cell's span. For example, x=30
                // gives 30-24.3=5.7, and x=20 gives 24.3-21=3.3.
                const float dx = std::max({x - c.x, 0.f, c.x - (x + 1)});
                const float dy = std::max({y - c.y, 0.f, c.y - (y + 1)});
                const float dz = std::max({z - c.z, 0.f, c.z - (z + 1)});
                // 400 is the radius squared. A cell meets the ball when its nearest point lies
                // within 20.
                expected += dx * dx + dy * dy + dz * dz <= 400.f;
            }
    // The 64-segment mesh is faceted, so it is allowed 2 percent off the true ball.
    EXPECT_NEAR(double(r.solid), double(expected), 0.02 * expected);
}

// A ball the grid cuts (on one face, on two, on the low and the high side) is solid up to the
// grid's faces: the outside flood must not enter through the cut.
TEST_F(ShapeVoxeliserTest, ShapeCutByTheGridIsSolidNotHollow) {
    setGrid(48, 48, 48, 1.f);
    // The balls, in order, are cut by the top z face; by the low x face; by the high x and low y
    // faces; and by the low x, high y and high z faces.
    const Point3 centres[] = {Point3(24.3f, 23.7f, 40.1f), Point3(-6.2f, 23.7f, 24.1f),
                              Point3(44.6f, 3.3f, 24.1f), Point3(-10.4f, 50.2f, 45.3f)};
    for (const Point3& c : centres) {
        TriObject* tri = CreateNewTriObject();
        ASSERT_TRUE(buildSphereMesh(tri->mesh, 20.f, 64));
        INode* sphere = scene.CreateObjectNode(tri, L"Sphere");
        sphere->SetLocalTM(TransMatrix(c));
        const ShapeResult r = run(sphere);
        ASSERT_TRUE(r.ok) << c.x << "," << c.y << "," << c.z;
        int64_t expected = 0, insideMissing = 0;
        for (int z = 0; z < 48; ++z)
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) {
                    const float dx = std::max({x - c.x, 0.f, c.x - (x + 1)});
                    const float dy = std::max({y - c.y, 0.f, c.y - (y + 1)});
                    const float dz = std::max({z - c.z, 0.f, c.z - (z + 1)});
                    const bool meets = dx * dx + dy * dy + dz * dz <= 400.f;
                    expected += meets;
                    // A cell whose far corner is well inside the ball is inside whatever the sampling.
                    const float fx = std::max(std::fabs(x - c.x), std::fabs(x + 1 - c.x));
                    const float fy = std::max(std::fabs(y - c.y), std::fabs(y + 1 - c.y));
                    const float fz = std::max(std::fabs(z - c.z), std::fabs(z + 1 - c.z));
                    insideMissing += fx * fx + fy * fy + fz * fz < 361.f && !r.at(x, y, z);
                }
        EXPECT_EQ(insideMissing, 0) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(double(r.solid), double(expected), 0.03 * expected) << c.x << "," << c.y << "," << c.z;
    }
}

TEST_F(ShapeVoxeliserTest, OpenBoxLeaksAndSaysSo) {
    // Large enough in cells that its walls alone are under 2 % of its box.
    setGrid(312, 312, 312, 1.f);
    Mesh box;
    ASSERT_TRUE(buildBoxMesh(box, 300.f, 300.f, 300.f));
    // Drop the two faces of the top (normals along +z).
    Mesh open;
    open.setNumVerts(box.numVerts);
    for (int i = 0; i < box.numVerts; ++i) open.setVert(i, box.verts[i]);
    std::vector<Face> kept;
    for (int f = 0; f < box.numFaces; ++f) {
        const Point3 a = box.verts[box.faces[f].v[0]], b = box.verts[box.faces[f].v[1]],
                     c = box.verts[box.faces[f].v[2]];
        const Point3 e1 = b - a, e2 = c - a;
        // A positive z component of the edge cross product means the triangle winds
        // counter-clockwise seen from +z. Together with a corner at z 300, this picks the top pair
        // and keeps the bottom pair, which faces -z.
        if (e1.x * e2.y - e1.y * e2.x > 0.f && std::fabs(a.z - 300.f) < 1e-3f) continue;
        kept.push_back(box.faces[f]);
    }
    // 12 triangles of the closed box minus the 2 of the top.
    ASSERT_EQ(kept.size(), 10u);
    open.setNumFaces(int(kept.size()));
    for (size_t f = 0; f < kept.size(); ++f) open.faces[f] = kept[f];
    INode* node = addMeshNode(open);
    node->SetLocalTM(TransMatrix(Point3(156.f, 156.f, 5.5f)));
    const ShapeResult r = run(node);
    ASSERT_TRUE(r.ok);
    // The ratio staying under the walls' share shows that the flood entered through the missing
    // top and left the interior empty.
    EXPECT_LT(double(r.solid) / double(r.mask.size()), 0.02);
    EXPECT_NE(fillText().find(L"the mesh leaks"), std::wstring::npos) << fillText();
}

TEST_F(ShapeVoxeliserTest, FailuresLeaveTheReportAndOutputsAlone) {
    copyToUtf16Buffer(L"before", settingsBlock().fillText, 160);
    // At x 500 this box lies entirely off the 32-cell grid.
    INode* far = addBoxNode(L"Far", 4.f, 4.f, 4.f, Point3(500.f, 0.f, 0.f));
    INode* huge = addBoxNode(L"Huge", 4.f, 4.f, 4.f, Point3(0.f, 0.f, 0.f));
    huge->SetLocalTM(ScaleMatrix(Point3(1e38f, 1e38f, 1e38f)));  // the box overflows to infinity
    // Far, infinite and null nodes must each fail and leave the outputs at the zeros `ShapeResult`
    // starts with.
    for (INode* node : {far, huge, static_cast<INode*>(nullptr)}) {
        ShapeResult r = run(node);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.mask.empty());
        EXPECT_EQ(r.sx + r.sy + r.sz + r.x0 + r.y0 + r.z0, 0);
    }
    // No grid.
    setGrid(0, 32, 16, 1.f);
    EXPECT_FALSE(run(addBoxNode(L"Box", 4.f, 4.f, 4.f, Point3(8.f, 8.f, 0.f))).ok);
    // None of the failures wrote the report, although each ran with `report` true.
    EXPECT_EQ(fillText(), L"before");
}

TEST_F(ShapeVoxeliserTest, DegenerateFaceAndSamplesBelowTheOrigin) {
    // A face with three equal corners stamps its one cell.
    ShapeResult r = run(addPointFace(Point3(5.5f, 6.5f, 7.5f)));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.solid, 1);
    EXPECT_TRUE(r.at(5, 6, 7));
    // Up to one cell below the origin truncates to cell 0 ...
    r = run(addPointFace(Point3(-0.6f, 6.5f, 7.5f)));
    ASSERT_TRUE(r.ok);
    // Padding below cell 0 is clipped.
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.solid, 1);
    EXPECT_TRUE(r.at(0, 6, 7));
    // ... further out is dropped.
    r = run(addPointFace(Point3(-1.4f, 6.5f, 7.5f)));
    ASSERT_TRUE(r.ok);
    // The run still succeeds; it simply marks nothing.
    EXPECT_EQ(r.solid, 0);
}

TEST_F(ShapeVoxeliserTest, TooManyCellsIsRefusedBeforeAllocating) {
    // 1024 * 1024 * 256 = 268,435,456 cells, which the report shows as 268 M. The box covers the
    // whole grid, so the padded sub-box is the grid.
    setGrid(1024, 1024, 256, 1.f);
    INode* box = addBoxNode(L"Cover", 1040.f, 1040.f, 270.f, Point3(512.f, 512.f, -5.f));
    ShapeResult r = run(box);
    EXPECT_FALSE(r.ok);
    // A capacity of zero shows that the mask was never allocated.
    EXPECT_EQ(r.mask.capacity(), 0u);
    EXPECT_NE(fillText().find(L"268 M cells"), std::wstring::npos) << fillText();
    // Silent callers (floaters, material sources) leave the report alone.
    copyToUtf16Buffer(L"before", settingsBlock().fillText, 160);
    EXPECT_FALSE(run(box, false).ok);
    EXPECT_EQ(fillText(), L"before");
}

TEST_F(ShapeVoxeliserTest, LoweredBudgetIsNeverExceededAndCoarseFacesAreReported) {
    TriObject* tri = CreateNewTriObject();
    ASSERT_TRUE(buildSphereMesh(tri->mesh, 10.f, 32));
    INode* sphere = scene.CreateObjectNode(tri, L"Sphere");
    sphere->SetLocalTM(TransMatrix(Point3(16.f, 16.f, 8.f)));
    int64_t full = 0;
    // With the full budget, the sample count goes into `full`, and no triangle is reported as
    // coarse.
    ASSERT_TRUE(run(sphere, true, kShapeSampleBudget, &full).ok);
    EXPECT_EQ(fillText().find(L"coarsely"), std::wstring::npos);
    // The budgets run from zero to one short of the full count. Each run must still succeed, stay
    // within its budget and report coarse triangles.
    for (int64_t budget : {int64_t(0), int64_t(2), int64_t(500), full / 2, full - 1}) {
        int64_t taken = -1;
        // Clearing the report first makes the `find` below see only this run's text.
        copyToUtf16Buffer(L"", settingsBlock().fillText, 160);
        ASSERT_TRUE(run(sphere, true, budget, &taken).ok);
        EXPECT_LE(taken, budget);
        EXPECT_NE(fillText().find(L"triangle(s) sampled coarsely"), std::wstring::npos) << fillText();
    }
    // Silent run: the report stays as it was.
    copyToUtf16Buffer(L"before", settingsBlock().fillText, 160);
    // With `report` false, a coarse run also leaves the text untouched.
    EXPECT_TRUE(run(sphere, false).ok);
    EXPECT_EQ(fillText(), L"before");
}

}  // namespace
