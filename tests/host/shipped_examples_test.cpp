// Every shipped example plays through pfx-host with exit 0 and writes what its README line names:
// its pictures (one per frame and the contact sheet), and the files of the examples that write
// some (the OBJ export, the panel pictures, the offline bake, the saved preset, the cache bake
// that cache-playback plays). Each example plays a few frames of its own range (the frames that
// hold its actions where it has some), and each is its own test, so the shards of the host tests
// play them side by side.
#include <sys/wait.h>

#include <string>
#include <vector>

#include "host_test_helper.h"

namespace {

namespace fs = std::filesystem;
using host_test::runCommand;

struct Example {
    const char* name;                // examples/NAME.json
    int first, last;                 // the frames played
    std::string args;                // more options ("{out}" stands for the output folder)
    std::vector<std::string> files;  // written into the output folder
};

void PrintTo(const Example& e, std::ostream* os) {
    *os << e.name;
}

const std::vector<Example> kExamples = {
    {"dam-break", 0, 2, "", {}},
    {"pour", 0, 2, "", {}},
    {"paddle", 0, 2, "", {}},
    {"fill-shape", 0, 2, "", {}},
    {"ice-block", 0, 2, "", {}},
    {"substances", 0, 2, "", {}},
    {"fire", 0, 2, "", {}},
    {"dam-break-surface", 22, 24, "", {"dam-break-surface.obj"}},
    {"dam-break-dots", 0, 2, "", {}},
    {"ocean", 0, 2, "", {}},
    {"floaters", 0, 2, "--set rigidDensity=0.3", {}},
    {"falling-tank", 0, 2, "", {}},
    {"sand-bed", 0, 2, "", {}},
    {"avalanche", 0, 2, "", {}},
    {"avalanche", 0, 2, "--set avDomainSnow=1", {}},
    {"legacy-view", 0, 2, "--viewport legacy", {}},
    {"panel-tour", 0, 8, "", {"open.png", "collapsed.png"}},
    {"offline-bake",
     0,
     6,
     "",
     {"PF_Offline_0000.pel", "PF_Offline_0000.prt", "PF_Offline_0006.pel", "PF_Offline_0006.prt"}},
    {"honey-keys", 20, 21, "", {"honey.pfpre", "panel.png"}},
    // Played from the dam break's bake, as the README says (into the test's folder, not /tmp/bake).
    {"cache-playback", 1, 2, "--set cacheStem={out}/bake/DamBreak", {}},
};

class ShippedExamples : public host_test::HostFixture, public ::testing::WithParamInterface<Example> {
protected:
    // pfx-host ARGS; returns what it printed, `code` its exit code.
    std::string host(const std::string& args, int& code) const {
        int status = 0;
        const std::string out = runCommand("cd '" + std::string(PFX_SOURCE_DIR) + "' && PFX_WORKERS=2 '" +
                                               PFX_BUILD_DIR + "/host/pfx-host' " + args + " 2>&1",
                                           status);
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }
};

TEST_P(ShippedExamples, PlaysAndWritesWhatItsReadmeLineNames) {
    const Example& e = GetParam();
    const std::string out = path("out"), pictures = path("pictures");
    int code = -1;
    if (std::string(e.name) == "cache-playback") {
        // "Bake the dam break first": its cache frames, named after the fluid node.
        const std::string baked =
            host("run examples/dam-break.json --frames 0-2 --out '" + out + "/bake' --cache", code);
        ASSERT_EQ(code, 0) << baked;
        for (const char* f : {"DamBreak_0000.pel", "DamBreak_0001.pel", "DamBreak_0002.pel"})
            ASSERT_TRUE(fs::exists(fs::path(out) / "bake" / f)) << f << "\n" << baked;
    }
    std::string args = e.args;
    for (size_t at; (at = args.find("{out}")) != std::string::npos;) args.replace(at, 5, out);
    const std::string text =
        host("run examples/" + std::string(e.name) + ".json --frames " + std::to_string(e.first) + "-" +
                 std::to_string(e.last) + " --out '" + out + "' --pictures '" + pictures + "' " + args,
             code);
    ASSERT_EQ(code, 0) << text;
    EXPECT_EQ(text.find("failed"), std::string::npos) << text;
    for (int f = e.first; f <= e.last; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.png", f);
        EXPECT_TRUE(fs::exists(fs::path(pictures) / name)) << name << "\n" << text;
    }
    EXPECT_TRUE(fs::exists(fs::path(pictures) / "contact_sheet.png")) << text;
    for (const std::string& f : e.files) EXPECT_TRUE(fs::exists(fs::path(out) / f)) << f << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Each, ShippedExamples, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) {
                             std::string name = std::to_string(info.index) + "_" + info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Every example in the folder is in the table above.
TEST(ShippedExamplesTable, NamesEveryExample) {
    for (const auto& entry : fs::directory_iterator(fs::path(PFX_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".json") continue;
        const std::string stem = entry.path().stem().string();
        bool listed = false;
        for (const Example& e : kExamples) listed = listed || stem == e.name;
        EXPECT_TRUE(listed) << stem << " is shipped but not played by the examples test";
    }
}

}  // namespace
