// The files layer's side of the scene object's calls into it (the FilesLink table, registered when
// the plug-in loads: the OBJ export of the surface stage and the playback frame reader), and the
// host program's per-frame OBJ export.
#include "fluid/files/playback_frames.h"
#include "fluid/files/sequence_names.h"
#include "fluid/files/surface_obj_export.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/files_link.h"
#include "fluid/object/surface_mesh_stage.h"
#include "platform/max/mesh.h"
#include "platform/win/wide_text.h"

namespace {

// The faces of the water surface (substance ids 0..15): the foam shell's faces alone are no
// surface to write.
int waterFaceCount(const Mesh& m) {
    int n = 0;
    for (int f = 0; f < m.getNumFaces(); ++f)
        if (m.faces[f].getMatID() <= 15) ++n;
    return n;
}

struct Registration {
    Registration() { registerFilesLink(FilesLink{&writeSurfaceObjFiles, &readPlaybackFrameFiles}); }
} const kRegistered;

}  // namespace

extern "C" int pfxExportFrameObj(const char* stemUtf8, int frame) {
    if (!stemUtf8 || !*stemUtf8 || liveFluidObjects.empty()) return -1;
    FluidSettings& s = settingsBlock();
    if (!s.surfaceMesh) return -1;
    const std::wstring path = sequenceFramePath(utf8ToWide(stemUtf8), frame, L"obj");
    if (path.empty()) return -1;
    // The surface the panel's EXPORT OBJ writes, not the whole evaluated mesh (whitewater points,
    // detail waves and the ocean ring come after it).
    Mesh surface;
    if (!exportSurfaceMesh(*liveFluidObjects.front(), surface) || waterFaceCount(surface) < 1) return 0;
    const int32_t faces = writeSurfaceObjFiles(&surface, s, path, false);
    return faces >= 1 ? faces : -1;
}
