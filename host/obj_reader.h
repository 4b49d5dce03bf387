#pragma once
// Reads the triangle mesh of a Wavefront OBJ file for the host's scene nodes.
//
// Read: "v x y z" (a fourth weight is allowed and ignored) and "f" with three or more corners,
// each "i", "i/t", "i//n" or "i/t/n"; indices are 1-based, or negative to count back from the
// newest vertex, and must name a vertex defined above the face. Polygons become triangle fans.
// Skipped: comments, every other statement (vt, vn, o, g, s, usemtl, mtllib, l, p ...) and a
// UTF-8 byte-order mark at the start.
//
// The file is outside input: a malformed number, a non-finite coordinate, an index out of range,
// a face with fewer than three corners, more than the limits below, or a file without faces is
// a clear error naming the file and the line, and the mesh is left as it was.
#include <string>
#include <string_view>

#include "platform/max/mesh.h"

constexpr size_t kObjMaxFileBytes = size_t(512) << 20;
constexpr int kObjMaxVertices = 10000000;
constexpr int kObjMaxFaces = 20000000;
constexpr int kObjMaxCorners = 1024;

// Reads `path` into `mesh`; false with `error` ("FILE:LINE: reason") on failure.
bool readObjMesh(const std::string& path, Mesh& mesh, std::string& error);
// The same for text already in memory; `name` is used in the messages.
bool parseObjText(std::string_view text, const std::string& name, Mesh& mesh, std::string& error);
