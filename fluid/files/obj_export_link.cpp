// The surface stage's calls into the OBJ writer (declared by the scene object).
#include "fluid/files/obj_export.h"
#include "fluid/object/obj_export_link.h"

int32_t writeSurfaceObj(const Mesh& mesh, const std::wstring& path, int32_t materialId) {
    return writeObjMesh(mesh, path, materialId);
}

std::wstring surfaceObjPathForId(const std::wstring& path, int32_t id) {
    return objPathForId(path, id);
}
