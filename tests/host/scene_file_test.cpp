// The scene-file reader: a full file, and malformed, unknown, missing and bad input, each a clear
// error naming the file and the place.
#include <gtest/gtest.h>

#include <cmath>

#include "fuzz/corpus_export.h"
#include "host/scene_file.h"
#include "host_test_helper.h"
#include "platform/win/message_box.h"

using host_test::HostFixture;

namespace {
using SceneFile = HostFixture;

// Hands the text to fuzz_corpus::exportCase under the running test's name, then parses it as if
// read from "scene.json" in the folder "/scenes": the first name begins every error message the
// tests expect, and the second is the folder that relative paths join, so "out" becomes
// "/scenes/out".
bool parse(const std::string& text, SceneDescription& d, std::string& error) {
    fuzz_corpus::exportCase("scene_file", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                            text);
    // The text never touches the disk, so these tests check parsing alone; readSceneFile, tested
    // further down, adds reading the file and its own errors.
    return parseSceneText(text, "scene.json", "/scenes", d, error);
}
}  // namespace

// One file with every top-level section. It checks a value or two from each, including defaults,
// unit conversions and the order the parser imposes.
TEST_F(SceneFile, ReadsEverySection) {
    const char* text = R"({
      "frames": [2, 40], "fps": 24,
      "nodes": [
        {"name": "Floor", "type": "plane", "width": 200, "length": 100},
        {"name": "Rock", "type": "sphere", "radius": 10, "segments": 24, "position": [1, 2, 3],
         "rotation": [0, 0, 90], "scale": [2, 2, 2], "hidden": true},
        {"name": "Paddle", "type": "box", "width": 5, "length": 40, "height": 20, "parent": "Rock",
         "keys": [{"frame": 24, "position": [30, 0, 0]}, {"frame": 0, "position": [-30, 0, 0]}]},
        {"name": "Pipe", "type": "cylinder", "radius": 3, "height": 30},
        {"name": "Statue", "type": "obj", "file": "models/statue.obj"}
      ],
      "fluid": {"name": "Water", "position": [0, 0, 5],
                "settings": {"domX": 100, "resolution": 64, "liveRun": false, "holdText": "x",
                             "channelRampMax": [1, 2.5, 3, 4, 5]}},
      "picks": {"colliders": ["Rock", "Paddle"], "fill_shapes": ["Statue"]},
      "message_boxes": [{"caption": "PellimarFX - overwrite existing bake?", "answer": "yes"},
                        {"text_contains": "written", "answer": "ok"}],
      "actions": [{"frame": 20, "picks": {"emitters": ["Pipe"]}}, {"frame": 12, "settings": {"gravity": -4.5}}],
      "output": "out"
    })";
    SceneDescription d;
    std::string error;
    // ASSERT rather than EXPECT: on failure the checks below would index empty vectors.
    ASSERT_TRUE(parse(text, d, error)) << error;
    EXPECT_EQ(d.firstFrame, 2);
    EXPECT_EQ(d.lastFrame, 40);
    EXPECT_EQ(d.fps, 24);
    ASSERT_EQ(d.nodes.size(), 5u);
    EXPECT_EQ(d.nodes[0].type, SceneNodeType::Plane);
    EXPECT_EQ(d.nodes[1].segments, 24);
    EXPECT_TRUE(d.nodes[1].hidden);
    // Rock gives no "keys", yet it ends with exactly one key, which holds the position, rotation
    // and scale written on the node itself.
    ASSERT_EQ(d.nodes[1].keys.size(), 1u);
    // The file's 90 degrees arrive as radians: 90 × π / 180 = π / 2.
    EXPECT_FLOAT_EQ(d.nodes[1].keys[0].rotation.z, float(M_PI / 2));  // degrees in the file
    EXPECT_FLOAT_EQ(d.nodes[1].keys[0].scale.y, 2.f);
    EXPECT_EQ(d.nodes[2].parent, "Rock");
    ASSERT_EQ(d.nodes[2].keys.size(), 2u);
    // Paddle's keys keep the order they are written in, so keys[0] is frame 24. Frame 24 at 24 fps
    // is 24 × 200 = 4800 ticks, 200 ticks per frame.
    EXPECT_EQ(d.nodes[2].keys[0].time, 24 * 200);  // frames become ticks at 24 fps
    EXPECT_EQ(d.nodes[3].sides, 16);               // default
    // A relative "file" is joined to the scene's folder: "models/statue.obj" becomes
    // "/scenes/models/statue.obj".
    EXPECT_EQ(d.nodes[4].file, "/scenes/models/statue.obj");
    EXPECT_TRUE(d.fluid.present);
    EXPECT_EQ(d.fluid.name, "Water");
    // Fluid settings stay name and text pairs in the order written. Numbers keep their text
    // ("100"), false becomes "0", and an array is joined with commas without spaces.
    ASSERT_EQ(d.fluid.settings.size(), 5u);
    EXPECT_EQ(d.fluid.settings[0], (std::pair<std::string, std::string>{"domX", "100"}));
    EXPECT_EQ(d.fluid.settings[2].second, "0");
    EXPECT_EQ(d.fluid.settings[3].second, "x");
    EXPECT_EQ(d.fluid.settings[4].second, "1,2.5,3,4,5");
    EXPECT_EQ(d.picks.colliders, (std::vector<std::string>{"Rock", "Paddle"}));
    ASSERT_EQ(d.answers.size(), 2u);
    EXPECT_TRUE(d.answers[0].hasCaption);
    // The answer word maps to the dialog result constant: "yes" gives IDYES.
    EXPECT_EQ(d.answers[0].answer, IDYES);
    // The text to match is held as a wide string, compared against the wide text of a message box.
    EXPECT_EQ(d.answers[1].textContains, L"written");
    ASSERT_EQ(d.actions.size(), 2u);
    // The file lists frame 20 before frame 12. After sorting, index 0 is the settings action at 12
    // and index 1 holds the picks at 20.
    EXPECT_EQ(d.actions[0].frame, 12);  // sorted by frame
    EXPECT_EQ(d.actions[1].picks.emitters, std::vector<std::string>{"Pipe"});
    EXPECT_EQ(d.outputDir, "/scenes/out");

    // An empty object is valid. It gives frames 0 .. 30 and no fluid section.
    SceneDescription empty;
    ASSERT_TRUE(parse("{}", empty, error)) << error;
    EXPECT_EQ(empty.firstFrame, 0);
    EXPECT_EQ(empty.lastFrame, 30);
    EXPECT_FALSE(empty.fluid.present);
}

// Each bad text must fail with a message that begins with the expected prefix. What follows the
// prefix may vary.
TEST_F(SceneFile, ErrorsNameTheFileAndThePlace) {
    struct Case {
        const char* text;
        const char* expected;  // the error message begins with it
    } cases[] = {
        // Malformed JSON: file, line and column.
        {"{\n  \"fps\": 30,\n  \"nodes\": [\n}", "scene.json:4:1: malformed JSON"},
        {"", "scene.json:1:1: malformed JSON"},
        {"{\"fps\": 30,}", "scene.json:1:12: malformed JSON"},
        // Unknown fields.
        {R"({"fsp": 30})", "scene.json: fsp: unknown field"},
        {R"({"nodes": [{"name": "B", "type": "box", "width": 1, "length": 1, "height": 1, "radius": 2}]})",
         "scene.json: nodes[0].radius: unknown field for a box"},
        {R"({"fluid": {"setings": {}}})", "scene.json: fluid.setings: unknown field"},
        {R"({"nodes": [{"name": "B", "type": "cone"}]})",
         "scene.json: nodes[0].type: unknown node type 'cone'"},
        // Missing values.
        {R"({"nodes": [{"name": "B", "type": "box", "width": 1, "length": 1}]})",
         "scene.json: nodes[0].height: missing"},
        {R"({"nodes": [{"type": "plane", "width": 1, "length": 1}]})", "scene.json: nodes[0].name: missing"},
        {R"({"message_boxes": [{"caption": "x"}]})", "scene.json: message_boxes[0].answer: missing"},
        // Bad numbers.
        {R"({"fps": "thirty"})", "scene.json: fps: expected a number"},
        {R"({"fps": 29.97})", "scene.json: fps: expected a whole number"},
        {R"({"fps": 0})", "scene.json: fps: the number 0 is outside 1 .. 4800"},
        {R"({"frames": [10, 5]})", "scene.json: frames: the last frame comes before the first"},
        {R"({"frames": [0, 99999999999999999999999]})", "scene.json: frames[1]: expected a whole number"},
        {R"({"nodes": [{"name": "S", "type": "sphere", "radius": -1}]})",
         "scene.json: nodes[0].radius: the number must be greater than 0"},
        {R"({"nodes": [{"name": "S", "type": "sphere", "radius": 1, "segments": 3}]})",
         "scene.json: nodes[0].segments: the number 3 is outside 4 .. 200"},
        {R"({"nodes": [{"name": "S", "type": "sphere", "radius": 1e400}]})",
         "scene.json:1:54: malformed JSON (number overflow parsing '1e400')"},
        {R"({"nodes": [{"name": "S", "type": "sphere", "radius": 1, "position": [0, 0]}]})",
         "scene.json: nodes[0].position: expected an array of three numbers"},
        {R"({"nodes": [{"name": "S", "type": "sphere", "radius": 1, "scale": [1, 0, 1]}]})",
         "scene.json: nodes[0].scale[1]: a scale of 0 flattens the node"},
        {R"({"nodes": [{"name": "S", "type": "sphere", "radius": 1, "keys": [{"frame": 1}, {"frame": 1}]}]})",
         "scene.json: nodes[0].keys[1].frame: a second key at frame 1"},
        {R"({"fluid": {"settings": {"domX": null}}})", "scene.json: fluid.settings.domX: expected a number"},
        // Names.
        {R"({"nodes": [{"name": "A", "type": "plane", "width": 1, "length": 1},
                       {"name": "A", "type": "plane", "width": 1, "length": 1}]})",
         "scene.json: nodes[1].name: a second node named 'A'"},
        {R"({"nodes": [{"name": "A", "type": "plane", "width": 1, "length": 1, "parent": "Z"}]})",
         "scene.json: nodes[0].parent: no earlier node is named 'Z'"},
        {R"({"picks": {"colliders": ["Ghost"]}})",
         "scene.json: picks.colliders[0]: no node is named 'Ghost'"},
        {R"({"message_boxes": [{"answer": "maybe"}]})",
         "scene.json: message_boxes[0].answer: unknown answer 'maybe'"},
        {R"({"actions": [{"frame": 3}]})", "scene.json: actions[0]: the action does nothing"},
        // Bakes.
        {R"({"actions": [{"frame": 3, "bake": {"kind": "mesh", "file": "a.pel", "frames": [1, 2]}}]})",
         "scene.json: actions[0].bake.kind: unknown bake 'mesh'"},
        {R"({"actions": [{"frame": 3, "bake": {"kind": "cache", "frames": [1, 2]}}]})",
         "scene.json: actions[0].bake.file: missing"},
        {R"({"actions": [{"frame": 3, "bake": {"kind": "cache", "file": "a.pel", "frames": [2, 1]}}]})",
         "scene.json: actions[0].bake.frames: the last frame comes before the first"},
        {R"({"actions": [{"frame": 3, "bake": {"kind": "prt", "file": "a.pel", "frames": [1]}}]})",
         "scene.json: actions[0].bake.frames: expected [first, last]"},
        {R"({"actions": [{"frame": 3, "bake": {"kind": "prt", "file": "a.pel", "frames": [1, 2], "x": 1}}]})",
         "scene.json: actions[0].bake.x: unknown field"},
        {R"([1, 2])", "scene.json: the file: expected an object"},
    };
    // Each case gets a fresh description, so one case's partial results cannot leak into the next.
    for (const Case& c : cases) {
        SceneDescription d;
        // None of the case texts would leave fps at 77. If fps changes, a failed parse wrote part
        // of its result into the caller's description.
        d.fps = 77;  // left alone on failure
        std::string error;
        EXPECT_FALSE(parse(c.text, d, error)) << c.text;
        // rfind(prefix, 0) searches only at position 0, so it returns 0 exactly when the error
        // starts with the prefix, and npos otherwise.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error << "\nfor: " << c.text;
        EXPECT_EQ(d.fps, 77);
    }
}

// Bakes keep kind, file and frame range. An absolute file stays as written, while a relative one
// joins the scene's folder. Frames may be negative, and the actions come back sorted by frame.
TEST_F(SceneFile, BakeActionsNameTheirSequenceAndFrames) {
    SceneDescription d;
    std::string error;
    ASSERT_TRUE(parse(R"({"actions": [
        {"frame": 4, "bake": {"kind": "whitewater", "file": "out/water.pel", "frames": [1, 40]}},
        {"frame": 0, "settings": {"gravity": -9}, "bake": {"kind": "cache", "file": "/abs/w.pel", "frames": [-2, 5]}}]})",
                      d, error))
        << error;
    ASSERT_EQ(d.actions.size(), 2u);
    // Written second, the frame-0 action sorts first. It carries both a settings change and a bake
    // in one entry.
    EXPECT_EQ(d.actions[0].bake.kind, "cache");
    EXPECT_EQ(d.actions[0].bake.file, "/abs/w.pel");
    EXPECT_EQ(d.actions[0].bake.first, -2);
    EXPECT_EQ(d.actions[0].bake.last, 5);
    EXPECT_EQ(d.actions[0].settings.size(), 1u);
    EXPECT_EQ(d.actions[1].bake.kind, "whitewater");
    EXPECT_EQ(d.actions[1].bake.file, "/scenes/out/water.pel");  // relative to the scene file
    EXPECT_EQ(d.actions[1].bake.last, 40);
}

// Goes through the real file system using the fixture's folder. Errors name the full path given,
// not "scene.json".
TEST_F(SceneFile, MissingAndOversizedFilesAreClearErrors) {
    SceneDescription d;
    std::string error;
    EXPECT_FALSE(readSceneFile(path("nope.json"), d, error));
    EXPECT_EQ(error, path("nope.json") + ": scene file not found");
    // A folder is rejected too; only the failure is checked here, not its message.
    EXPECT_FALSE(readSceneFile(dir_.string(), d, error));  // a folder
    // One byte over the limit, all spaces. The message must be the size error, though the text
    // alone would also fail as malformed JSON.
    std::string big = write("big.json", std::string(kSceneFileMaxBytes + 1, ' '));
    EXPECT_FALSE(readSceneFile(big, d, error));
    EXPECT_NE(error.find("larger than"), std::string::npos);
    std::string good = write("good.json", R"({"nodes": [{"name": "M", "type": "obj", "file": "m.obj"}]})");
    ASSERT_TRUE(readSceneFile(good, d, error)) << error;
    // Relative paths resolve against the scene file's own folder, here the fixture's folder.
    EXPECT_EQ(d.nodes[0].file, path("m.obj"));  // relative to the scene file
    // The unclosed array sits on the third line, after two newlines. The error therefore starts
    // with the file's path followed by ":3:".
    std::string bad = write("bad.json", "{\n\n   \"fps\": [}");
    EXPECT_FALSE(readSceneFile(bad, d, error));
    // Only the line is checked; the column after it is left free.
    EXPECT_EQ(error.rfind(bad + ":3:", 0), 0u) << error;
}

// Panel actions: each entry names one verb, whose value is usually a control id. A few entries add
// fields of their own.
TEST_F(SceneFile, PanelActionsReadEveryVerb) {
    SceneDescription d;
    std::string error;
    // One action holds all nine entries, so their order and defaults can be checked together.
    ASSERT_TRUE(parse(R"({"actions": [{"frame": 2, "panel": [
        {"click": 4006}, {"trackbar": 2015, "position": -3, "dragging": true}, {"trackbar": 2015, "position": 7},
        {"type": 2009, "text": "1,5"}, {"type": 2009, "text": "", "end": "escape"}, {"select": 2449, "index": 2},
        {"wheel": -3}, {"resize": [800, 600]}, {"shot": "out/p.png"}]}]})",
                      d, error))
        << error;
    ASSERT_EQ(d.actions.size(), 1u);
    const std::vector<ScenePanelAction>& p = d.actions[0].panel;
    ASSERT_EQ(p.size(), 9u);
    using Verb = ScenePanelAction::Verb;
    EXPECT_EQ(p[0].verb, Verb::Click);
    EXPECT_EQ(p[0].id, 4006);
    EXPECT_EQ(p[1].verb, Verb::Trackbar);
    EXPECT_EQ(p[1].value, -3);
    EXPECT_TRUE(p[1].dragging);
    // A trackbar entry without "dragging" counts as released, i.e. false.
    EXPECT_FALSE(p[2].dragging) << "released unless told";
    EXPECT_EQ(p[3].verb, Verb::Type);
    EXPECT_EQ(p[3].text, "1,5");
    // A type entry without "end" finishes with "enter"; "escape" is the other end these tests
    // accept.
    EXPECT_EQ(p[3].end, "enter");
    EXPECT_EQ(p[4].end, "escape");
    EXPECT_EQ(p[5].verb, Verb::Select);
    EXPECT_EQ(p[5].value, 2);
    // A wheel entry keeps its signed notch count in value, as select keeps its index there.
    EXPECT_EQ(p[6].value, -3);
    EXPECT_EQ(p[7].width, 800);
    EXPECT_EQ(p[7].height, 600);
    // A shot's relative file joins the scene's folder, like every other path.
    EXPECT_EQ(p[8].file, "/scenes/out/p.png");

    // Each case checks a panel-level rule: exactly one verb per entry, required fields, id and
    // size ranges, allowed ends, text types, and that an empty panel is no action.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"actions": [{"frame": 1, "panel": [{}]}]})",
         "scene.json: actions[0].panel[0]: expected one of click, trackbar, type, select, wheel, resize, "
         "shot"},
        {R"({"actions": [{"frame": 1, "panel": [{"click": 2065, "wheel": 1}]}]})",
         "scene.json: actions[0].panel[0]: one verb per entry"},
        {R"({"actions": [{"frame": 1, "panel": [{"trackbar": 2015}]}]})",
         "scene.json: actions[0].panel[0].position: missing"},
        {R"({"actions": [{"frame": 1, "panel": [{"type": 2015, "text": "1", "end": "space"}]}]})",
         "scene.json: actions[0].panel[0].end: unknown end 'space'"},
        {R"({"actions": [{"frame": 1, "panel": [{"type": 2015, "text": 5}]}]})",
         "scene.json: actions[0].panel[0].text: expected a text"},
        {R"({"actions": [{"frame": 1, "panel": [{"wheel": 0}]}]})",
         "scene.json: actions[0].panel[0].wheel: 0 notches do nothing"},
        {R"({"actions": [{"frame": 1, "panel": [{"resize": [0, 10]}]}]})",
         "scene.json: actions[0].panel[0].resize[0]: the number 0 is outside 1 .. 20000"},
        {R"({"actions": [{"frame": 1, "panel": [{"select": 2449, "index": 1, "x": 1}]}]})",
         "scene.json: actions[0].panel[0].x: unknown field"},
        {R"({"actions": [{"frame": 1, "panel": [{"click": -4}]}]})",
         "scene.json: actions[0].panel[0].click: the number -4 is outside 1 .. 65535"},
        {R"({"actions": [{"frame": 1, "panel": {"click": 4}}]})",
         "scene.json: actions[0].panel: expected an array"},
        {R"({"actions": [{"frame": 1, "panel": []}]})", "scene.json: actions[0]: the action does nothing"},
    };
    for (const Case& c : cases) {
        // A fresh description for each case; the error string is reused, and each parse overwrites
        // it.
        SceneDescription bad;
        EXPECT_FALSE(parse(c.text, bad, error)) << c.text;
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error << "\nfor: " << c.text;
    }
}
