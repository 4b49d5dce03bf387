#pragma once
// Wavefront OBJ export of the surface mesh, one material id per file: the water surface, one
// substance of a per-substance mesh, or the foam shell.
//
// File layout (text, "\n" line ends, numbers always with a "." decimal point):
//   # PellimarFluid water surface export      ("foam shell" for the foam shell's id)
//   o PF_Domain                               ("PF_Foam" for the foam shell)
//   v x y z                                   one per used vertex, "%.6f", in first-use order
//   f a b c                                   one per selected face, 1-based
// No normals, texture coordinates, groups or materials.
#include <cstdint>
#include <string>

#include "fluid/plugin_exports.h"  // pfxExportFrameObj
#include "platform/max/mesh.h"

// Material id of the foam shell's faces.
constexpr int32_t kObjFoamShellId = 16;
// Longest output path the per-substance naming produces, in characters.
constexpr size_t kObjPathMaxChars = 300;

// Writes the faces of `mesh` whose material id is `materialId` (and the vertices they use) to
// `path`. Returns the number of faces written, 0 when nothing was written: a mesh with at most 2
// vertices or no face, no face of that id (no file is created), a path that cannot be written,
// or any failed write (a full disk). The file is replaced only when complete; on failure a file
// already at `path` keeps its previous content. Faces that name a vertex outside the mesh are
// left out (they are not counted).
int32_t writeObjMesh(const Mesh& mesh, const std::wstring& path, int32_t materialId);

// The output path of substance `id` (0-based) when several substances are exported at once:
// "<stem>_id<id + 1><extension>", where the extension is the file name's tail from its last "."
// (kept with its ".") and ".obj" when the file name has no "."; a "." in a folder name never
// splits the path. Both "\" and "/" separate folders. Returns an empty text when the result would
// be longer than kObjPathMaxChars characters (a shortened name would write somewhere unexpected).
std::wstring objPathForId(const std::wstring& path, int32_t id);
