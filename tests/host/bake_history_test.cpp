// Bakes after the ways artists work give what a fresh run gives: each row plays a scene through
// pfx-host (one worker, so runs repeat bit for bit) with a bake or the offline simulation started
// by a frame's actions after some history, and every file the bake wrote must equal, byte for
// byte, the cache frame that a fresh run of the same scene (the same frame actions, no bake)
// writes for the frame it names. A hold or an empty frame cannot give that: the bake names them
// and pfx-host fails a bake that wrote fewer files than its range holds frames.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/host_session.h"
#include "host/scene_file.h"
#include "host_test_helper.h"

namespace {

namespace fs = std::filesystem;

// A small box-filled tank with a spout pouring into it and whitewater on: every frame differs
// from the one before (the pour adds particles, the water moves). A ball is the fill shape (FILL
// FROM OBJECT fills it when a frame's action asks). The scene plays frames 0..last with
// `actions`; `settings` are added to the fluid's.
std::string tankScene(int last, const std::string& actions, const std::string& settings = "") {
    return R"({ "frames": [0, )" + std::to_string(last) + R"(], "fps": 30,
  "nodes": [ { "name": "Spout", "type": "box", "width": 6, "length": 6, "height": 3,
               "position": [-10, 0, 16], "rotation": [180, 0, 0] },
             { "name": "Ball", "type": "sphere", "radius": 7, "segments": 12, "position": [8, 0, 12] } ],
  "fluid": { "name": "Tank",
             "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16, "fillHeight": 0.3,
                           "maxParticles": 40000, "wwEnable": true, "emitRate": 60, "emitSpeed": 20)" +
           settings + R"( } },
  "picks": { "emitters": ["Spout"], "fill_shapes": ["Ball"] },
  "message_boxes": [ { "text_contains": "overwrite", "answer": "yes" } ],
  "file_dialogs": [ { "default_name": "PF_Offline.pel", "path": "PF_Offline.pel" } ],
  "actions": [ )" +
           actions + R"( ] })";
}

// An example scene (examples/NAME, its grid at resolution 24, at most 60,000 particles) with its
// fluid named Tank, playing frames 0..last with `actions`; `settings` are added to the fluid's.
std::string exampleScene(const std::string& name, int last, const std::string& actions,
                         const std::string& settings = "") {
    std::string text = host_test::exampleText(name);
    const size_t frames = text.find("\"frames\": [0, ");
    EXPECT_NE(frames, std::string::npos) << name;
    if (frames == std::string::npos) return text;
    text.replace(frames, text.find(']', frames) - frames + 1,
                 "\"frames\": [0, " + std::to_string(last) + "]");
    for (const char* resolution : {"\"resolution\": 64", "\"resolution\": 48"})
        if (text.find(resolution) != std::string::npos)
            host_test::replaceOnce(text, resolution, "\"resolution\": 24");
    host_test::replaceOnce(text, "\"maxParticles\": 400000", "\"maxParticles\": 60000" + settings);
    host_test::replaceOnce(text, "\"name\": \"Pool\"", "\"name\": \"Tank\"");
    host_test::replaceOnce(text, "\"picks\":",
                           R"("message_boxes": [ { "text_contains": "overwrite", "answer": "yes" } ],
  "actions": [ )" + actions + R"( ],
  "picks":)");
    return text;
}

// A frame action that bakes cache frames first..last of "w.pel".
std::string bakeAction(int at, int first, int last) {
    return R"({ "frame": )" + std::to_string(at) +
           R"(, "bake": { "kind": "cache", "file": "w.pel", "frames": [)" + std::to_string(first) + ", " +
           std::to_string(last) + "] } }";
}

struct HostRun {
    int exitCode = -1;
    std::string out;
};

class BakeHistory : public host_test::HostFixture {
protected:
    // Plays `scene` in its own folder with pfx-host on one worker; extra options follow.
    HostRun play(const std::string& name, const std::string& scene, const std::string& options = "") {
        const fs::path folder = dir_ / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        const std::string file = (folder / "scene.json").string();
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fputs(scene.c_str(), f);
        std::fclose(f);
        HostRun r;
        int status = 0;
        r.out =
            host_test::runCommand("PFX_WORKERS=1 '" + std::string(PFX_BUILD_DIR) + "/host/pfx-host' run '" +
                                      file + "' --out '" + folder.string() + "' " + options + " 2>/dev/null",
                                  status);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // The bytes of a file in a run's folder ("" when there is none).
    std::string bytes(const std::string& name, const std::string& file) const {
        const fs::path p = dir_ / name / file;
        return fs::exists(p) ? read(p.string()) : std::string();
    }
    static std::string frameFile(const std::string& stem, int f) {
        char text[64];
        std::snprintf(text, sizeof text, "%s_%04d.pel", stem.c_str(), f);
        return text;
    }
    // The cache frames of a fresh run of `scene`'s frames 0..13 (--cache writes each simulated
    // frame), by frame.
    std::map<int, std::string> freshFrames(const std::string& name, const std::string& scene) {
        const HostRun r = play(name, scene, "--cache");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        std::map<int, std::string> frames;
        for (int f = 0; f <= 13; ++f)
            if (std::string b = bytes(name, frameFile("Tank", f)); !b.empty()) frames[f] = b;
        return frames;
    }
};

TEST_F(BakeHistory, EveryFileEqualsTheFreshRunsFrameOrIsNamed) {
    const std::string hold = R"({ "frame": 2, "settings": { "vramGuard": true, "vramReserveMB": 8192 } },
                                { "frame": 4, "settings": { "vramGuard": false } })";
    const std::string emitLater = R"({ "frame": 2, "settings": { "emitRate": 60 } })";
    const std::string emptyStart = R"(, "emitterOnly": true, "emitRate": 0)";
    const std::string offline =
        R"({ "frame": 12, "settings": { "seqFrom": 0, "seqTo": 3, "offlineFormat": 0 },
             "panel": [ { "click": 2310 } ] })";
    // Frame actions a bake that simulates again from the timeline's start must see at their
    // frames: a slider value, a pick, the FILL FROM OBJECT button (and its request, as
    // fill-shape.json asks), FILL & RESET, slider keys.
    const std::string spoutStops = R"({ "frame": 2, "settings": { "emitRate": 0 } })";
    const std::string ballCollides = R"({ "frame": 2, "picks": { "colliders": ["Ball"] } })";
    const std::string fillPressed = R"({ "frame": 1, "panel": [ { "click": 2288 } ] })";
    const std::string fillAsked = R"({ "frame": 1, "settings": { "fillFromObjectRequest": 1 } })";
    const std::string resetPressed = R"({ "frame": 5, "panel": [ { "click": 2065 } ] })";
    // ANIMATE armed and Viscosity keyed at frame 0, keyed again at frame 4: a re-simulation of the
    // frames before 4 must not see the later key.
    const std::string viscosityKeys =
        R"({ "frame": 0, "panel": [ { "click": 2477 }, { "type": 2015, "text": "200", "end": "enter" } ] },
           { "frame": 4, "panel": [ { "type": 2015, "text": "1000", "end": "enter" } ] })";
    struct Row {
        const char* name;
        std::string scene;      // the history, with its bake
        std::string reference;  // the same scene without the bake, played fresh
        const char* stem;       // the bake's files
        int first;
        std::vector<int> holds;  // the fresh frame each file holds, -1: no file
        const char* named;       // what pfx-host's bake line names ("" when nothing)
        int exitCode;
    };
    const std::vector<Row> rows = {
        {"bake 0-3 fresh", tankScene(0, bakeAction(0, 0, 3)), tankScene(13, ""), "w", 0, {0, 1, 2, 3}, "", 0},
        {"bake 0-3 after playing to 12",
         tankScene(12, bakeAction(12, 0, 3)),
         tankScene(13, ""),
         "w",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"bake 10-13 after playing 0-2",
         tankScene(3, bakeAction(3, 10, 13)),
         tankScene(13, ""),
         "w",
         10,
         {10, 11, 12, 13},
         "",
         0},
        {"RAM cache: bake 3-6 after playing to 12",
         tankScene(12, bakeAction(12, 3, 6), R"(, "ramCache": true)"),
         tankScene(13, "", R"(, "ramCache": true)"),
         "w",
         3,
         {3, 4, 5, 6},
         "",
         0},
        {"a hold over frames 2 and 3",
         tankScene(0, bakeAction(0, 0, 5) + ", " + hold),
         tankScene(13, hold),
         "w",
         0,
         {0, 1, 1, 1, 4, 5},
         "; held (not simulated, state shown): 2, 3",
         0},
        {"an emitter scene whose reset domain is empty",
         tankScene(0, bakeAction(0, 0, 3) + ", " + emitLater, emptyStart),
         tankScene(13, emitLater, emptyStart),
         "w",
         0,
         {-1, -1, 2, 3},
         "; no file (no particles or not written): 0, 1",
         1},
        {"the offline simulation after a preview",
         tankScene(12, offline),
         tankScene(13, ""),
         "PF_Offline",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"the spout stops at frame 2: bake 0-3 after playing to 9",
         tankScene(9, bakeAction(9, 0, 3) + ", " + spoutStops),
         tankScene(13, spoutStops),
         "w",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"the ball is picked as a collider at frame 2: bake 0-3 after playing to 9",
         tankScene(9, bakeAction(9, 0, 3) + ", " + ballCollides),
         tankScene(13, ballCollides),
         "w",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"FILL FROM OBJECT pressed at frame 1: bake 0-3 after playing to 9",
         tankScene(9, bakeAction(9, 0, 3) + ", " + fillPressed),
         tankScene(13, fillPressed),
         "w",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"FILL FROM OBJECT asked at frame 1 of an empty domain: bake 1-4 after playing to 9",
         tankScene(9, bakeAction(9, 1, 4) + ", " + fillAsked, emptyStart),
         tankScene(13, fillAsked, emptyStart),
         "w",
         1,
         {1, 2, 3, 4},
         "",
         0},
        {"Viscosity keyed at frames 0 and 4: bake 0-3 after playing to 9",
         tankScene(9, bakeAction(9, 0, 3) + ", " + viscosityKeys),
         tankScene(13, viscosityKeys),
         "w",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"FILL & RESET at frame 5: bake 3-7 after playing to 9",
         tankScene(9, bakeAction(9, 3, 7) + ", " + resetPressed),
         tankScene(13, resetPressed),
         "w",
         3,
         {3, 4, 5, 6, 7},
         "",
         0},
        {"FILL & RESET at frame 5: bake 10-12 after playing 0-7 goes on from the reset",
         tankScene(8, bakeAction(8, 10, 12) + ", " + resetPressed),
         tankScene(13, resetPressed),
         "w",
         10,
         {10, 11, 12},
         "",
         0},
        // A keyed paddle sweeping through a filled tank, and boxes floating beside a rock.
        {"the paddle example: bake 0-3 after playing to 12",
         exampleScene("paddle.json", 12, bakeAction(12, 0, 3)),
         exampleScene("paddle.json", 13, ""),
         "w",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"the paddle example, RAM cache: bake 3-6 after playing to 12",
         exampleScene("paddle.json", 12, bakeAction(12, 3, 6), R"(, "ramCache": true)"),
         exampleScene("paddle.json", 13, "", R"(, "ramCache": true)"),
         "w",
         3,
         {3, 4, 5, 6},
         "",
         0},
        {"the floaters example: bake 0-3 after playing to 12",
         exampleScene("floaters.json", 12, bakeAction(12, 0, 3)),
         exampleScene("floaters.json", 13, ""),
         "w",
         0,
         {0, 1, 2, 3},
         "",
         0},
        {"the floaters example, FILL & RESET at frame 5: bake 3-7 after playing to 9",
         exampleScene("floaters.json", 9, bakeAction(9, 3, 7) + ", " + resetPressed),
         exampleScene("floaters.json", 13, resetPressed),
         "w",
         3,
         {3, 4, 5, 6, 7},
         "",
         0},
        {"the offline simulation after a preview sees the spout stop at frame 2",
         tankScene(12, offline + ", " + spoutStops),
         tankScene(13, spoutStops),
         "PF_Offline",
         0,
         {0, 1, 2, 3},
         "",
         0},
    };
    std::map<std::string, std::map<int, std::string>> references;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        std::map<int, std::string>& fresh = references[row.reference];
        if (fresh.empty()) fresh = freshFrames("fresh" + std::to_string(references.size()), row.reference);
        const std::string name = "row" + std::to_string(i);
        const HostRun r = play(name, row.scene);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out;
        for (size_t k = 0; k < row.holds.size(); ++k) {
            const int f = row.first + int(k);
            const std::string file = bytes(name, frameFile(row.stem, f));
            if (row.holds[k] < 0) {
                EXPECT_TRUE(file.empty()) << "frame " << f << " has a file";
                continue;
            }
            ASSERT_TRUE(fresh.count(row.holds[k])) << "the fresh run wrote no frame " << row.holds[k];
            EXPECT_TRUE(file == fresh[row.holds[k]])
                << "file of frame " << f << " is not fresh frame " << row.holds[k];
        }
        if (std::string(row.stem) == "w") {
            const std::string line = "frames " + std::to_string(row.first) + " to " +
                                     std::to_string(row.first + int(row.holds.size()) - 1) + ": ";
            const size_t at = r.out.find("bake cache ");
            ASSERT_NE(at, std::string::npos) << r.out;
            const std::string bakeLine = r.out.substr(at, r.out.find('\n', at) - at);
            const size_t named = bakeLine.find(';');
            EXPECT_EQ(named == std::string::npos ? std::string() : bakeLine.substr(named), row.named)
                << bakeLine;
        }
    }
}

// The child of the scrub test: plays the history PFX_BAKE_HISTORY of PFX_BAKE_OUT/scene.json in
// one process, as the viewport does, and writes cache frames "w_NNNN.pel" there: "fresh" writes
// frames 0..9 as it plays them; "scrub" plays 0..12, goes back to frame 4 (AUTO RESET ON REWIND
// on: the run starts again there) and bakes frames 6..9.
TEST(BakeHistoryChild, DISABLED_PlaysAHistory) {
    const char* name = std::getenv("PFX_BAKE_HISTORY");
    const char* out = std::getenv("PFX_BAKE_OUT");
    ASSERT_TRUE(name && out);
    HostSession session;
    std::string error;
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    session.scene().ResetScene();
    SceneDescription desc;
    ASSERT_TRUE(readSceneFile((fs::path(out) / "scene.json").string(), desc, error)) << error;
    ASSERT_TRUE(session.buildScene(desc, error)) << error;
    const std::string stem = (fs::path(out) / "w").string();
    if (std::string(name) == "fresh") {
        auto writeCache =
            reinterpret_cast<int (*)(const char*, int)>(session.pluginSymbol("pfxWriteCacheFrame"));
        ASSERT_NE(writeCache, nullptr);
        ASSERT_TRUE(session.playFrames(
            desc, 0, 9, [&](const FrameReport& r) { EXPECT_EQ(writeCache(stem.c_str(), r.frame), 1); },
            error))
            << error;
        return;
    }
    ASSERT_TRUE(session.playFrames(desc, 0, 12, {}, error)) << error;
    session.scene().SetTime(TimeValue(4 * GetTicksPerFrame()));
    std::string hold;
    ASSERT_TRUE(session.pluginSetting("holdText", hold));
    EXPECT_EQ(hold, "FRAME HOLD: frame 4 shows frame 0 - the run started at frame 4");
    SceneBake bake;
    bake.kind = "cache";
    bake.file = stem + ".pel";
    bake.first = 6;
    bake.last = 9;
    ASSERT_TRUE(session.runBake(bake, "scrub", error)) << error;
    EXPECT_EQ(session.lastBakeHeld(), "");
}

// A scrub back into the middle of the timeline starts the run again there; a bake after it
// simulates again from the timeline's start, so its files are the fresh run's frames (before, each
// held the fresh frame four earlier).
TEST_F(BakeHistory, ABakeAfterAScrubBackIntoTheMiddleGivesTheFreshFrames) {
    for (const char* history : {"fresh", "scrub"}) {
        const fs::path folder = dir_ / history;
        fs::create_directories(folder);
        std::ofstream(folder / "scene.json", std::ios::binary) << tankScene(12, "");
        const std::string cmd =
            "GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0 PFX_WORKERS=1 PFX_BAKE_HISTORY=" +
            std::string(history) + " PFX_BAKE_OUT='" + folder.string() + "' '" +
            fs::read_symlink("/proc/self/exe").string() +
            "' --gtest_also_run_disabled_tests --gtest_filter=BakeHistoryChild.DISABLED_PlaysAHistory >'" +
            (folder / "log.txt").string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << history << "\n"
                                                                   << read((folder / "log.txt").string());
    }
    for (int f = 6; f <= 9; ++f) {
        const std::string fresh = bytes("fresh", frameFile("w", f)),
                          baked = bytes("scrub", frameFile("w", f));
        ASSERT_FALSE(fresh.empty()) << f;
        EXPECT_TRUE(baked == fresh) << "the bake's frame " << f << " is not the fresh run's";
    }
}

// The particle count and the text after it of frame f's line in a run's output.
std::pair<int, std::string> frameLine(const std::string& out, int f) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int frame = -1, particles = 0;
        if (std::sscanf(line.c_str(), "frame %d particles %d", &frame, &particles) == 2 && frame == f)
            return {particles, line};
    }
    return {-1, ""};
}

// The whitewater bake re-simulates the whitewater of a cache sequence from an empty pool, so its
// files are the same after one frame as after a preview; it gives the live simulation's particles
// up to the cache's and resets it, which the next frame says; and a frame it cannot rewrite (no
// file, a damaged one) fails it, named.
TEST_F(BakeHistory, TheWhitewaterBakeStartsEmptyResetsTheLiveRunAndNamesFramesLeft) {
    const HostRun cache = play("cache", tankScene(4, ""), "--cache");
    ASSERT_EQ(cache.exitCode, 0) << cache.out;
    const int freshFirst = frameLine(cache.out, 0).first;
    ASSERT_GT(freshFirst, 0) << cache.out;
    struct Row {
        const char* name;
        int at;                   // the frame whose action bakes (the scene's last frame)
        std::vector<int> copied;  // the cache frames in the sequence; 4 is damaged when `damaged`
        bool damaged;
        int exitCode;
        const char* named;  // in the run's output ("" when nothing)
    };
    const Row rows[] = {
        {"after one frame", 1, {1, 2, 3, 4}, false, 0, ""},
        {"after a preview of 12 frames", 12, {1, 2, 3, 4}, false, 0, ""},
        {"a missing and a damaged frame",
         1,
         {1, 3, 4},
         true,
         1,
         "2 of 4 frames were not rewritten (no file: 2; cannot be read: 4)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = dir_ / ("ww" + std::to_string(row.at) + (row.damaged ? "d" : ""));
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int f : row.copied)
            fs::copy_file(dir_ / "cache" / frameFile("Tank", f), folder / frameFile("c", f));
        if (row.damaged) fs::resize_file(folder / frameFile("c", 4), 60);
        std::string scene = tankScene(
            row.at, R"({ "frame": )" + std::to_string(row.at) +
                        R"(, "bake": { "kind": "whitewater", "file": "c.pel", "frames": [1, 4] } })");
        host_test::replaceOnce(scene, R"("answer": "yes" })",
                               R"("answer": "yes" }, { "text_contains": "rewrites", "answer": "yes" })");
        std::ofstream(folder / "scene.json", std::ios::binary) << scene;
        int status = 0;
        const std::string out = host_test::runCommand(
            "PFX_WORKERS=1 '" + std::string(PFX_BUILD_DIR) + "/host/pfx-host' run '" +
                (folder / "scene.json").string() + "' --out '" + folder.string() + "' 2>&1",
            status);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.exitCode) << out;
        if (*row.named) {
            EXPECT_NE(out.find(row.named), std::string::npos) << out;
        }
        // The live simulation was reset: the frame after the bake starts a run, named as held.
        const auto [particles, line] = frameLine(out, row.at);
        EXPECT_EQ(particles, freshFirst) << line;
        const std::string held = "held: FRAME HOLD: frame " + std::to_string(row.at) +
                                 " shows frame 0 - the whitewater bake reset the simulation; the run "
                                 "started at frame " +
                                 std::to_string(row.at);
        EXPECT_NE(line.find(held), std::string::npos) << line;
    }
    // Every rewritten frame is the same after one frame as after a preview.
    for (int f = 1; f <= 4; ++f) {
        const std::string once = read((dir_ / "ww1" / frameFile("c", f)).string());
        ASSERT_FALSE(once.empty()) << f;
        EXPECT_TRUE(read((dir_ / "ww12" / frameFile("c", f)).string()) == once) << "frame " << f;
        if (f == 1) {  // the pool carries over: the later frames miss frame 2's whitewater
            EXPECT_TRUE(read((dir_ / "ww1d" / frameFile("c", f)).string()) == once) << "frame " << f;
        }
    }
}

// After a bake the next frame jumps from the bake's last frame in at most four steps: its state
// trails its number, and so does every later frame's. Each is named as held in the frame line,
// the summary (the event log's line is EvalScheduling's), and --cache writes no file under its
// number.
TEST_F(BakeHistory, FramesAfterACappedJumpAreNamedAsHeldAndWriteNoFile) {
    const HostRun r = play("jump", tankScene(13, bakeAction(11, 0, 3)), "--cache");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const char* jump = " - the jump to frame 11 took 4 steps for 8 frames";
    EXPECT_NE(
        frameLine(r.out, 11).second.find(std::string("held: FRAME HOLD: frame 11 shows frame 7") + jump),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        frameLine(r.out, 13).second.find(std::string("held: FRAME HOLD: frame 13 shows frame 9") + jump),
        std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find(std::string("run: held, another frame's state shown (3 frames): FRAME HOLD: frame 13 "
                               "shows frame 9") +
                   jump),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("run: 14 frames (0 to 13), 11 simulated"), std::string::npos) << r.out;
    for (int f = 0; f <= 13; ++f) EXPECT_EQ(bytes("jump", frameFile("Tank", f)).empty(), f >= 11) << f;
}

TEST_F(BakeHistory, CacheWritesEverySimulatedFrameOfAShownSurface) {
    // A surface shows no particles of its own; the cache frames hold the simulation's.
    const HostRun r = play("surface", tankScene(3, "", R"(, "surfaceMesh": true)"), "--cache --frames 0-3");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("cache in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": 4 frames (Tank_NNNN.pel)"), std::string::npos) << r.out;
    for (int f = 0; f <= 3; ++f) EXPECT_FALSE(bytes("surface", frameFile("Tank", f)).empty()) << f;
}

}  // namespace
