// The OBJ export of an object's surface mesh: which files it writes and the notice and failure
// event that say how it went.
#include "fluid/files/surface_obj_export.h"

#include <algorithm>

#include "fluid/engine/failure_events.h"
#include "fluid/files/obj_export.h"
#include "fluid/settings/fluid_settings.h"
#include "platform/win/wide_text.h"

namespace {

void setNotice(FluidSettings& s, const std::wstring& text) {
    copyToUtf16Buffer(text, s.noticeText, sizeof(s.noticeText) / sizeof(s.noticeText[0]));
}

// An OBJ export that wrote nothing: the notice says why (no faces to write, or the file could not
// be written) and a failure event records it. `notice` replaces the notice of "no faces".
void objExportFailed(FluidSettings& s, const std::wstring& path, bool hadFaces, const wchar_t* faces,
                     const wchar_t* notice = nullptr) {
    const std::wstring why = hadFaces
                                 ? L"cannot write the file (check that its folder exists and can be written)"
                             : notice ? std::wstring(notice).substr(std::wstring(L"export: ").size())
                                      : formatWideString(L"no %ls to write", faces);
    setNotice(s, hadFaces ? L"export: FAILED - cannot write " + path
                 : notice ? std::wstring(notice)
                          : formatWideString(L"export: FAILED (0 %ls)", faces));
    reportFailure("OBJ export", path, why);
}

}  // namespace

int32_t writeSurfaceObjFiles(const Mesh* surface, FluidSettings& s, const std::wstring& path,
                             bool foamShell) {
    if (!surface) {
        objExportFailed(s, path, false, L"faces",
                        L"export: no surface mesh - turn BUILD SURFACE MESH on first");
        return 0;
    }
    const Mesh& mesh = *surface;
    // The ids to write come from the mesh written (the viewport's or the export's own surface).
    int facesById[17] = {};
    for (int f = 0; f < mesh.getNumFaces(); ++f) {
        const MtlID id = mesh.faces[f].getMatID();
        if (id <= 16) ++facesById[id];
    }
    int32_t written = 0;
    if (foamShell) {
        const int32_t r = writeObjMesh(mesh, path, 16);
        written = std::max(r, 0);
        if (r >= 1)
            setNotice(s, formatWideString(L"export: OK - %d foam faces", r));
        else if (s.meshFoamLayer)
            objExportFailed(s, path, facesById[16] >= 1, L"foam faces");
        else
            objExportFailed(s, path, false, L"foam faces",
                            L"export: no foam mesh - turn FOAM SHELL on first");
    } else {
        int withFaces = 0;
        for (int id = 0; id < 16; ++id)
            if (facesById[id] >= 1) ++withFaces;
        if (withFaces >= 2) {
            int files = 0, total = 0;
            for (int id = 0; id < 16; ++id) {
                if (facesById[id] < 1) continue;
                const std::wstring file = objPathForId(path, id);
                if (file.empty()) continue;
                const int32_t r = writeObjMesh(mesh, file, id);
                if (r >= 1) {
                    ++files;
                    total += r;
                }
            }
            written = total;
            if (files >= 1)
                setNotice(s, formatWideString(
                                 L"export: OK - %d substances, %d faces, one file each (_id2, _id3, ...)",
                                 files, total));
            else
                objExportFailed(s, path, true, L"faces");
        } else {
            int id = 0;
            for (int k = 0; k < 16; ++k)
                if (facesById[k] >= 1) {
                    id = k;
                    break;
                }
            const int32_t r = writeObjMesh(mesh, path, id);
            written = std::max(r, 0);
            // Only water faces (ids 0..15) are the water surface's: a mesh holding nothing but the
            // foam shell has no face to write, which is not a failure to write the file.
            if (r >= 1)
                setNotice(s, formatWideString(L"export: OK - %d faces", r));
            else
                objExportFailed(s, path, facesById[id] >= 1, L"faces");
        }
    }
    return written;
}
