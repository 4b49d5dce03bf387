// The OBJ reader of the host's scene nodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "fuzz/corpus_export.h"
#include "host/obj_reader.h"
#include "host_test_helper.h"

using host_test::HostFixture;

// Line ends mix CRLF and LF; the third vertex carries a fourth number, corners come as v, v/vt/vn,
// v//vn and bare v, and trailing comments and the usemtl and s statements are passed over.
TEST(ObjReader, ReadsVerticesAndSplitsPolygons) {
    const char* text =
        "# a quad and a triangle\r\n"
        "o thing\n"
        "v 0 0 0\nv 1 0 0\nv 1 1 0 1.0\nv 0 1 0\n"
        "vt 0 0\nvn 0 0 1\n"
        "f 1/1/1 2/2/1 3//1 4\n"
        "f -4 -3 -2   # relative indices\n"
        "usemtl x\ns off\n";
    fuzz_corpus::exportCase("obj_file", "reads_vertices_and_splits_polygons", text, std::strlen(text));
    Mesh m;
    std::string error;
    ASSERT_TRUE(parseObjText(text, "q.obj", m, error)) << error;
    EXPECT_EQ(m.numVerts, 4);
    ASSERT_EQ(m.numFaces, 3);
    // The quad's corners 1 2 3 4 become zero-based 0 1 2 3 and fan into (0,1,2) and (0,2,3), so
    // face 1 is 0,2,3; in face 2, with four vertices read, -4 -3 -2 resolve to 0 1 2.
    EXPECT_EQ(m.faces[1].v[0], 0u);  // fan around the first corner
    EXPECT_EQ(m.faces[1].v[1], 2u);
    EXPECT_EQ(m.faces[1].v[2], 3u);
    EXPECT_EQ(m.faces[2].v[2], 2u);
    // The optional fourth number on that vertex does not shift its coordinates: y still reads as
    // 1.
    EXPECT_FLOAT_EQ(m.verts[2].y, 1.f);
}

// A UTF-8 byte-order mark before the first statement is skipped, not read as part of it.
TEST(ObjReader, ReadsAFileWithAByteOrderMark) {
    // The three bytes before the first v are the UTF-8 byte-order mark.
    const char* text = "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    Mesh m;
    std::string error;
    ASSERT_TRUE(parseObjText(text, "bom.obj", m, error)) << error;
    EXPECT_EQ(m.numVerts, 3);
    EXPECT_EQ(m.numFaces, 1);
}

TEST(ObjReader, BadInputIsAnErrorWithTheLineAndLeavesTheMesh) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"v 0 0\n", "bad.obj:1: bad vertex"},
        {"v 0 0 zero\n", "bad.obj:1: bad vertex"},
        {"v 0 0 nan\n", "bad.obj:1: bad vertex"},
        {"v 0 0 1e999\n", "bad.obj:1: bad vertex"},
        {"v 0 0 0 1 2\n", "bad.obj:1: bad vertex: more than four numbers"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
         "bad.obj:4: face index 4 out of range (3 vertices defined so far)"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n", "bad.obj:4: face index 0 out of range"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 1 2\n", "bad.obj:4: face index -4 out of range"},
        {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", "bad.obj:1: face index 1 out of range"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", "bad.obj:3: face with fewer than three corners"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 x\n", "bad.obj:4: bad face corner 'x'"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999\n", "bad.obj:4: bad face corner"},
        {"v 0 0 0\n", "bad.obj: no faces"},
        {"", "bad.obj: no faces"},
    };
    // The "f 1 2 3" case placed before any vertex fails because indices are checked against the
    // vertices read so far, not the file's final count.
    for (const Case& c : cases) {
        fuzz_corpus::exportCase("obj_file", "bad_input", c.text, std::strlen(c.text));
        Mesh m;
        // The mesh starts with two vertices, so a failed parse shows it left the mesh untouched.
        m.setNumVerts(2);
        std::string error;
        EXPECT_FALSE(parseObjText(c.text, "bad.obj", m, error)) << c.text;
        // rfind at position 0 returns 0 only when the error begins with the expected text, so a
        // case may give just a prefix such as "bad face corner".
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error;
        EXPECT_EQ(m.numVerts, 2);  // unchanged
    }
}

namespace {
using ObjFile = HostFixture;
}

TEST_F(ObjFile, MissingFileIsAnError) {
    Mesh m;
    std::string error;
    EXPECT_FALSE(readObjMesh(path("none.obj"), m, error));
    EXPECT_EQ(error, path("none.obj") + ": cannot open the OBJ file");
    // The last statement has no newline after it and is still read.
    std::string p = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3");  // no final newline
    ASSERT_TRUE(readObjMesh(p, m, error)) << error;
    EXPECT_EQ(m.numFaces, 1);
}

// The -0 case only passes if the sign bit survives, which a float == would not check; 1e-45 tests
// a value near the bottom of the float range.
TEST(ObjReader, CoordinatesAtTheLimitReadBackWhenWrittenWithRoundTripDigits) {
    // 3e38 becomes the float 3.00000001e38; written back with nine digits it must read again.
    for (const char* value : {"3e38", "-3e38", "1e-45", "-0"}) {
        const std::string text = std::string("v 0 0 ") + value + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        Mesh m;
        std::string error;
        ASSERT_TRUE(parseObjText(text, "limit.obj", m, error)) << value << ": " << error;
        char again[64];
        // Nine significant digits are enough for any float to read back to the same bits.
        std::snprintf(again, sizeof again, "v 0 0 %.9g\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", double(m.verts[0].z));
        Mesh back;
        ASSERT_TRUE(parseObjText(again, "limit.obj", back, error)) << again << ": " << error;
        // memcmp compares the stored bits, so -0 and 0 differ here.
        EXPECT_EQ(std::memcmp(&back.verts[0].z, &m.verts[0].z, sizeof(float)), 0) << value;
    }
    Mesh m;
    std::string error;
    EXPECT_FALSE(parseObjText("v 0 0 3.4e38\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "limit.obj", m, error));
}
