// pfx-host run as a user meets it: settings refused with their reason, a setup the plug-in blocks
// reported with its reason and exit code 3, warnings for picks whose stage is not built, folders
// where files are expected, --save checked before the first frame, and the frame line and summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/commands.h"
#include "host/host_session.h"
#include "host_test_helper.h"

using host_test::HostFixture;

namespace {

using HostRun = HostFixture;

// The exit code of one run and the text it wrote to stdout and stderr.
struct RunResult {
    int code = 0;
    std::string out, err;
};

// Calls runRunCommand directly with string streams, so each test reads the command's output and
// exit code without starting the pfx-host program.
RunResult run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    RunResult r;
    r.code = runRunCommand(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Each search restarts one character after the last match, so matches may overlap: count("aaa",
// "aa") is 2.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A tiny domain that simulates in a few milliseconds a frame.
const char* kTinyFluid = R"("domX": 40, "domY": 40, "domZ": 40, "resolution": 16)";

TEST_F(HostRun, SettingsOutsideTheirRangeOrReadOnlyAreRefusedWithTheReason) {
    struct Case {
        const char* settings;  // the fluid's settings object, without braces
        const char* message;   // on stderr
    };
    // 300 characters is over the 259-unit limit; the error must still stay under 300 bytes
    // (checked below), so the message names the limit without quoting the whole value.
    const std::string longText(300, 'a');
    const std::string longSetting = "\"cacheStem\": \"" + longText + "\"";
    // Range errors quote the value and both bounds (1e9 is shown as 1000000000); status values are
    // read-only; a misspelt name gets the nearest known name as a suggestion.
    const Case cases[] = {
        {R"("resolution": 4096)", "fluid.settings.resolution: \"resolution\" = 4096 is outside 16 .. 1024"},
        {R"("resolution": 1e9)",
         "fluid.settings.resolution: \"resolution\" = 1000000000 is outside 16 .. 1024"},
        {R"("maxParticles": 2147483647)", "is outside 1000 .. 1000000000"},
        {R"("domX": -100)", "fluid.settings.domX: \"domX\" = -100 is outside 20 .. 6000"},
        {R"("pressureIters": 2000000000)", "\"pressureIters\" = 2000000000 is outside 20 .. 2000"},
        {R"("particleCount": 5)", "fluid.settings.particleCount: \"particleCount\" is read-only"},
        {R"("gridNx": 5)", "\"gridNx\" is read-only"},
        {R"("resolutionUsed": 64)", "\"resolutionUsed\" is read-only"},
        {R"("holdText": "x")", "\"holdText\" is read-only"},
        {R"("presureIters": 50)", "unknown setting \"presureIters\"; did you mean \"pressureIters\"?"},
        {longSetting.c_str(), "\"cacheStem\" is too long: at most 259 UTF-16 units"},
    };
    for (const Case& c : cases) {
        // scene.json is rewritten for each case; the settings text goes between the braces of the
        // settings object.
        const std::string scene =
            write("scene.json",
                  std::string(R"({ "frames": [0, 1], "fluid": { "settings": { )") + c.settings + " } } }");
        RunResult r = run({scene});
        EXPECT_EQ(r.code, 1) << c.settings;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.settings << "\n" << r.err;
        // A refused setting stops the run while the scene is read, so no frame line is printed.
        EXPECT_EQ(r.out.find("frame "), std::string::npos)
            << "refused before the first frame: " << c.settings;
        EXPECT_LT(r.err.size(), 300u) << "values are quoted short: " << r.err;
    }
    // An action's setting takes the same range, named by its frame.
    const std::string scene =
        write("action.json",
              std::string(R"({ "frames": [0, 2], "fluid": { "settings": { )") + kTinyFluid +
                  R"( } }, "actions": [ { "frame": 1, "settings": { "pressureIters": 2000000000 } } ] })");
    // A setting in an action gets the same range check, and the run is still refused before frame
    // 0 even though the action is for frame 1; the error path starts with the action's frame
    // instead of fluid.settings.
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(
        r.err.find(
            "actions (frame 1).settings.pressureIters: \"pressureIters\" = 2000000000 is outside 20 .. 2000"),
        std::string::npos)
        << r.err;
}

TEST_F(HostRun, ABlockedSetupSaysWhyOnTheFrameLineAndExitsThree) {
    // In range, but far more memory than the device has: the plug-in blocks every frame.
    const std::string scene = write(
        "scene.json",
        R"({ "frames": [0, 2], "fluid": { "settings": { "maxParticles": 1000000000, "resolution": 1024 } } })");
    // Exit code 3 is kept apart from 1 (scene refused) and 2 (usage), so a script can tell a
    // blocked setup from a scene that could not be read.
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    // Three frames, all blocked: the reason is printed once, on the first frame, and the other two
    // print "blocked (as above)", so the counts are 1 and 2.
    EXPECT_EQ(count(r.out, "  blocked: needs "), 1u) << "the reason once, when it changes:\n" << r.out;
    EXPECT_EQ(count(r.out, "blocked (as above)"), 2u) << r.out;
    EXPECT_NE(r.out.find("0 simulated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run: not simulated (3 frames): blocked: needs "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("no frame simulated anything: blocked: needs "), std::string::npos) << r.err;
}

TEST_F(HostRun, AMemoryHoldSaysHeldOnTheFrameLine) {
    // A reserve larger than the free device memory holds the stepping until an action lowers it.
    const std::string scene =
        write("scene.json", std::string(R"({ "frames": [0, 3], "fluid": { "settings": { )") + kTinyFluid +
                                R"(, "vramGuard": true, "vramReserveMB": 8192 } },
                             "actions": [ { "frame": 2, "settings": { "vramReserveMB": 64 } } ] })");
    // Frames 0 and 1 are held; the action at frame 2 lowers the reserve, so frames 2 and 3
    // simulate. That gives 2 held lines, one "simulating again", and 2 of 4 frames simulated, and
    // the exit code is 0 because some frames did simulate.
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.out, "  held: VRAM HOLD: "), 2u) << r.out;
    EXPECT_EQ(count(r.out, "simulating again"), 1u) << r.out;
    EXPECT_NE(r.out.find("run: 4 frames (0 to 3), 2 simulated"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "run: not simulated (2 frames): VRAM HOLD: "), 1u) << r.out;
}

TEST_F(HostRun, FrameLineAndSummaryShowTimes) {
    const std::string scene =
        write("scene.json",
              std::string(R"({ "frames": [0, 1], "fluid": { "settings": { )") + kTinyFluid + " } } }");
    RunResult r = run({scene});
    ASSERT_EQ(r.code, 0) << r.err;
    // Each of the two frames prints its elapsed and remaining time; the summary then breaks the
    // wall time down into simulation, pictures and files.
    EXPECT_EQ(count(r.out, "  elapsed "), 2u) << r.out;
    EXPECT_EQ(count(r.out, "  left "), 2u) << r.out;
    EXPECT_EQ(r.out.find("held"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run: 2 frames (0 to 1), 2 simulated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wall "), std::string::npos);
    EXPECT_NE(r.out.find("simulation "), std::string::npos);
    EXPECT_NE(r.out.find("pictures "), std::string::npos);
    EXPECT_NE(r.out.find("files "), std::string::npos);
}

// With a surface mesh the object shows no particles of its own: the frame line and the summary
// give the simulation's particles (as a run without the surface does) and the mesh beside them.
TEST_F(HostRun, ASurfaceRunPrintsTheSimulationsParticlesAndItsMesh) {
    // Keeps the lines that sscanf reads as "frame N particles M"; the space in the format matches
    // any run of whitespace, so the padded frame number still parses. Each kept line stores its
    // particle count and the text after "  left " (7 characters).
    const auto frameLines = [](const std::string& out) {
        std::vector<std::pair<int, std::string>> lines;  // particles, what follows "left ..."
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            int f = 0, particles = -1;
            if (std::sscanf(line.c_str(), "frame %d particles %d", &f, &particles) == 2)
                lines.emplace_back(particles, line.substr(line.find("  left ") + 7));
        }
        return lines;
    };
    // The settings object is left open so each run can add its own fields and close it.
    const std::string base = std::string(R"({ "frames": [0, 2], "fluid": { "settings": { )") + kTinyFluid;
    RunResult points = run({write("points.json", base + " } } }")});
    RunResult surface = run({write("surface.json", base + R"(, "surfaceMesh": true } } })")});
    ASSERT_EQ(points.code, 0) << points.err;
    ASSERT_EQ(surface.code, 0) << surface.err;
    const auto a = frameLines(points.out), b = frameLines(surface.out);
    ASSERT_EQ(a.size(), 3u) << points.out;
    ASSERT_EQ(b.size(), 3u) << surface.out;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_GT(b[i].first, 1000) << surface.out;
        // The surface run must report the same particle count as the point run for every frame:
        // the mesh is reported beside the particles, not instead of them.
        EXPECT_EQ(b[i].first, a[i].first) << "frame " << i;
        EXPECT_EQ(a[i].second.find("mesh"), std::string::npos) << a[i].second;
        int vertices = 0, faces = 0;
        const size_t at = b[i].second.find("mesh ");
        ASSERT_NE(at, std::string::npos) << b[i].second;
        // Reads the counts from "mesh N vertices M faces" after the remaining-time text; both must
        // be non-zero on every frame.
        ASSERT_EQ(std::sscanf(b[i].second.c_str() + at, "mesh %d vertices %d faces", &vertices, &faces), 2);
        EXPECT_GT(vertices, 0);
        EXPECT_GT(faces, 0);
    }
    // The summary uses the last frame's particle count, followed by the mesh.
    const std::string summary = "simulated  " + std::to_string(b.back().first) + " particles  mesh ";
    EXPECT_NE(surface.out.find(summary), std::string::npos) << surface.out;
}

TEST_F(HostRun, PicksOfEveryRoleAreTakenWithoutWarning) {
    // The one Rock node is picked as a material source and a collider at the start and as a
    // floater from frame 1. A role whose stage was not built would make the run print "warning: "
    // on stderr.
    const std::string scene = write(
        "scene.json",
        std::string(
            R"({ "frames": [0, 2], "nodes": [ { "name": "Rock", "type": "box", "width": 5, "length": 5, "height": 5 } ],
                         "fluid": { "settings": { )") +
            kTinyFluid + R"( } }, "picks": { "material_sources": ["Rock"], "colliders": ["Rock"] },
                         "actions": [ { "frame": 1, "picks": { "floaters": ["Rock"] } } ] })");
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 0) << r.err;
    // Every role's stage is built: nothing warns that a pick is ignored.
    EXPECT_EQ(r.err.find("warning: "), std::string::npos) << r.err;
}

TEST_F(HostRun, FoldersWhereFilesBelongAreNamedAsFolders) {
    // Folders named like files: statue.obj stands where a node's OBJ file should be, and
    // scene_dir.json where the scene file should be.
    std::filesystem::create_directories(dir_ / "statue.obj");
    std::filesystem::create_directories(dir_ / "scene_dir.json");
    const std::string scene = write(
        "scene.json", R"({ "nodes": [ { "name": "Box", "type": "box", "width": 1, "length": 1, "height": 1 },
                                            { "name": "Statue", "type": "obj", "file": "statue.obj" } ] })");
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 1);
    // The error names the JSON path of the node's file. The absence of "MB" shows the folder is
    // not reported as a file over the size limit.
    EXPECT_NE(r.err.find("nodes[1].file: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("MB"), std::string::npos) << r.err;

    // The scene path itself is a folder, which is refused with the same wording.
    RunResult s = run({path("scene_dir.json")});
    EXPECT_EQ(s.code, 1);
    EXPECT_NE(s.err.find("is a folder"), std::string::npos) << s.err;
}

TEST_F(HostRun, SaveIsCheckedBeforeTheFirstFrame) {
    const std::string scene =
        write("scene.json",
              std::string(R"({ "frames": [0, 1], "fluid": { "settings": { )") + kTinyFluid + " } } }");
    std::filesystem::create_directories(dir_ / "a_folder");
    // A folder and a path whose parent folder does not exist: both are refused with a "--save: "
    // error and exit code 1 before any frame is played.
    const std::string places[] = {path("a_folder"), path("missing/scene.max")};
    for (const std::string& place : places) {
        RunResult r = run({scene, "--save", place});
        EXPECT_EQ(r.code, 1) << place;
        EXPECT_NE(r.err.find("--save: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("frame "), std::string::npos) << "no frame was played for " << place;
    }
}

}  // namespace

namespace {

// The rows of the settings record: role, offset and size (expanded from the rows themselves).
struct RecordRow {
    // Views into the string literals the macro makes, so they stay valid for the whole run.
    std::string_view name, role;
    uint32_t offset, bytes;
};
// Each row of settings_rows.def becomes a RecordRow whose size is count times the element size,
// compared as stringized type text: 1 byte for Bool8, 2 for Utf16, 4 for anything else. For
// example, a Utf16 row with count 8 spans 16 bytes.
#define SETTING(name, type, count, offset, role, ...)                      \
    RecordRow{#name, #role, offset,                                        \
              uint32_t(count) * (std::string_view(#type) == "Bool8"   ? 1u \
                                 : std::string_view(#type) == "Utf16" ? 2u \
                                                                      : 4u)},
// Padding and reserved rows expand to nothing, so their bytes fall to the "padding" default in the
// comparison below.
#define SETTING_PADDING(offset, bytes)
#define SETTING_RESERVED(offset, bytes)
const RecordRow kRecordRows[] = {
#include "fluid/settings/settings_rows.def"
};

// The settings record a saved scene holds: the bytes after chunk 0x1000's version 1 and size.
std::string settingsRecordOf(const std::string& file) {
    // Reads the whole saved file as raw bytes.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const char header[8] = {1, 0, 0, 0, char(0x0C), char(0x15), 0, 0};  // version 1, 5,388 bytes
    // Takes the first match of the 8-byte header. When there is no match, or fewer than 5,388
    // bytes follow it, the function returns an empty string, which the size check in the test
    // turns into a failure.
    const size_t at = bytes.find(std::string(header, 8));
    if (at == std::string::npos || at + 8 + 5388 > bytes.size()) return {};
    return bytes.substr(at + 8, 5388);
}

// A scene saved with --save plays again with `load` (and `run --load`), and a load followed by a
// save gives back the settings record bit for bit.
TEST_F(HostRun, ASavedSceneLoadsAndPlays) {
    // Ten frames with two settings given explicit values, which the saved record must carry.
    const std::string scene =
        write("scene.json", std::string(R"({ "frames": [0, 10], "fluid": { "settings": { )") + kTinyFluid +
                                R"(, "gravity": -500, "flipRatio": 0.8 } } })");
    const std::string saved = path("after10.max");
    RunResult r = run({scene, "--save", saved});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string record = settingsRecordOf(saved);
    ASSERT_EQ(record.size(), 5388u);

    // Loaded and saved again without a frame played in between.
    {
        HostSession session;
        std::string error;
        ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
        ASSERT_TRUE(session.loadScene(saved, error)) << error;
        ASSERT_TRUE(session.saveScene(path("again.max"), error)) << error;
    }
    const std::string again = settingsRecordOf(path("again.max"));
    ASSERT_EQ(again.size(), record.size());
    // Every setting comes back bit for bit; only what a load resets by design (status values the
    // evaluation writes back, one-shot requests) may differ.
    std::string changed;
    // For each byte that differs, the row covering its offset gives its role and name; a byte
    // outside every row counts as padding. Differences in Status and Request rows are allowed; any
    // other is listed as name@offset.
    for (size_t i = 0; i < record.size(); ++i) {
        if (record[i] == again[i]) continue;
        std::string_view role = "padding", name = "";
        for (const RecordRow& row : kRecordRows)
            if (i >= row.offset && i < row.offset + row.bytes) role = row.role, name = row.name;
        if (role != "Status" && role != "Request")
            changed += " " + std::string(name) + "@" + std::to_string(i);
    }
    EXPECT_TRUE(changed.empty()) << "settings changed in a round trip:" << changed;

    // Played from the saved scene: its own frame range and its settings.
    RunResult loaded = run({"--load", saved, "--frames", "0-1"});
    EXPECT_EQ(loaded.code, 0) << loaded.err;
    EXPECT_NE(loaded.out.find("run: 2 frames (0 to 1), 2 simulated"), std::string::npos) << loaded.out;
    RunResult whole = run({"--load", saved});
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_NE(whole.out.find("run: 11 frames (0 to 10)"), std::string::npos) << whole.out;

    // Not a saved scene: a clear error, nothing played.
    RunResult bad = run({"--load", scene});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out.find("frame "), std::string::npos);
    RunResult both = run({scene, "--load", saved});
    EXPECT_EQ(both.code, 2);
}

}  // namespace

namespace {

// --out DIR --prt --cache writes a PRT file and a cache frame per frame through the plug-in's
// writers, and says so.
TEST_F(HostRun, PrtFilesAndCacheFramesPerFrameInTheOutputFolder) {
    // The fluid is named Water, so the output files are Water_0000 to Water_0002 for the three
    // frames.
    const std::string scene =
        write("scene.json", std::string(R"({ "frames": [0, 2], "fluid": { "name": "Water", "settings": { )") +
                                kTinyFluid + " } } }");
    RunResult r = run({scene, "--out", path("out"), "--prt", "--cache"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("files: cache in " + path("out") + ": 3 frames (Water_NNNN.pel)"), std::string::npos)
        << r.out;
    for (const char* name : {"Water_0000.pel", "Water_0001.pel", "Water_0002.pel"}) {
        std::ifstream in(dir_ / "out" / name, std::ios::binary);
        char magic[4] = {};
        // Each cache frame begins with the four bytes "PELF".
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "PELF") << name;
    }
    EXPECT_NE(r.out.find("files: PRT in " + path("out") + ": fluid 3 (Water_NNNN.prt)"), std::string::npos)
        << r.out;
    for (const char* name : {"Water_0000.prt", "Water_0001.prt", "Water_0002.prt"}) {
        std::ifstream in(dir_ / "out" / name, std::ios::binary);
        char magic[8] = {};
        in.read(magic, 8);
        // For the PRT files only bytes 1 to 3 are compared; byte 0 is not checked.
        EXPECT_EQ(std::string(magic + 1, 3), "PRT") << name;
    }
    // --prt and --cache each need --out; without it the run is a usage error, code 2.
    RunResult noFolder = run({scene, "--prt"});
    EXPECT_EQ(noFolder.code, 2);
    EXPECT_NE(noFolder.err.find("--prt needs --out DIR"), std::string::npos) << noFolder.err;
    RunResult noCacheFolder = run({scene, "--cache"});
    EXPECT_EQ(noCacheFolder.code, 2);
    EXPECT_NE(noCacheFolder.err.find("--cache needs --out DIR"), std::string::npos) << noCacheFolder.err;
}

}  // namespace

namespace {

// The legend the pictures draw for the object's point cloud comes from the plug-in: what the
// colour means, the values of the ramp's ends and the ramp.
TEST_F(HostRun, PointCloudLegendFollowsTheColourSettings) {
    // The plug-in is loaded directly so its exported functions can be called by name.
    HostSession session;
    std::string error;
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    using LegendFn = int (*)(char*, int, float*, float*, float*);
    using SetFn = int (*)(const char*, const char*, char*, int);
    // pluginSymbol returns a raw address, which is cast to the signature each call expects; assert
    // that both were found before use.
    auto legend = reinterpret_cast<LegendFn>(session.pluginSymbol("pfxPointCloudLegend"));
    auto set = reinterpret_cast<SetFn>(session.pluginSymbol("pfxSetSettingChecked"));
    ASSERT_TRUE(legend && set);
    char meaning[96];
    float lo = -1, hi = -1, rgb[27];
    // Settings carry over from one case to the next: the second case changes only rampManual, so
    // speed colouring stays on from the first.
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        const char* meaning;
        float lo, hi;  // hi < 0: not checked
    } cases[] = {
        {{{"showWW", "0"},
          {"colorBySpeed", "1"},
          {"colorByTemp", "0"},
          {"rankColour", "0"},
          {"rampManual", "1"},
          {"rampMin", "10"},
          {"rampMax", "50"}},
         "speed (manual window)",
         10.f,
         50.f},
        {{{"rampManual", "0"}}, "speed (automatic)", 0.f, -1.f},
        {{{"colorByTemp", "1"}, {"showWW", "0"}}, "temperature (cold to hot)", 0.f, 1.f},
        {{{"colorByTemp", "0"}, {"colorBySpeed", "0"}, {"displayChannel", "-1"}, {"showWW", "0"}},
         "plain (no colour mode on)",
         0.f,
         0.f},
    };
    for (const Case& c : cases) {
        // The error buffer is null with size 0, so only the return value, 1 on success, is
        // checked.
        for (const auto& [name, value] : c.settings) ASSERT_EQ(set(name, value, nullptr, 0), 1) << name;
        ASSERT_EQ(legend(meaning, int(sizeof meaning), &lo, &hi, rgb), 1);
        EXPECT_EQ(std::string(meaning), c.meaning);
        EXPECT_FLOAT_EQ(lo, c.lo) << c.meaning;
        // A hi below zero marks a bound left unchecked, as for the automatic speed range.
        if (c.hi >= 0.f) {
            EXPECT_FLOAT_EQ(hi, c.hi) << c.meaning;
        }
    }
    // Without a buffer for the meaning, the legend call returns 0.
    EXPECT_EQ(legend(nullptr, 0, &lo, &hi, rgb), 0);
    // The factory colours again, for whoever uses this process's record next.
    for (const auto& [name, value] : {std::pair{"colorBySpeed", "1"},
                                      {"showWW", "1"},
                                      {"rampManual", "1"},
                                      {"rampMin", "0"},
                                      {"rampMax", "300"},
                                      {"colorByTemp", "0"},
                                      {"rankColour", "1"}})
        EXPECT_EQ(set(name, value, nullptr, 0), 1) << name;
}

}  // namespace

namespace {

// The dam break for six frames with --diag: the log describes the run that just played.
TEST_F(HostRun, DiagWritesTheLogOfTheRun) {
    // The dam-break example for frames 0 to 5; --diag names the log file to write.
    const std::string scene = std::string(PFX_SOURCE_DIR) + "/examples/dam-break.json";
    const std::string log = path("diag.txt");
    RunResult r = run({scene, "--frames", "0-5", "--diag", log});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("diagnostic log: " + log), std::string::npos) << r.out;
    int frames = 0, first = 0, last = 0, simulated = 0, particles = -1;
    const size_t at = r.out.find("run: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // Reads the five numbers of the summary line from where "run: " starts; the particle count is
    // then looked for in the log.
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "run: %d frames (%d to %d), %d simulated  %d particles",
                          &frames, &first, &last, &simulated, &particles),
              5)
        << r.out;
    ASSERT_GT(particles, 0);
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log's census must show the same live particle count as the summary and no NaN positions
    // or velocities.
    EXPECT_NE(text.find("Particle census: alive " + std::to_string(particles) + " | NaN pos 0 | NaN vel 0 |"),
              std::string::npos)
        << text;
    // The log's section headings are surrounded by CR LF line ends.
    EXPECT_NE(text.find("\r\n--- ACTIVE SYSTEMS (what you are paying for) ---\r\n"), std::string::npos);
    const size_t split = text.find("--- WHERE THE FRAME WENT (");
    ASSERT_NE(split, std::string::npos) << text;
    // atof reads the number just after "(", the total time the heading splits; it must be
    // positive.
    const double total = std::atof(text.c_str() + split + std::strlen("--- WHERE THE FRAME WENT ("));
    EXPECT_GT(total, 0.0) << text.substr(split, 80);
}

TEST_F(HostRun, DiagPlaceIsCheckedBeforeTheFirstFrame) {
    const std::string scene =
        write("scene.json",
              std::string(R"({ "frames": [0, 1], "fluid": { "settings": { )") + kTinyFluid + " } } }");
    // A log path whose folder does not exist exits with code 1 before any frame; --diag with no
    // path after it is a usage error, code 2.
    RunResult r = run({scene, "--diag", path("missing/diag.txt")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--diag: the folder of"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("frame "), std::string::npos) << r.out;
    EXPECT_EQ(run({scene, "--diag"}).code, 2);
}

}  // namespace

namespace {

// --out DIR --obj writes the surface mesh of every simulated frame through the plug-in's OBJ
// writer; without BUILD SURFACE MESH or without a folder it refuses before the first frame.
TEST_F(HostRun, ObjFilesOfTheSurfacePerFrame) {
    // BUILD SURFACE MESH is on, so each simulated frame has a mesh to write.
    const std::string surface = write(
        "surface.json", std::string(R"({ "frames": [0, 1], "fluid": { "name": "Water", "settings": { )") +
                            kTinyFluid + R"(, "surfaceMesh": true } } })");
    RunResult r = run({surface, "--out", path("out"), "--obj"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("files: OBJ in " + path("out") + ": 2 frames (Water_NNNN.obj)"), std::string::npos)
        << r.out;
    for (const char* name : {"Water_0000.obj", "Water_0001.obj"}) {
        std::ifstream in(dir_ / "out" / name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Searching for "\nv " and "\nf " needs at least one vertex line and one face line that
        // are not the file's first line.
        EXPECT_NE(text.find("\nv "), std::string::npos) << name;
        EXPECT_NE(text.find("\nf "), std::string::npos) << name;
    }

    const std::string points = write(
        "points.json", std::string(R"({ "frames": [0, 1], "fluid": { "name": "Water", "settings": { )") +
                           kTinyFluid + " } } }");
    // With the surface mesh off, --obj is refused as a usage error, code 2, before any frame is
    // played; without --out it is refused the same way.
    RunResult off = run({points, "--out", path("out2"), "--obj"});
    EXPECT_EQ(off.code, 2);
    EXPECT_NE(off.err.find("BUILD SURFACE MESH is off"), std::string::npos) << off.err;
    EXPECT_EQ(off.out.find("frame "), std::string::npos) << off.out;
    RunResult noFolder = run({surface, "--obj"});
    EXPECT_EQ(noFolder.code, 2);
    EXPECT_NE(noFolder.err.find("--obj needs --out DIR"), std::string::npos) << noFolder.err;
}

}  // namespace
