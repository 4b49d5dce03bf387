#pragma once
// The commands of pfx-host. Each returns the process exit code: 0 done, 1 failed (one clear
// message on `err`), 2 bad usage, 3 (run) no frame simulated anything.
//
//   pfx-host info
//       the plug-ins of this build with their classes (name, category, super class, class id),
//       and the simulated card
//   pfx-host run SCENE [--frames A-B] [--out DIR [--cache] [--prt] [--obj]] [--set FIELD=VALUE]... [--save FILE]
//                      [--pictures DIR [--sheet-every N] [--viewport legacy]]
//                      [--panel-shot FILE.png [--panel-size WxH]] [--diag FILE]
//   pfx-host run --load FILE [options as above]      (pfx-host load FILE ... is the same)
//       builds the scene file's scene (or loads a scene saved with --save), plays frames A..B
//       (default: the file's range) printing one line per frame and a summary; --out overrides
//       the file's output folder; --cache writes the cache frame and --prt the fluid PRT and the
//       whitewater layers' PRT files of every simulated frame into it, --obj the surface mesh
//       (BUILD SURFACE MESH on; one file per substance when several have faces; a frame with no
//       surface writes nothing) (named after the fluid node, through the writers of the
//       plug-in's sequence bake and export buttons); --set sets
//       a fluid setting by field name after the scene's own settings (checked as the scene file's
//       "settings" are; repeatable, applied in order); --save writes the scene (with the
//       plug-in's data) after the last frame, its place checked before the first; --pictures
//       writes a viewport picture per frame (DIR/frame_NNNN.png) and DIR/contact_sheet.png of
//       every Nth frame (--sheet-every N; by default at most 12 frames), seen through the scene
//       file's camera, after removing the pictures of an earlier run from DIR; --viewport legacy
//       draws the fluid through its legacy viewport drawing instead of its render items;
//       --panel-shot writes the editor panel after the last frame, resized first to the window
//       size WxH given by --panel-size; --diag writes the plug-in's diagnostic log to FILE after
//       the last frame through its scripting function writeDiag, as a script would (its place
//       checked before the first frame). The scene file counts as the host's open scene, so
//       reports the plug-in writes without a path go to its folder.
//
//       The frame line: frame, particles, substeps, milliseconds, the elapsed wall time and an
//       estimate of the time left, then the plug-in's reason when the frame did not simulate
//       ("blocked: ..." or "held: VRAM HOLD ..."; in full when it changes, else "(as above)").
//       The summary: frames played and simulated, particles, wall time split into simulation,
//       pictures and files, the files written, and each kind of reason with its frame count.
//       Picks whose stage the plug-in does not do yet are warned about once on `err`.
#include <ostream>
#include <string>
#include <vector>

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The usage text.
const char* hostUsage();
