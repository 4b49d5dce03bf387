// The surface stage's calls into the OBJ writer (declared by the scene object), and the host
// program's per-frame OBJ export.
#include "fluid/files/obj_export.h"
#include "fluid/files/sequence_names.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/fluid_settings.h"
#include "fluid/object/obj_export_link.h"
#include "fluid/object/surface_mesh_stage.h"
#include "platform/win/wide_text.h"

int32_t writeSurfaceObj(const Mesh& mesh, const std::wstring& path, int32_t materialId) {
    return writeObjMesh(mesh, path, materialId);
}

std::wstring surfaceObjPathForId(const std::wstring& path, int32_t id) {
    return objPathForId(path, id);
}

int pfxExportFrameObj(const char* stemUtf8, int frame) {
    if (!stemUtf8 || !*stemUtf8 || liveFluidObjects.empty()) return -1;
    FluidSettings& s = settingsBlock();
    if (!s.surfaceMesh) return -1;
    const std::wstring path = sequenceFramePath(utf8ToWide(stemUtf8), frame, L"obj");
    if (path.empty()) return -1;
    PellimarFluidObject* object = liveFluidObjects.front();
    if (object->mesh.getNumFaces() < 1) return 0;
    const int32_t faces = exportSurfaceObj(object->mesh, s, path, false);
    return faces >= 1 ? faces : -1;
}
