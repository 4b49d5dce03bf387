/*
 * Turns the text of a JSON scene description into a SceneDescription, stopping at the first
 * problem with a message that names the file and the place in it. readSceneFile reads the bytes
 * and passes them, with the file's folder, to parseSceneText. parseSceneText parses the JSON with
 * an order-keeping object type, then hands the tree to a Reader. Reader::read walks the top-level
 * fields in a fixed order because later parts depend on earlier ones: ticks per frame come from
 * fps, and picks may only name nodes or the fluid already read. Each check throws SceneError
 * through fail, which parseSceneText turns into the error text.
 */
#include "host/scene_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/file_reader.h"
#include "platform/win/message_box.h"
#include "platform/win/wide_text.h"

// Objects keep the file order of their fields (settings apply in the order they are written).
using json = nlohmann::ordered_json;

namespace {

// Multiplies a rotation given in degrees into radians; for example, 90 degrees becomes about
// 1.5708.
constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
// Frame numbers everywhere in the file (ranges, keys, actions, bakes) are limited to -kMaxFrame ..
// kMaxFrame.
constexpr int kMaxFrame = kSceneMaxFrame;
// Bound on each component of a position or camera point, checked as a double before it is narrowed
// to float.
constexpr double kMaxCoordinate = 1e7;
// Upper bound for box, sphere, cylinder and plane dimensions; each dimension must also be greater
// than 0.
constexpr double kMaxSize = 1e7;
// Bound on each scale component in either sign; a component of 0 is refused separately by
// Reader::scale.
constexpr double kMaxScale = 1e6;

// A text as it can be shown in a message: control characters as \uXXXX.
std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Thrown inside the reader only, caught in parseSceneText: the first problem ends the read.
struct SceneError {
    std::string message;
};

// Validates a parsed JSON tree field by field and fills a SceneDescription. Each reading method
// takes `place`, a dotted path such as "nodes[2].keys[0].frame", which prefixes any error so the
// message points at the offending value. name_ is the file name used in messages, and baseDir_ is
// the folder that relative paths are resolved against.
class Reader {
public:
    Reader(std::string name, std::string baseDir) : name_(std::move(name)), baseDir_(std::move(baseDir)) {}

    // Never returns. For example, a zero fps gives "scene.json: fps: the number 0 is outside 1 ..
    // 4800".
    [[noreturn]] void fail(const std::string& place, const std::string& why) const {
        throw SceneError{name_ + ": " + place + ": " + why};
    }

    // Rejects every field of `obj` that is not in `allowed`.
    void onlyFields(const json& obj, const std::string& place,
                    std::initializer_list<const char*> allowed) const {
        // Fields are visited in file order, so the first unknown field written in the file is the
        // one reported.
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            bool ok = false;
            for (const char* a : allowed) ok = ok || it.key() == a;
            if (!ok) fail(join(place, it.key()), "unknown field");
        }
    }

    const json& object(const json& j, const std::string& place) const {
        if (!j.is_object()) fail(place, "expected an object");
        return j;
    }

    const json& array(const json& j, const std::string& place) const {
        if (!j.is_array()) fail(place, "expected an array");
        return j;
    }

    // A NaN or infinity is rejected before the range test, because comparisons with NaN are always
    // false and it would slip past lo and hi.
    double number(const json& j, const std::string& place, double lo, double hi) const {
        if (!j.is_number()) fail(place, "expected a number");
        double v = j.get<double>();
        if (!std::isfinite(v)) fail(place, "the number is not finite");
        if (v < lo || v > hi)
            fail(place, "the number " + show(v) + " is outside " + show(lo) + " .. " + show(hi));
        return v;
    }

    // The symmetric range check runs first, so -5 gets "must be greater than 0" while -2e7 with hi
    // 1e7 gets the out-of-range message; the accepted range is (0, hi].
    double positive(const json& j, const std::string& place, double hi) const {
        double v = number(j, place, -hi, hi);
        if (!(v > 0)) fail(place, "the number must be greater than 0");
        return v;
    }

    // A value such as 2.0 is a number but not an integer in the JSON, so it gets "expected a whole
    // number". The cast to int relies on callers passing ranges that fit in int.
    int integer(const json& j, const std::string& place, long long lo, long long hi) const {
        if (!j.is_number_integer())
            fail(place, j.is_number() ? "expected a whole number" : "expected a number");
        if (j.is_number_unsigned()) {
            // Unsigned values above the signed range stay unsigned; the rest compare as signed.
            unsigned long long u = j.get<unsigned long long>();
            // Testing u against hi first ensures u fits in long long before the signed cast is
            // compared with lo; a huge value like 2^64-1 fails the first test.
            if (u > static_cast<unsigned long long>(hi) || static_cast<long long>(u) < lo)
                fail(place, "the number " + std::to_string(u) + " is outside " + std::to_string(lo) + " .. " +
                                std::to_string(hi));
            return int(u);
        }
        long long v = j.get<long long>();
        if (v < lo || v > hi)
            fail(place, "the number " + std::to_string(v) + " is outside " + std::to_string(lo) + " .. " +
                            std::to_string(hi));
        return int(v);
    }

    std::string text(const json& j, const std::string& place) const {
        if (!j.is_string()) fail(place, "expected a text");
        std::string s = j.get<std::string>();
        // Empty texts are refused here; callers that must accept an empty text (the "type" panel
        // text and setting values) read the string directly instead.
        if (s.empty()) fail(place, "the text is empty");
        return s;
    }

    // A node's name: a text without control characters (a NUL would cut it short where it is
    // passed on, so two names could become one).
    std::string nodeName(const json& j, const std::string& place) const {
        std::string s = text(j, place);
        for (unsigned char c : s)
            if (c < 0x20 || c == 0x7F)
                fail(place, "the name '" + printable(s) + "' holds a control character");
        return s;
    }

    bool boolean(const json& j, const std::string& place) const {
        if (!j.is_boolean()) fail(place, "expected true or false");
        return j.get<bool>();
    }

    Point3 vec3(const json& j, const std::string& place, double limit) const {
        if (!j.is_array() || j.size() != 3) fail(place, "expected an array of three numbers");
        Point3 p;
        for (int k = 0; k < 3; ++k)
            p[k] = float(number(j[size_t(k)], place + "[" + std::to_string(k) + "]", -limit, limit));
        return p;
    }

    Point3 scale(const json& j, const std::string& place) const {
        Point3 s = vec3(j, place, kMaxScale);
        for (int k = 0; k < 3; ++k)
            if (s[k] == 0.f) fail(place + "[" + std::to_string(k) + "]", "a scale of 0 flattens the node");
        return s;
    }

    std::string resolve(const std::string& p) const {
        std::filesystem::path path(p);
        // With an empty baseDir_ a relative path stays relative. Normalizing folds ".." away, so
        // "../a.obj" under base "scenes" becomes "a.obj".
        if (path.is_relative() && !baseDir_.empty()) path = std::filesystem::path(baseDir_) / path;
        return path.lexically_normal().string();
    }

    static std::string join(const std::string& place, const std::string& key) {
        // An empty place gives the bare key, so top-level fields appear as "fps" rather than
        // ".fps".
        return place.empty() ? key : place + "." + key;
    }

    static std::string show(double v) {
        char buf[48];
        // %g keeps six significant digits, which is enough for the limits shown in range messages.
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }

    // Keys of a node from "position"/"rotation"/"scale" or "keys".
    std::vector<NodeTransformKey> transform(const json& obj, const std::string& place,
                                            int ticksPerFrame) const {
        // The two forms are exclusive. The direct form yields one key at time 0, and if none of
        // the three fields is present that key carries only the defaults of NodeTransformKey.
        bool direct = obj.contains("position") || obj.contains("rotation") || obj.contains("scale");
        if (obj.contains("keys")) {
            if (direct) fail(join(place, "keys"), "give either keys or position/rotation/scale, not both");
            const json& keys = array(obj["keys"], join(place, "keys"));
            if (keys.empty()) fail(join(place, "keys"), "at least one key is needed");
            std::vector<NodeTransformKey> out;
            std::set<int> frames;
            for (size_t i = 0; i < keys.size(); ++i) {
                std::string kp = join(place, "keys") + "[" + std::to_string(i) + "]";
                const json& k = object(keys[i], kp);
                onlyFields(k, kp, {"frame", "position", "rotation", "scale"});
                if (!k.contains("frame")) fail(join(kp, "frame"), "missing");
                int frame = integer(k["frame"], join(kp, "frame"), -kMaxFrame, kMaxFrame);
                // set::insert reports false for a frame already seen, so each key frame in a node
                // may appear once.
                if (!frames.insert(frame).second)
                    fail(join(kp, "frame"), "a second key at frame " + std::to_string(frame));
                // Key times are in ticks; with fps 30 a frame holds 4800 / 30 = 160 ticks, so
                // frame 10 becomes time 1600.
                out.push_back(key(k, kp, frame * ticksPerFrame));
            }
            return out;
        }
        return {key(obj, place, 0)};
    }

    NodeTransformKey key(const json& obj, const std::string& place, TimeValue t) const {
        NodeTransformKey k;
        k.time = t;
        if (obj.contains("position"))
            k.position = vec3(obj["position"], join(place, "position"), kMaxCoordinate);
        if (obj.contains("rotation")) {
            // Rotation is written in degrees, bounded to ±1e6 before conversion to radians.
            Point3 deg = vec3(obj["rotation"], join(place, "rotation"), 1e6);
            k.rotation = Point3(deg.x * kDegToRad, deg.y * kDegToRad, deg.z * kDegToRad);
        }
        if (obj.contains("scale")) k.scale = scale(obj["scale"], join(place, "scale"));
        return k;
    }

    SceneSettings settings(const json& j, const std::string& place) const {
        const json& obj = object(j, place);
        SceneSettings out;
        // Settings keep file order through ordered_json, and each value is converted to text by
        // settingText.
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            std::string p = join(place, it.key());
            if (it.key().empty()) fail(place, "a setting without a name");
            out.emplace_back(it.key(), settingText(it.value(), p));
        }
        return out;
    }

    std::string settingText(const json& v, const std::string& place) const {
        // true and false become "1" and "0"; texts are taken as written, including an empty one.
        if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
        if (v.is_string()) return v.get<std::string>();
        if (v.is_number()) return numberText(v, place);
        // An array of numbers is joined with commas, so [1, 2.5] becomes "1,2.5".
        if (v.is_array()) {
            if (v.empty()) fail(place, "an empty array");
            std::string s;
            for (size_t i = 0; i < v.size(); ++i) {
                if (!v[i].is_number()) fail(place + "[" + std::to_string(i) + "]", "expected a number");
                if (i) s += ',';
                s += numberText(v[i], place + "[" + std::to_string(i) + "]");
            }
            return s;
        }
        // fail is [[noreturn]], so no return statement follows.
        fail(place, "expected a number, true/false, a text or an array of numbers");
    }

    std::string numberText(const json& v, const std::string& place) const {
        // Integers are printed exactly. Doubles use 17 significant digits so the text reads back
        // to the same value; 0.1 becomes "0.10000000000000001".
        if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
        if (v.is_number_integer()) return std::to_string(v.get<long long>());
        double d = v.get<double>();
        if (!std::isfinite(d)) fail(place, "the number is not finite");
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        return buf;
    }

    // Each listed name must already be in `names`, which holds the nodes and, when present, the
    // fluid read before the picks.
    ScenePicks picks(const json& j, const std::string& place, const std::set<std::string>& names) const {
        const json& obj = object(j, place);
        onlyFields(obj, place, {"colliders", "emitters", "floaters", "fill_shapes", "material_sources"});
        ScenePicks p;
        // Absent lists are skipped and leave their vector empty; a present list must be an array
        // of non-empty texts.
        auto list = [&](const char* key, std::vector<std::string>& out) {
            if (!obj.contains(key)) return;
            std::string lp = join(place, key);
            const json& a = array(obj[key], lp);
            for (size_t i = 0; i < a.size(); ++i) {
                std::string ip = lp + "[" + std::to_string(i) + "]";
                std::string n = text(a[i], ip);
                if (!names.count(n)) fail(ip, "no node is named '" + n + "'");
                out.push_back(n);
            }
        };
        list("colliders", p.colliders);
        list("emitters", p.emitters);
        list("floaters", p.floaters);
        list("fill_shapes", p.fillShapes);
        list("material_sources", p.materialSources);
        return p;
    }

    SceneBake bake(const json& j, const std::string& place) const {
        const json& obj = object(j, place);
        onlyFields(obj, place, {"kind", "file", "frames"});
        SceneBake b;
        // All three fields are required. Checking them before reading any of them makes a missing
        // field the reported problem rather than a type error.
        for (const char* key : {"kind", "file", "frames"})
            if (!obj.contains(key)) fail(join(place, key), "missing");
        b.kind = text(obj["kind"], join(place, "kind"));
        if (b.kind != "cache" && b.kind != "prt" && b.kind != "whitewater")
            fail(join(place, "kind"), "unknown bake '" + b.kind + "' (cache, prt, whitewater)");
        b.file = resolve(text(obj["file"], join(place, "file")));
        // givenRelative records how the path was written, since `file` itself is already resolved
        // against the scene's folder.
        b.givenRelative = std::filesystem::path(text(obj["file"], join(place, "file"))).is_relative();
        const json& f = obj["frames"];
        const std::string fp = join(place, "frames");
        if (!f.is_array() || f.size() != 2) fail(fp, "expected [first, last]");
        b.first = integer(f[0], fp + "[0]", -kMaxFrame, kMaxFrame);
        b.last = integer(f[1], fp + "[1]", -kMaxFrame, kMaxFrame);
        // first equal to last is allowed and bakes a single frame.
        if (b.last < b.first) fail(fp, "the last frame comes before the first");
        return b;
    }

    ScenePanelAction panelAction(const json& j, const std::string& place) const {
        const json& obj = object(j, place);
        using Verb = ScenePanelAction::Verb;
        static const std::pair<const char*, Verb> verbs[] = {
            {"click", Verb::Click},   {"trackbar", Verb::Trackbar}, {"type", Verb::Type},
            {"select", Verb::Select}, {"wheel", Verb::Wheel},       {"resize", Verb::Resize},
            {"shot", Verb::Shot}};
        ScenePanelAction a;
        const char* verb = nullptr;
        // The whole table is scanned so an entry that names two verbs is refused, not silently
        // read as the first.
        for (const auto& [name, v] : verbs) {
            if (!obj.contains(name)) continue;
            if (verb) fail(place, std::string("one verb per entry ('") + verb + "' and '" + name + "')");
            verb = name;
            a.verb = v;
        }
        if (!verb) fail(place, "expected one of click, trackbar, type, select, wheel, resize, shot");
        const std::string vp = join(place, verb);
        constexpr long long kMaxId = 65535;
        switch (a.verb) {
            case Verb::Click:
                onlyFields(obj, place, {"click"});
                a.id = integer(obj["click"], vp, 1, kMaxId);
                break;
            case Verb::Trackbar:
                onlyFields(obj, place, {"trackbar", "position", "dragging"});
                a.id = integer(obj["trackbar"], vp, 1, kMaxId);
                if (!obj.contains("position")) fail(join(place, "position"), "missing");
                a.value = integer(obj["position"], join(place, "position"), -2147483647LL, 2147483647LL);
                if (obj.contains("dragging")) a.dragging = boolean(obj["dragging"], join(place, "dragging"));
                break;
            case Verb::Type: {
                onlyFields(obj, place, {"type", "text", "end"});
                // The id range here works out to 1 .. 45535, narrower than for the other verbs.
                a.id = integer(obj["type"], vp, 1, kMaxId - 20000);
                if (!obj.contains("text")) fail(join(place, "text"), "missing");
                // Read directly rather than through text(), so an empty text is accepted here.
                if (!obj["text"].is_string()) fail(join(place, "text"), "expected a text");
                a.text = obj["text"].get<std::string>();
                // When "end" is absent it defaults to "enter"; when present it must be one of the
                // four names checked below.
                a.end = obj.contains("end") ? text(obj["end"], join(place, "end")) : std::string("enter");
                if (a.end != "enter" && a.end != "tab" && a.end != "escape" && a.end != "click")
                    fail(join(place, "end"), "unknown end '" + a.end + "' (enter, tab, escape, click)");
                break;
            }
            case Verb::Select:
                onlyFields(obj, place, {"select", "index"});
                a.id = integer(obj["select"], vp, 1, kMaxId);
                if (!obj.contains("index")) fail(join(place, "index"), "missing");
                a.value = integer(obj["index"], join(place, "index"), 0, 1000);
                break;
            case Verb::Wheel:
                onlyFields(obj, place, {"wheel"});
                a.value = integer(obj["wheel"], vp, -1000, 1000);
                // A wheel of 0 notches is refused; the accepted values are -1000 .. -1 and 1 ..
                // 1000.
                if (a.value == 0) fail(vp, "0 notches do nothing");
                break;
            case Verb::Resize: {
                onlyFields(obj, place, {"resize"});
                const json& r = obj["resize"];
                if (!r.is_array() || r.size() != 2) fail(vp, "expected [width, height]");
                // Window sizes are limited to 1 .. 20000 pixels on each side.
                a.width = integer(r[0], vp + "[0]", 1, 20000);
                a.height = integer(r[1], vp + "[1]", 1, 20000);
                break;
            }
            case Verb::Shot:
                onlyFields(obj, place, {"shot"});
                a.file = resolve(text(obj["shot"], vp));
                // As in bake, the resolved path is stored along with whether it was written
                // relative.
                a.givenRelative = std::filesystem::path(text(obj["shot"], vp)).is_relative();
                break;
        }
        return a;
    }

    int answer(const json& j, const std::string& place) const {
        // Maps each answer name to the Windows dialog result value that a message box returns for
        // that button.
        static const std::map<std::string, int> answers = {
            {"ok", IDOK},       {"cancel", IDCANCEL}, {"yes", IDYES},      {"no", IDNO},
            {"abort", IDABORT}, {"retry", IDRETRY},   {"ignore", IDIGNORE}};
        std::string a = text(j, place);
        auto it = answers.find(a);
        if (it == answers.end())
            fail(place, "unknown answer '" + a + "' (ok, cancel, yes, no, abort, retry, ignore)");
        return it->second;
    }

    // The order of the steps matters. fps comes first because node and fluid keys need ticks per
    // frame. Nodes come before the fluid so the fluid name can be checked against them. The fluid
    // comes before picks and actions so they may name it.
    void read(const json& root, SceneDescription& d) const {
        object(root, "the file");
        onlyFields(root, "",
                   {"frames", "fps", "nodes", "fluid", "picks", "message_boxes", "file_dialogs", "actions",
                    "output", "camera"});
        // Without "fps" the default already held by d is used to compute ticks per frame.
        if (root.contains("fps")) d.fps = integer(root["fps"], "fps", 1, 4800);
        // Integer division; for example, fps 7 gives 685 ticks per frame, with the remainder
        // dropped.
        int tpf = 4800 / d.fps;
        if (root.contains("frames")) {
            const json& f = root["frames"];
            if (!f.is_array() || f.size() != 2) fail("frames", "expected [first, last]");
            d.firstFrame = integer(f[0], "frames[0]", -kMaxFrame, kMaxFrame);
            d.lastFrame = integer(f[1], "frames[1]", -kMaxFrame, kMaxFrame);
            if (d.lastFrame < d.firstFrame) fail("frames", "the last frame comes before the first");
        }
        std::set<std::string> names;
        if (root.contains("nodes")) {
            const json& nodes = array(root["nodes"], "nodes");
            for (size_t i = 0; i < nodes.size(); ++i) {
                std::string place = "nodes[" + std::to_string(i) + "]";
                SceneNode n = node(nodes[i], place, tpf, names);
                // Names are added only after a node is read, so a node's parent must appear
                // earlier in the list and parent chains cannot loop.
                names.insert(n.name);
                d.nodes.push_back(std::move(n));
            }
        }
        if (root.contains("fluid")) {
            const json& f = object(root["fluid"], "fluid");
            onlyFields(f, "fluid", {"name", "position", "rotation", "scale", "keys", "settings"});
            d.fluid.present = true;
            if (f.contains("name")) d.fluid.name = nodeName(f["name"], "fluid.name");
            // The check also covers the default fluid name when "name" is absent.
            if (names.count(d.fluid.name))
                fail("fluid.name", "a node is already named '" + d.fluid.name + "'");
            d.fluid.keys = transform(f, "fluid", tpf);
            if (f.contains("settings")) d.fluid.settings = settings(f["settings"], "fluid.settings");
            names.insert(d.fluid.name);
        }
        if (root.contains("picks")) d.picks = picks(root["picks"], "picks", names);
        if (root.contains("message_boxes")) {
            const json& boxes = array(root["message_boxes"], "message_boxes");
            for (size_t i = 0; i < boxes.size(); ++i) {
                std::string place = "message_boxes[" + std::to_string(i) + "]";
                const json& b = object(boxes[i], place);
                onlyFields(b, place, {"caption", "text_contains", "answer"});
                SceneBoxAnswer a;
                if (b.contains("caption")) {
                    // hasCaption tells an absent caption from a given one; text_contains needs no
                    // flag because text() never yields an empty string.
                    a.hasCaption = true;
                    a.caption = utf8ToWide(text(b["caption"], join(place, "caption")));
                }
                if (b.contains("text_contains"))
                    a.textContains = utf8ToWide(text(b["text_contains"], join(place, "text_contains")));
                if (!b.contains("answer")) fail(join(place, "answer"), "missing");
                a.answer = answer(b["answer"], join(place, "answer"));
                d.answers.push_back(a);
            }
        }
        if (root.contains("file_dialogs")) {
            const json& dialogs = array(root["file_dialogs"], "file_dialogs");
            for (size_t i = 0; i < dialogs.size(); ++i) {
                std::string place = "file_dialogs[" + std::to_string(i) + "]";
                const json& b = object(dialogs[i], place);
                onlyFields(b, place, {"default_name", "title", "filter_contains", "path", "cancel"});
                SceneFileDialogAnswer a;
                if (b.contains("default_name")) {
                    a.hasDefaultName = true;
                    a.defaultName = utf8ToWide(text(b["default_name"], join(place, "default_name")));
                }
                if (b.contains("title")) {
                    a.hasTitle = true;
                    a.title = utf8ToWide(text(b["title"], join(place, "title")));
                }
                if (b.contains("filter_contains"))
                    a.filterContains = utf8ToWide(text(b["filter_contains"], join(place, "filter_contains")));
                const bool cancel = b.contains("cancel");
                // The type is checked first. Then exactly one of path and cancel must be present,
                // and cancel must be true, so "cancel": false is refused rather than ignored.
                if (cancel && !b["cancel"].is_boolean()) fail(join(place, "cancel"), "not true or false");
                if (cancel == b.contains("path")) fail(place, "needs exactly one of path and cancel");
                if (cancel && !b["cancel"].get<bool>()) fail(join(place, "cancel"), "only true cancels");
                if (b.contains("path")) {
                    std::string p = text(b["path"], join(place, "path"));
                    if (p.empty()) fail(join(place, "path"), "empty");
                    a.path = resolve(p);
                    a.givenRelative = std::filesystem::path(p).is_relative();
                }
                d.fileDialogs.push_back(a);
            }
        }
        if (root.contains("actions")) {
            const json& actions = array(root["actions"], "actions");
            for (size_t i = 0; i < actions.size(); ++i) {
                std::string place = "actions[" + std::to_string(i) + "]";
                const json& a = object(actions[i], place);
                onlyFields(a, place, {"frame", "settings", "picks", "bake", "panel"});
                SceneAction act;
                if (!a.contains("frame")) fail(join(place, "frame"), "missing");
                act.frame = integer(a["frame"], join(place, "frame"), -kMaxFrame, kMaxFrame);
                if (a.contains("settings")) act.settings = settings(a["settings"], join(place, "settings"));
                if (a.contains("picks")) act.picks = picks(a["picks"], join(place, "picks"), names);
                if (a.contains("bake")) act.bake = bake(a["bake"], join(place, "bake"));
                if (a.contains("panel")) {
                    const json& inputs = array(a["panel"], join(place, "panel"));
                    for (size_t k = 0; k < inputs.size(); ++k)
                        act.panel.push_back(
                            panelAction(inputs[k], join(place, "panel") + "[" + std::to_string(k) + "]"));
                }
                // An action must carry at least one of settings, picks, a bake or panel input. A
                // read bake always has a non-empty kind, so an empty kind means no bake was given.
                if (act.settings.empty() && act.picks.empty() && act.bake.kind.empty() && act.panel.empty())
                    fail(place, "the action does nothing");
                d.actions.push_back(std::move(act));
            }
            // A stable sort orders actions by frame while keeping file order among actions on the
            // same frame.
            std::stable_sort(d.actions.begin(), d.actions.end(),
                             [](const SceneAction& x, const SceneAction& y) { return x.frame < y.frame; });
        }
        if (root.contains("output")) d.outputDir = resolve(text(root["output"], "output"));
        if (root.contains("camera")) {
            const json& c = object(root["camera"], "camera");
            onlyFields(c, "camera", {"position", "target", "fov", "width", "height"});
            SceneCamera& cam = d.camera;
            // The flags are set from the test itself, so they record presence even though the
            // values are read only when present.
            if ((cam.hasPosition = c.contains("position")))
                cam.position = vec3(c["position"], "camera.position", kMaxCoordinate);
            if ((cam.hasTarget = c.contains("target")))
                cam.target = vec3(c["target"], "camera.target", kMaxCoordinate);
            if (c.contains("fov")) cam.fov = float(number(c["fov"], "camera.fov", 1, 170));
            if (c.contains("width")) cam.width = integer(c["width"], "camera.width", 16, 4096);
            if (c.contains("height")) cam.height = integer(c["height"], "camera.height", 16, 4096);
            // A camera whose target equals its position has no viewing direction, so this case is
            // refused.
            if (cam.hasPosition && cam.hasTarget && cam.position == cam.target)
                fail("camera.target", "the camera looks at its own position");
        }
    }

    // `type` is read first because the allowed and required fields depend on it. Field checks then
    // run before the name is read, so an unknown field is reported before a missing name.
    SceneNode node(const json& j, const std::string& place, int tpf,
                   const std::set<std::string>& earlier) const {
        const json& o = object(j, place);
        if (!o.contains("type")) fail(join(place, "type"), "missing");
        std::string type = text(o["type"], join(place, "type"));
        SceneNode n;
        const std::initializer_list<const char*> common = {"name",     "type",     "parent", "hidden",
                                                           "position", "rotation", "scale",  "keys"};
        // Accepts the common fields plus the type's own; anything else is reported as unknown for
        // that type.
        auto allow = [&](std::initializer_list<const char*> own) {
            std::vector<const char*> all(common);
            all.insert(all.end(), own.begin(), own.end());
            for (auto it = o.begin(); it != o.end(); ++it)
                if (std::find_if(all.begin(), all.end(), [&](const char* a) { return it.key() == a; }) ==
                    all.end())
                    fail(join(place, it.key()), "unknown field for a " + type);
        };
        // Returns a reference into the tree, so the value is read without copying.
        auto need = [&](const char* key) -> const json& {
            if (!o.contains(key)) fail(join(place, key), "missing (a " + type + " needs it)");
            return o[key];
        };
        if (type == "box") {
            allow({"width", "length", "height"});
            n.type = SceneNodeType::Box;
            n.width = float(positive(need("width"), join(place, "width"), kMaxSize));
            n.length = float(positive(need("length"), join(place, "length"), kMaxSize));
            n.height = float(positive(need("height"), join(place, "height"), kMaxSize));
        } else if (type == "sphere") {
            allow({"radius", "segments"});
            n.type = SceneNodeType::Sphere;
            n.radius = float(positive(need("radius"), join(place, "radius"), kMaxSize));
            if (o.contains("segments")) n.segments = integer(o["segments"], join(place, "segments"), 4, 200);
        } else if (type == "cylinder") {
            allow({"radius", "height", "sides"});
            n.type = SceneNodeType::Cylinder;
            n.radius = float(positive(need("radius"), join(place, "radius"), kMaxSize));
            n.height = float(positive(need("height"), join(place, "height"), kMaxSize));
            if (o.contains("sides")) n.sides = integer(o["sides"], join(place, "sides"), 3, 200);
        } else if (type == "plane") {
            allow({"width", "length"});
            n.type = SceneNodeType::Plane;
            n.width = float(positive(need("width"), join(place, "width"), kMaxSize));
            n.length = float(positive(need("length"), join(place, "length"), kMaxSize));
        } else if (type == "obj") {
            allow({"file"});
            n.type = SceneNodeType::Obj;
            n.file = resolve(text(need("file"), join(place, "file")));
        } else {
            fail(join(place, "type"), "unknown node type '" + type + "' (box, sphere, cylinder, plane, obj)");
        }
        if (!o.contains("name")) fail(join(place, "name"), "missing");
        n.name = nodeName(o["name"], join(place, "name"));
        // `earlier` holds only nodes before this one, so the first of two equal names is accepted
        // and the second is refused.
        if (earlier.count(n.name)) fail(join(place, "name"), "a second node named '" + n.name + "'");
        if (o.contains("parent")) {
            n.parent = nodeName(o["parent"], join(place, "parent"));
            if (!earlier.count(n.parent))
                fail(join(place, "parent"), "no earlier node is named '" + n.parent + "'");
        }
        if (o.contains("hidden")) n.hidden = boolean(o["hidden"], join(place, "hidden"));
        // Fields not given keep the defaults of SceneNode, such as hidden and segments.
        n.keys = transform(o, place, tpf);
        return n;
    }

private:
    std::string name_, baseDir_;
};

// Line and column (1-based) of byte offset `at` in `text`.
std::pair<size_t, size_t> lineColumn(const std::string& text, size_t at) {
    // Counts bytes, not characters: a multi-byte UTF-8 character or a tab adds its byte count to
    // the column.
    size_t line = 1, col = 1;
    // An offset past the end stops at the end of the text instead of reading beyond it.
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 1;
        } else {
            ++col;
        }
    }
    return {line, col};
}

}  // namespace

// `out` is assigned only after the whole read succeeds, so on failure the caller's description is
// left as it was.
bool parseSceneText(const std::string& text, const std::string& name, const std::string& baseDir,
                    SceneDescription& out, std::string& error) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // Turns the parser's 1-based byte count into a 0-based offset, clamped at 0 for an error
        // before the first byte.
        size_t at = e.byte > 0 ? size_t(e.byte - 1) : 0;
        auto [line, col] = lineColumn(text, at);
        std::string detail = e.what();
        // Drops the library's own position prefix up to ": ", since the line and column computed
        // here replace it.
        size_t cut = detail.find("parse error");
        if (cut != std::string::npos) {
            size_t colon = detail.find(": ", cut);
            if (colon != std::string::npos) detail = detail.substr(colon + 2);
        }
        error = name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": malformed JSON (" +
                detail + ")";
        return false;
    } catch (const json::exception& e) {
        // A number too large for a double ("1e400") is the one error that comes without a
        // position: find its text in the file.
        std::string detail = e.what();
        // Removes the library's "[json.exception...] " prefix so only the reason remains.
        size_t bracket = detail.find("] ");
        if (bracket != std::string::npos) detail = detail.substr(bracket + 2);
        size_t q1 = detail.find('\''), q2 = detail.rfind('\'');
        if (q1 != std::string::npos && q2 > q1 + 1) {
            std::string_view token(detail.data() + q1 + 1, q2 - q1 - 1);
            // The first occurrence of the quoted token in the file is the one reported.
            size_t at = text.find(token);
            if (at != std::string::npos) {
                auto [line, col] = lineColumn(text, at);
                error = name + ":" + std::to_string(line) + ":" + std::to_string(col) + ": malformed JSON (" +
                        detail + ")";
                return false;
            }
        }
        // Without a quoted token, or if its text is not found, the message carries no position.
        error = name + ": malformed JSON (" + detail + ")";
        return false;
    }
    SceneDescription d;
    d.path = name;
    try {
        Reader(name, baseDir).read(root, d);
    } catch (const SceneError& e) {
        error = e.message;
        return false;
    } catch (const json::exception& e) {
        error = name + ": " + e.what();
        return false;
    }
    out = std::move(d);
    return true;
}

bool readSceneFile(const std::string& path, SceneDescription& out, std::string& error) {
    static constexpr InputFileKind kSceneFile{"scene file", "a scene file", "scene file not found"};
    std::string text;
    if (!readWholeFile(path, kSceneFile, kSceneFileMaxBytes, text, error)) return false;
    // A path with no folder, such as "scene.json", gives an empty base, so relative paths in it
    // stay relative to the current folder.
    std::string base = std::filesystem::path(path).parent_path().string();
    return parseSceneText(text, path, base, out, error);
}
