#pragma once
// The scene object's calls into the files layer: the OBJ export of the surface stage
// (obj_export_link.h) and the cache frame reader of playback (cache_playback.h). The files layer
// sits above the scene object (it drives the object for bakes), so the object defines each call
// as a forward through the FilesLink table (files_link.cpp) and fluid/files registers the table
// when the plug-in loads (obj_export_link.cpp). Until it registers, nothing is written or read:
// exportSurfaceObj returns 0 (no notice), readPlaybackFrame an empty frame.
// Host main thread.
#include <cstdint>
#include <string>

class Mesh;
struct FluidSettings;
struct PlaybackFrame;

// The files layer's side of the calls, one entry each; every entry set.
struct FilesLink {
    int32_t (*exportSurfaceObj)(const Mesh* surface, FluidSettings& settings, const std::wstring& path,
                                bool foamShell);
    void (*readPlaybackFrame)(const std::wstring& stem, int frame, PlaybackFrame& out);
};

// Installs the files layer's table (copied).
void registerFilesLink(const FilesLink& link);
