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

int32_t exportSurfaceObj(const Mesh* surface, FluidSettings& settings, const std::wstring& path,
                         bool foamShell) {
    return g_files.exportSurfaceObj ? g_files.exportSurfaceObj(surface, settings, path, foamShell) : 0;
}

void readPlaybackFrame(const std::wstring& stem, int frame, PlaybackFrame& out) {
    if (g_files.readPlaybackFrame) {
        g_files.readPlaybackFrame(stem, frame, out);
    } else {
        out = PlaybackFrame{};
    }
}
