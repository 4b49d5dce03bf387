// examples/offline-bake.json presses RUN OFFLINE SIM with a file-dialog answer: every frame of the
// range gets a cache frame and a PRT file that the independent readers accept, and LOAD .PEL
// SEQUENCE followed by playback replays the particle counts that were baked.
#include <cstring>
#include <map>
#include <regex>

#include "host_test_helper.h"

namespace {

using host_test::HostFixture;
using host_test::runCommand;
namespace fs = std::filesystem;

// N of a cache frame, after checking its header and length; -1 when it is not a whole frame.
long cacheFrameParticles(const std::string& bytes) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "PELF") != 0) return -1;
    int32_t version, n, m;
    std::memcpy(&version, bytes.data() + 4, 4);
    std::memcpy(&n, bytes.data() + 36, 4);
    std::memcpy(&m, bytes.data() + 40, 4);
    if (version != 1 || n < 1 || m < 0) return -1;
    if (bytes.size() != 44 + 32 * size_t(n) + 32 * size_t(m)) return -1;
    return n;
}

// Frame number -> particle count from the host's per-frame lines.
std::map<int, long> printedCounts(const std::string& out) {
    std::map<int, long> counts;
    std::regex line(R"(frame\s+(\d+)\s+particles\s+(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        counts[std::stoi((*it)[1])] = std::stol((*it)[2]);
    return counts;
}

class OfflineBakeExample : public HostFixture {};

TEST_F(OfflineBakeExample, WritesEveryFrameAndReplaysIt) {
    const std::string host = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    fs::copy_file(std::string(PFX_SOURCE_DIR) + "/examples/offline-bake.json", dir_ / "offline-bake.json");
    int status = 0;
    std::string out = runCommand(
        "cd '" + dir_.string() + "' && PFX_WORKERS=2 '" + host + "' run offline-bake.json --out . 2>&1",
        status);
    ASSERT_EQ(status, 0) << out;
    std::map<int, long> baked;
    for (int f = 1; f <= 6; ++f) {
        SCOPED_TRACE(f);
        char name[64];
        std::snprintf(name, sizeof name, "PF_Offline_%04d", f);
        long n = cacheFrameParticles(read(path(std::string(name) + ".pel")));
        ASSERT_GT(n, 1000);
        baked[f] = n;
        const std::string prt = path(std::string(name) + ".prt");
        const std::string txt = prt + ".txt";
        int rs = 0;
        std::string err = runCommand("python3 '" + std::string(PFX_SOURCE_DIR) +
                                         "/tests/files/prt_reader.py' '" + prt + "' '" + txt + "' 2>&1",
                                     rs);
        ASSERT_EQ(rs, 0) << err;
        EXPECT_NE(read(txt).find("count " + std::to_string(n)), std::string::npos)
            << read(txt).substr(0, 200);
    }
    // The scene's frame-1 action stops the emitter inside the offline simulation too.
    for (const auto& [f, n] : baked) EXPECT_EQ(n, baked.begin()->second) << "frame " << f;
    // Afterwards the timeline plays the bake back: every frame shows its particles.
    const std::map<int, long> timeline = printedCounts(out);
    ASSERT_EQ(timeline.size(), 7u) << out;
    for (const auto& [f, n] : timeline) EXPECT_EQ(n, baked.begin()->second) << "timeline frame " << f;

    write("replay.json", R"({
  "frames": [1, 6],
  "fps": 30,
  "fluid": { "name": "DamBreak",
    "settings": { "domX": 100, "domY": 60, "domZ": 50, "resolution": 40, "maxParticles": 100000 } },
  "file_dialogs": [ { "path": "PF_Offline_0003.pel" } ],
  "actions": [ { "frame": 1, "panel": [ { "click": 2235 } ] } ]
})");
    out = runCommand(
        "cd '" + dir_.string() + "' && PFX_WORKERS=2 '" + host + "' run replay.json --out . 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    std::map<int, long> replayed = printedCounts(out);
    EXPECT_EQ(replayed, baked) << out;
}

}  // namespace
