// A bake killed at any moment loses nothing: pfx-host runs a 40-frame bake from a scene file and is
// killed with SIGKILL at seeded moments (after a seeded number of the bake's progress lines and a
// seeded delay). Every frame file under its final name must then be complete and bit for bit the
// frame an uninterrupted bake writes, nothing but the writers' temporary files may be left, and
// the next bake must remove those and write the whole sequence. The same for the whitewater bake
// over an existing sequence: every file is either the old frame or the new one, never a mix.
//
// The host runs with PFX_WORKERS=1 (every kernel on the calling thread), which makes the
// simulation, and so the reference files, the same from run to run; the assertions hold whenever
// the kill lands. Each kill run has its own folder, and a few runs go at once (one core each).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_test_helper.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // file name -> bytes

constexpr int kFrames = 40;
constexpr int kKillRuns = 10;

const char* kFluid = R"("fluid": { "name": "Tank",
               "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16,
                             "maxParticles": 40000, "wwEnable": true } })";

// A scene that plays frames 0..last and starts the bake of `kind` on the sequence out/water.pel
// before frame `at`, answering the bakes' questions with yes.
std::string bakeScene(const char* kind, int at, int last) {
    return std::string("{ \"frames\": [0, ") + std::to_string(last) + "],\n" + kFluid + R"(,
  "message_boxes": [ { "caption": "PellimarFX - overwrite existing bake?", "answer": "yes" },
                     { "caption": "PellimarFX - bake whitewater into the cache?", "answer": "yes" } ],
  "actions": [ { "frame": )" +
           std::to_string(at) + R"(, "bake": { "kind": ")" + kind +
           R"(", "file": "out/water.pel", "frames": [1, 40] } } ] })";
}

// One pfx-host run in the scene's folder, killed with SIGKILL after `lines` progress lines and
// `delayUs` microseconds (never when lines < 0). Returns true when the host ran to its end with
// exit status 0. Safe to call from several threads at once: everything the child needs is built
// before the fork (between fork and exec the child only calls async-signal-safe functions), and
// the pipe's ends are closed on exec, so no other run's host holds this run's pipe open.
bool runHost(const std::string& scene, int lines, int delayUs) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    const std::string folder = fs::path(scene).parent_path().string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PFX_WORKERS=", 12) != 0) env.emplace_back(*e);
    env.emplace_back("PFX_WORKERS=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The scene's relative bake files land under --out: its own folder, as the checks expect.
    const char* argv[] = {host.c_str(), "run", scene.c_str(), "--out", folder.c_str(), nullptr};

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        if (chdir(folder.c_str()) != 0) _exit(126);
        execve(host.c_str(), const_cast<char* const*>(argv), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return false;
    }
    FILE* err = fdopen(pipeFds[0], "r");
    char line[512];
    int seen = 0;
    bool killed = false;
    while (std::fgets(line, sizeof line, err)) {
        if (lines >= 0 && std::strncmp(line, "progress: ", 10) == 0 && ++seen == lines) {
            usleep(useconds_t(delayUs));
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    std::fclose(err);
    int status = 0;
    waitpid(pid, &status, 0);
    return !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Calls body(run) for run = 0 .. n - 1, a few at a time: each run is one pfx-host process on one
// worker, so half the machine's cores (at most four) run them side by side.
template <typename Body>
void forEachRunSideBySide(int n, Body body) {
    const int lanes = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int l = 0; l < lanes; ++l)
        threads.emplace_back([&] {
            for (int run; (run = next++) < n;) body(run);
        });
    for (std::thread& t : threads) t.join();
}

// A kill run's moment: after this many progress lines and this many microseconds.
struct KillAt {
    int lines;
    int delayUs;
};

class BakeKill : public host_test::HostFixture {
protected:
    fs::path out() const { return dir_ / "out"; }

    static Files readOut(const fs::path& folder) {
        Files files;
        for (const auto& e : fs::directory_iterator(folder))
            files[e.path().filename().string()] = read(e.path());
        return files;
    }

    static std::string frameName(int f) {
        char name[32];
        std::snprintf(name, sizeof name, "water_%04d.pel", f);
        return name;
    }

    // The names left beside the frames: the atomic writer's temporary files only.
    static std::set<std::string> temporaries(const Files& files) {
        static const std::regex temp(R"(water_\d{4}\.pel\.[0-9a-f]{12}\.tmp)");
        static const std::regex frame(R"(water_\d{4}\.pel)");
        std::set<std::string> out;
        for (const auto& [name, bytes] : files) {
            if (std::regex_match(name, frame)) continue;
            EXPECT_TRUE(std::regex_match(name, temp)) << "unexpected file " << name;
            out.insert(name);
        }
        return out;
    }

    // Bakes the whole sequence into a fresh out/ and returns its frames.
    Files bakeAll(const std::string& scene) {
        fs::remove_all(out());
        fs::create_directories(out());
        EXPECT_TRUE(runHost(scene, -1, 0));
        Files files = readOut(out());
        EXPECT_EQ(files.size(), size_t(kFrames));
        return files;
    }

    // Run K's folder with the scene file `name` holding `text` and an empty out/; returns the
    // scene's path.
    std::string runFolder(int run, const std::string& name, const std::string& text) const {
        const fs::path folder = dir_ / ("run_" + std::to_string(run));
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        return write((folder / name).lexically_relative(dir_).string(), text);
    }
};

// A frame with `slots` whitewater slots of made-up values appended to its fluid.
std::string withWhitewater(std::string frame, int32_t slots) {
    std::memcpy(frame.data() + 40, &slots, 4);
    for (int32_t i = 0; i < 8 * slots; ++i) {
        const float v = 0.25f * float(i);
        frame.append(reinterpret_cast<const char*>(&v), 4);
    }
    return frame;
}

TEST_F(BakeKill, KilledSequenceBakeLeavesOnlyCompleteFrames) {
    const std::string text = bakeScene("cache", 0, 0);
    const Files reference = bakeAll(write("bake.json", text));
    ASSERT_EQ(reference.size(), size_t(kFrames));
    ASSERT_NE(reference.at(frameName(1)), reference.at(frameName(kFrames))) << "the frames were not stepped";

    std::mt19937 rng(20261214);
    std::vector<KillAt> at;
    std::vector<std::string> scenes;
    for (int run = 0; run < kKillRuns; ++run) {
        // Two progress lines a frame, and a delay of up to 20 ms: anywhere in the bake.
        const int lines = std::uniform_int_distribution<int>(1, 2 * kFrames)(rng);
        const int delayUs = std::uniform_int_distribution<int>(0, 20000)(rng);
        at.push_back({lines, delayUs});
        scenes.push_back(runFolder(run, "bake.json", text));
    }
    forEachRunSideBySide(kKillRuns, [&](int run) {
        SCOPED_TRACE("run " + std::to_string(run) + ": kill after " + std::to_string(at[run].lines) +
                     " lines and " + std::to_string(at[run].delayUs) + " us");
        const fs::path out = fs::path(scenes[run]).parent_path() / "out";
        runHost(scenes[run], at[run].lines, at[run].delayUs);

        const Files left = readOut(out);
        int complete = 0;
        for (int f = 1; f <= kFrames; ++f) {
            auto it = left.find(frameName(f));
            if (it == left.end()) continue;
            EXPECT_EQ(f, complete + 1) << "frames are written in order: a gap before " << frameName(f);
            EXPECT_TRUE(it->second == reference.at(frameName(f)))
                << frameName(f) << " is not the complete frame";
            complete = f;
        }
        const std::set<std::string> temps = temporaries(left);
        EXPECT_LE(temps.size(), 1u) << "one frame at a time is being written";

        // The next bake over what was left removes the temporary file and writes every frame.
        if (!temps.empty() || run == kKillRuns - 1) {
            ASSERT_TRUE(runHost(scenes[run], -1, 0));
            const Files after = readOut(out);
            for (int f = 1; f <= kFrames; ++f)
                EXPECT_TRUE(after.count(frameName(f)) && after.at(frameName(f)) == reference.at(frameName(f)))
                    << frameName(f) << " after the next bake";
            EXPECT_TRUE(temporaries(after).empty()) << "the next bake removes what the killed one left";
        }
    });
}

TEST_F(BakeKill, KilledWhitewaterBakeLeavesEachFrameOldOrNew) {
    // The existing sequence: simulated frames that carry whitewater of their own, which the
    // whitewater bake replaces with what it simulates.
    const Files simulated = bakeAll(write("bake.json", bakeScene("cache", 0, 0)));
    ASSERT_EQ(simulated.size(), size_t(kFrames));
    Files old;
    for (const auto& [name, bytes] : simulated) old[name] = withWhitewater(bytes, 3);
    auto writeOld = [&](const fs::path& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, bytes] : old) {
            std::ofstream f(folder / name, std::ios::binary);
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
    };
    // The bake needs a set-up solver: frame 0 is played before it starts.
    const std::string text = bakeScene("whitewater", 1, 1);
    const std::string scene = write("whitewater.json", text);
    writeOld(out());
    ASSERT_TRUE(runHost(scene, -1, 0));
    const Files fresh = readOut(out());
    ASSERT_EQ(fresh.size(), size_t(kFrames));
    for (const auto& [name, bytes] : fresh) ASSERT_NE(bytes, old.at(name)) << name << " was not rewritten";

    std::mt19937 rng(1214);
    std::vector<KillAt> at;
    std::vector<std::string> scenes;
    for (int run = 0; run < kKillRuns; ++run) {
        // One progress line a frame, and a delay of up to 5 ms.
        const int lines = std::uniform_int_distribution<int>(1, kFrames + 1)(rng);
        const int delayUs = std::uniform_int_distribution<int>(0, 5000)(rng);
        at.push_back({lines, delayUs});
        scenes.push_back(runFolder(run, "whitewater.json", text));
        writeOld(fs::path(scenes.back()).parent_path() / "out");
    }
    forEachRunSideBySide(kKillRuns, [&](int run) {
        SCOPED_TRACE("run " + std::to_string(run) + ": kill after " + std::to_string(at[run].lines) +
                     " lines and " + std::to_string(at[run].delayUs) + " us");
        runHost(scenes[run], at[run].lines, at[run].delayUs);
        const Files left = readOut(fs::path(scenes[run]).parent_path() / "out");
        for (int f = 1; f <= kFrames; ++f) {
            const std::string name = frameName(f);
            ASSERT_TRUE(left.count(name)) << name << " is gone";
            EXPECT_TRUE(left.at(name) == old.at(name) || left.at(name) == fresh.at(name))
                << name << " is neither the old frame nor the new one";
        }
        EXPECT_LE(temporaries(left).size(), 1u);
    });
}

}  // namespace
