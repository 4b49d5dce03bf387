#include "platform/max/mesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A unit square of two faces in z = 0, ids 3 and 16.
Mesh makeSquare() {
    Mesh m;
    m.setNumVerts(4);
    m.setVert(0, 0.f, 0.f, 0.f);
    m.setVert(1, 1.f, 0.f, 0.f);
    m.setVert(2, 1.f, 1.f, 0.f);
    m.setVert(3, 0.f, 1.f, 0.f);
    // Face 0 is (0,1,2) and face 1 is (0,2,3); both wind counter-clockwise seen from +z, which is
    // why buildNormals later yields (0,0,1).
    m.setNumFaces(2);
    m.faces[0].setVerts(0, 1, 2);
    m.faces[1].setVerts(0, 2, 3);
    for (int f = 0; f < 2; ++f) {
        m.faces[f].setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
        // Both faces share smoothing group 1, so a vertex normal averages over every face that
        // uses the vertex.
        m.faces[f].setSmGroup(1);
    }
    m.faces[0].setMatID(3);
    m.faces[1].setMatID(16);
    return m;
}

}  // namespace

TEST(Mesh, FaceFlagsKeepIdAndEdgesApart) {
    Face f;
    f.setEdgeVisFlags(EDGE_VIS, EDGE_INVIS, EDGE_VIS);
    // 0xFFFF is the largest 16-bit id; the edge check after it shows the id does not spill into
    // the edge bits.
    f.setMatID(0xFFFF);
    EXPECT_EQ(f.getMatID(), 0xFFFF);
    // EDGE_A and EDGE_C are the first and third edges, the two set visible above.
    EXPECT_EQ(f.flags & EDGE_ALL, EDGE_A | EDGE_C);
    f.setMatID(9);
    EXPECT_EQ(f.getMatID(), 9);
    EXPECT_TRUE(f.getEdgeVis(0));
    EXPECT_FALSE(f.getEdgeVis(1));
    f.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
    EXPECT_EQ(f.getMatID(), 9);
    // The flags word then holds nothing but the id shifted by FACE_MATID_SHIFT and the three edge
    // bits.
    EXPECT_EQ(f.flags, (9u << FACE_MATID_SHIFT) | EDGE_ALL);
}

TEST(Mesh, ResizeKeepsOrClearsAndRepointsArrays) {
    Mesh m = makeSquare();
    // Growing with keep TRUE copies the old vertices and zero-fills the new ones, as the next two
    // checks show.
    ASSERT_TRUE(m.setNumVerts(6, TRUE));
    EXPECT_EQ(m.numVerts, 6);
    EXPECT_EQ(m.getVert(2), Point3(1.f, 1.f, 0.f));
    EXPECT_EQ(m.getVert(5), Point3(0.f, 0.f, 0.f));
    ASSERT_TRUE(m.setNumFaces(1, TRUE));
    EXPECT_EQ(m.faces[0].getMatID(), 3);
    // Shrinking with keep FALSE drops the old contents: vertex 2 reads back as zero, not (1,1,0).
    ASSERT_TRUE(m.setNumVerts(3, FALSE));
    EXPECT_EQ(m.getVert(2), Point3(0.f, 0.f, 0.f));
    // A refused size leaves the arrays as they were.
    EXPECT_FALSE(m.setNumVerts(-1));
    EXPECT_EQ(m.numVerts, 3);
    // A size of zero frees the array, leaving verts null.
    ASSERT_TRUE(m.setNumVerts(0));
    EXPECT_EQ(m.verts, nullptr);
}

TEST(Mesh, VertexColoursAndMapChannels) {
    Mesh m = makeSquare();
    ASSERT_TRUE(m.setNumVertCol(4));
    ASSERT_TRUE(m.setNumVCFaces(2));
    m.vertCol[3] = VertColor(0.25f, 0.5f, 1.f);
    m.vcFace[1].setTVerts(0, 2, 3);
    EXPECT_EQ(m.numCVerts, 4);
    EXPECT_EQ(m.vcFace[1].t[2], 3u);

    EXPECT_FALSE(m.mapSupport(1));
    EXPECT_EQ(m.mapVerts(1), nullptr);
    // Supporting channel 2 makes the count 3, channels 0 to 2, while channel 1 stays off.
    m.setMapSupport(2, TRUE);  // grows the channel count, one map face per face
    EXPECT_EQ(m.getNumMaps(), 3);
    EXPECT_TRUE(m.mapSupport(2));
    EXPECT_FALSE(m.mapSupport(1));
    EXPECT_EQ(m.getNumMapFaces(2), 2);
    ASSERT_TRUE(m.setNumMapVerts(2, 4));
    m.mapVerts(2)[1] = UVVert(0.5f, 1.f, 1.f);

    // Two channels, keeping the first ones: channel 2 goes, channel 1 can be turned on.
    ASSERT_TRUE(m.setNumMaps(2, TRUE));
    EXPECT_FALSE(m.mapSupport(2));
    m.setMapSupport(1, TRUE);
    ASSERT_TRUE(m.setNumMapVerts(1, 4, FALSE));
    ASSERT_TRUE(m.setNumMapFaces(1, 2, FALSE, 0));
    m.mapFaces(1)[1].setTVerts(0, 2, 3);
    EXPECT_EQ(m.Map(1).tf[1].t[1], 2u);
    // Channel 5 lies past the two channels left, so the call fails.
    EXPECT_FALSE(m.setNumMapVerts(5, 1));

    // Copies own their arrays.
    Mesh copy = m;
    // Changing the copy's map face and colour must leave the original's untouched.
    copy.mapFaces(1)[1].setTVerts(7, 7, 7);
    copy.vertCol[3] = VertColor(0.f, 0.f, 0.f);
    EXPECT_EQ(m.mapFaces(1)[1].t[0], 0u);
    EXPECT_EQ(m.vertCol[3].z, 1.f);
    EXPECT_NE(copy.verts, m.verts);

    // Turning support off also empties the channel's vertex array.
    m.setMapSupport(1, FALSE);
    EXPECT_FALSE(m.mapSupport(1));
    EXPECT_EQ(m.getNumMapVerts(1), 0);
}

TEST(Mesh, NormalsAndBounds) {
    Mesh m = makeSquare();
    m.buildNormals();
    EXPECT_EQ(m.getFaceNormal(0), Point3(0.f, 0.f, 1.f));
    EXPECT_EQ(m.getNormal(2), Point3(0.f, 0.f, 1.f));
    // A faceted face (smoothing group 0) still has its face normal.
    m.faces[1].setSmGroup(0);
    m.setVert(3, 0.f, 1.f, 1.f);
    // Moving a vertex does not by itself drop the normals; this call marks them unbuilt.
    m.InvalidateGeomCache();
    EXPECT_FALSE(m.normalsBuilt());
    m.buildNormals();
    EXPECT_NEAR(m.getFaceNormal(1).Length(), 1.f, 1e-6f);
    EXPECT_EQ(m.getNormal(0), Point3(0.f, 0.f, 1.f));  // from face 0 only

    // Vertex 3 now sits at z = 1, so the box runs from (0,0,0) to (1,1,1).
    Box3 b = m.getBoundingBox();
    EXPECT_EQ(b.pmin, Point3(0.f, 0.f, 0.f));
    EXPECT_EQ(b.pmax, Point3(1.f, 1.f, 1.f));
    Matrix3 tm = TransMatrix(Point3(10.f, 0.f, 0.f));
    // With a transform the box bounds the moved vertices, here shifted 10 along x.
    EXPECT_EQ(m.getBoundingBox(&tm).pmin, Point3(10.f, 0.f, 0.f));
    EXPECT_TRUE(Mesh().getBoundingBox().IsEmpty());
}
