// The editor panel worked through the host program: examples/panel-tour.json moves Viscosity,
// types into Pressure iterations, collapses a section, scrolls and takes two panel shots; the
// host's clock and its time-slider script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/commands.h"
#include "host/host_session.h"
#include "host/scene_file.h"
#include "platform/max/maxscript.h"
#include "platform/win/sysinfo.h"
#include "host_test_helper.h"

using host_test::HostFixture;

namespace {

using PanelTour = HostFixture;

TEST_F(PanelTour, ValuesReachTheEvaluationAndTheShotsShowTheCollapse) {
    // Played through the session, the example writes its shots next to itself: a copy in the test's own
    // folder.
    const std::string scene = write("panel-tour.json", host_test::exampleText("panel-tour.json"));
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(scene, desc, error)) << error;
    HostSession session;
    // The plug-in is loaded and the scene reset before buildScene, so the example's nodes are
    // built into an empty scene.
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    session.scene().ResetScene();
    ASSERT_TRUE(session.buildScene(desc, error)) << error;
    const host_test::PluginSettingReader setting(session.pluginSymbol("pfxGetSettingByName"));
    ASSERT_TRUE(setting.valid());
    const double viscosityBefore = setting("viscosity"), itersBefore = setting("pressureIters");
    std::vector<int> substeps;
    // The callback adds one entry per reported frame, so the size checked below is the number of
    // frames the example played.
    ASSERT_TRUE(session.playFrames(
        desc, desc.firstFrame, desc.lastFrame, [&](const FrameReport& r) { substeps.push_back(r.substeps); },
        error))
        << error;
    EXPECT_EQ(substeps.size(), 9u);
    // Both settings must differ from the expected values before playing; otherwise the later
    // equality would not show that the tour changed them.
    EXPECT_NE(viscosityBefore, 25.0);
    EXPECT_NE(itersBefore, 90.0);
    EXPECT_EQ(setting("viscosity"), 25.0) << "the released trackbar";
    EXPECT_EQ(setting("pressureIters"), 90.0) << "typed and ended with Enter";

    const Picture open = host_test::readPng(path("open.png"));
    const Picture collapsed = host_test::readPng(path("collapsed.png"));
    ASSERT_GT(open.width, 600);
    ASSERT_EQ(open.width, collapsed.width);
    ASSERT_EQ(open.height, collapsed.height);
    // The title block is the same; below it the sheet was laid out again without the section.
    auto differ = [&](int y0, int y1) {
        // Counts the pixels that differ in rows [y0, y1). Both shots were asserted to be the same
        // size, so y * width + x indexes either picture.
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < open.width; ++x)
                n += open.pixels[size_t(y * open.width + x)] !=
                     collapsed.pixels[size_t(y * collapsed.width + x)];
        return n;
    };
    // Rows 0 to 59 hold the title block and must match exactly. From row 140 down, more than fifty
    // rows' worth must change: a 700-pixel-wide shot needs over 35,000 differing pixels.
    EXPECT_EQ(differ(0, 60), 0);
    EXPECT_GT(differ(140, open.height), open.width * 50);
}

TEST_F(PanelTour, TheHostStepsTheTimeSliderAndSetsTheRange) {
    HostSession session;
    // Ticks per frame turn frame numbers into scene time. The range spans frames 0 to 2, and time
    // starts at 0.
    const int tpf = GetTicksPerFrame();
    session.scene().SetAnimRange(Interval(0, 2 * tpf));
    session.scene().SetTime(0, FALSE);
    const wchar_t* step =
        L"try( if sliderTime >= animationRange.end then sliderTime = animationRange.start else sliderTime += "
        L"1f )catch()";
    std::vector<int> frames;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(ExecuteMAXScriptScript(step));
        // The step adds one frame until the range end and then wraps to the start, so from 0 the
        // readings are 1, 2, 0, 1.
        frames.push_back(session.scene().GetTime() / tpf);
    }
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_TRUE(ExecuteMAXScriptScript(L"try ( animationRange = interval 0f 239f ) catch ()"));
    EXPECT_EQ(session.scene().GetAnimRange().End(), 239 * tpf);
    EXPECT_TRUE(ExecuteMAXScriptScript(L"print \"hello\""));
    // The print leaves the range alone. Six scripts ran in this test, hence at least six records.
    EXPECT_EQ(session.scene().GetAnimRange().End(), 239 * tpf) << "other scripts are only recorded";
    EXPECT_GE(maxScriptRecords().size(), 6u);
}

TEST_F(PanelTour, TheClockIsPinnedWhileASessionLives) {
    uint64_t a = 0;
    {
        HostSession session;
        a = GetTickCount64();
        EXPECT_EQ(GetTickCount64(), a);
        // One frame at 30 fps is 33.33 ms. The readings are whole milliseconds of the running
        // total: 33, then 66 from 66.67, with the fraction carried rather than dropped per call.
        session.advanceClock(1000.0 / 30);
        EXPECT_EQ(GetTickCount64(), a + 33);
        session.advanceClock(1000.0 / 30);
        EXPECT_EQ(GetTickCount64(), a + 66);
    }
    HostSession again;
    // A new session pins the clock back to the first session's reading.
    EXPECT_EQ(GetTickCount64(), a) << "every run starts from the same reading";
}

TEST_F(PanelTour, AnActionOnAMissingControlIsAClearError) {
    const std::string scene = write("bad-tour.json", R"({"frames": [0, 1],
        "fluid": {"settings": {"domX": 20, "domY": 20, "domZ": 20, "resolution": 16}},
        "actions": [{"frame": 1, "panel": [{"click": 4006}, {"trackbar": 2015, "position": 3}]}]})");
    std::ostringstream out, err;
    // The click at index 0 passes and the trackbar at index 1 fails. The run exits with 1, and the
    // message names the frame and that zero-based index.
    EXPECT_EQ(runRunCommand({scene}, out, err), 1);
    EXPECT_NE(err.str().find("actions (frame 1).panel[1]: the panel has no trackbar 2015"), std::string::npos)
        << err.str();
}

}  // namespace
