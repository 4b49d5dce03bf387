#pragma once
// The scene object's calls into the OBJ writer. The files layer sits above the scene object (it
// drives the object for bakes), so the surface stage declares here what it asks of the writer;
// each call forwards through the FilesLink table (files_link.h) that fluid/files registers.
// Host main thread.
#include <cstdint>
#include <string>

class Mesh;

// Writes the faces of `mesh` with material id `materialId` to `path`; the faces written, 0 when
// nothing was written.
int32_t writeSurfaceObj(const Mesh& mesh, const std::wstring& path, int32_t materialId);
// The output path of substance `id` (0-based) when several substances are exported at once
// ("<stem>_id<id + 1><extension>"); empty when it would be too long.
std::wstring surfaceObjPathForId(const std::wstring& path, int32_t id);
