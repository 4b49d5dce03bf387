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
// And no output writes over an input: the run checks every file it will write against every file
// it reads by the files' identity (findOutputOverInput) before the first frame.
#include <string>
#include <vector>

#include "host/scene_file.h"

// Places the scene's paths by the rules above: its outputs under `outDir`, its path settings (the
// scene's, its actions' and `overrides`) resolved. `written` receives the output files the scene
// names (for the summary). False with `error` naming the place when an output would leave
// `outDir` or a bake's file names an existing folder.
bool placeRunPaths(SceneDescription& desc, SceneSettings& overrides, const std::string& sceneDir,
                   const std::string& outDir, std::vector<std::string>& written, std::string& error);

// Whether `path` names the same file as `other`: both exist and are one file, or they are one
// path once made absolute, their symbolic links resolved and normal.
bool sameFile(const std::string& path, const std::string& other);

// A file a run reads or writes, or the files of a sequence it writes: the files named
// "<stem><suffix>" in the stem's folder, where a suffix holds "%F" for a frame as the sequences
// name it ("%04d", within first..last, or any frame) and "%N" for any whole number
// ("_%F.pel", "_foam_%F.prt", "_id%N.obj").
struct RunFile {
    std::string
        label;  // who names it, as the user wrote it: "--prt", "scene.json: actions (frame 0).panel.shot"
    std::string path;                   // the file, or the sequence's stem
    std::vector<std::string> suffixes;  // empty: the one file `path`
    int first = 0, last = 0;
    bool anyFrame = false;
};

inline RunFile oneFile(std::string label, std::string path) {
    RunFile f;
    f.label = std::move(label);
    f.path = std::move(path);
    return f;
}

inline RunFile sequenceFiles(std::string label, std::string stem, std::vector<std::string> suffixes,
                             int first, int last, bool anyFrame = false) {
    RunFile f = oneFile(std::move(label), std::move(stem));
    f.suffixes = std::move(suffixes);
    f.first = first;
    f.last = last;
    f.anyFrame = anyFrame;
    return f;
}

// The outputs of a run checked against its inputs by the files' identity (the same file through a
// symbolic link, a hard link or another spelling such as "dir/../scene.json" counts): empty when
// no output can write over an input, else the first clash, naming both ("--prt: the output
// out/Tank_0001.prt is the OBJ node 'M' file scenes/m.obj, which this run reads, ..."). Inputs
// are files (a missing one counts by its name). The pairs in `allowedPairs` (output index,
// input index) are not compared: a file dialog's answer may be read and written by the scene's
// own choice.
std::string findOutputOverInput(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs,
                                const std::vector<std::pair<size_t, size_t>>& allowedPairs = {});

// The existing files of the cache sequence `stem` that playing frames first..last reads:
// "<stem>_%04d.pel" of each frame and the single "<stem>.pel".
std::vector<std::string> playedCacheFiles(const std::string& stem, int first, int last);
