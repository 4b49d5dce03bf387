// pfx-host fed hostile input, as an attacker or a careless user would: every case ends with the
// documented exit code and a message that says what failed, nothing is written outside the
// output folder, a save killed while it writes keeps the previous file, and the temporary files a
// killed run left beside its output are removed by the next run. Each case plays a tiny scene for
// one or two frames through the pfx-host program.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "host/output_files.h"
#include "host_test_helper.h"

namespace {

using host_test::HostFixture;
using host_test::runCommand;
namespace fs = std::filesystem;

// A fluid of a few thousand particles that simulates in milliseconds. Its scene's relative paths
// (cache stem, dialog answers, export paths) resolve in its own folder, its "output".
const std::string kTank = R"("domX": 40, "domY": 40, "domZ": 20, "resolution": 16, "maxParticles": 40000)";

std::string tankScene(const std::string& name, const std::string& settings, const std::string& more = "",
                      const char* frames = "[0, 1]") {
    // For example, tankScene("T", "", "", "[0, 0]") gives { "frames": [0, 0], "output": ".",
    // "fluid": { "name": "T", "settings": { <kTank> } } }, a scene of one frame whose relative
    // outputs land beside it.
    return std::string("{ \"frames\": ") + frames + ", \"output\": \".\", \"fluid\": { \"name\": \"" + name +
           "\", \"settings\": { " + kTank + settings + " } }" + more + " }";
}

// A cache frame file: three fluid particles at (x0 + i, 2, 3) and two whitewater slots, a live
// foam particle and a free slot (written as the writer writes free slots). `cut` bytes are taken
// off its end; `nanAt` (>= 0) puts a NaN into that particle's position.
std::string cacheFrameBytes(float x0, size_t cut = 0, int nanAt = -1) {
    // Every value is appended as its four in-memory bytes. The frame is the magic, the version, a
    // fixed header, two counts, two four-float blocks per fluid particle and two eight-float
    // whitewater blocks: 4 + 4 + 12 + 16 + 8 + 48 + 48 + 32 + 32 = 204 bytes.
    std::string b = "PELF";
    auto i32 = [&b](int32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    auto f32 = [&b](float v) { b.append(reinterpret_cast<const char*>(&v), 4); };
    // Version 1: the value `header` in the first test also writes, and the one `wrongVersion`
    // differs from.
    i32(1);
    // These header values are the same in every frame this helper writes, so two frames differ
    // only in x0, the cut and the NaN.
    for (int32_t n : {16, 16, 8}) i32(n);
    for (float v : {2.5f, -20.f, -20.f, 0.f}) f32(v);
    // The counts 3 and 2 match the three fluid records and the two whitewater slots written below.
    i32(3);
    i32(2);
    for (int i = 0; i < 3; ++i) {
        // Particle i's x is x0 + i, so x0 = 7 gives 7, 8 and 9. nanAt = 1 puts NaN into the second
        // particle's x only, which playback must refuse as not finite.
        f32(i == nanAt ? std::nanf("") : x0 + float(i));
        f32(2.f);
        f32(3.f);
        f32(20.f);  // temperature
    }
    // A second four-float block per particle, the same for all three. The PRT test checks only the
    // positions written above.
    for (int i = 0; i < 3; ++i)
        for (float v : {1.f, 0.f, 0.f, 0.5f}) f32(v);
    // The second slot's fourth value, -1, marks the free slot. Only the first slot is live foam,
    // which is why the played frame's foam PRT is expected to hold one particle.
    for (float v : {5.f, 5.f, 5.f, 0.5f, 0.f, 0.f, 0.f, -1.f}) f32(v);  // whitewater positions
    for (float v : {0.f, 0.f, 1.f, 0.25f, 0.f, 0.f, 0.f, 0.f}) f32(v);  // whitewater velocities
    // The cut comes off the tail. With cut = 20 the 204-byte frame keeps 184 bytes, so only the
    // last 32-byte whitewater velocity block is damaged and the fluid blocks stay whole. `cut`
    // must not exceed 204.
    b.resize(b.size() - cut);
    return b;
}

// Runs the built pfx-host through a shell inside the fixture's private folder, and lists the files
// it left there.
class HostileInput : public HostFixture {
protected:
    // The file the killed-save test saves over again and again.
    std::string target() const { return path("target.max"); }
    struct Result {
        int code = -1;
        // Both streams arrive here because the command adds 2>&1, so a message is found whichever
        // stream it was printed on.
        std::string out;  // standard output and error together
    };
    // pfx-host ARGS in the fixture's folder, after the shell commands `before` (limits, traps).
    Result host(const std::string& args, const std::string& before = "") const {
        const std::string program = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
        int status = 0;
        Result r;
        // `before` goes right after "&&", so it must be empty or end with "&&", as the full-disk
        // limit does. Every run gets PFX_WORKERS=2 and is stopped by timeout after 120 seconds, so
        // a run that hangs, for example on a pipe, cannot stall the suite.
        r.out = runCommand("cd '" + dir_.string() + "' && " + before + " PFX_WORKERS=2 timeout 120 '" +
                               program + "' " + args + " 2>&1",
                           status);
        // A shell ended by a signal yields -1, which matches no code any case expects.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // Every file below the fixture's folder, as paths relative to it.
    std::set<std::string> allFiles() const {
        std::set<std::string> files;
        // The walk is recursive, so files in sub-folders and in the event log's folder
        // (LOCALAPPDATA is this same folder) are listed too. Callers skip the event log
        // themselves.
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (!e.is_directory()) files.insert(fs::relative(e.path(), dir_).string());
        return files;
    }
};

// Each case starts from an empty folder and writes its own files. It runs pfx-host once and checks
// the exit code and that the message appears somewhere in the output. For cases refused before
// playing, it also checks that no frame-0 line was printed.
TEST_F(HostileInput, EachCaseEndsWithItsExitCodeAndSaysWhatFailed) {
    struct Case {
        const char* what;
        std::function<void()> setUp;  // writes the case's files
        std::string args;
        int code;
        const char* message;  // in the output
        bool framesRun;       // whether frame lines may appear before the failure
    };
    // scene(text) returns a set-up step that only writes scene.json. `text` is captured by value,
    // so the step stays valid after the local strings it was built from.
    auto scene = [this](const std::string& text) { return [this, text] { write("scene.json", text); }; };
    const std::string ok = tankScene("Tank", "");
    // Playback from the stem bad/water, relative to the scene's folder. Nothing exists under it
    // unless a case's set-up writes it, which is what the missing-cache case relies on.
    const std::string cache = tankScene("Tank", R"(, "playFromCache": true, "cacheStem": "bad/water")");
    // Writes the same bytes as both frames of the cache, beside a scene that plays from it. Every
    // such case expects the message to name frame 0's file.
    auto cacheFile = [this, &cache](std::string bytes) {
        return [this, cache, bytes] {
            write("scene.json", cache);
            fs::create_directories(dir_ / "bad");
            write("bad/water_0000.pel", bytes);
            write("bad/water_0001.pel", bytes);
        };
    };
    // Only the magic and version 1: a frame cut off right after its first eight bytes.
    std::string header = "PELF";
    header.append("\x01\0\0\0", 4);
    // A version other than the 1 cacheFrameBytes writes. It is padded with 36 zero bytes to 44
    // bytes, the length of cacheFrameBytes' header through its two counts, so the file is not
    // short and only its version sets it apart.
    std::string wrongVersion = "PELF";
    wrongVersion.append("\x07\0\0\0", 4);
    wrongVersion.append(36, '\0');
    // Opens an action at frame 0. Each case that uses it closes the action with its own "bake"
    // member and "} ], ", before the message-box answers.
    const std::string fileAsFolder = ", \"actions\": [ { \"frame\": 0, ";
    // Answers yes to any message containing "overwrite" and to the dialog with exactly this
    // caption, so no bake waits on a question the scene did not answer.
    const std::string box = R"("message_boxes": [ { "text_contains": "overwrite", "answer": "yes" },
                                                 { "caption": "PellimarFX - bake whitewater into the cache?", "answer": "yes" } ])";
    const std::vector<Case> cases = {
        {"frames beyond the scene bounds", scene(ok), "run scene.json --frames 2147483647", 2,
         "each within -100000 .. 100000", false},
        {"the whole int range of frames", scene(ok), "run scene.json --frames -2147483648..2147483647", 2,
         "each within -100000 .. 100000", false},
        {"a scene without a fluid", scene(R"({ "frames": [0, 1] })"), "run scene.json", 3,
         "the scene has no fluid object", true},
        {"a fluid that never holds a particle", scene(tankScene("Tank", R"(, "emitterOnly": true)")),
         "run scene.json", 3, "no solver held anything in any frame", true},
        {"a name with a NUL",
         scene(R"({ "nodes": [ { "name": "A\u0000B", "type": "box", "width": 1, "length": 1,
              "height": 1 } ] })"),
         "run scene.json", 1, "nodes[0].name: the name 'A\\u0000B' holds a control character", false},
        {"a fluid name with a control character", scene(tankScene("Ta\\u0007nk", "")), "run scene.json", 1,
         "fluid.name: the name 'Ta\\u0007nk' holds a control character", false},
        {"an OBJ node that is a pipe",
         [this] {
             // The scene is written first, then pipe.obj is made a FIFO. Opening a FIFO for
             // reading blocks until a writer opens it, so the run must refuse it as not a regular
             // file before reading.
             write("scene.json", R"({ "nodes": [ { "name": "O", "type": "obj", "file": "pipe.obj" } ] })");
             ASSERT_EQ(::mkfifo(path("pipe.obj").c_str(), 0600), 0);
         },
         "run scene.json", 1, "pipe.obj: not a regular file", false},
        {"a saved scene that is a pipe", [this] { ASSERT_EQ(::mkfifo(path("pipe.max").c_str(), 0600), 0); },
         "load pipe.max", 1, "pipe.max: not a regular file", false},
        {"a missing cache", scene(cache), "run scene.json", 1,
         "failed: cache playback: bad/water_0000.pel: not found", true},
        {"a junk cache file", cacheFile("junk junk junk junk junk junk junk junk junk junk"),
         "run scene.json", 1, "failed: cache playback: bad/water_0000.pel: unreadable", true},
        {"a cut cache file", cacheFile(header), "run scene.json", 1,
         "failed: cache playback: bad/water_0000.pel: unreadable", true},
        {"a cache file of another version", cacheFile(wrongVersion), "run scene.json", 1,
         "failed: cache playback: bad/water_0000.pel: unreadable", true},
        {"a cache frame whose whitewater is cut short plays without it, with a warning",
         cacheFile(cacheFrameBytes(0.f, 20)), "run scene.json", 0,
         "warning: cache playback: bad/water_0000.pel: its whitewater block is cut short or damaged", true},
        {"a cache frame with a position that is not a number", cacheFile(cacheFrameBytes(0.f, 0, 1)),
         "run scene.json", 1,
         "failed: cache playback: bad/water_0000.pel: unreadable: a particle position is not a finite number",
         true},
        {"a panel picture into a missing folder", scene(ok), "run scene.json --panel-shot nowhere/panel.png",
         1, "--panel-shot: the folder of nowhere/panel.png does not exist", false},
        {"an output folder that is a file", scene(ok), "run scene.json --out scene.json --cache", 1,
         "cannot create the output folder scene.json", false},
        {"a sequence bake that cannot write",
         scene(tankScene(
             "Tank", "",
             fileAsFolder +
                 R"("bake": { "kind": "cache", "file": "scene.json/w.pel", "frames": [1, 2] } } ], )" + box)),
         "run scene.json", 1, "failed: sequence bake: scene.json/w.pel: no frame file could be written",
         true},
        {"a whitewater bake at the first frame",
         scene(tankScene("Tank", R"(, "wwEnable": true)",
                         fileAsFolder +
                             R"("bake": { "kind": "whitewater", "file": "w.pel", "frames": [1, 2] } } ], )" +
                             box)),
         "run scene.json", 1, "failed: whitewater bake: w: the solver is not set up yet", true},
        {"an offline simulation that cannot write",
         scene(tankScene(
             "Tank", R"(, "seqFrom": 1, "seqTo": 2, "offlineFormat": 2)",
             R"(, "file_dialogs": [ { "default_name": "PF_Offline.pel", "path": "scene.json/PF.pel" } ],
                            "actions": [ { "frame": 0, "panel": [ { "click": 2310 } ] } ], )" +
                 box,
             "[0, 0]")),
         "run scene.json", 1, "failed: offline simulation: scene.json/PF.pel: no frame file could be written",
         true},
        {"a preset saved where it cannot be",
         scene(
             tankScene("Tank", "",
                       R"(, "file_dialogs": [ { "filter_contains": "pfpre", "path": "scene.json/p.pfpre" } ],
                            "actions": [ { "frame": 0, "panel": [ { "click": 2104 } ] } ])",
                       "[0, 0]")),
         "run scene.json", 1, "failed: SAVE PRESET: scene.json/p.pfpre: cannot write the file", true},
        {"an audio file that is not a WAV",
         [this] {
             // The file does not begin with "RIFF", so LOAD MUSIC must fail on its first check.
             write("bad.wav", "junk junk junk");
             write("scene.json",
                   tankScene("Tank", "",
                             R"(, "file_dialogs": [ { "filter_contains": "wav", "path": "bad.wav" } ],
                                              "actions": [ { "frame": 0, "panel": [ { "click": 2118 } ] } ])",
                             "[0, 0]"));
         },
         "run scene.json", 1, "failed: LOAD MUSIC (WAV): bad.wav: not a RIFF file", true},
        {"an OBJ export request that cannot write",
         scene(tankScene("Tank", R"(, "surfaceMesh": true)",
                         R"(, "actions": [ { "frame": 1, "settings": { "objExportRequest": 1,
                                                                       "objExportPath": "scene.json/x.obj" } } ])")),
         "run scene.json", 1, "failed: OBJ export: scene.json/x.obj: cannot write the file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied and remade for each case, so one case's pipes, bad/ folder or
        // outputs never reach the next. The event log kept here goes with them.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        c.setUp();
        // Every case runs without `before`, so no size limit or signal trap applies here.
        const Result r = host(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        // Only containment is checked, so a message may carry more text, such as the program's
        // prefix or a path, around the expected part.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (!c.framesRun) {
            // "frame     0" is the line printed when frame 0 plays. Its absence shows the run was
            // refused before any frame ran.
            EXPECT_EQ(r.out.find("frame     0"), std::string::npos) << "refused after a frame ran\n" << r.out;
        }
    }
}

// Failures told as events, and the path rules: relative inputs beside the scene file, relative
// outputs under the output folder and never outside it, nothing written onto an input. Each case
// plays a scene in "scenes/" with --out "out" from the fixture's folder; `file` (when given) must
// exist afterwards, `absent` must not.
TEST_F(HostileInput, FailuresAndPathRulesEachEndAsTheySay) {
    struct Case {
        const char* what;
        std::string scene;  // scenes/scene.json
        std::string args;   // after "run scenes/scene.json --out out"
        int code;
        const char* message;      // in the output
        bool framesRun;           // whether frame lines may appear
        const char* file = "";    // exists afterwards
        const char* absent = "";  // does not exist afterwards (relative to the fixture's folder)
    };
    // Opens a frame-0 panel list. Each case closes it with its clicks and "] } ])".
    const std::string panelAt0 = R"(, "actions": [ { "frame": 0, "panel": [ )";
    // Wraps dialog answers in a "file_dialogs" member. A rule's "path" is what the dialog answers
    // when its filter or default name matches.
    auto dialogs = [](const std::string& rule) { return R"(, "file_dialogs": [ )" + rule + " ]"; };
    // Ends inside the objExportPath string. The case appends the path and closes it with "\" } }
    // ])".
    const std::string objRequest =
        R"(, "actions": [ { "frame": 1, "settings": { "objExportRequest": 1, "objExportPath": ")";
    // Also ends inside an open string, the bake's "file". Overwrite questions are answered yes, so
    // only the path rules can stop the bake.
    const std::string bakeAt0 = R"(, "message_boxes": [ { "text_contains": "overwrite", "answer": "yes" } ],
        "actions": [ { "frame": 0, "bake": { "kind": "cache", "frames": [0, 1], "file": ")";
    const std::vector<Case> cases = {
        {"a junk WAV loaded and the timeline synced in the same frame",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "wav", "path": "junk.wav" })") + panelAt0 +
                       R"({ "click": 2118 }, { "click": 2500 } ] } ])",
                   "[0, 0]"),
         "", 1, "failed: LOAD MUSIC (WAV): scenes/junk.wav: not a RIFF file", true},
        {"a WAV that is not there",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "wav", "path": "gone.wav" })") + panelAt0 +
                       R"({ "click": 2118 } ] } ])",
                   "[0, 0]"),
         "", 1, "scenes/gone.wav: the input is not there", true},
        {"a preset that applies nothing (junk, or a resolution above 1024)",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "pfpre", "path": "big.pfpre" })") + panelAt0 +
                       R"({ "click": 2105 } ] } ])",
                   "[0, 0]"),
         "", 1, "failed: LOAD PRESET: scenes/big.pfpre: no line of the file is a setting", true},
        {"a preset over the reader's limit",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "pfpre", "path": "huge.pfpre" })") + panelAt0 +
                       R"({ "click": 2105 } ] } ])",
                   "[0, 0]"),
         "", 1, "failed: LOAD PRESET: scenes/huge.pfpre: cannot read the file, or it is larger than", true},
        {"an empty preset",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "pfpre", "path": "empty.pfpre" })") + panelAt0 +
                       R"({ "click": 2105 } ] } ])",
                   "[0, 0]"),
         "", 1, "failed: LOAD PRESET: scenes/empty.pfpre: no line of the file", true},
        {"a fluid name whose frame files' names are too long", tankScene(std::string(240, 'F'), ""), "--prt",
         1, "with their temporary suffix exceed the file-name limit of 255 bytes", false},
        {"a gravity too small for a float", tankScene("Tank", ""), "--set gravity=1e-46", 0, "2 simulated",
         true},
        {"the memory guard's reason, whole",
         tankScene("Tank", R"(, "resolution": 1024, "maxParticles": 100000000)"), "", 3,
         "lower Max particles or Resolution.\n", true},
        {"an action past the last frame, with a setting that does not exist",
         tankScene("Tank", "", R"(, "actions": [ { "frame": 5, "settings": { "gravty": 1 } } ])"), "", 1,
         "actions (frame 5).settings.gravty: the plug-in has no setting of that name", false},
        {"an action past the last frame",
         tankScene("Tank", "", R"(, "actions": [ { "frame": 5, "settings": { "gravity": 1 } } ])"), "", 0,
         "warning: the scene's actions at frames 5 lie outside the frames played (0 to 1)", true},
        {"a SAVE PRESET answer longer than the dialog takes",
         tankScene(
             "Tank", "",
             dialogs(R"({ "filter_contains": "pfpre", "path": ")" + std::string(300, 'p') + R"(.pfpre" })") +
                 panelAt0 + R"({ "click": 2104 } ] } ])",
             "[0, 0]"),
         "", 1, "failed: SAVE PRESET: the chosen path is longer than 259 characters", true},
        {"a SAVE PRESET answer that leaves the output folder",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "pfpre", "path": "../../x.pfpre" })") + panelAt0 +
                       R"({ "click": 2104 } ] } ])",
                   "[0, 0]"),
         "", 1, "file_dialogs[0].path: the output", false, "", "../x.pfpre"},
        {"an OBJ export path that leaves the output folder",
         tankScene("Tank", R"(, "surfaceMesh": true)", objRequest + R"(../../x.obj" } } ])"), "", 1,
         "objExportPath: the output ../../x.obj would leave the output folder", false, "", "../x.obj"},
        {"a panel shot that leaves the output folder",
         tankScene("Tank", "", panelAt0 + R"({ "shot": "../x.png" } ] } ])"), "", 1, "panel.shot: the output",
         false, "", "x.png"},
        {"a bake that leaves the output folder", tankScene("Tank", "", bakeAt0 + R"(../x.pel" } } ])"), "", 1,
         "bake.file: the output", false, "", "x_0000.pel"},
        {"a bake file naming a folder", tankScene("Tank", "", bakeAt0 + R"(sub" } } ])"), "", 1,
         "sub is a folder", false},
        {"a bake into a sub-folder makes the folder",
         tankScene("Tank", "", bakeAt0 + R"(deep/er/w.pel" } } ])"), "", 0, "files written", true,
         "out/deep/er/w_0001.pel"},
        {"an OBJ export with the surface off", tankScene("Tank", "", objRequest + R"(x.obj" } } ])"), "", 1,
         "failed: OBJ export: out/x.obj: no surface mesh - turn BUILD SURFACE MESH on first", true},
        {"an OBJ export path set by --set goes under --out and is named",
         tankScene("Tank", R"(, "surfaceMesh": true, "objExportRequest": 1)"), "--set objExportPath=rel.obj",
         0, "out/rel.obj", true, "out/rel.obj", "rel.obj"},
        {"--save onto the scene file", tankScene("Tank", ""), "--save scenes/scene.json", 1,
         "--save: the output scenes/scene.json is the scene file scenes/scene.json, which this run reads",
         false},
        {"--diag onto an input the scene reads",
         R"({ "frames": [0, 0], "nodes": [ { "name": "M", "type": "obj", "file": "m.obj" } ] })",
         "--diag scenes/m.obj", 1,
         "--diag: the output scenes/m.obj is the OBJ node 'M' file scenes/m.obj, which this run reads",
         false},
        {"a save that load would refuse (a node name of 5,000 characters)",
         R"({ "frames": [0, 0], "nodes": [ { "name": ")" + std::string(5000, 'n') +
             R"(", "type": "box", "width": 1, "length": 1, "height": 1 } ] })",
         "--save out/long.max", 1, "the node name is too long); nothing was written", true, "",
         "out/long.max"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        // Both scenes/sub and out/sub exist. Spellings like "sub/../x" therefore resolve on either
        // side, and a bake naming "sub" meets a folder.
        fs::create_directories(dir_ / "scenes" / "sub");
        fs::create_directories(dir_ / "out" / "sub");
        write("scenes/scene.json", c.scene);
        write("scenes/junk.wav", "junk junk junk");
        // Resolution 5000 is above 1024 and the other line is junk, so no line of this preset
        // applies.
        write("scenes/big.pfpre", "resolution=5000\njunk\n");
        write("scenes/empty.pfpre", "");
        // 1 << 21 is 2,097,152 '#' bytes, 2 MiB, which the over-the-limit case expects the preset
        // reader to refuse.
        write("scenes/huge.pfpre", std::string(size_t(1) << 21, '#'));
        write("scenes/m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        // Every case runs from the fixture's folder with --out out. A path "../../x" from out/
        // would therefore reach the folder above the fixture's, which is why `absent` is
        // "../x.pfpre" relative to the fixture. A shot "../x.png" would land on the fixture's own
        // x.png.
        const Result r = host("run scenes/scene.json --out out " + c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (!c.framesRun) {
            EXPECT_EQ(r.out.find("frame     0"), std::string::npos) << "refused after a frame ran\n" << r.out;
        }
        // An empty `file` or `absent` means no check, which is why only the first character is
        // tested.
        if (*c.file) {
            EXPECT_TRUE(fs::exists(dir_ / c.file)) << c.file << "\n" << r.out;
        }
        if (*c.absent) {
            EXPECT_FALSE(fs::exists(dir_ / c.absent)) << c.absent << " was written\n" << r.out;
        }
        // Whatever the case expects, the scene file's bytes must come through the run unchanged.
        EXPECT_EQ(read(path("scenes/scene.json")), c.scene) << "the scene file changed";
    }
}

// Every kind of output a run writes, aimed at every kind of file it reads (the scene, an OBJ node
// file, a cache frame it plays, a preset it loads), directly, through a symbolic link and through
// another spelling ("sub/../m.obj"): the run stops before the first frame with exit 1, names the
// output and the input, and every file it reads is left byte for byte. The scene lives in
// "scenes/" and writes there ("output": ".").
TEST_F(HostileInput, NoOutputWritesOverAnInput) {
    // Each case expects exit code 1 before frame 0. It lists the parts of the message that must
    // appear.
    struct Case {
        const char* what;
        std::string scene;               // scenes/scene.json
        std::string args;                // after "run scenes/scene.json"
        std::vector<std::string> names;  // in the message: the output's place, the output, the input
    };
    // Ends inside the OBJ node's "file" string. nodeFile closes the string and the "nodes" array.
    const std::string obj = R"(, "nodes": [ { "name": "M", "type": "obj", "file": ")";
    auto nodeFile = [&](const std::string& file) { return obj + file + R"(" } ])"; };
    auto shotAt0 = [](const std::string& file) {
        return R"(, "actions": [ { "frame": 0, "panel": [ { "shot": ")" + file + R"(" } ] } ])";
    };
    const std::string loadPreset = R"(, "actions": [ { "frame": 0, "panel": [ { "click": 2105 } ] } ])";
    auto dialogs = [](const std::string& answers) { return R"(, "file_dialogs": [ )" + answers + " ]"; };
    // Stem "Tank" resolves beside the scene, so scenes/Tank_0000.pel and Tank_0001.pel are the
    // cache frames the run reads. Those are the names --cache would write.
    const std::string plays = R"(, "playFromCache": true, "cacheStem": "Tank")";
    const std::string surface = R"(, "surfaceMesh": true)";
    const std::vector<Case> cases = {
        {"a panel shot named like the scene",
         tankScene("Tank", "", shotAt0("scene.json")),
         "",
         {"panel.shot: the output scenes/scene.json is the scene file scenes/scene.json"}},
        {"a panel shot onto the scene by another spelling",
         tankScene("Tank", "", shotAt0("sub/../scene.json")),
         "",
         {"panel.shot", "scenes/scene.json"}},
        {"a panel shot onto an OBJ node file through a symbolic link",
         tankScene("Tank", "", nodeFile("m.obj") + shotAt0("link.obj")),
         "",
         {"panel.shot: the output scenes/link.obj is the OBJ node 'M' file scenes/m.obj"}},
        {"a panel shot onto a cache frame",
         tankScene("Tank", plays, shotAt0("Tank_0001.pel")),
         "",
         {"panel.shot", "scenes/Tank_0001.pel is the cache frame scenes/Tank_0001.pel"}},
        {"a panel shot onto a preset",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "pfpre", "path": "p.pfpre" })") + shotAt0("p.pfpre")),
         "",
         {"panel.shot", "the file_dialogs[0] answer scenes/p.pfpre"}},
        {"--set objExportPath onto the scene",
         tankScene("Tank", surface),
         "--set objExportPath=scene.json",
         {"--set objExportPath: the output scenes/scene.json is the scene file scenes/scene.json"}},
        {"the scene's objExportPath onto an OBJ node read through a symbolic link",
         tankScene("Tank", surface + R"(, "objExportPath": "m.obj")", nodeFile("link.obj")),
         "",
         {"fluid.settings.objExportPath: the output scenes/m.obj is the OBJ node 'M' file scenes/link.obj"}},
        {"an action's objExportPath onto a cache frame by another spelling",
         tankScene(
             "Tank", surface + plays,
             R"(, "actions": [ { "frame": 1, "settings": { "objExportRequest": 1, "objExportPath": "sub/../Tank_0001.pel" } } ])"),
         "",
         {"actions (frame 1).settings.objExportPath", "the cache frame scenes/Tank_0001.pel"}},
        {"--cache over the cache frames it plays",
         tankScene("Tank", plays),
         "--cache",
         {"--cache: the output scenes/Tank_0000.pel is the cache frame scenes/Tank_0000.pel"}},
        {"--cache over cache frames played through a linked folder",
         tankScene("Tank", R"(, "playFromCache": true, "cacheStem": "seqlink/Tank")"),
         "--cache",
         {"--cache", "the cache frame scenes/seqlink/Tank_0000.pel"}},
        {"--obj over an OBJ node file",
         tankScene("Tank", surface, nodeFile("Tank_0001.obj")),
         "--obj",
         {"--obj", "Tank_0001.obj is the OBJ node 'M' file scenes/Tank_0001.obj"}},
        {"--prt over a preset",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "pfpre", "path": "Tank_0001.prt" })") + loadPreset),
         "--prt",
         {"--prt", "the file_dialogs[0] answer scenes/Tank_0001.prt"}},
        {"a bake over a preset",
         tankScene(
             "Tank", "",
             dialogs(R"({ "filter_contains": "pfpre", "path": "w_0001.prt" })") +
                 R"(, "actions": [ { "frame": 0, "bake": { "kind": "prt", "file": "w.prt", "frames": [0, 1] } } ])"),
         "",
         {"bake.file: the output scenes/w_0001.prt is the file_dialogs[0] answer scenes/w_0001.prt"}},
        {"a save-dialog answer onto an OBJ node file",
         tankScene("Tank", "",
                   nodeFile("m.obj") + dialogs(R"({ "filter_contains": "pfpre", "path": "m.obj" })") +
                       R"(, "actions": [ { "frame": 0, "panel": [ { "click": 2104 } ] } ])"),
         "",
         {"file_dialogs[0].path: the output scenes/m.obj is the OBJ node 'M' file scenes/m.obj"}},
        {"a save-dialog answer onto another answer's preset by another spelling",
         tankScene("Tank", "",
                   dialogs(R"({ "filter_contains": "pfpre", "path": "p.pfpre" },
                              { "default_name": "PF_Offline.pel", "path": "sub/../p.pfpre" })") +
                       loadPreset),
         "",
         {"file_dialogs[0].path: the output scenes/p.pfpre is the file_dialogs[1] answer scenes/p.pfpre"}},
        {"--panel-shot onto a preset",
         tankScene("Tank", "", dialogs(R"({ "filter_contains": "pfpre", "path": "p.pfpre" })") + loadPreset),
         "--panel-shot scenes/p.pfpre",
         {"--panel-shot: the output scenes/p.pfpre is the file_dialogs[0] answer"}},
        {"--save onto the scene through a symbolic link",
         tankScene("Tank", ""),
         "--save scenes/link.json",
         {"--save: the output scenes/link.json is the scene file scenes/scene.json"}},
        {"--diag onto an OBJ node file by another spelling",
         tankScene("Tank", "", nodeFile("m.obj")),
         "--diag scenes/sub/../m.obj",
         {"--diag: the output scenes/sub/../m.obj is the OBJ node 'M' file"}},
        {"--pictures over an OBJ node file named like a picture",
         tankScene("Tank", "", nodeFile("frame_0007.png")),
         "--pictures scenes",
         {"--pictures", "the OBJ node 'M' file scenes/frame_0007.png"}},
    };
    // One triangle, written below under .obj and .png names. frame_0007.png is thus an OBJ node
    // file that a picture output could be named like.
    const std::string mesh = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "scenes" / "sub");
        write("scenes/scene.json", c.scene);
        // Every case's input files are written, whether or not its scene reads them, so each case
        // meets the same folder.
        for (const char* f : {"scenes/m.obj", "scenes/Tank_0001.obj", "scenes/frame_0007.png"})
            write(f, mesh);
        for (const char* f : {"scenes/p.pfpre", "scenes/Tank_0001.prt", "scenes/w_0001.prt"})
            write(f, "resolution=16\n");
        // Two different texts, so the before-and-after comparison tells the two frames apart.
        write("scenes/Tank_0000.pel", "frame zero");
        write("scenes/Tank_0001.pel", "frame one");
        // Relative links resolved inside scenes/: link.obj leads to m.obj and link.json to
        // scene.json. seqlink points to "." so scenes/seqlink/Tank_0000.pel is the same file as
        // scenes/Tank_0000.pel.
        fs::create_symlink("m.obj", dir_ / "scenes" / "link.obj");
        fs::create_symlink("scene.json", dir_ / "scenes" / "link.json");
        fs::create_directory_symlink(".", dir_ / "scenes" / "seqlink");
        // A snapshot of every regular file in scenes/. Links are skipped: is_regular_file follows
        // them, and reading them would only repeat their targets.
        std::map<std::string, std::string> before;
        for (const auto& e : fs::directory_iterator(dir_ / "scenes"))
            if (e.is_regular_file() && !e.is_symlink()) before[e.path().string()] = read(e.path().string());
        const Result r = host("run scenes/scene.json " + c.args);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_EQ(r.out.find("frame     0"), std::string::npos) << "refused after a frame ran\n" << r.out;
        for (const std::string& name : c.names)
            EXPECT_NE(r.out.find(name), std::string::npos) << name << "\n" << r.out;
        // Comparing every snapshot byte for byte catches a write that reached an input through any
        // spelling or link.
        for (const auto& [file, bytes] : before) EXPECT_EQ(read(file), bytes) << file << " changed";
        // A write that replaced the link with a new regular file would leave m.obj's bytes as they
        // were and pass the loop above. This check catches that case.
        EXPECT_TRUE(fs::is_symlink(dir_ / "scenes" / "link.obj"));
    }
}

// The same outputs beside the same inputs, each its own file: nothing is refused (a scene that
// bakes a sequence and plays it back is no clash).
TEST_F(HostileInput, OutputsBesideInputsPlay) {
    fs::create_directories(dir_ / "scenes");
    write("scenes/m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write("scenes/p.pfpre", "resolution=32\n");
    // The scene reads m.obj, p.pfpre and, after its own frame-0 bake, the w_NNNN.pel frames. It
    // writes x.obj, panel.png, the bake and, from the flags, Tank_NNNN files. The only output that
    // is also read is the bake the scene plays back, which must not count as a clash.
    const std::string scene =
        tankScene("Tank", R"(, "surfaceMesh": true, "objExportPath": "x.obj")",
                  R"(, "nodes": [ { "name": "M", "type": "obj", "file": "m.obj", "hidden": true } ],
           "file_dialogs": [ { "filter_contains": "pfpre", "path": "p.pfpre" } ],
           "message_boxes": [ { "text_contains": "overwrite", "answer": "yes" } ],
           "actions": [ { "frame": 0, "panel": [ { "click": 2105 }, { "shot": "panel.png" } ],
                          "bake": { "kind": "cache", "file": "w.pel", "frames": [0, 1] } },
                        { "frame": 0, "settings": { "playFromCache": true, "cacheStem": "w" } } ])");
    write("scenes/scene.json", scene);
    // Output is "." in tankScene, so every relative output here lands in scenes/ beside the
    // inputs.
    const Result r = host("run scenes/scene.json --prt --obj --cache");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(read(path("scenes/scene.json")), scene);
    EXPECT_TRUE(fs::exists(dir_ / "scenes" / "panel.png")) << r.out;
    // The --cache frame 1 lands beside the scene under the fluid's name, next to the bake it
    // played.
    EXPECT_TRUE(fs::exists(dir_ / "scenes" / "Tank_0001.pel")) << r.out;
}

// A run that plays a cache converts it: --prt writes the played frames' particles (the fluid and
// each whitewater layer), --cache the played frames themselves, byte for byte.
TEST_F(HostileInput, CachePlaybackExportsThePlayedFrames) {
    // Two frames with different x0, 1 and 7, so each exported file can be matched to the frame it
    // came from.
    fs::create_directories(dir_ / "seq");
    write("seq/Tank_0000.pel", cacheFrameBytes(1.f));
    write("seq/Tank_0001.pel", cacheFrameBytes(7.f));
    // Per the first test's case, an emitter-only fluid alone ends with code 3 as holding nothing,
    // so the particles here can come only from the played cache.
    write("play.json",
          tankScene("Tank", R"(, "emitterOnly": true, "playFromCache": true, "cacheStem": "seq/Tank")"));
    const Result r = host("run play.json --out out --prt --cache");
    ASSERT_EQ(r.code, 0) << r.out;
    // The summary of the --cache export must count both played frames.
    EXPECT_NE(r.out.find("files: cache in out: 2 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fluid 2 foam 2"), std::string::npos) << r.out;
    for (const auto& [frame, x0] : {std::pair<int, float>{0, 1.f}, {1, 7.f}}) {
        SCOPED_TRACE(frame);
        // "_000" plus the frame number names frames 0 to 9 only, which covers the two played here.
        const std::string n = "_000" + std::to_string(frame);
        // --cache of a played frame must copy it unchanged, not re-encode it.
        EXPECT_EQ(read(path("out/Tank" + n + ".pel")), read(path("seq/Tank" + n + ".pel")));
        // The PRT files: the particle count (int64 at 48), then after the channel table the zlib
        // stream's one stored block (2 + 5 bytes of headers) holds the records, Position first.
        const std::string fluid = read(path("out/Tank" + n + ".prt"));
        // The file must be long enough for the header, the channel table, the stored-block headers
        // and three 72-byte records: 68 + 440 + 7 + 216 = 731 bytes.
        ASSERT_GT(fluid.size(), 68u + 10 * 44 + 7 + 3 * 18 * 4);
        int64_t count = 0;
        std::memcpy(&count, fluid.data() + 48, 8);
        EXPECT_EQ(count, 3);
        for (int i = 0; i < 3; ++i) {
            float position[3];
            // Records are 18 floats (72 bytes) with Position first. Particle 2's position starts
            // at 68 + 440 + 7 + 144 = 659.
            std::memcpy(position, fluid.data() + 68 + 10 * 44 + 7 + size_t(i) * 18 * 4, sizeof position);
            EXPECT_EQ(position[0], x0 + float(i));
            EXPECT_EQ(position[1], 2.f);
            EXPECT_EQ(position[2], 3.f);
        }
        const std::string foam = read(path("out/Tank_foam" + n + ".prt"));
        // More than 56 bytes, so the int64 count at offset 48 lies inside the file.
        ASSERT_GT(foam.size(), 56u);
        std::memcpy(&count, foam.data() + 48, 8);
        EXPECT_EQ(count, 1) << "the live foam slot, not the free one";
    }
}

// The small traps at the program's edge: each ends with its exit code and says why.
TEST_F(HostileInput, SmallTrapsSayWhy) {
    struct Case {
        const char* what;
        std::string scene;  // scene.json
        std::string args;
        std::string before;  // shell commands before the program (a file-size limit)
        int code;
        std::string message;      // in the output
        std::string absent = "";  // not in the output
        bool framesRun = true;
    };
    // A full disk: a file-size limit of 64 KiB, with the signal it raises ignored, so a write
    // fails as on a full disk.
    const std::string full = "ulimit -f 64 && trap '' XFSZ &&";
    // The surface mesh is on, so --obj has a mesh to write and the OBJ case reaches its write.
    const std::string surface = tankScene("Tank", R"(, "surfaceMesh": true)");
    const std::string shotAt = R"(, "actions": [ { "frame": )";
    const std::vector<Case> cases = {
        {"a full disk during --cache", tankScene("Tank", ""), "run scene.json --out out --cache", full, 1,
         "cannot write the cache frame out/Tank_0000.pel of frame 0: the write failed; the disk may be full"},
        {"a full disk during --prt", tankScene("Tank", ""), "run scene.json --out out --prt", full, 1,
         "cannot write the PRT file out/Tank_0000.prt of frame 0: the write failed; the disk may be full"},
        {"a full disk during --obj", surface, "run scene.json --out out --obj", full, 1,
         "cannot write the OBJ file out/Tank_0000.obj of frame 0: the write failed; the disk may be full"},
        {"a picture folder that takes no file", tankScene("Tank", ""), "run scene.json --pictures /proc", "",
         1, "--pictures: cannot write into the folder /proc", "", false},
        {"a panel shot naming a folder",
         tankScene("Tank", "", shotAt + R"(0, "panel": [ { "shot": "sub" } ] } ])"), "run scene.json", "", 1,
         "panel.shot: sub is a folder; a panel shot names its picture file", "", false},
        {"a shot the run never took is not named as written",
         tankScene("Tank", "", shotAt + R"(5, "panel": [ { "shot": "old.png" } ] } ])"), "run scene.json", "",
         0, "2 simulated", "written by the scene"},
        {"a shot the run took is named",
         tankScene("Tank", "", shotAt + R"(1, "panel": [ { "shot": "old.png" } ] } ])"), "run scene.json", "",
         0, "files: written by the scene: old.png"},
        {"a map at the last frame it states", "",
         "map PellimarFX_Ocean --frame 100000 --size 8x8 --out m.png", "", 0, "wrote m.png"},
        {"a map past it", "", "map PellimarFX_Ocean --frame 100001 --size 8x8 --out m.png", "", 2,
         "--frame needs a frame between -100000 and 100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        // sub exists so the panel-shot case that names "sub" meets a folder.
        fs::create_directories(dir_ / "sub");
        if (!c.scene.empty()) write("scene.json", c.scene);
        // old.png holds text from an "earlier run". The shot at frame 5 never plays, so the file
        // stays as written and the summary must not name it. The shot at frame 1 replaces it and
        // is named.
        write("old.png", "a picture of an earlier run");
        const Result r = host(c.args, c.before);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // An empty `absent` means no check.
        if (!c.absent.empty()) {
            EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
        }
        if (!c.framesRun) {
            EXPECT_EQ(r.out.find("frame     0"), std::string::npos) << "refused after a frame ran\n" << r.out;
        }
        // With an error_code the iteration ends quietly when out/ does not exist, as in cases
        // without --out. Otherwise every .tmp a failed write left in out/ is reported.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "out", ec))
            EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " was left behind";
    }
}

// A cache sequence shipped beside its scene plays from there whatever the output folder, and a
// relative stem that names the scene's own bake plays that bake under the output folder.
TEST_F(HostileInput, RelativeCacheStemsResolveBesideTheSceneOrToItsOwnBake) {
    fs::create_directories(dir_ / "scenes");
    write("bake.json", tankScene("Tank", ""));
    // Bakes frames 0 and 1 into scenes/seq under the default "Tank" stem, so the sequence lies
    // beside scenes/play.json.
    const Result baked = host("run bake.json --out scenes/seq --cache");
    ASSERT_EQ(baked.code, 0) << baked.out;
    write("scenes/play.json",
          tankScene("Tank", R"(, "emitterOnly": true, "playFromCache": true, "cacheStem": "seq/Tank")"));
    // With --out elsewhere, the stem seq/Tank must still resolve beside the scene, to
    // scenes/seq/Tank, and not under elsewhere/.
    const Result played = host("run scenes/play.json --out elsewhere");
    EXPECT_EQ(played.code, 0) << played.out;
    EXPECT_EQ(played.out.find("failed"), std::string::npos) << played.out;
    // Its own bake: written at frame 0 under the output folder, then played back from there.
    write("scenes/own.json",
          tankScene("Tank", "",
                    R"(, "message_boxes": [ { "text_contains": "overwrite", "answer": "yes" } ],
                       "actions": [ { "frame": 0, "bake": { "kind": "cache", "file": "mine/w.pel", "frames": [0, 1] } },
                                    { "frame": 0, "settings": { "playFromCache": true, "cacheStem": "mine/w" } } ])"));
    // Here the stem mine/w matches the scene's own frame-0 bake. That bake was written under out2,
    // so the stem must resolve to out2/mine/w.
    const Result own = host("run scenes/own.json --out out2");
    EXPECT_EQ(own.code, 0) << own.out;
    EXPECT_TRUE(fs::exists(dir_ / "out2" / "mine" / "w_0001.pel")) << own.out;
    // The bake must not be written beside the scene, even though its stem is relative like the
    // shipped one above.
    EXPECT_FALSE(fs::exists(dir_ / "scenes" / "mine")) << "nothing written beside the scene";
}

// A saved scene with a fluid object, loaded, opens the object's panel: --panel-shot draws it.
TEST_F(HostileInput, LoadedSceneDrawsItsPanel) {
    write("scene.json", tankScene("Tank", ""));
    // The scene has a fluid, so this save ends with 0. The fluid-less scenes of the killed-save
    // test end with 3.
    const Result saved = host("run scene.json --save saved.max");
    ASSERT_EQ(saved.code, 0) << saved.out;
    const Result loaded = host("load saved.max --frames 2-3 --panel-shot panel.png");
    EXPECT_EQ(loaded.code, 0) << loaded.out;
    EXPECT_NE(loaded.out.find("panel picture: panel.png"), std::string::npos) << loaded.out;
    // readPng fills the width only when cairo reads the file as a PNG, so a positive width shows a
    // real picture was written.
    EXPECT_GT(host_test::readPng(path("panel.png")).width, 0) << loaded.out;
}

// A chain of parents thousands of nodes deep plays, and a scene's node names never take a file
// outside the output folder: every output kind stays inside it under a one-component name.
TEST_F(HostileInput, DeepParentChainPlays) {
    std::string nodes =
        R"({ "frames": [0, 0], "nodes": [ { "name": "n0", "type": "box", "width": 1, "length": 1,
                           "height": 1, "hidden": true })";
    // Each node n(i) names n(i - 1) as its parent, so n19999 sits 19,999 parents deep. The run
    // must play it and end with 0.
    constexpr int kDepth = 20000;
    for (int i = 1; i < kDepth; ++i)
        nodes += ", { \"name\": \"n" + std::to_string(i) +
                 "\", \"type\": \"box\", \"width\": 1, \"length\": 1, "
                 "\"height\": 1, \"hidden\": true, \"parent\": \"n" +
                 std::to_string(i - 1) + "\" }";
    // The node list is closed and one fluid with kTank's settings is added, so the run plays one
    // frame with a fluid.
    write("deep.json", nodes + R"(], "fluid": { "name": "Tank", "settings": { )" + kTank + " } } }");
    const Result r = host("run deep.json");
    // Only the first 2,000 characters are shown on failure, so a long output stays readable.
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
}

TEST_F(HostileInput, NodeNamesNeverWriteOutsideTheOutputFolder) {
    // Parent steps, an absolute path, a bare "..", a colon and a reserved device name, used as the
    // fluid's name.
    const char* const names[] = {"../../escaped", "/abs/dir/x", "..", "a:b", "CON"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "work");
        // The surface mesh is on, so --obj writes files and all three kinds can be checked.
        write("work/scene.json", tankScene(name, R"(, "surfaceMesh": true)"));
        const std::string program = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
        int status = 0;
        // Run directly rather than through host(): from work/, with no timeout, so the scene's
        // relative output and --out resolve under work/.
        const std::string out =
            runCommand("cd '" + (dir_ / "work").string() + "' && PFX_WORKERS=2 '" + program +
                           "' run scene.json --out out --cache --prt --obj 2>&1",
                       status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        std::set<std::string> kinds;
        for (const std::string& f : allFiles()) {
            // The scene and the event log, which lives here because the fixture folder is
            // LOCALAPPDATA.
            if (f == "work/scene.json" || f.rfind("PellimarFX/", 0) == 0)
                continue;  // the scene, the event log
            // ASSERT ends the case at the first stray file, since the checks below assume the
            // "work/out/" prefix.
            ASSERT_EQ(f.rfind("work/out/", 0), 0u) << f << " was written outside the output folder\n" << out;
            // 9 is the length of "work/out/". What remains must be a bare file name with no
            // further folder.
            const std::string file = f.substr(9);
            EXPECT_EQ(file.find('/'), std::string::npos) << file;
            kinds.insert(fs::path(file).extension().string());
        }
        EXPECT_TRUE(kinds.count(".pel") && kinds.count(".prt") && kinds.count(".obj")) << out;
        // The summary names the files as they are.
        const std::string stem = fileNameComponent(name);
        EXPECT_NE(out.find("(" + stem + "_NNNN.pel)"), std::string::npos) << out;
    }
}

// Per the table: slash, backslash, colon and tab become "_". "", "." and ".." are replaced or
// wrapped. Device names such as CON, com1 and lpt9, in any case and with or without an extension,
// get a leading "_", but CONSOLE does not. A trailing dot gets "_" after it. Spaces stay.
TEST(FileNameComponent, MakesOneSafeComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"DamBreak", "DamBreak"},
        {"../../escaped", ".._.._escaped"},
        {"/abs/dir/x", "_abs_dir_x"},
        {"..", "_.._"},
        {".", "_._"},
        {"", "_"},
        {"a\\b", "a_b"},
        {"C:x", "C_x"},
        {"tab\there", "tab_here"},
        {"CON", "_CON"},
        {"com1.txt", "_com1.txt"},
        {"lpt9", "_lpt9"},
        {"CONSOLE", "CONSOLE"},
        {"name.", "name._"},
        {"Wave 2", "Wave 2"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(fileNameComponent(in), want) << in;
}

TEST_F(HostileInput, StaleTemporariesOfTheRunsOwnFilesAreRemoved) {
    write("scene.json", tankScene("Tank", ""));
    fs::create_directories(dir_ / "out");
    // Named like a temporary of this run's frame-0 PRT file: the final name, a dot, twelve hex
    // digits and ".tmp". With no lock on it, the run must remove it.
    const std::string stale = "out/Tank_0000.prt.0123456789ab.tmp";
    // The same shape, for frame 1's file. It is locked below, as a writer still at work would hold
    // it.
    const std::string held = "out/Tank_0001.prt.ba9876543210.tmp";
    // The same shape but a stem this run does not write, so it is not the run's to remove.
    const std::string other = "out/Other_0000.prt.0123456789ab.tmp";
    // Ends in .tmp but lacks the final-name-and-digits shape, so it must stay.
    const std::string notOurs = "out/Tank_notes.tmp";
    for (const std::string& f : {stale, held, other, notOurs}) write(f, "cut short");
    // A writer that is still at work holds its temporary file locked.
    const int fd = ::open(path(held).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const Result r = host("run scene.json --out out --prt");
    ::close(fd);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(fs::exists(path(stale)));
    EXPECT_TRUE(fs::exists(path(held))) << "removed a file a live writer holds";
    EXPECT_TRUE(fs::exists(path(other)));
    EXPECT_TRUE(fs::exists(path(notOurs)));
    // The run still writes frame 1's PRT file with the locked temporary of that name beside it.
    EXPECT_TRUE(fs::exists(dir_ / "out" / "Tank_0001.prt"));
}

// --save killed at seeded moments while it writes: the file under the final name is always a
// whole saved scene, the previous one or the new one.
TEST_F(HostileInput, KilledSaveKeepsThePreviousFile) {
    // Large enough that writing it takes a while: a few dense spheres.
    std::string nodes;
    // Twelve spheres of 200 segments each make the save large enough for a kill to land while it
    // writes.
    for (int i = 0; i < 12; ++i)
        nodes += std::string(i ? ", " : "") + "{ \"name\": \"s" + std::to_string(i) +
                 "\", \"type\": \"sphere\", \"radius\": 1, \"segments\": 200, \"hidden\": true }";
    const std::string program = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    write("old.json", R"({ "frames": [0, 0] })");
    write("new.json", "{ \"frames\": [0, 0], \"nodes\": [ " + nodes + " ] }");
    // The previous save, and the save the killed runs would write.
    ASSERT_EQ(host("run old.json --save old.max").code, 3);
    ASSERT_EQ(host("run new.json --save new.max").code, 3);
    const std::string previous = read(path("old.max")), complete = read(path("new.max"));
    ASSERT_FALSE(previous.empty());
    // The new save is larger, so the two wanted contents are distinct and a partial file matches
    // neither.
    ASSERT_GT(complete.size(), previous.size());

    // A fixed seed, so every run of the test uses the same delays.
    std::mt19937 rng(20261215);
    int sawNew = 0, killedWhileWriting = 0;
    for (int run = 0; run < 8; ++run) {
        // Each run starts with target.max holding the previous save.
        fs::copy_file(path("old.max"), path("target.max"), fs::copy_options::overwrite_existing);
        const std::string target = this->target(), scene = path("new.json");
        const pid_t pid = fork();
        if (pid == 0) {
            // The child's output goes to /dev/null so the killed runs print nothing into the
            // test's log.
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            ::execl(program.c_str(), program.c_str(), "run", scene.c_str(), "--save", target.c_str(),
                    nullptr);
            // Reached only when execl fails. _exit ends the child without running the test
            // framework's exit handlers copied from the parent.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // While the save writes: as soon as its temporary file shows, after a seeded delay of up to
        // a few milliseconds (the write takes about ten).
        const int delayUs = std::uniform_int_distribution<int>(0, 12000)(rng);
        bool killed = false;
        // Polls every 50 microseconds, at most 100,000 times, for the save's temporary file.
        for (int poll = 0; poll < 100000 && !killed; ++poll) {
            int status = 0;
            // The child ended on its own before any temporary appeared, so this run counts no
            // kill.
            if (::waitpid(pid, &status, WNOHANG) == pid) break;  // ended before the kill
            // The temporary is any file starting "target.max." with the extension ".tmp".
            for (const auto& e : fs::directory_iterator(dir_))
                if (e.path().filename().string().rfind("target.max.", 0) == 0 &&
                    e.path().extension() == ".tmp") {
                    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                    ::kill(pid, SIGKILL);
                    killed = true;
                    ++killedWhileWriting;
                    break;
                }
            if (!killed) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // Kills a child that is still running when no temporary was seen.
        if (!killed) ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::string now = read(target);
        // Whatever moment the kill landed, the final name holds a whole file: the previous save or
        // the new one, never a partial one.
        EXPECT_TRUE(now == previous || now == complete) << "run " << run << ": " << now.size() << " bytes";
        sawNew += now == complete;
    }
    // The next save removes what the killed ones left.
    ASSERT_EQ(host("run old.json --save target.max").code, 3);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " was left behind";
    EXPECT_EQ(read(target()), previous);
    // At least one kill must have landed while a temporary existed, or the test proved nothing
    // about killed writes.
    EXPECT_GT(killedWhileWriting, 0);
    // At least one run must have kept the previous file, meaning some kill landed before the
    // rename replaced it.
    EXPECT_LT(sawNew, 8) << "no kill landed before the rename";
}

}  // namespace
