// The object's calls into the files layer, forwarded through the table the files layer registers.
#include "fluid/object/files_link.h"

#include "fluid/object/cache_playback.h"
#include "fluid/object/obj_export_link.h"

namespace {
FilesLink g_files{};
}  // namespace

void registerFilesLink(const FilesLink& link) {
    g_files = link;
}

int32_t writeSurfaceObj(const Mesh& mesh, const std::wstring& path, int32_t materialId) {
    return g_files.writeSurfaceObj ? g_files.writeSurfaceObj(mesh, path, materialId) : 0;
}

std::wstring surfaceObjPathForId(const std::wstring& path, int32_t id) {
    return g_files.surfaceObjPathForId ? g_files.surfaceObjPathForId(path, id) : std::wstring();
}

void readPlaybackFrame(const std::wstring& stem, int frame, PlaybackFrame& out) {
    if (g_files.readPlaybackFrame) {
        g_files.readPlaybackFrame(stem, frame, out);
    } else {
        out = PlaybackFrame{};
    }
}
