// A bake killed at any moment loses nothing: pfx-host runs a 40-frame bake from a scene file and is
// killed with SIGKILL at seeded moments (after a seeded number of the bake's progress lines and a
// seeded delay). Every frame file under its final name must then be complete and bit for bit the
// frame an uninterrupted bake writes, nothing but the writers' temporary files may be left, and
// the next bake must ignore those and write the whole sequence. The same for the whitewater bake
// over an existing sequence: every file is either the old frame or the new one, never a mix.
//
// The host runs with PFX_WORKERS=1 (every kernel on the calling thread), which makes the
// simulation, and so the reference files, the same from run to run; the assertions hold whenever
// the kill lands.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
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
  "actions": [ { "frame": )" + std::to_string(at) + R"(, "bake": { "kind": ")" + kind +
           R"(", "file": "out/water.pel", "frames": [1, 40] } } ] })";
}

// One pfx-host run, killed with SIGKILL after `lines` progress lines and `delayUs` microseconds
// (never when lines < 0). Returns true when the host ran to its end with exit status 0.
bool runHost(const std::string& scene, int lines, int delayUs) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        close(pipeFds[0]);
        setenv("PFX_WORKERS", "1", 1);
        if (chdir(fs::path(scene).parent_path().c_str()) != 0) _exit(126);
        const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
        execl(host.c_str(), host.c_str(), "run", scene.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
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

class BakeKill : public host_test::HostFixture {
protected:
    fs::path out() const { return dir_ / "out"; }

    Files readOut() const {
        Files files;
        for (const auto& e : fs::directory_iterator(out())) files[e.path().filename().string()] = read(e.path());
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
        Files files = readOut();
        EXPECT_EQ(files.size(), size_t(kFrames));
        return files;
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
    const std::string scene = write("bake.json", bakeScene("cache", 0, 0));
    const Files reference = bakeAll(scene);
    ASSERT_EQ(reference.size(), size_t(kFrames));
    ASSERT_NE(reference.at(frameName(1)), reference.at(frameName(kFrames))) << "the frames were not stepped";

    std::mt19937 rng(20261214);
    for (int run = 0; run < kKillRuns; ++run) {
        // Two progress lines a frame, and a delay of up to 20 ms: anywhere in the bake.
        const int lines = std::uniform_int_distribution<int>(1, 2 * kFrames)(rng);
        const int delayUs = std::uniform_int_distribution<int>(0, 20000)(rng);
        SCOPED_TRACE("run " + std::to_string(run) + ": kill after " + std::to_string(lines) + " lines and " +
                     std::to_string(delayUs) + " us");
        fs::remove_all(out());
        fs::create_directories(out());
        runHost(scene, lines, delayUs);

        const Files left = readOut();
        int complete = 0;
        for (int f = 1; f <= kFrames; ++f) {
            auto it = left.find(frameName(f));
            if (it == left.end()) continue;
            EXPECT_EQ(f, complete + 1) << "frames are written in order: a gap before " << frameName(f);
            EXPECT_TRUE(it->second == reference.at(frameName(f))) << frameName(f) << " is not the complete frame";
            complete = f;
        }
        const std::set<std::string> temps = temporaries(left);
        EXPECT_LE(temps.size(), 1u) << "one frame at a time is being written";

        // The next bake over what was left ignores the temporary file and writes every frame.
        if (!temps.empty() || run == kKillRuns - 1) {
            ASSERT_TRUE(runHost(scene, -1, 0));
            const Files after = readOut();
            for (int f = 1; f <= kFrames; ++f)
                EXPECT_TRUE(after.count(frameName(f)) && after.at(frameName(f)) == reference.at(frameName(f)))
                    << frameName(f) << " after the next bake";
            EXPECT_EQ(temporaries(after), temps);
        }
    }
}

TEST_F(BakeKill, KilledWhitewaterBakeLeavesEachFrameOldOrNew) {
    // The existing sequence: simulated frames that carry whitewater of their own, which the
    // whitewater bake replaces with what it simulates.
    const Files simulated = bakeAll(write("bake.json", bakeScene("cache", 0, 0)));
    ASSERT_EQ(simulated.size(), size_t(kFrames));
    Files old;
    for (const auto& [name, bytes] : simulated) old[name] = withWhitewater(bytes, 3);
    auto writeOld = [&] {
        fs::remove_all(out());
        fs::create_directories(out());
        for (const auto& [name, bytes] : old) {
            std::ofstream f(out() / name, std::ios::binary);
            f.write(bytes.data(), std::streamsize(bytes.size()));
        }
    };
    // The bake needs a set-up solver: frame 0 is played before it starts.
    const std::string scene = write("whitewater.json", bakeScene("whitewater", 1, 1));
    writeOld();
    ASSERT_TRUE(runHost(scene, -1, 0));
    const Files fresh = readOut();
    ASSERT_EQ(fresh.size(), size_t(kFrames));
    for (const auto& [name, bytes] : fresh) ASSERT_NE(bytes, old.at(name)) << name << " was not rewritten";

    std::mt19937 rng(1214);
    for (int run = 0; run < kKillRuns; ++run) {
        // One progress line a frame, and a delay of up to 5 ms.
        const int lines = std::uniform_int_distribution<int>(1, kFrames + 1)(rng);
        const int delayUs = std::uniform_int_distribution<int>(0, 5000)(rng);
        SCOPED_TRACE("run " + std::to_string(run) + ": kill after " + std::to_string(lines) + " lines and " +
                     std::to_string(delayUs) + " us");
        writeOld();
        runHost(scene, lines, delayUs);
        const Files left = readOut();
        for (int f = 1; f <= kFrames; ++f) {
            const std::string name = frameName(f);
            ASSERT_TRUE(left.count(name)) << name << " is gone";
            EXPECT_TRUE(left.at(name) == old.at(name) || left.at(name) == fresh.at(name))
                << name << " is neither the old frame nor the new one";
        }
        EXPECT_LE(temporaries(left).size(), 1u);
    }
}

}  // namespace
