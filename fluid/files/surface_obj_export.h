#pragma once
// The OBJ export of an object's surface mesh (the panel's EXPORT OBJ, through the object's files
// link, and the host program's per-frame export): the files it writes (each by writeObjMesh,
// obj_export.h), the panel's export notice and the failure event of an export that wrote nothing.
// Host main thread.
#include <cstdint>
#include <string>

class Mesh;
struct FluidSettings;

// Writes `surface` as OBJ to `path`: the foam shell (material id 16) when `foamShell`, else the
// liquid surface, one file per substance (objPathForId: path_idN.obj) when two or more substances
// have faces in it. Sets the panel's export notice and returns the faces written (0 when nothing
// was written, which is also recorded as a failure event saying whether there were no faces or the
// file could not be written). A null `surface`: no surface mesh is built (BUILD SURFACE MESH off),
// so the export fails so, with its notice and failure event.
int32_t writeSurfaceObjFiles(const Mesh* surface, FluidSettings& settings, const std::wstring& path,
                             bool foamShell);
