// Pictures are written as every other output: whole, under a temporary name, then renamed. A FIFO
// where a picture goes (a panel shot, a frame picture, a texture map) is replaced by the picture
// instead of blocking the run, a run killed while it draws leaves no cut picture under a final
// name, and the next run removes the temporary files the killed one left.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_test_helper.h"

namespace {

using host_test::HostFixture;
using host_test::readPng;
using host_test::runCommand;
namespace fs = std::filesystem;

const char* kTank = R"("fluid": { "name": "Tank", "settings": { "domX": 40, "domY": 40, "domZ": 20,
                        "resolution": 16, "maxParticles": 40000 } })";

class PictureFiles : public HostFixture {
protected:
    // pfx-host ARGS in the fixture's folder, killed after `killAfter` (a `timeout` duration; a
    // run that blocks ends there too). The exit status, -1 when it was killed.
    int host(const std::string& args, const char* killAfter = "60") const {
        const std::string program = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
        int status = 0;
        runCommand("cd '" + dir_.string() + "' && PFX_WORKERS=1 timeout -s KILL " + killAfter + " '" +
                       program + "' " + args + " > /dev/null 2>&1",
                   status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool isRegularPng(const std::string& name, int width = 0) const {
        struct stat st {};
        if (::lstat(path(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const Picture p = readPng(path(name));
        return p.width > 0 && (width == 0 || p.width == width);
    }
};

TEST_F(PictureFiles, FifosWherePicturesGoAreReplacedWithoutBlocking) {
    write("scene.json", std::string("{ \"frames\": [0, 1], \"output\": \"out\", ") + kTank + " }");
    fs::create_directories(dir_ / "pics");
    for (const char* fifo : {"shot.png", "pics/frame_0001.png", "map.png"})
        ASSERT_EQ(::mkfifo(path(fifo).c_str(), 0600), 0) << fifo;
    EXPECT_EQ(host("run scene.json --panel-shot shot.png --pictures pics"), 0);
    EXPECT_TRUE(isRegularPng("shot.png"));
    EXPECT_TRUE(isRegularPng("pics/frame_0000.png"));
    EXPECT_TRUE(isRegularPng("pics/frame_0001.png"));
    EXPECT_TRUE(isRegularPng("pics/contact_sheet.png"));
    EXPECT_EQ(host("map PellimarFXOcean --out map.png --size 32x32"), 0);
    EXPECT_TRUE(isRegularPng("map.png", 32));
}

TEST_F(PictureFiles, AKilledPictureRunLeavesNoCutPicture) {
    // Large pictures (a third of a second each to draw and encode here), killed at moments spread
    // over the next picture once the second one is written (looked for every 20 ms, sleeping in
    // between); each kill run has its own folder and they go at once.
    const char* kills[] = {"0", "0.1", "0.2", "0.3"};
    const std::string scene = std::string("{ \"frames\": [0, 40], \"output\": \"out\", ") +
                              "\"camera\": { \"width\": 2048, \"height\": 2048 }, " + kTank + " }";
    write("scene.json", scene);
    const std::string program = std::string(PFX_BUILD_DIR) + "/host/pfx-host";
    std::vector<std::thread> runs;
    for (const char* kill : kills)
        runs.emplace_back([&, kill] {
            const std::string folder = std::string("pics") + kill;
            int status = 0;
            // $pid is the host itself; the look gives up after two minutes.
            runCommand(
                "cd '" + dir_.string() + "' && (PFX_WORKERS=1 '" + program + "' run scene.json --pictures " +
                    folder + " > /dev/null 2>&1 & pid=$!; n=0; while kill -0 $pid 2>/dev/null && [ ! -e " +
                    folder + "/frame_0001.png ] && [ $n -lt 6000 ]; do sleep 0.02; n=$((n + 1)); done; " +
                    "sleep " + kill + "; kill -9 $pid; wait $pid)",
                status);
        });
    for (std::thread& t : runs) t.join();
    int pictures = 0;
    for (const char* kill : kills) {
        SCOPED_TRACE(kill);
        const std::string folder = std::string("pics") + kill;
        for (const auto& e : fs::directory_iterator(dir_ / folder)) {
            const std::string name = e.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue;  // a writer's
            EXPECT_TRUE(isRegularPng(folder + "/" + name, 2048)) << name << " is cut";
            ++pictures;
        }
    }
    EXPECT_GT(pictures, 0) << "no run got as far as a picture";
    // The next run into such a folder removes what the killed one left.
    write("short.json", std::string("{ \"frames\": [0, 0], \"output\": \"out\", ") + kTank + " }");
    const std::string last = std::string("pics") + kills[3];
    write(last + "/frame_0007.png.0123456789ab.tmp", "cut");
    EXPECT_EQ(host("run short.json --pictures " + last), 0);
    for (const auto& e : fs::directory_iterator(dir_ / last)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(isRegularPng(last + "/" + name)) << name;
    }
}

}  // namespace
