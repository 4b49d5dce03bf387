// Fuzz target of the host program's OBJ reader (parseObjText, the reader behind readObjMesh).
//
// Contract checked on every input:
// - refused: an error that names the file ("NAME:LINE: reason" or "NAME: reason"), and the
//   caller's mesh as it was;
// - read: the vertex count is the number of "v" statements and the face count the sum over the
//   "f" statements of their corners less two (counted here from the text, apart from the
//   reader); every coordinate is finite and every face names a vertex of the mesh; the mesh
//   written back as OBJ reads back to the same mesh bit for bit.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/obj_reader.h"

namespace {

// Statements of `text` whose first blank-separated word is `keyword`, and for "f" the triangles
// their corners make; comments (from '#') and a CR before the line feed are not part of a line, nor
// a UTF-8 byte-order mark of the first line.
struct Counts {
    long long vertices = 0;
    long long triangles = 0;
};

Counts countStatements(std::string_view text) {
    Counts c;
    size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        line = line.substr(0, line.find('#'));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        long long words = 0;
        bool isV = false, isF = false;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= line.size()) break;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
            if (words == 0) {
                isV = line.substr(i, j - i) == "v";
                isF = line.substr(i, j - i) == "f";
            }
            ++words;
            i = j;
        }
        if (isV) ++c.vertices;
        if (isF) c.triangles += words - 3;  // the keyword and a fan of corners - 2 triangles
    }
    return c;
}

std::string writeObj(const Mesh& m) {
    std::string out;
    char buf[128];
    for (int i = 0; i < m.numVerts; ++i) {
        std::snprintf(buf, sizeof buf, "v %.9g %.9g %.9g\n", double(m.verts[i].x), double(m.verts[i].y),
                      double(m.verts[i].z));
        out += buf;
    }
    for (int f = 0; f < m.numFaces; ++f) {
        std::snprintf(buf, sizeof buf, "f %u %u %u\n", unsigned(m.faces[f].v[0] + 1),
                      unsigned(m.faces[f].v[1] + 1), unsigned(m.faces[f].v[2] + 1));
        out += buf;
    }
    return out;
}

bool sameMesh(const Mesh& a, const Mesh& b) {
    if (a.numVerts != b.numVerts || a.numFaces != b.numFaces) return false;
    for (int i = 0; i < a.numVerts; ++i)
        if (std::memcmp(&a.verts[i], &b.verts[i], sizeof(Point3)) != 0) return false;
    for (int f = 0; f < a.numFaces; ++f)
        if (std::memcmp(a.faces[f].v, b.faces[f].v, sizeof a.faces[f].v) != 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string name = "input.obj";

    Mesh mesh;
    mesh.setNumVerts(2);
    mesh.setVert(1, 7.f, 8.f, 9.f);
    std::string error;
    if (!parseObjText(text, name, mesh, error)) {
        FUZZ_CHECK(error.rfind(name + ":", 0) == 0, "the error does not name the file: " + error);
        FUZZ_CHECK(
            mesh.numVerts == 2 && mesh.numFaces == 0 && mesh.verts[1].x == 7.f && mesh.verts[1].z == 9.f,
            "a refused file changed the caller's mesh");
        return 0;
    }

    const Counts counts = countStatements(text);
    FUZZ_CHECK(mesh.numVerts == counts.vertices, "vertex count differs from the file's v statements");
    FUZZ_CHECK(mesh.numFaces == counts.triangles, "face count differs from the file's f statements");
    for (int i = 0; i < mesh.numVerts; ++i)
        FUZZ_CHECK(std::isfinite(mesh.verts[i].x) && std::isfinite(mesh.verts[i].y) &&
                       std::isfinite(mesh.verts[i].z),
                   "vertex " + std::to_string(i) + " is not finite");
    for (int f = 0; f < mesh.numFaces; ++f)
        for (int k = 0; k < 3; ++k)
            FUZZ_CHECK(mesh.faces[f].v[k] < unsigned(mesh.numVerts),
                       "face " + std::to_string(f) + " names a vertex outside the mesh");

    const std::string back = writeObj(mesh);
    Mesh again;
    FUZZ_CHECK(parseObjText(back, name, again, error), "the mesh written back is refused: " + error);
    FUZZ_CHECK(sameMesh(mesh, again), "the mesh written back reads differently");
    return 0;
}
