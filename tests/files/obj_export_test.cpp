/*
 * Tests writeObjMesh and objPathForId. A mesh exported for one material id is read back by a
 * separate Python reader and compared, triangle by triangle, with what expectedTriangles computes
 * from the same mesh. Other tests check the exact text of a file and the per-id numbering of
 * shared vertices. They also check that empty, unwritable and full-disk cases create no file or
 * keep the previous one. makeFixtureMesh builds the one mesh most tests share, and each test runs
 * in its own TempDir folder.
 */
#include "fluid/files/obj_export.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "files_test_helper.h"

using files_test::readFile;
using files_test::writeFile;

namespace {

// Corner indices and material id of one fixture face.
struct FaceDef {
    int a, b, c;
    MtlID id;
};

// Eight vertices; two water faces (id 0), one face of substance 1 sharing an edge with them, two
// foam-shell faces (id 16) and one id-0 face naming a vertex that does not exist.
Mesh makeFixtureMesh() {
    // Values chosen to show six-decimal rounding: 3.0000004 prints as 3.000000, 123456.789f as
    // 123456.789062, -0.f as -0.000000 and 1e-7 as 0.000000.
    const Point3 verts[8] = {{-1.25f, 0.5f, 3.0000004f}, {2.f, 0.f, 0.f},         {0.f, 2.f, 0.f},
                             {2.f, 2.f, 0.125f},         {3.f, 3.f, -7.5f},       {4.f, 3.f, 1.f},
                             {3.f, 4.f, 1e-7f},          {123456.789f, -0.f, 1.f}};
    // Valid faces per id: id 0 has two, id 1 has one and id 16 has two. The last face names vertex
    // 99, so the writer must drop it even though its id is 0.
    const FaceDef faces[] = {{0, 1, 2, 0},  {1, 3, 2, 0},  {2, 3, 4, 1},
                             {4, 5, 6, 16}, {5, 7, 6, 16}, {0, 99, 1, 0}};
    Mesh m;
    m.setNumVerts(8);
    for (int i = 0; i < 8; ++i) m.setVert(i, verts[i]);
    m.setNumFaces(int(std::size(faces)));
    for (size_t f = 0; f < std::size(faces); ++f) {
        m.faces[f].setVerts(DWORD(faces[f].a), DWORD(faces[f].b), DWORD(faces[f].c));
        // Edge flags and smoothing group are the same for every face, so only corners and ids tell
        // faces apart.
        m.faces[f].setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
        m.faces[f].setSmGroup(1);
        m.faces[f].setMatID(faces[f].id);
    }
    return m;
}

// Six decimals, the precision the expected files use; the float is widened to double for snprintf.
std::string fmt6(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", double(v));
    return buf;
}

// The triangles of `mesh` with material id `id`, each as the text of its three corners.
std::multiset<std::string> expectedTriangles(const Mesh& mesh, int id) {
    // Faces with any corner at or above 8 (the fixture's vertex count) are skipped, as the writer
    // drops them. A multiset keeps duplicates and ignores face order.
    std::multiset<std::string> out;
    for (int f = 0; f < mesh.numFaces; ++f) {
        const Face& face = mesh.faces[f];
        if (face.getMatID() != id || face.v[0] >= 8 || face.v[1] >= 8 || face.v[2] >= 8) continue;
        std::string s;
        for (int k = 0; k < 3; ++k) {
            const Point3& p = mesh.verts[face.v[k]];
            s += fmt6(p.x) + " " + fmt6(p.y) + " " + fmt6(p.z) + (k < 2 ? " | " : "");
        }
        out.insert(s);
    }
    return out;
}

// An OBJ reader written independently of the writer (Python). It prints the counts of objects,
// groups, vertices, faces and face references outside the vertex list, then one line per face
// with the corners it refers to.
const char* kPythonReader = R"PY(
import sys
objects = groups = 0
verts, faces, bad = [], [], 0
for raw in open(sys.argv[1], 'rb').read().decode('ascii').split('\n'):
    parts = raw.split()
    if not parts or parts[0] == '#':
        continue
    if parts[0] == 'o': objects += 1
    elif parts[0] == 'g': groups += 1
    elif parts[0] == 'v': verts.append(parts[1:4])
    elif parts[0] == 'f': faces.append([int(p.split('/')[0]) for p in parts[1:]])
    else: raise SystemExit('unexpected line: ' + raw)
print('counts', objects, groups, len(verts), len(faces),
      sum(1 for f in faces for i in f if i < 1 or i > len(verts)))
for f in faces:
    if all(1 <= i <= len(verts) for i in f):
        print(' | '.join(' '.join(verts[i - 1]) for i in f))
)PY";

// A zero exit status means python3 started and ran an empty program.
bool havePython() {
    return std::system("python3 -c 'pass' >/dev/null 2>&1") == 0;
}

}  // namespace

class ObjExportTest : public files_test::TempDir {};

// Expected counts are only the vertices the selected faces use. Id 0 uses vertices 0..3 (4), id 1
// uses 2, 3, 4 (3), and id 16 uses 4..7 (4).
TEST_F(ObjExportTest, IndependentReaderSeesTheSelectedFaces) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    writeFile(path("reader.py"), kPythonReader);
    const Mesh mesh = makeFixtureMesh();
    struct Case {
        int id;
        int vertices;
        int faces;
    };
    for (const Case& c : {Case{0, 4, 2}, Case{1, 3, 1}, Case{16, 4, 2}}) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        const std::string name = "mesh_" + std::to_string(c.id) + ".obj";
        ASSERT_EQ(writeObjMesh(mesh, wpath(name), c.id), c.faces);
        // The reader's stdout and stderr both go to reader.out, so a failing run prints its
        // message in the assertion.
        const std::string cmd = "python3 '" + path("reader.py").string() + "' '" + path(name).string() +
                                "' > '" + path("reader.out").string() + "' 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(path("reader.out"));
        std::istringstream out(readFile(path("reader.out")));
        std::string word;
        int objects = -1, groups = -1, vertices = -1, faces = -1, bad = -1;
        // The first output line is "counts", then objects, groups, vertices, faces and
        // out-of-range face references.
        out >> word >> objects >> groups >> vertices >> faces >> bad;
        EXPECT_EQ(word, "counts");
        EXPECT_EQ(objects, 1);
        EXPECT_EQ(groups, 0);
        EXPECT_EQ(vertices, c.vertices);
        EXPECT_EQ(faces, c.faces);
        EXPECT_EQ(bad, 0);
        std::multiset<std::string> read;
        std::string line;
        // Consumes the rest of the counts line before the per-face lines.
        std::getline(out, line);
        while (std::getline(out, line))
            if (!line.empty()) read.insert(line);
        EXPECT_EQ(read, expectedTriangles(mesh, c.id));
    }
}

// Vertices are renumbered from 1 in first-use order. Fixture face (1,3,2) therefore becomes f 2 4
// 3.
TEST_F(ObjExportTest, FileLayoutIsExact) {
    const Mesh mesh = makeFixtureMesh();
    ASSERT_EQ(writeObjMesh(mesh, wpath("water.obj"), 0), 2);
    // Vertices in first-use order (0, 1, 2, 3); the face naming vertex 99 is left out.
    const std::string expected =
        "# PellimarFluid water surface export\n"
        "o PF_Domain\n"
        "v -1.250000 0.500000 3.000000\n"
        "v 2.000000 0.000000 0.000000\n"
        "v 0.000000 2.000000 0.000000\n"
        "v 2.000000 2.000000 0.125000\n"
        "f 1 2 3\n"
        "f 2 4 3\n";
    EXPECT_EQ(readFile(path("water.obj")), expected);

    // A different header and object name. The expected lines match the two id-16 faces: vertex 7
    // prints as 123456.789062, and face (5,7,6) becomes f 2 4 3.
    ASSERT_EQ(writeObjMesh(mesh, wpath("foam.obj"), kObjFoamShellId), 2);
    const std::string foam = readFile(path("foam.obj"));
    EXPECT_EQ(foam.rfind("# PellimarFluid foam shell export\no PF_Foam\n", 0), 0u) << foam;
    EXPECT_NE(foam.find("v 123456.789062 -0.000000 1.000000\n"), std::string::npos) << foam;
    EXPECT_NE(foam.find("f 2 4 3\n"), std::string::npos) << foam;
}

// Each file holds every vertex its own faces use, even one another file already wrote, numbered
// within that file.
TEST_F(ObjExportTest, SharedVerticesGoIntoEveryFileThatUsesThem) {
    const Mesh mesh = makeFixtureMesh();
    ASSERT_EQ(writeObjMesh(mesh, wpath("a.obj"), 0), 2);
    ASSERT_EQ(writeObjMesh(mesh, wpath("b.obj"), 1), 1);
    const std::string b = readFile(path("b.obj"));
    // Vertices 2 and 3 are used by both ids; id 1 numbers them from 1 in its own file.
    EXPECT_EQ(b,
              "# PellimarFluid water surface export\no PF_Domain\n"
              "v 0.000000 2.000000 0.000000\nv 2.000000 2.000000 0.125000\nv 3.000000 3.000000 -7.500000\n"
              "f 1 2 3\n");
}

// Each case has no face to write, and writeObjMesh must return 0 without leaving a file behind.
TEST_F(ObjExportTest, NothingToWriteCreatesNoFile) {
    const Mesh mesh = makeFixtureMesh();
    Mesh twoVerts;
    twoVerts.setNumVerts(2);
    twoVerts.setNumFaces(1);
    // A face with a repeated corner over a two-vertex mesh.
    twoVerts.faces[0].setVerts(0, 1, 1);
    Mesh noFaces;
    noFaces.setNumVerts(5);
    struct Case {
        const char* what;
        const Mesh* mesh;
        int id;
    };
    for (const Case& c :
         {Case{"unused id", &mesh, 5}, Case{"negative id", &mesh, -1}, Case{"huge id", &mesh, 65536},
          Case{"two vertices", &twoVerts, 0}, Case{"no faces", &noFaces, 0}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(writeObjMesh(*c.mesh, wpath("none.obj"), c.id), 0);
        EXPECT_FALSE(std::filesystem::exists(path("none.obj")));
    }
    // An empty path also returns 0, and the folder must stay empty, so no temporary file is left
    // either.
    EXPECT_EQ(writeObjMesh(mesh, L"", 0), 0);
    EXPECT_TRUE(entries().empty());
}

TEST_F(ObjExportTest, UnwritablePathReturnsZero) {
    const Mesh mesh = makeFixtureMesh();
    // A missing folder fails with 0 and leaves no stray file in the test folder.
    EXPECT_EQ(writeObjMesh(mesh, wpath("no_such_folder/water.obj"), 0), 0);
    EXPECT_TRUE(entries().empty());
}

// While FileSizeLimit is alive, writes past 8192 bytes fail. The export must return 0, leave the
// old file byte for byte and leave no temporary file.
TEST_F(ObjExportTest, FullDiskFailsAndKeepsThePreviousExport) {
    // A mesh whose file is far larger than the writable size.
    Mesh mesh;
    const int n = 3000;
    mesh.setNumVerts(n);
    // A strip of 3000 vertices whose faces (f, f+1, f+2) give 2998 triangles.
    for (int i = 0; i < n; ++i) mesh.setVert(i, float(i) * 0.001f, float(i % 17), -float(i));
    mesh.setNumFaces(n - 2);
    for (int f = 0; f < n - 2; ++f) mesh.faces[f].setVerts(DWORD(f), DWORD(f + 1), DWORD(f + 2));
    writeFile(path("water.obj"), "previous export");
    int written = -1;
    {
        // The limit is scoped so that it is lifted before the second write below.
        files_test::FileSizeLimit limit(8192);
        written = writeObjMesh(mesh, wpath("water.obj"), 0);
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(readFile(path("water.obj")), "previous export");
    EXPECT_EQ(entries(), std::vector<std::string>{"water.obj"});
    // With room it succeeds and replaces the old file.
    EXPECT_EQ(writeObjMesh(mesh, wpath("water.obj"), 0), n - 2);
    EXPECT_EQ(readFile(path("water.obj")).rfind("# PellimarFluid water surface export\n", 0), 0u);
}

// An id suffix of id + 1 goes before the file name's extension. Dots in folder names are ignored,
// a name without an extension gets .obj, and a long extension is kept as it is.
TEST(ObjPathForId, SplitsOnlyTheFileName) {
    struct Case {
        std::wstring path;
        int id;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\out\\water.obj", 0, L"C:\\out\\water_id1.obj"},
        {L"C:\\out\\water.obj", 2, L"C:\\out\\water_id3.obj"},
        {L"C:\\out\\water", 1, L"C:\\out\\water_id2.obj"},
        {L"C:\\out.v2\\water", 0, L"C:\\out.v2\\water_id1.obj"},
        {L"/tmp/a.b/water", 15, L"/tmp/a.b/water_id16.obj"},
        {L"/tmp/a.b/water.mesh.obj", 0, L"/tmp/a.b/water.mesh_id1.obj"},
        {L"water.longextension_beyond_sixteen", 0, L"water_id1.longextension_beyond_sixteen"},
        {L"plain", 3, L"plain_id4.obj"},
    };
    for (const Case& c : cases) EXPECT_EQ(objPathForId(c.path, c.id), c.expected);
    // A name that would have to be cut is refused, not shortened.
    const std::wstring longPath = L"/" + std::wstring(293, L'a') + L".obj";
    EXPECT_EQ(objPathForId(longPath, 0).size(), 0u);
    const std::wstring fits = L"/" + std::wstring(291, L'a') + L".obj";
    EXPECT_EQ(objPathForId(fits, 0).size(), 300u);
}

// The exported files must land inside the dotted folder and nowhere else.
TEST_F(ObjExportTest, PerSubstanceFilesLandInADottedFolder) {
    std::filesystem::create_directories(path("out.v2"));
    const Mesh mesh = makeFixtureMesh();
    const std::wstring stem = (path("out.v2") / "water").wstring();
    for (int id : {0, 1}) {
        const std::wstring file = objPathForId(stem, id);
        ASSERT_FALSE(file.empty());
        EXPECT_GT(writeObjMesh(mesh, file, id), 0);
    }
    // The same with Windows separators.
    const std::wstring windowsStem = path("out.v2").wstring() + L"\\wave";
    // The file is expected inside out.v2, so the backslash must end up as a folder separator on
    // disk.
    EXPECT_EQ(writeObjMesh(mesh, objPathForId(windowsStem, 16), 16), 2);
    EXPECT_TRUE(std::filesystem::exists(path("out.v2") / "water_id1.obj"));
    EXPECT_TRUE(std::filesystem::exists(path("out.v2") / "water_id2.obj"));
    EXPECT_TRUE(std::filesystem::exists(path("out.v2") / "wave_id17.obj"));
    EXPECT_EQ(entries(), std::vector<std::string>{"out.v2"});
}
