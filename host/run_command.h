#pragma once
// `pfx-host run` (and `pfx-host load`): builds a scene file's scene (or loads a scene saved with
// --save), plays its frames printing one line per frame, writes what was asked and reports. The
// options are defined, with their help, in host/commands.cpp.
//
// The frame line: frame, particles, substeps, milliseconds, the elapsed wall time and an estimate
// of the time left, the surface mesh when there is one, a pressure solve that missed its
// tolerance ("pressure solve missed in M of N substeps ..."), then the plug-in's reason when the frame
// did not simulate or shows another frame's state ("blocked: ...", "held: VRAM HOLD ...", "held:
// FRAME HOLD: frame 12 shows frame 8 - ..."; in full when it changes, else "(as above)"); such a
// frame writes no --prt, --cache or --obj file. The summary: frames played and simulated (frames
// with their own state), particles, wall time split into simulation, pictures and files, the
// frames whose pressure solve missed, the files written, and each kind of reason with its frame
// count. The plug-in's failure events are drained after every
// action and every frame and printed as "failed: WHAT: FILE: WHY"; any fails the run (exit 1).
// Its warnings (done, but not wholly as asked: a cache frame played without its damaged
// whitewater) are printed once each as "warning: WHAT: FILE: WHY" and fail nothing.
// Picks whose stage the plug-in does not do yet are warned about once on `err`. The scene file
// counts as the host's open scene, so reports the plug-in writes without a path go to its folder.
// Paths follow host/run_paths.h.
#include <optional>
#include <ostream>
#include <string>

#include "host/scene_file.h"
#include "host/viewport_pictures.h"

// The run command line, parsed and checked (each value within its option's bounds).
struct RunOptions {
    std::string scenePath;    // the scene file to build, or
    std::string loadPath;     // the saved scene to load (exactly one of the two)
    bool haveFrames = false;  // --frames given: first..last, else the scene's range
    int first = 0, last = 0;
    std::string outDir;  // --out; empty: the scene's "output"
    bool wantCache = false, wantPrt = false, wantObj = false;
    SceneSettings overrides;  // --set, applied after the scene's own settings, in order
    std::string savePath, picturesDir, panelShot, diagPath;  // empty: not asked for
    int sheetEvery = 0;                                      // 0: chosen by the pictures
    int panelWidth = 0, panelHeight = 0;                     // 0: the panel's own size
    std::optional<ViewportMode> viewport;                    // --viewport, when given
};

// Plays the run: prepares (reads the scene, checks every file and folder it will write, loads the
// plug-ins and builds or loads the scene), plays the frames and reports. Returns the process exit
// code: 0 done, 1 failed (a clear message on `err`), 2 a usage error found once the scene is
// known, 3 no frame simulated anything.
int runRun(const RunOptions& options, std::ostream& out, std::ostream& err);
