// Fuzz target of the host program's scene-file reader (readSceneFile).
//
// Contract checked on every input:
// - refused: an error that names the file, and the caller's description as it was;
// - read: the counts agree with the JSON (nodes, keys of each node, fluid settings, message
//   boxes, actions), the description written back as a scene file reads back to the same
//   description (every key's numbers bit for bit).
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "host/scene_file.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"

namespace {

using json = nlohmann::ordered_json;

// The description holds rotations in radians; the writer divides by this factor to put degrees
// back into the file.
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// A float widened to double is exact, and the JSON text of that double reads back to the same
// float, so positions and scales survive the round trip bit for bit.
json vec(const Point3& p) {
    return json::array({double(p.x), double(p.y), double(p.z)});
}

// Radians back to degrees, held inside the reader's range of +-1e6 degrees (the float the reader
// made from a value at the limit comes back to the same float).
json degrees(const Point3& r) {
    auto deg = [](float v) { return std::fmax(-1e6, std::fmin(1e6, double(v) / kDegToRad)); };
    return json::array({deg(r.x), deg(r.y), deg(r.z)});
}

// Each key's frame is its time divided by the ticks per frame: at 30 fps tpf is 160, so a key at
// time 480 is written as frame 3.
json keys(const std::vector<NodeTransformKey>& ks, int tpf) {
    json out = json::array();
    for (const NodeTransformKey& k : ks)
        out.push_back({{"frame", k.time / tpf},
                       {"position", vec(k.position)},
                       {"rotation", degrees(k.rotation)},
                       {"scale", vec(k.scale)}});
    return out;
}

// Copies each name and value pair in the map's own order, so two equal settings maps always give
// the same JSON text.
json settings(const SceneSettings& s) {
    json out = json::object();
    for (const auto& [name, value] : s) out[name] = value;
    return out;
}

// Always writes all five lists under their file names, empty ones included.
json picks(const ScenePicks& p) {
    return {{"colliders", p.colliders},
            {"emitters", p.emitters},
            {"floaters", p.floaters},
            {"fill_shapes", p.fillShapes},
            {"material_sources", p.materialSources}};
}

// The description as a scene file.
std::string writeScene(const SceneDescription& d) {
    // Only these seven button ids can be written; at() throws for any other id the description
    // holds.
    static const std::map<int, const char*> answers = {
        {IDOK, "ok"},       {IDCANCEL, "cancel"}, {IDYES, "yes"},      {IDNO, "no"},
        {IDABORT, "abort"}, {IDRETRY, "retry"},   {IDIGNORE, "ignore"}};
    // Indexed by int(n.type), so the order of this array has to follow the values of
    // SceneNodeType.
    static const char* types[] = {"box", "sphere", "cylinder", "plane", "obj"};
    // Integer ticks per frame on a 4800 base: 30 fps gives 160, 24 fps gives 200.
    const int tpf = 4800 / d.fps;
    json root = {{"frames", {d.firstFrame, d.lastFrame}}, {"fps", d.fps}};
    json nodes = json::array();
    for (const SceneNode& n : d.nodes) {
        json j = {{"name", n.name}, {"type", types[int(n.type)]}};
        // Only the dimensions that a type reads are written; the others stay out of the file.
        switch (n.type) {
            case SceneNodeType::Box:
                j["width"] = double(n.width), j["length"] = double(n.length), j["height"] = double(n.height);
                break;
            case SceneNodeType::Sphere:
                j["radius"] = double(n.radius), j["segments"] = n.segments;
                break;
            case SceneNodeType::Cylinder:
                j["radius"] = double(n.radius), j["height"] = double(n.height), j["sides"] = n.sides;
                break;
            case SceneNodeType::Plane:
                j["width"] = double(n.width), j["length"] = double(n.length);
                break;
            case SceneNodeType::Obj:
                j["file"] = n.file;
                break;
        }
        // The parent is written only when set, while "hidden" and "keys" are always written.
        if (!n.parent.empty()) j["parent"] = n.parent;
        j["hidden"] = n.hidden;
        j["keys"] = keys(n.keys, tpf);
        nodes.push_back(j);
    }
    root["nodes"] = nodes;
    // The "fluid" member appears only for a present fluid, which is what the presence check below
    // compares with.
    if (d.fluid.present)
        root["fluid"] = {{"name", d.fluid.name},
                         {"keys", keys(d.fluid.keys, tpf)},
                         {"settings", settings(d.fluid.settings)}};
    root["picks"] = picks(d.picks);
    json boxes = json::array();
    for (const SceneBoxAnswer& a : d.answers) {
        json b = json::object();
        // hasCaption tells an empty caption apart from none, so the caption is written even when
        // empty; an empty text filter is left out.
        if (a.hasCaption) b["caption"] = wideToUtf8(a.caption);
        if (!a.textContains.empty()) b["text_contains"] = wideToUtf8(a.textContains);
        b["answer"] = answers.at(a.answer);
        boxes.push_back(b);
    }
    root["message_boxes"] = boxes;
    json dialogs = json::array();
    for (const SceneFileDialogAnswer& a : d.fileDialogs) {
        json b = json::object();
        if (a.hasDefaultName) b["default_name"] = wideToUtf8(a.defaultName);
        if (a.hasTitle) b["title"] = wideToUtf8(a.title);
        if (!a.filterContains.empty()) b["filter_contains"] = wideToUtf8(a.filterContains);
        // An empty path stands for a cancelled dialog and is written as "cancel": true instead of
        // a path.
        if (a.path.empty())
            b["cancel"] = true;
        else
            b["path"] = a.path;
        dialogs.push_back(b);
    }
    root["file_dialogs"] = dialogs;
    json actions = json::array();
    for (const SceneAction& a : d.actions) {
        json j = {{"frame", a.frame}};
        if (!a.settings.empty()) j["settings"] = settings(a.settings);
        if (!a.picks.empty()) j["picks"] = picks(a.picks);
        // A bake is written only when its kind is set, with its first and last frame as a pair.
        if (!a.bake.kind.empty())
            j["bake"] = {
                {"kind", a.bake.kind}, {"file", a.bake.file}, {"frames", {a.bake.first, a.bake.last}}};
        actions.push_back(j);
    }
    root["actions"] = actions;
    if (!d.outputDir.empty()) root["output"] = d.outputDir;
    // The camera is always written; position and target only when the description has them.
    json cam = {{"fov", double(d.camera.fov)}, {"width", d.camera.width}, {"height", d.camera.height}};
    if (d.camera.hasPosition) cam["position"] = vec(d.camera.position);
    if (d.camera.hasTarget) cam["target"] = vec(d.camera.target);
    root["camera"] = cam;
    // ordered_json keeps members in insertion order, and the same indent is used every time, so
    // equal descriptions give equal text, which the comparison after the reload depends on.
    return root.dump(1);
}

// Floats are compared by their bytes, so 0 and -0 differ; copying the nine values into arrays
// first leaves any padding of the key out of the comparison.
bool sameKeys(const std::vector<NodeTransformKey>& a, const std::vector<NodeTransformKey>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const float x[9] = {a[i].position.x, a[i].position.y, a[i].position.z,
                            a[i].rotation.x, a[i].rotation.y, a[i].rotation.z,
                            a[i].scale.x,    a[i].scale.y,    a[i].scale.z};
        const float y[9] = {b[i].position.x, b[i].position.y, b[i].position.z,
                            b[i].rotation.x, b[i].rotation.y, b[i].rotation.z,
                            b[i].scale.x,    b[i].scale.y,    b[i].scale.z};
        if (a[i].time != b[i].time || std::memcmp(x, y, sizeof x) != 0) return false;
    }
    return true;
}

// Members of `j` (an object) named `key`, as the reader counts them.
size_t countOf(const json& j, const char* key) {
    // For an array this counts its elements and for an object its members; a missing key counts as
    // 0.
    return j.contains(key) ? j[key].size() : 0;
}

}  // namespace

// A refused file must leave the sentinel description alone; a read one is counted against its own
// JSON, then written, read again and compared as text and as key bits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratch().path("scene.json").string();
    fuzz::writeBytes(path, data, size);

    SceneDescription d;
    // Sentinel values: fps 77 and one node named "kept" show whether a refused read touched the
    // description.
    d.fps = 77;
    d.nodes.push_back(SceneNode{});
    d.nodes[0].name = "kept";
    std::string error;
    if (!readSceneFile(path, d, error)) {
        // rfind at position 0 tests that the error begins with the path and a colon.
        FUZZ_CHECK(error.rfind(path + ":", 0) == 0, "the error does not name the file: " + error);
        FUZZ_CHECK(d.fps == 77 && d.nodes.size() == 1 && d.nodes[0].name == "kept",
                   "a refused file changed the caller's description");
        return 0;
    }

    // Counts against the JSON itself.
    const json root = json::parse(std::string(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(d.nodes.size() == countOf(root, "nodes"), "node count differs from the file");
    for (size_t i = 0; i < d.nodes.size(); ++i) {
        const json& n = root["nodes"][i];
        // A node with no "keys" member is expected to come back holding exactly one key.
        FUZZ_CHECK(d.nodes[i].keys.size() == (n.contains("keys") ? n["keys"].size() : 1),
                   "key count of node " + std::to_string(i) + " differs from the file");
    }
    FUZZ_CHECK(d.fluid.present == root.contains("fluid"), "fluid presence differs from the file");
    if (d.fluid.present)
        FUZZ_CHECK(d.fluid.settings.size() == countOf(root["fluid"], "settings"),
                   "fluid settings count differs");
    FUZZ_CHECK(d.answers.size() == countOf(root, "message_boxes"), "message box count differs from the file");
    FUZZ_CHECK(d.fileDialogs.size() == countOf(root, "file_dialogs"),
               "file dialog count differs from the file");
    FUZZ_CHECK(d.actions.size() == countOf(root, "actions"), "action count differs from the file");
    // Equal frames are allowed; only a later action with a smaller frame fails.
    for (size_t i = 1; i < d.actions.size(); ++i)
        FUZZ_CHECK(d.actions[i - 1].frame <= d.actions[i].frame, "actions are not in frame order");

    // Written back and read again: the same description; and the same file reads the same.
    const std::string text = writeScene(d);
    // The copy goes to its own scratch file so that the input file is left as it was.
    const std::string copy = fuzz::scratch().path("copy.json").string();
    fuzz::writeBytes(copy, text.data(), text.size());
    SceneDescription back;
    FUZZ_CHECK(readSceneFile(copy, back, error),
               "the description written back is refused: " + error + "\n" + text);
    // Writing the reloaded description again must give the same text; the fluid keys are also
    // compared by their bits, since the text holds frames and degrees, not times and radians.
    FUZZ_CHECK(writeScene(back) == text && sameKeys(back.fluid.keys, d.fluid.keys),
               "the description written back reads differently:\n" + text);
    for (size_t i = 0; i < d.nodes.size(); ++i)
        FUZZ_CHECK(sameKeys(back.nodes[i].keys, d.nodes[i].keys), "node keys read back differently");
    return 0;
}
