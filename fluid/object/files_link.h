#pragma once
// The scene object's calls into the files layer: the OBJ writer of the surface stage
// (obj_export_link.h) and the cache frame reader of playback (cache_playback.h). The files layer
// sits above the scene object (it drives the object for bakes), so the object defines each call
// as a forward through the FilesLink table (files_link.cpp) and fluid/files registers the table
// when the plug-in loads (obj_export_link.cpp). Until it registers, nothing is written or read:
// writeSurfaceObj returns 0, surfaceObjPathForId an empty path, readPlaybackFrame an empty frame.
// Host main thread.
#include <cstdint>
#include <string>

class Mesh;
struct PlaybackFrame;

// The files layer's side of the calls, one entry each; every entry set.
struct FilesLink {
    int32_t (*writeSurfaceObj)(const Mesh& mesh, const std::wstring& path, int32_t materialId);
    std::wstring (*surfaceObjPathForId)(const std::wstring& path, int32_t id);
    void (*readPlaybackFrame)(const std::wstring& stem, int frame, PlaybackFrame& out);
};

// Installs the files layer's table (copied).
void registerFilesLink(const FilesLink& link);
