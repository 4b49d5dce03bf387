#pragma once
// The commands of pfx-host. Each returns the process exit code: 0 done, 1 failed (one clear
// message on `err`), 2 bad usage.
//
//   pfx-host info
//       the plug-ins of this build with their classes (name, category, super class, class id),
//       and the simulated card
//   pfx-host run SCENE [--frames A-B] [--out DIR] [--set FIELD=VALUE]... [--save FILE]
//                      [--pictures DIR [--sheet-every N] [--viewport legacy]]
//                      [--panel-shot FILE.png [--panel-size WxH]]
//       builds the scene file's scene, plays frames A..B (default: the file's range) printing one
//       line per frame and a summary; --out overrides the file's output folder; --set sets a
//       fluid setting by field name after the scene's own settings (as the scene file's
//       "settings" do; repeatable, applied in order); --save writes
//       the scene (with the plug-in's data) after the last frame; --pictures writes a viewport
//       picture per frame (DIR/frame_NNNN.png) and DIR/contact_sheet.png of every Nth frame
//       (--sheet-every N; by default at most 12 frames), seen through the scene file's camera;
//       --panel-shot writes the editor panel after the last frame, resized first to the window
//       size WxH given by --panel-size
#include <ostream>
#include <string>
#include <vector>

int runInfoCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runRunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The usage text.
const char* hostUsage();
