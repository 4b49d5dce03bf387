#pragma once
// The host program's scene files (JSON): what `pfx-host run SCENE` plays.
//
//   {
//     "frames": [0, 48],              first and last frame (default [0, 30])
//     "fps": 30,                      frame rate, 1..4800 (default 30)
//     "nodes": [                      scene nodes, in order; parents before children
//       { "name": "Floor", "type": "plane", "width": 200, "length": 200 },
//       { "name": "Rock", "type": "sphere", "radius": 10, "segments": 24,
//         "position": [0, 0, 40], "rotation": [0, 0, 45], "scale": [1, 1, 1] },
//       { "name": "Paddle", "type": "box", "width": 5, "length": 40, "height": 20,
//         "keys": [ { "frame": 0, "position": [-30, 0, 0] },
//                   { "frame": 24, "position": [30, 0, 0], "rotation": [0, 0, 90] } ] },
//       { "name": "Pipe", "type": "cylinder", "radius": 3, "height": 30, "sides": 16,
//         "parent": "Paddle", "hidden": false },
//       { "name": "Statue", "type": "obj", "file": "statue.obj" }
//     ],
//     "fluid": { "name": "Water", "position": [0, 0, 0],
//                "settings": { "domX": 100, "resolution": 64, "liveRun": false } },
//     "picks": { "colliders": ["Rock"], "emitters": [], "floaters": [],
//                "fill_shapes": [], "material_sources": [] },
//     "message_boxes": [ { "caption": "PellimarFX - overwrite existing bake?", "answer": "yes" },
//                        { "text_contains": "written", "answer": "ok" } ],
//     "actions": [ { "frame": 12, "settings": { "gravity": -4.9 } },
//                  { "frame": 20, "picks": { "colliders": ["Paddle"] } },
//                  { "frame": 30, "bake": { "kind": "cache", "file": "out/water.pel",
//                                           "frames": [31, 70] } },
//                  { "frame": 5, "panel": [ { "trackbar": 2015, "position": 300 },
//                                           { "type": 2012, "text": "80", "end": "enter" },
//                                           { "click": 4003 }, { "wheel": -3 },
//                                           { "shot": "out/panel-5.png" } ] } ],
//     "output": "out",
//     "camera": { "position": [0, -300, 200], "target": [0, 0, 40], "fov": 45,
//                 "width": 640, "height": 480 }
//   }
//
// Types and sizes: box (width, length, height), sphere (radius, segments 4..200, default 16),
// cylinder (radius, height, sides 3..200, default 16), plane (width, length), obj (file, relative
// to the scene file's folder). A transform is either "position"/"rotation"/"scale" (rotation in
// degrees about x, then y, then z) or "keys" (at least one key, frames unique; a key's missing
// parts default to position 0, rotation 0, scale 1); between keys the node moves linearly at any
// tick. Setting values are numbers, booleans, strings or arrays of numbers, passed to the plug-in
// by field name through its checked setter: a value outside its field's range, a read-only field
// (status values) or an unknown name is refused when the scene is built (or the action's frame
// comes), with the reason. Answers: "ok", "cancel", "yes", "no", "abort", "retry", "ignore"; the first rule
// whose caption equals the box's caption and whose text_contains occurs in its text answers it.
// File dialogs (the panel's open and save dialogs: exports, bakes, SAVE PRESET, LOAD PRESET ...) are
// answered by "file_dialogs" rules:
//   "file_dialogs": [ { "default_name": "PF_Offline.pel", "path": "out/PF_Offline.pel" },
//                     { "title": "Save As", "filter_contains": "pfpre", "path": "out/my.pfpre" },
//                     { "filter_contains": "pfpre", "cancel": true } ]
// the first rule whose default_name equals the name the dialog offers, whose title equals the
// dialog's title and whose filter_contains occurs in one of its filter texts (each test only when
// given) answers it with its path or cancels; a dialog no rule answers is cancelled. A relative
// path is resolved beside the scene file here; `pfx-host run` then reads an open dialog's answer
// there and writes a save dialog's answer under its output folder (host/run_paths.h).
// A bake action does what the panel's bake buttons do, before its frame is played: kind "cache" or
// "prt" bakes frames first..last of the sequence named by "file" (a relative file is resolved beside
// the scene file here and placed under the output folder by `pfx-host run`) as cache frames or PRT
// files, "whitewater" re-simulates the whitewater of that existing
// cache sequence (and resets the live simulation, so the frames after it are named as held until a
// rewind to the first frame); the bake's questions are answered by the message_boxes rules. A bake
// moves the time itself: the later frames' settings and picks are made when it reaches them, and a
// bake that simulates again from the timeline's start first undoes what the frames' actions changed
// and does each again when it reaches its frame (panel inputs are worked again, except those that
// ran a bake), so that every frame it writes is what playing the scene gives there. The frame after
// a time-driven bake jumps from the bake's last frame (at most four steps): when that is too far,
// it and the frames after it show another frame's state and are named as held.
//
// A panel action works the plug-in's editor panel as a user would, in order, after the frame's
// settings, picks and bake and before the frame is played; its shots are taken after the frame
// was played and the panel's timers ran. Each entry has one verb:
//   { "click": ID }                        clicks button, checkbox or section header ID
//   { "trackbar": ID, "position": P, "dragging": false }   moves slider ID's trackbar to P,
//                                           dragging (thumb held) or released (the default)
//   { "type": ID, "text": "1.5", "end": "enter" }   types into slider ID's edit box (ID + 20000)
//                                           and ends with "enter", "tab", "escape" or "click"
//                                           (a click elsewhere in the panel)
//   { "select": ID, "index": I }            picks entry I of drop-down list ID
//   { "wheel": N }                          turns the mouse wheel N notches (negative: down)
//   { "resize": [W, H] }                    resizes the panel window to W x H
//   { "shot": "file.png" }                  writes the panel as a PNG (relative to the scene file)
// The panel's timers run on the host's clock, which advances one frame's duration per frame, so a
// run repeats exactly.
//
// The file is outside input: malformed JSON, unknown fields, missing or wrongly typed values, bad
// numbers (not finite, out of range, not an integer where one is needed), unknown node names and
// duplicate names are each a clear error naming the file and the place ("scene.json:3:14: ..."
// for the JSON syntax, "scene.json: nodes[2].radius: ..." for the content).
#include <string>
#include <utility>
#include <vector>

#include "platform/max/inode.h"

// Setting overrides in file order: field name and value text.
using SceneSettings = std::vector<std::pair<std::string, std::string>>;

struct ScenePicks {
    std::vector<std::string> colliders, emitters, floaters, fillShapes, materialSources;
    bool empty() const {
        return colliders.empty() && emitters.empty() && floaters.empty() && fillShapes.empty() &&
               materialSources.empty();
    }
};

enum class SceneNodeType { Box, Sphere, Cylinder, Plane, Obj };

struct SceneNode {
    std::string name;
    SceneNodeType type = SceneNodeType::Box;
    float width = 0, length = 0, height = 0, radius = 0;
    int segments = 16, sides = 16;
    std::string file;  // obj: resolved path
    std::string parent;
    bool hidden = false;
    std::vector<NodeTransformKey> keys;  // times in ticks at the scene's frame rate; at least one
};

struct SceneFluid {
    bool present = false;
    std::string name = "PellimarFluid001";
    std::vector<NodeTransformKey> keys;
    SceneSettings settings;
};

struct SceneFileDialogAnswer {
    bool hasDefaultName = false;
    std::wstring defaultName;
    bool hasTitle = false;
    std::wstring title;
    std::wstring filterContains;
    std::string path;            // resolved; empty: cancel
    bool givenRelative = false;  // the file gave a relative path (resolved beside the scene file)
    // Where a save dialog's answer writes, set by the run (a relative answer goes under the output
    // folder); empty: `path`. An open dialog reads `path`, beside the scene file.
    std::string outputPath;
    bool leavesOutput = false;  // as an output it would leave the output folder: a save is refused
};

struct SceneBoxAnswer {
    bool hasCaption = false;
    std::wstring caption;
    std::wstring textContains;
    int answer = 0;  // IDOK, IDYES ...
};

// A bake an action starts; `kind` is empty when the action bakes nothing.
struct SceneBake {
    std::string kind;            // "cache", "prt" or "whitewater"
    std::string file;            // resolved
    bool givenRelative = false;  // the file gave a relative path
    int first = 0, last = 0;
};

// One input on the editor panel (see the file's description above).
struct ScenePanelAction {
    enum class Verb { Click, Trackbar, Type, Select, Wheel, Resize, Shot };
    Verb verb = Verb::Click;
    int id = 0;             // the control (Type: the slider)
    int value = 0;          // trackbar position, list index or wheel notches
    bool dragging = false;  // trackbar thumb held
    std::string text;       // typed text
    std::string end;        // "enter", "tab", "escape" or "click"
    int width = 0, height = 0;
    std::string file;            // shot, resolved
    bool givenRelative = false;  // the shot's file was given as a relative path
};

struct SceneAction {
    int frame = 0;
    SceneSettings settings;
    ScenePicks picks;
    SceneBake bake;
    std::vector<ScenePanelAction> panel;
};

// The viewport camera of the pictures (pfx-host run --pictures): a perspective camera at
// `position` looking at `target`, with a vertical field of view `fov` degrees (1..170) and a
// picture size of width x height pixels (16..4096). Either point may be left out: the pictures
// then frame the fluid domain from the front left, above.
struct SceneCamera {
    bool hasPosition = false, hasTarget = false;
    Point3 position, target;
    float fov = 45.f;
    int width = 640, height = 480;
};

struct SceneDescription {
    std::string path;
    int firstFrame = 0, lastFrame = 30;
    int fps = 30;
    std::vector<SceneNode> nodes;
    SceneFluid fluid;
    ScenePicks picks;
    std::vector<SceneBoxAnswer> answers;
    std::vector<SceneFileDialogAnswer> fileDialogs;
    std::vector<SceneAction> actions;  // sorted by frame, file order within a frame
    std::string outputDir;             // resolved; empty when none
    SceneCamera camera;
};

constexpr size_t kSceneFileMaxBytes = size_t(16) << 20;
// The frames a scene (its file, the command line or a saved scene) may play: -100000 .. 100000.
constexpr int kSceneMaxFrame = 100000;

// Reads and checks the scene file at `path`. False with `error` on failure (`out` unchanged).
bool readSceneFile(const std::string& path, SceneDescription& out, std::string& error);
// The same for JSON text; `name` is used in the messages and `baseDir` resolves relative paths.
bool parseSceneText(const std::string& text, const std::string& name, const std::string& baseDir,
                    SceneDescription& out, std::string& error);
