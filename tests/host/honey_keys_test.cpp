// Slider keys and presets through the host program: examples/honey-keys.json presses HONEY, arms
// ANIMATE, types Viscosity at frames 0 and 20 and saves a preset through a file-dialog answer (a
// frame's panel actions run before the time slider moves to it, so the action of frame 21 keys
// frame 20).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/commands.h"
#include "host/host_session.h"
#include "host/scene_file.h"
#include "platform/win/file_dialog.h"
#include "platform/win/wide_text.h"
#include "host_test_helper.h"

using host_test::HostFixture;

namespace {

using HoneyKeys = HostFixture;

TEST_F(HoneyKeys, KeysInterpolateSurviveTheSceneFileAndThePresetParses) {
    const std::string scene = write("honey-keys.json", host_test::exampleText("honey-keys.json"));
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(scene, desc, error)) << error;
    ASSERT_EQ(desc.fileDialogs.size(), 1u);
    HostSession session;
    ASSERT_TRUE(session.loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
    session.scene().ResetScene();
    ASSERT_TRUE(session.buildScene(desc, error)) << error;
    const host_test::PluginSettingReader setting(session.pluginSymbol("pfxGetSettingByName"));
    ASSERT_TRUE(setting.valid());
    std::vector<double> viscosity;
    ASSERT_TRUE(session.playFrames(
        desc, desc.firstFrame, desc.lastFrame,
        [&](const FrameReport&) { viscosity.push_back(setting("viscosity")); }, error))
        << error;
    ASSERT_EQ(viscosity.size(), size_t(desc.lastFrame - desc.firstFrame + 1));
    ASSERT_GE(viscosity.size(), 22u);
    EXPECT_EQ(viscosity[0], 200.0);   // HONEY's 900, then the typed key
    EXPECT_EQ(viscosity[10], 200.0);  // the second key is not laid yet
    EXPECT_EQ(viscosity[21], 1000.0);
    // Viscosity, and the mesh colour mode AUTO LINK switched when the hot honey became thicker.
    EXPECT_EQ(setting("animControls"), 2.0);
    EXPECT_EQ(setting("animKeys"), 3.0);
    EXPECT_FLOAT_EQ(float(setting("flipRatio")), 0.35f) << "HONEY was applied";

    // Saved and loaded again, the scene evaluates the keys: frame 10 is their midpoint.
    const std::string saved = path("honey.max");
    ASSERT_TRUE(session.saveScene(saved, error)) << error;
    ASSERT_TRUE(session.loadScene(saved, error)) << error;
    EXPECT_EQ(setting("animControls"), 2.0) << "the tracks came back with the scene";
    SceneDescription still = desc;
    still.actions.clear();
    ASSERT_TRUE(session.playFrames(
        still, 10, 10, [](const FrameReport&) {}, error))
        << error;
    EXPECT_NEAR(setting("viscosity"), 600.0, 1e-3);

    // The preset the file dialog answer named, read by an independent parser.
    const std::string preset = path("honey.pfpre");
    ASSERT_TRUE(std::filesystem::exists(preset));
    int status = 0;
    const std::string out = host_test::runCommand(
        "python3 " + std::string(PFX_SOURCE_DIR) + "/tests/host/preset_file_check.py '" + preset + "'",
        status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "keys 116\n");
    EXPECT_NE(read(preset).find("\nviscosity=1000.000000\n"), std::string::npos);
}

TEST_F(HoneyKeys, FileDialogRulesAreCheckedAndAnswerByFilter) {
    struct Case {
        const char* dialogs;
        bool ok;
    } cases[] = {
        {R"([ { "filter_contains": "pfpre", "path": "a.pfpre" } ])", true},
        {R"([ { "title": "Open", "cancel": true } ])", true},
        {R"([ { "path": "a.pfpre", "cancel": true } ])", false},
        {R"([ { "filter_contains": "pfpre" } ])", false},
        {R"([ { "cancel": false } ])", false},
        {R"([ { "path": "" } ])", false},
        {R"([ { "path": "a", "colour": 1 } ])", false},
        {R"([ { "default_name": "PF_Offline.pel", "path": "a.pel" } ])", true},
        {R"([ { "default_name": 3, "path": "a.pel" } ])", false},
        {R"([ { "default_name": "x.pel", "answer": "a.pel" } ])", false},
    };
    for (const Case& c : cases) {
        const std::string scene =
            write("d.json", std::string(R"({ "frames": [0, 1], "file_dialogs": )") + c.dialogs + " }");
        SceneDescription desc;
        std::string error;
        EXPECT_EQ(readSceneFile(scene, desc, error), c.ok) << c.dialogs << " " << error;
        if (!c.ok) {
            EXPECT_NE(error.find("file_dialogs[0]"), std::string::npos) << error;
        }
    }
}

// The first rule whose given tests all pass answers; a cancel rule answers with a cancel, and a
// dialog no rule answers is cancelled.
TEST_F(HoneyKeys, FileDialogRulesMatchByNameTitleAndFilter) {
    HostSession session;
    const std::string dir = dir_.string();
    const std::string scene = write("rules.json", R"({ "frames": [0, 1], "file_dialogs": [
      { "default_name": "PF_Offline.pel", "path": "out/offline.pel" },
      { "title": "Load Preset", "cancel": true },
      { "filter_contains": "pfpre", "path": "out/p.pfpre" } ] })");
    SceneDescription desc;
    std::string error;
    ASSERT_TRUE(readSceneFile(scene, desc, error)) << error;
    session.setFileDialogAnswers(desc.fileDialogs);
    struct Case {
        const wchar_t* title;
        const wchar_t* defaultName;
        std::wstring filter;
        const char* answer;  // relative to the scene's folder; null: cancelled
    } cases[] = {
        {L"Save", L"PF_Offline.pel", std::wstring(L"Cache (*.pel)\0*.pel\0", 20), "out/offline.pel"},
        {L"Load Preset", L"", std::wstring(L"Preset (*.pfpre)\0*.pfpre\0", 26), nullptr},
        {L"Save Preset", L"", std::wstring(L"Preset (*.pfpre)\0*.pfpre\0", 26), "out/p.pfpre"},
        {L"Save", L"other.pel", std::wstring(L"Cache (*.pel)\0*.pel\0", 20), nullptr},
    };
    for (const Case& c : cases) {
        wchar_t file[260] = {};
        wcsncpy(file, c.defaultName, 259);
        OPENFILENAMEW ofn{};
        ofn.lpstrTitle = c.title;
        ofn.lpstrFilter = c.filter.c_str();
        ofn.lpstrFile = file;
        ofn.nMaxFile = 260;
        const BOOL ok = GetSaveFileNameW(&ofn);
        EXPECT_EQ(ok != FALSE, c.answer != nullptr) << wideToUtf8(c.title);
        if (c.answer && ok) {
            EXPECT_EQ(std::filesystem::path(file), std::filesystem::path(dir) / c.answer)
                << wideToUtf8(c.title);
        }
    }
    clearFileDialogs();
}

}  // namespace
