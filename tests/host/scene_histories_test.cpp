// Whatever ran before it in the process, a scene plays as in a fresh process: the liquid and
// whitewater pools of every frame (cache frames, free whitewater slots included) and its pictures
// agree bit for bit, after a run of the same scene, after a run of another scene (in the same
// host session or in an earlier pfx-host run of the process), after a settings change that
// resets, after a rewind to the first frame (AUTO RESET ON REWIND), after FILL & RESET (the same
// object started over, without a new grid) and after a preset. Each history runs in a fresh child process of
// this test program, on one kernel thread, so that every side is deterministic to the bit.
//
// A second table plays scenes with a keyed collider sweeping through a filled tank and with
// floating bodies the way artists work (rewind, bake after a preview, replays from the RAM cache,
// held frames, FILL & RESET): only a step changes the simulation, so every frame and every baked
// file is the fresh run's, and the bodies stand where the fresh run has them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/host_session.h"
#include "host/scene_file.h"
#include "host/viewport_pictures.h"
#include "host_test_helper.h"
#include "platform/max/interface.h"

using host_test::HostFixture;

namespace {

namespace fs = std::filesystem;

// The compared scene: a pour into an empty box that throws whitewater within its first frames,
// through which a keyed paddle sweeps as a collider.
const char* kPour = R"({ "frames": [0, 4],
  "nodes": [ { "name": "Spout", "type": "box", "width": 8, "length": 8, "height": 4,
               "position": [-10, 0, 26], "rotation": [180, 0, 0] },
             { "name": "Paddle", "type": "box", "width": 3, "length": 20, "height": 10,
               "keys": [ { "frame": 0, "position": [-16, 0, 0] }, { "frame": 6, "position": [8, 0, 0] } ] } ],
  "fluid": { "name": "Pour",
             "settings": { "domX": 40, "domY": 30, "domZ": 30, "resolution": 24, "maxParticles": 40000,
                           "wwMax": 100000, "emitterOnly": true, "emitRate": 60, "emitSpeed": 80,
                           "wwRate": 4, "wwThresh": 0.5 } },
  "picks": { "emitters": ["Spout"], "colliders": ["Paddle"] } })";

// Another scene: a pool filled at 4 particles per voxel on another grid, with a collider, foam
// binding, a smaller whitewater pool in system memory and the RAM cache.
const char* kPool = R"({ "frames": [0, 3],
  "nodes": [ { "name": "Rock", "type": "box", "width": 8, "length": 8, "height": 12, "position": [6, 4, 0] } ],
  "fluid": { "name": "Pool",
             "settings": { "domX": 50, "domY": 40, "domZ": 30, "resolution": 20, "maxParticles": 30000,
                           "fillHeight": 0.6, "particlesPerVoxel": 4, "wwMax": 60000, "wwRate": 8, "wwThresh": 0.2,
                           "wwPoolInRam": true, "foamBind": 0.5, "ramCache": true } },
  "picks": { "colliders": ["Rock"] } })";

// A pool meshed as a surface coloured by speed (the colours follow statistics kept between
// frames).
const char* kSurface = R"({ "frames": [0, 4],
  "fluid": { "name": "Basin",
             "settings": { "domX": 40, "domY": 30, "domZ": 30, "resolution": 20, "maxParticles": 30000,
                           "fillHeight": 0.5, "surfaceMesh": true, "meshColorMode": 2, "wwEnable": false } } })";

constexpr int kPresetBeer = 2113;    // the BEER preset's button
constexpr int kPresetHoney = 2101;   // the HONEY preset's button
constexpr int kFillAndReset = 2065;  // FILL & RESET

bool startScene(HostSession& session, const std::string& file, SceneDescription& desc) {
    session.scene().ResetScene();
    std::string error;
    EXPECT_TRUE(readSceneFile(file, desc, error)) << error;
    EXPECT_TRUE(session.buildScene(desc, error)) << error;
    return error.empty();
}

// Plays frames first..last; with `out` set, writes each frame's cache frame (both pools) and
// picture there.
void play(HostSession& session, const SceneDescription& desc, int first, int last, const fs::path& out) {
    std::string error;
    std::unique_ptr<ViewportPictures> pictures;
    using WriteCacheFn = int (*)(const char*, int);
    auto writeCache = reinterpret_cast<WriteCacheFn>(session.pluginSymbol("pfxWriteCacheFrame"));
    ASSERT_NE(writeCache, nullptr);
    if (!out.empty()) {
        pictures = std::make_unique<ViewportPictures>(session, desc, out.string(), first, last, 0);
        ASSERT_TRUE(pictures->begin(error)) << error;
    }
    ASSERT_TRUE(session.playFrames(
        desc, first, last,
        [&](const FrameReport& r) {
            if (out.empty()) return;
            EXPECT_EQ(writeCache((out / "pools").string().c_str(), r.frame), 1) << "frame " << r.frame;
            EXPECT_TRUE(pictures->addFrame(r.frame, r.particles, error)) << error;
        },
        error))
        << error;
}

void pressButton(HostSession& session, int id) {
    ScenePanelAction click;
    click.verb = ScenePanelAction::Verb::Click;
    click.id = id;
    std::string error;
    EXPECT_TRUE(session.runPanelInputs({click}, "history", error)) << error;
}

void setSetting(HostSession& session, const std::string& name, const std::string& value) {
    const SceneSettings s = {{name, value}};
    std::string error;
    EXPECT_TRUE(session.applySettings(s, "history", error)) << error;
}

// The scene files a history plays: the compared pour, another scene, and a meshed pool whose
// surface is coloured by speed.
struct Scenes {
    std::string pour, pool, surface;
};

// A history: what runs in one process before the compared scene is played into `out`, and the
// history whose frames it must give (none for the fresh runs themselves).
struct History {
    const char* name;
    const char* reference;
    bool pfxHostRunFirst;  // the other scene played by pfx-host's run command (its own session) first
    std::function<void(HostSession&, const Scenes&, const fs::path& out)> run;
};

void playScene(HostSession& session, const std::string& file, const fs::path& out) {
    SceneDescription desc;
    if (startScene(session, file, desc)) play(session, desc, desc.firstFrame, desc.lastFrame, out);
}

// Plays frames 0..last of the scene, goes back to the first frame (a rewind, which resets with
// AUTO RESET ON REWIND on), presses FILL & RESET there when `fillAndReset` says so, and plays the
// scene again into `out`: the same object, its simulation reset without a new grid.
void playThenReset(HostSession& session, const std::string& file, int last, bool fillAndReset,
                   const fs::path& out) {
    SceneDescription desc;
    if (!startScene(session, file, desc)) return;
    play(session, desc, 0, last, {});
    session.scene().SetTime(0);
    if (fillAndReset) pressButton(session, kFillAndReset);
    play(session, desc, desc.firstFrame, desc.lastFrame, out);
}

// Plays the scene with each preset of `presets` pressed at the first frame in turn, `runFirst`
// frames played after every preset but the last; then plays it into `out`.
void playWithPresets(HostSession& session, const std::string& file, std::vector<int> presets, int runFirst,
                     const fs::path& out) {
    SceneDescription desc;
    if (!startScene(session, file, desc)) return;
    for (size_t i = 0; i + 1 < presets.size(); ++i) {
        pressButton(session, presets[i]);
        play(session, desc, 0, runFirst - 1, {});
        session.scene().SetTime(0);  // back at the first frame; the next preset resets there
    }
    pressButton(session, presets.back());
    play(session, desc, desc.firstFrame, desc.lastFrame, out);
}

const History kHistories[] = {
    {"fresh", nullptr, false,
     [](HostSession& s, const Scenes& f, const fs::path& out) { playScene(s, f.pour, out); }},
    {"after a run of itself", "fresh", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) {
         playScene(s, f.pour, {});
         playScene(s, f.pour, out);
     }},
    {"after another scene", "fresh", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) {
         playScene(s, f.pool, {});
         playScene(s, f.pour, out);
     }},
    {"after a pfx-host run of another scene", "fresh", true,
     [](HostSession& s, const Scenes& f, const fs::path& out) { playScene(s, f.pour, out); }},
    {"after a settings change that resets", "fresh", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) {
         // The scene on a finer grid with a slower stream, then its own settings again: the new grid
         // resets the simulation, played again from the first frame.
         SceneDescription desc;
         if (!startScene(s, f.pour, desc)) return;
         setSetting(s, "resolution", "32");
         setSetting(s, "emitSpeed", "40");
         play(s, desc, 0, 3, {});
         setSetting(s, "emitSpeed", "80");
         setSetting(s, "resolution", "24");
         play(s, desc, desc.firstFrame, desc.lastFrame, out);
     }},
    {"after a run and a rewind", "fresh", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) { playThenReset(s, f.pour, 4, false, out); }},
    {"after a run, a rewind and FILL & RESET", "fresh", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) { playThenReset(s, f.pour, 4, true, out); }},
    // The whitewater's room has grown in the first frame (it shrinks back in the next).
    {"after a frame and FILL & RESET", "fresh", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) { playThenReset(s, f.pour, 0, true, out); }},
    {"fresh with a preset", nullptr, false,
     [](HostSession& s, const Scenes& f, const fs::path& out) {
         playWithPresets(s, f.pour, {kPresetHoney}, 0, out);
     }},
    {"after a run and a preset", "fresh with a preset", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) {
         playWithPresets(s, f.pour, {kFillAndReset, kPresetHoney}, 4, out);
     }},
    {"after one preset after another", "fresh with a preset", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) {
         playWithPresets(s, f.pour, {kPresetBeer, kPresetHoney}, 4, out);
     }},
    {"fresh surface", nullptr, false,
     [](HostSession& s, const Scenes& f, const fs::path& out) { playScene(s, f.surface, out); }},
    {"surface after a run and a rewind", "fresh surface", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) {
         playThenReset(s, f.surface, 4, false, out);
     }},
    {"surface after a run, a rewind and FILL & RESET", "fresh surface", false,
     [](HostSession& s, const Scenes& f, const fs::path& out) { playThenReset(s, f.surface, 4, true, out); }},
};

// The child: plays the history PFX_HISTORY with the scene files in PFX_HISTORY_SCENES in one fresh
// process and writes the compared scene's frames into PFX_HISTORY_OUT. Run by the test below.
TEST(SceneHistories, DISABLED_ChildPlaysAHistory) {
    const char* name = std::getenv("PFX_HISTORY");
    const char* scenes = std::getenv("PFX_HISTORY_SCENES");
    const char* out = std::getenv("PFX_HISTORY_OUT");
    ASSERT_TRUE(name && scenes && out);
    const auto h = std::find_if(std::begin(kHistories), std::end(kHistories),
                                [&](const History& x) { return std::string(name) == x.name; });
    ASSERT_NE(h, std::end(kHistories)) << name;
    const Scenes files{(fs::path(scenes) / "pour.json").string(), (fs::path(scenes) / "pool.json").string(),
                       (fs::path(scenes) / "surface.json").string()};
    if (h->pfxHostRunFirst) {
        // Its session loads the plug-in and unloads it again; the module stays mapped.
        std::ostringstream o, e;
        ASSERT_EQ(runRunCommand({files.pool, "--frames", "0-3"}, o, e), 0) << e.str();
    }
    HostSession session;
    std::string error;
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    h->run(session, files, out);
}

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One pool of a cache frame as a set: its records (position and velocity, 32 bytes; the
// whitewater's free slots included) sorted by their bytes, and its live ones.
struct PoolSet {
    std::vector<std::array<uint8_t, 32>> records;
    size_t live = 0;
    bool operator==(const PoolSet& o) const { return records == o.records; }
};

// The liquid and whitewater sets of a cache frame; false when it cannot be read.
bool readPools(const fs::path& file, PoolSet& liquid, PoolSet& whitewater) {
    const std::vector<uint8_t> b = readBytes(file);
    if (b.size() < 44 || std::memcmp(b.data(), "PELF", 4) != 0) return false;
    int32_t n = 0, m = 0;
    std::memcpy(&n, b.data() + 36, 4);
    std::memcpy(&m, b.data() + 40, 4);
    if (n < 0 || m < 0 || b.size() != 44 + 32 * size_t(n) + 32 * size_t(m)) return false;
    const auto take = [&](size_t posAt, int32_t count, PoolSet& set) {
        for (int32_t i = 0; i < count; ++i) {
            std::array<uint8_t, 32> r;
            std::memcpy(r.data(), b.data() + posAt + 16 * size_t(i), 16);
            std::memcpy(r.data() + 16, b.data() + posAt + 16 * size_t(count) + 16 * size_t(i), 16);
            float w = 0.f;
            std::memcpy(&w, r.data() + 12, 4);
            set.live += w >= 0.f;
            set.records.push_back(r);
        }
        std::sort(set.records.begin(), set.records.end());
    };
    take(44, n, liquid);
    take(44 + 32 * size_t(n), m, whitewater);
    return true;
}

// ---- Keyed colliders and floating bodies --------------------------------------------------------

using WriteCacheFn = int (*)(const char*, int);

// One child's run of a body history: the scene, its output folder, and what a user does to it.
struct BodyRun {
    HostSession& session;
    SceneDescription desc;
    fs::path out;
    WriteCacheFn writeCache = nullptr;

    // The engine's pool as the cache frame "pools_NNNN.pel" and every node's transform at frame f
    // as "places_NNNN.bin".
    void writeFrame(int f) {
        EXPECT_EQ(writeCache((out / "pools").string().c_str(), f), 1) << "frame " << f;
        char name[32];
        std::snprintf(name, sizeof name, "places_%04d.bin", f);
        std::ofstream places(out / name, std::ios::binary);
        for (const SceneNode& n : desc.nodes) {
            const std::wstring wide(n.name.begin(), n.name.end());
            INode* node = session.scene().GetINodeByName(wide.c_str());
            ASSERT_NE(node, nullptr) << n.name;
            const Matrix3 tm = node->GetNodeTM(f * GetTicksPerFrame());
            for (int row = 0; row < 4; ++row) {
                const Point3 p = tm.GetRow(row);
                places.write(reinterpret_cast<const char*>(&p), sizeof p);
            }
        }
    }
    // Plays frames first..last as the timeline does, writing each one when `write` says so.
    void play(int first, int last, bool write = false) {
        std::string error;
        ASSERT_TRUE(session.playFrames(
            desc, first, last,
            [&](const FrameReport& r) {
                if (write) writeFrame(r.frame);
            },
            error))
            << error;
    }
    // Moves the time slider to frame f alone (a rewind, a replay from the RAM cache or a hold).
    void show(int f, bool write = false) {
        session.scene().SetTime(f * GetTicksPerFrame());
        if (write) writeFrame(f);
    }
    // Bakes cache frames first..last as "w_NNNN.pel".
    void bake(int first, int last) {
        SceneBake b;
        b.kind = "cache";
        b.file = (out / "w.pel").string();
        b.first = first;
        b.last = last;
        std::string error;
        EXPECT_TRUE(session.runBake(b, "history", error)) << error;
        EXPECT_EQ(session.lastBakeHeld(), "");
    }
    void set(const std::string& name, const std::string& value) { setSetting(session, name, value); }
};

// A body history: what one child does with the paddle or the floaters scene, the history whose
// frames it must give (none for the fresh runs), the frames whose pools are compared with that
// history's, the frames whose baked files are, and the frames at which every body must stand where
// that history has it.
struct BodyHistory {
    std::string name;
    const char* scene;      // "paddle" or "floaters"
    std::string reference;  // empty for a fresh run
    std::vector<int> frames, baked, places;
    std::function<void(BodyRun&)> run;
};

// The rows of one scene (`fresh` names its fresh run, `fresh11` a fresh run whose first frame
// is 11: FILL & RESET pressed while frame 11 is shown starts the run over there, as the click's
// redraw evaluates that frame).
std::vector<BodyHistory> bodyHistories(const char* scene, const char* fresh, const char* fresh11) {
    const std::string prefix = std::string(scene) + ": ";
    auto name = [&](const char* what) { return prefix + what; };
    return {
        {fresh, scene, "", {}, {}, {}, [](BodyRun& r) { r.play(0, 15, true); }},
        {fresh11, scene, "", {}, {}, {}, [](BodyRun& r) { r.play(11, 15, true); }},
        {name("play to 12, rewind, play on"),
         scene,
         fresh,
         {0, 1, 2, 3, 4},
         {},
         {0, 4},
         [](BodyRun& r) {
             r.play(0, 12);
             r.play(0, 4, true);
         }},
        {name("play to 12, bake 0-3"),
         scene,
         fresh,
         {},
         {0, 1, 2, 3},
         {},
         [](BodyRun& r) {
             r.play(0, 12);
             r.bake(0, 3);
         }},
        {name("RAM cache: play to 10, replay 4, play 11-14, bake 11-14"),
         scene,
         fresh,
         {11, 12, 13, 14},
         {11, 12, 13, 14},
         {4, 11, 14},
         [](BodyRun& r) {
             r.set("ramCache", "1");
             r.play(0, 10);
             r.show(4, true);
             r.play(11, 14, true);
             r.bake(11, 14);
         }},
        {name("AUTO RESET ON REWIND off: play to 10, hold 4, play on"),
         scene,
         fresh,
         {11, 12, 13, 14},
         {},
         {11, 14},
         [](BodyRun& r) {
             r.set("autoResetOnRewind", "0");
             r.play(0, 10);
             r.show(4);
             r.play(11, 14, true);
         }},
        {name("play to 11, FILL & RESET, play on"),
         scene,
         fresh11,
         {12, 13, 14, 15},
         {},
         {12, 15},
         [](BodyRun& r) {
             r.play(0, 11);
             pressButton(r.session, kFillAndReset);
             r.play(12, 15, true);
         }},
    };
}

const std::vector<BodyHistory>& allBodyHistories() {
    static const std::vector<BodyHistory> rows = [] {
        std::vector<BodyHistory> all = bodyHistories("paddle", "paddle fresh", "paddle fresh from 11");
        for (BodyHistory& h : bodyHistories("floaters", "floaters fresh", "floaters fresh from 11"))
            all.push_back(std::move(h));
        return all;
    }();
    return rows;
}

// The child of a body history: PFX_HISTORY names it, PFX_HISTORY_SCENES holds paddle.json and
// floaters.json, PFX_HISTORY_OUT takes its files.
TEST(SceneHistories, DISABLED_ChildPlaysABodyHistory) {
    const char* name = std::getenv("PFX_HISTORY");
    const char* scenes = std::getenv("PFX_HISTORY_SCENES");
    const char* out = std::getenv("PFX_HISTORY_OUT");
    ASSERT_TRUE(name && scenes && out);
    const auto& rows = allBodyHistories();
    const auto h =
        std::find_if(rows.begin(), rows.end(), [&](const BodyHistory& x) { return x.name == name; });
    ASSERT_NE(h, rows.end()) << name;
    HostSession session;
    std::string error;
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    BodyRun run{session, {}, out};
    run.writeCache = reinterpret_cast<WriteCacheFn>(session.pluginSymbol("pfxWriteCacheFrame"));
    ASSERT_NE(run.writeCache, nullptr);
    ASSERT_TRUE(
        startScene(session, (fs::path(scenes) / (std::string(h->scene) + ".json")).string(), run.desc));
    h->run(run);
}

using SceneHistoriesFixture = HostFixture;

TEST_F(SceneHistoriesFixture, EveryHistoryPlaysTheSceneAsAFreshProcess) {
    write("pour.json", kPour);
    write("pool.json", kPool);
    write("surface.json", kSurface);
    std::map<std::string, fs::path> outs;
    for (const History& h : kHistories) {
        const fs::path out = dir_ / ("history" + std::to_string(outs.size()));
        fs::create_directories(out);
        // One kernel thread: the same work in the same order in every child. The child runs its
        // one test whichever shard of this executable the test command runs here.
        const std::string cmd =
            "GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0 PFX_WORKERS=1 PFX_HISTORY='" + std::string(h.name) +
            "' PFX_HISTORY_SCENES='" + dir_.string() + "' PFX_HISTORY_OUT='" + out.string() + "' '" +
            fs::read_symlink("/proc/self/exe").string() +
            "' --gtest_also_run_disabled_tests --gtest_filter=SceneHistories.DISABLED_ChildPlaysAHistory >'" +
            (out / "log.txt").string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << h.name << "\n"
                                                                   << read((out / "log.txt").string());
        outs[h.name] = out;
    }
    int compared = 0, histories = 0;
    for (const History& h : kHistories) {
        if (!h.reference) continue;
        ++histories;
        SCOPED_TRACE(std::string(h.name) + " against " + h.reference);
        const fs::path fresh = outs[h.reference], after = outs[h.name];
        for (int f = 0; f <= 4; ++f) {
            char pools[32], picture[32];
            std::snprintf(pools, sizeof pools, "pools_%04d.pel", f);
            std::snprintf(picture, sizeof picture, "frame_%04d.png", f);
            PoolSet liquid, whitewater, laterLiquid, laterWhitewater;
            ASSERT_TRUE(readPools(fresh / pools, liquid, whitewater)) << pools;
            ASSERT_TRUE(readPools(after / pools, laterLiquid, laterWhitewater)) << pools;
            EXPECT_GT(liquid.records.size(), 0u) << pools;
            EXPECT_TRUE(laterLiquid == liquid) << pools << ": the liquid, " << laterLiquid.records.size()
                                               << " particles against " << liquid.records.size();
            EXPECT_TRUE(laterWhitewater == whitewater)
                << pools << ": the whitewater, " << laterWhitewater.live << " live of "
                << laterWhitewater.records.size() << " slots against " << whitewater.live << " of "
                << whitewater.records.size();
            const Picture p = host_test::readPng((fresh / picture).string()),
                          q = host_test::readPng((after / picture).string());
            ASSERT_GT(p.pixels.size(), 0u) << picture;
            int differ = 0;
            for (size_t i = 0; i < std::min(p.pixels.size(), q.pixels.size()); ++i)
                differ += p.pixels[i] != q.pixels[i];
            EXPECT_TRUE(p.width == q.width && p.height == q.height && differ == 0)
                << picture << ": " << differ << " pixels differ";
            ++compared;
        }
    }
    EXPECT_EQ(compared, 5 * histories);
    // The compared pour throws whitewater within its frames, so the whitewater pools are compared.
    PoolSet liquid, whitewater;
    ASSERT_TRUE(readPools(outs["fresh"] / "pools_0004.pel", liquid, whitewater));
    EXPECT_GT(whitewater.live, 0u);
}

// The paddle and floaters examples at a low resolution, each history in its own child process on
// one kernel thread.
TEST_F(SceneHistoriesFixture, KeyedCollidersAndFloatersGiveTheFreshRunsFrames) {
    std::string paddle = host_test::exampleText("paddle.json"),
                floaters = host_test::exampleText("floaters.json");
    host_test::replaceOnce(paddle, R"("resolution": 64)", R"("resolution": 24)");
    host_test::replaceOnce(paddle, R"("maxParticles": 400000)", R"("maxParticles": 60000)");
    host_test::replaceOnce(floaters, R"("resolution": 48)", R"("resolution": 24)");
    host_test::replaceOnce(floaters, R"("maxParticles": 400000)", R"("maxParticles": 60000)");
    write("paddle.json", paddle);
    write("floaters.json", floaters);
    std::map<std::string, fs::path> outs;
    for (const BodyHistory& h : allBodyHistories()) {
        const fs::path out = dir_ / ("bodies" + std::to_string(outs.size()));
        fs::create_directories(out);
        const std::string cmd = "GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0 PFX_WORKERS=1 PFX_HISTORY='" +
                                h.name + "' PFX_HISTORY_SCENES='" + dir_.string() + "' PFX_HISTORY_OUT='" +
                                out.string() + "' '" + fs::read_symlink("/proc/self/exe").string() +
                                "' --gtest_also_run_disabled_tests "
                                "--gtest_filter=SceneHistories.DISABLED_ChildPlaysABodyHistory >'" +
                                (out / "log.txt").string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << h.name << "\n"
                                                                   << read((out / "log.txt").string());
        outs[h.name] = out;
    }
    auto file = [](const char* stem, int f) {
        char name[32];
        std::snprintf(name, sizeof name, "%s_%04d.%s", stem, f, std::strcmp(stem, "places") ? "pel" : "bin");
        return std::string(name);
    };
    auto samePools = [&](const fs::path& fresh, const fs::path& after, const std::string& what) {
        PoolSet liquid, whitewater, laterLiquid, laterWhitewater;
        ASSERT_TRUE(readPools(fresh, liquid, whitewater)) << fresh;
        ASSERT_TRUE(readPools(after, laterLiquid, laterWhitewater)) << after;
        EXPECT_GT(liquid.records.size(), 0u) << fresh;
        EXPECT_TRUE(laterLiquid == liquid && laterWhitewater == whitewater)
            << what << ": " << laterLiquid.records.size() << " particles against " << liquid.records.size();
    };
    int compared = 0;
    for (const BodyHistory& h : allBodyHistories()) {
        if (h.reference.empty()) continue;
        SCOPED_TRACE(h.name + " against " + h.reference);
        const fs::path fresh = outs[h.reference], after = outs[h.name];
        for (int f : h.frames)
            samePools(fresh / file("pools", f), after / file("pools", f), file("pools", f)), ++compared;
        for (int f : h.baked)
            samePools(fresh / file("pools", f), after / file("w", f), file("w", f)), ++compared;
        for (int f : h.places) {
            const std::string a = read((fresh / file("places", f)).string()),
                              b = read((after / file("places", f)).string());
            EXPECT_FALSE(a.empty()) << file("places", f);
            EXPECT_EQ(a, b) << file("places", f) << ": the bodies do not stand where the fresh run has them";
            ++compared;
        }
    }
    EXPECT_GT(compared, 40);
    // The paddle moves and the boxes float: the fresh runs' frames differ from each other.
    EXPECT_NE(read((outs["floaters fresh"] / file("places", 0)).string()),
              read((outs["floaters fresh"] / file("places", 12)).string()));
    EXPECT_NE(read((outs["paddle fresh"] / file("pools", 4)).string()),
              read((outs["paddle fresh"] / file("pools", 12)).string()));
}

}  // namespace
