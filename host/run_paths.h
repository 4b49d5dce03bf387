#pragma once
// Where the paths a scene names lead when `pfx-host run` plays it. One rule each way:
// - inputs given as relative paths (OBJ node files, the answers of open dialogs: WAV, CSV and
//   preset files; the cache sequence a scene plays) resolve beside the scene file;
// - outputs given as relative paths (bakes, panel shots, the answers of save dialogs, the OBJ
//   export path, however it was set: the scene's settings, its actions or --set) resolve under the
//   run's output folder, and one that would leave it ("..") is refused before the first frame.
// Absolute paths stay as given. A relative cache stem that names a sequence the scene itself
// writes (a bake's file or a dialog answer, without its extension) plays that output, under the
// output folder. A file dialog answer serves both: an open dialog reads it beside the scene, a
// save dialog writes it under the output folder; an answer that would leave the output folder is
// kept for open dialogs only when that input exists, and refused before the first frame otherwise.
#include <string>
#include <vector>

#include "host/scene_file.h"

// Places the scene's paths by the rules above: its outputs under `outDir`, its path settings (the
// scene's, its actions' and `overrides`) resolved. `written` receives the output files the scene
// names (for the summary). False with `error` naming the place when an output would leave
// `outDir` or a bake's file names an existing folder.
bool placeRunPaths(SceneDescription& desc, SceneSettings& overrides, const std::string& sceneDir,
                   const std::string& outDir, std::vector<std::string>& written, std::string& error);

// The files a run reads: the scene (or saved scene) file, its OBJ node files and the inputs its
// dialog answers name that exist.
std::vector<std::string> runInputs(const SceneDescription& desc, const std::string& sceneFile);

// Whether `path` names the same file as `other` (both existing and the same file, or the same
// path once made absolute and normal).
bool sameFile(const std::string& path, const std::string& other);
