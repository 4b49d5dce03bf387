// pfx-host run as a user meets it: settings refused with their reason, a setup the plug-in blocks
// reported with its reason and exit code 3, warnings for picks whose stage is not built, folders
// where files are expected, --save checked before the first frame, and the frame line and summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "host/commands.h"
#include "host_test_helper.h"

using host_test::HostFixture;

namespace {

using HostRun = HostFixture;

struct RunResult {
    int code = 0;
    std::string out, err;
};

RunResult run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    RunResult r;
    r.code = runRunCommand(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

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
    const std::string longText(300, 'a');
    const std::string longSetting = "\"cacheStem\": \"" + longText + "\"";
    const Case cases[] = {
        {R"("resolution": 4096)", "fluid.settings.resolution: \"resolution\" = 4096 is outside 16 .. 1024"},
        {R"("resolution": 1e9)", "fluid.settings.resolution: \"resolution\" = 1000000000 is outside 16 .. 1024"},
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
        const std::string scene =
            write("scene.json", std::string(R"({ "frames": [0, 1], "fluid": { "settings": { )") + c.settings + " } } }");
        RunResult r = run({scene});
        EXPECT_EQ(r.code, 1) << c.settings;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.settings << "\n" << r.err;
        EXPECT_EQ(r.out.find("frame "), std::string::npos) << "refused before the first frame: " << c.settings;
        EXPECT_LT(r.err.size(), 300u) << "values are quoted short: " << r.err;
    }
    // An action's setting takes the same range, named by its frame.
    const std::string scene = write("action.json", std::string(R"({ "frames": [0, 2], "fluid": { "settings": { )") +
                                                       kTinyFluid +
                                                       R"( } }, "actions": [ { "frame": 1, "settings": { "pressureIters": 2000000000 } } ] })");
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("actions (frame 1).settings.pressureIters: \"pressureIters\" = 2000000000 is outside 20 .. 2000"),
              std::string::npos)
        << r.err;
}

TEST_F(HostRun, ABlockedSetupSaysWhyOnTheFrameLineAndExitsThree) {
    // In range, but far more memory than the device has: the plug-in blocks every frame.
    const std::string scene = write(
        "scene.json", R"({ "frames": [0, 2], "fluid": { "settings": { "maxParticles": 1000000000, "resolution": 1024 } } })");
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_EQ(count(r.out, "  blocked: needs "), 1u) << "the reason once, when it changes:\n" << r.out;
    EXPECT_EQ(count(r.out, "blocked (as above)"), 2u) << r.out;
    EXPECT_NE(r.out.find("0 simulated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run: not simulated: blocked: needs "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("no frame simulated anything: blocked: needs "), std::string::npos) << r.err;
}

TEST_F(HostRun, FrameLineAndSummaryShowTimes) {
    const std::string scene =
        write("scene.json", std::string(R"({ "frames": [0, 1], "fluid": { "settings": { )") + kTinyFluid + " } } }");
    RunResult r = run({scene});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.out, "  elapsed "), 2u) << r.out;
    EXPECT_EQ(count(r.out, "  left "), 2u) << r.out;
    EXPECT_EQ(r.out.find("held"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run: 2 frames (0 to 1), 2 simulated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wall "), std::string::npos);
    EXPECT_NE(r.out.find("simulation "), std::string::npos);
    EXPECT_NE(r.out.find("pictures "), std::string::npos);
    EXPECT_NE(r.out.find("files "), std::string::npos);
}

TEST_F(HostRun, PicksWhoseStageIsNotBuiltWarnOncePerRole) {
    const std::string scene = write(
        "scene.json",
        std::string(R"({ "frames": [0, 2], "nodes": [ { "name": "Rock", "type": "box", "width": 5, "length": 5, "height": 5 } ],
                         "fluid": { "settings": { )") +
            kTinyFluid + R"( } }, "picks": { "colliders": ["Rock"] },
                         "actions": [ { "frame": 1, "picks": { "colliders": ["Rock"] } } ] })");
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.err, "warning: "), 1u) << r.err;
    EXPECT_NE(r.err.find("picks.colliders: the collider voxeliser is not built yet: picked colliders do not block"),
              std::string::npos)
        << r.err;
}

TEST_F(HostRun, FoldersWhereFilesBelongAreNamedAsFolders) {
    std::filesystem::create_directories(dir_ / "statue.obj");
    std::filesystem::create_directories(dir_ / "scene_dir.json");
    const std::string scene =
        write("scene.json", R"({ "nodes": [ { "name": "Box", "type": "box", "width": 1, "length": 1, "height": 1 },
                                            { "name": "Statue", "type": "obj", "file": "statue.obj" } ] })");
    RunResult r = run({scene});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("nodes[1].file: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("MB"), std::string::npos) << r.err;

    RunResult s = run({path("scene_dir.json")});
    EXPECT_EQ(s.code, 1);
    EXPECT_NE(s.err.find("is a folder"), std::string::npos) << s.err;
}

TEST_F(HostRun, SaveIsCheckedBeforeTheFirstFrame) {
    const std::string scene =
        write("scene.json", std::string(R"({ "frames": [0, 1], "fluid": { "settings": { )") + kTinyFluid + " } } }");
    std::filesystem::create_directories(dir_ / "a_folder");
    const std::string places[] = {path("a_folder"), path("missing/scene.max")};
    for (const std::string& place : places) {
        RunResult r = run({scene, "--save", place});
        EXPECT_EQ(r.code, 1) << place;
        EXPECT_NE(r.err.find("--save: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("frame "), std::string::npos) << "no frame was played for " << place;
    }
}

}  // namespace
