#pragma once
// The scene object's call into the OBJ export. The files layer sits above the scene object (it
// drives the object for bakes), so the surface stage declares here what it asks of the export;
// the call forwards through the FilesLink table (files_link.h) that fluid/files registers.
// Host main thread.
#include <cstdint>
#include <string>

class Mesh;
struct FluidSettings;

// Exports `surface` as OBJ to `path` (writeSurfaceObjFiles, fluid/files/surface_obj_export.h: the
// files, one per substance when several have faces, the export notice and the failure event of
// an export that wrote nothing; a null `surface` fails for want of a surface mesh). Returns the
// faces written, 0 when nothing was written.
int32_t exportSurfaceObj(const Mesh* surface, FluidSettings& settings, const std::wstring& path,
                         bool foamShell);
