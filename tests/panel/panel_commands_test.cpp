// The panel's command handlers: checkboxes that only store, request a reset or switch other
// settings; RESIM and PLAY FROM CACHE restoring what they switched; the colour window; the node
// lists; audio; exports, bakes and the cache; the diagnostics boxes.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fluid/files/audio_input.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/process_state.h"
#include "fluid/panel/panel_commands.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_presets_link.h"
#include "fluid/panel/panel_status.h"
#include "fluid/scene/fluid_class.h"
#include "fluid/scene/node_lists.h"
#include "platform/win/wide_text.h"
#include <cmath>
#include <functional>
#include <unistd.h>
#include "platform/max/maxscript.h"
#include "platform/max/scene_host.h"
#include "platform/max/object.h"
#include "platform/win/message_box.h"
#include "platform/win/shell.h"
#include "panel_test_helper.h"

using namespace panel_test;
namespace fs = std::filesystem;

namespace {

// Each test starts with the message box, file dialog, shell and script recorders cleared, the node
// lists and audio state reset, and its own scene host installed. Each test also gets a temporary
// folder per process. The panel is opened only after all of that.
class PanelCommands : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        pfxMaxResetUiState();
        clearMessageBoxes();
        clearFileDialogs();
        clearShellExecuteRecords();
        resetNodeListsProcessState();
        writableAudioState() = AudioEnvelopeState{};
        SetCOREInterface(&scene_);
        // The flag is set to 1 in both SetUp and TearDown, so a test that changes it cannot affect
        // the next one.
        autoLinkFlag() = 1;
        dir_ = fs::temp_directory_path() / ("pfx_cmd_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        panel_ = open();
        ASSERT_NE(panel_, nullptr);
    }
    void TearDown() override {
        PanelTest::TearDown();
        // The scene is cleared while it is still the installed interface, and only then
        // uninstalled.
        scene_.ClearScene();
        SetCOREInterface(nullptr);
        pfxMaxResetUiState();
        clearMessageBoxes();
        clearFileDialogs();
        clearShellExecuteRecords();
        resetNodeListsProcessState();
        writableAudioState() = AudioEnvelopeState{};
        autoLinkFlag() = 1;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // An ASSERT inside a helper ends only the helper. A failed click is reported, but the calling
    // test carries on.
    void click(int id) { ASSERT_TRUE(pfxWinClickButton(panel_, id)) << id; }
    bool ticked(int id) { return IsDlgButtonChecked(panel_, id) == BST_CHECKED; }
    void setTick(int id, bool on) { CheckDlgButton(panel_, id, on ? BST_CHECKED : BST_UNCHECKED); }
    std::wstring label(int id) { return textOf(item(id)); }
    // The node is created with no object, so it is a plain scene node and never a fluid object.
    INode* addNode(const wchar_t* name) { return scene_.CreateObjectNode(nullptr, name); }
    std::wstring file(const char* name) { return (dir_ / name).wstring(); }

    SceneHost scene_;
    HWND panel_ = nullptr;
    fs::path dir_;
};

// Each of these controls only flips its stored slot. An unchanged redraw count is the evidence
// that nothing was evaluated.
TEST_F(PanelCommands, StoreOnlyCheckboxesStoreWithoutEvaluating) {
    for (int id : {2018, 2063, 2064, 2120, 2177, 2233, 2273, 2280, 2316, 2324, 2344, 2371, 2399, 2443}) {
        CheckSlot slot = checkSlotOf(id);
        ASSERT_TRUE(slot) << id;
        bool before = slot.get();
        int redraws = scene_.RedrawCount();
        click(id);
        EXPECT_EQ(slot.get(), !before) << id;
        EXPECT_EQ(scene_.RedrawCount(), redraws) << id;
    }
}

// Each of these flips its slot, sets resetRequest to 1 and redraws exactly once.
TEST_F(PanelCommands, CheckboxesThatChangeTheAllocationRequestAReset) {
    for (int id : {2146, 2165, 2192, 2205, 2347, 2413, 2238, 2404}) {
        settingsBlock().resetRequest = 0;
        CheckSlot slot = checkSlotOf(id);
        bool before = slot.get();
        int redraws = scene_.RedrawCount();
        click(id);
        EXPECT_EQ(slot.get(), !before) << id;
        EXPECT_EQ(settingsBlock().resetRequest, 1) << id;
        EXPECT_EQ(scene_.RedrawCount(), redraws + 1) << id;
    }
}

// Slot and control are both ticked first so the click unticks. Unticking must also raise the
// request to drop the RAM cache.
TEST_F(PanelCommands, RamCacheUntickAlsoDropsTheCache) {
    FluidSettings& s = settingsBlock();
    CheckSlot slot = checkSlotOf(2238);
    slot.set(true);
    setTick(2238, true);
    s.ramCacheClearRequest = 0;
    click(2238);
    EXPECT_FALSE(slot.get());
    EXPECT_EQ(s.ramCacheClearRequest, 1);
}

// The field functions are scaled so every case expects 2. The first button must raise both the
// reset and the cache-clear request (1 + 1). Each other button must raise its single request (2 x
// 1).
TEST_F(PanelCommands, ButtonsRaiseTheirRequests) {
    struct Case {
        int id;
        std::function<int(const FluidSettings&)> field;
    } cases[] = {
        {2065, [](const FluidSettings& s) { return s.resetRequest + s.ramCacheClearRequest; }},
        {2090, [](const FluidSettings& s) { return 2 * s.explodeRequest; }},
        {2398, [](const FluidSettings& s) { return 2 * s.snowpackRequest; }},
        {2281, [](const FluidSettings& s) { return 2 * s.resetRequest; }},
    };
    for (const Case& c : cases) {
        FluidSettings& s = settingsBlock();
        s.resetRequest = s.ramCacheClearRequest = s.explodeRequest = s.snowpackRequest = 0;
        int redraws = scene_.RedrawCount();
        click(c.id);
        EXPECT_EQ(c.field(s), 2) << c.id;
        EXPECT_EQ(scene_.RedrawCount(), redraws + 1) << c.id;
    }
}

// Button 2323 sets four switches and clears three others. Button 2454 resets the colour window to
// fixed values. Its top of 500 holds even with sceneScale at 2 and a nonzero jitter beforehand.
TEST_F(PanelCommands, ClassicButtonsSetTheirSwitches) {
    FluidSettings& s = settingsBlock();
    s.bisectLegacyViscosity = s.bisectNoVolumeCorrection = s.bisectNoSeparation = 1;
    click(2323);
    EXPECT_EQ(s.bisectNoWarmStart + s.bisectNoAirScrub + s.bisectNoRestCalm + s.bisectNoSettleRamp, 4);
    EXPECT_EQ(s.bisectLegacyViscosity + s.bisectNoVolumeCorrection + s.bisectNoSeparation, 0);
    s.sceneScale = 2.f;
    s.rampJitter = 0.5f;
    click(2454);
    EXPECT_EQ(s.rankColour, 0);
    EXPECT_EQ(s.rampManual, 1);
    EXPECT_FLOAT_EQ(s.rampMin, 0.f);
    EXPECT_FLOAT_EQ(s.rampJitter, 0.f);
    EXPECT_FLOAT_EQ(s.rampMax, 500.f);
}

// The four bits of state give all 16 starting combinations: bit 0 whitewater, bit 1 preview, bit 2
// play from cache, bit 3 live run. For example, state 5 starts with whitewater and play from cache
// on. Ticking turns all four on. Unticking must restore the exact starting combination in both the
// settings and the controls, and leave every bookkeeping flag at zero.
TEST_F(PanelCommands, ResimTickThenUntickRestoresEveryStartState) {
    FluidSettings& s = settingsBlock();
    for (int state = 0; state < 16; ++state) {
        bool ww = state & 1, ww2 = state & 2, play = state & 4, live = state & 8;
        s.wwEnable = ww;
        s.ww2Preview = ww2;
        s.playFromCache = play;
        s.liveRun = live;
        s.resimAutoSet = s.autoLiveRun = s.liveRunWasOff = 0;
        // The slot is forced off and the controls refreshed so that the first click always ticks.
        checkSlotOf(2217).set(false);
        refreshAllControls(panel_);
        click(2217);
        EXPECT_TRUE(s.wwEnable && s.ww2Preview && s.playFromCache && s.liveRun) << state;
        EXPECT_TRUE(ticked(2060) && ticked(2037) && ticked(2236) && ticked(2064)) << state;
        click(2217);
        EXPECT_EQ(bool(s.wwEnable), ww) << state;
        EXPECT_EQ(bool(s.ww2Preview), ww2) << state;
        EXPECT_EQ(bool(s.playFromCache), play) << state;
        EXPECT_EQ(bool(s.liveRun), live) << state;
        EXPECT_EQ(ticked(2060), ww) << state;
        EXPECT_EQ(ticked(2037), ww2) << state;
        EXPECT_EQ(ticked(2236), play) << state;
        EXPECT_EQ(ticked(2064), live) << state;
        EXPECT_EQ(
            s.resimAutoSet + s.autoLiveRun + s.liveRunWasOff + s.wwWasOff + s.ww2WasOff + s.playCacheWasOff,
            0);
    }
}

// Ticking turns live run on. Unticking must put it back to its earlier value, whether that was on
// or off.
TEST_F(PanelCommands, PlayFromCacheRestoresLiveRun) {
    FluidSettings& s = settingsBlock();
    for (bool live : {false, true}) {
        s.liveRun = live;
        s.playFromCache = 0;
        refreshAllControls(panel_);
        click(2236);
        EXPECT_TRUE(s.playFromCache && s.liveRun && ticked(2064));
        click(2236);
        EXPECT_FALSE(s.playFromCache);
        EXPECT_EQ(bool(s.liveRun), live);
        EXPECT_EQ(ticked(2064), live);
        EXPECT_EQ(s.autoLiveRun + s.liveRunWasOff, 0);
    }
}

// The disabled state must survive a rebuildPanel, not only the click that caused it.
TEST_F(PanelCommands, CollisionControlsFollowCollisionEnabledAcrossRebuilds) {
    FluidSettings& s = settingsBlock();
    s.collisionOn = 1;
    refreshAllControls(panel_);
    click(2252);
    ASSERT_FALSE(s.collisionOn);
    for (int id : {2070, 2071, 2092, 2093, 2098, 2116, 2253}) EXPECT_FALSE(IsWindowEnabled(item(id))) << id;
    rebuildPanel(panel_);
    for (int id : {2070, 2071, 2092, 2093, 2098, 2116, 2253}) EXPECT_FALSE(IsWindowEnabled(item(id))) << id;
    click(2252);
    for (int id : {2070, 2071, 2092, 2093, 2098, 2116, 2253}) EXPECT_TRUE(IsWindowEnabled(item(id))) << id;
}

// Combo index 0 means no channel: display -1 and ramp channel 0. Index 2 selects channel 1. Each
// channel keeps its own window. Leaving channel 0 keeps 1 to 7, channel 1 loads its stored 0.2 to
// 0.9, and returning to index 1 brings back 1 to 7.
TEST_F(PanelCommands, ChannelSwitchKeepsEachChannelsWindow) {
    FluidSettings& s = settingsBlock();
    s.rampChannel = 0;
    s.rampMin = 1.f;
    s.rampMax = 7.f;
    s.channelRampMin[1] = 0.2f;
    s.channelRampMax[1] = 0.9f;
    ASSERT_TRUE(pfxWinSelectComboItem(panel_, 2449, 2));  // temperature
    EXPECT_EQ(s.rampChannel, 1);
    EXPECT_EQ(s.displayChannel, 1);
    EXPECT_FLOAT_EQ(s.rampMin, 0.2f);
    EXPECT_FLOAT_EQ(s.rampMax, 0.9f);
    ASSERT_TRUE(pfxWinSelectComboItem(panel_, 2449, 1));  // speed
    EXPECT_FLOAT_EQ(s.rampMin, 1.f);
    EXPECT_FLOAT_EQ(s.rampMax, 7.f);
    ASSERT_TRUE(pfxWinSelectComboItem(panel_, 2449, 0));
    EXPECT_EQ(s.displayChannel, -1);
    EXPECT_EQ(s.rampChannel, 0);
}

// With measurements of 9 to 10 and a 95th percentile of 9.8, the window becomes 0 to 10. An
// information box reports the measured and new values.
TEST_F(PanelCommands, SetRampFromData) {
    FluidSettings& s = settingsBlock();
    s.measuredMin = 9.f;
    s.measuredMax = 10.f;
    s.measuredP95 = 9.8f;
    s.rampManual = 0;
    click(2448);
    EXPECT_EQ(s.rampManual, 1);
    EXPECT_FLOAT_EQ(s.rampMin, 0.f);
    EXPECT_FLOAT_EQ(s.rampMax, 10.f);
    auto boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"PellimarFX");
    EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONINFORMATION);
    EXPECT_EQ(
        boxes[0].text,
        L"Colour window set from this frame.\n\n    measured   9.00 .. 10.00  (95%: 9.80)\n    window now "
        L"0.00 "
        L".. 10.00\n\nThe top is the 95th percentile, not the maximum: one fast droplet must not stretch the "
        L"window and flatten everything else.");
    // A wide spread keeps the measured minimum and takes the 95th percentile as the top.
    s.measuredMin = 1.f;
    // With the measured maximum still 10, a minimum of 1 and a 95th percentile of 6 give a window
    // of 1 to 6.
    s.measuredP95 = 6.f;
    click(2448);
    EXPECT_FLOAT_EQ(s.rampMin, 1.f);
    EXPECT_FLOAT_EQ(s.rampMax, 6.f);
    clearMessageBoxes();
    // Equal minimum and maximum leave nothing to measure: a warning is shown and the window stays
    // 1 to 6.
    s.measuredMax = s.measuredMin;
    click(2448);
    boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONWARNING);
    EXPECT_EQ(boxes[0].text.rfind(L"Nothing to measure on this frame.", 0), 0u);
    EXPECT_FLOAT_EQ(s.rampMax, 6.f);
}

// While channel 2 is unmeasured the button changes nothing. Once it is measured, the channel's
// data range 1 to 3 is used and also stored as that channel's window. The 0.5 percentile is
// ignored because it is not above the minimum.
TEST_F(PanelCommands, FitThisChannelNeedsAMeasurement) {
    FluidSettings& s = settingsBlock();
    s.rampChannel = 2;
    s.rampMin = 5.f;
    s.rampMax = 9.f;
    s.channelMeasured[2] = 0;
    s.channelDataMin[2] = 1.f;
    s.channelDataMax[2] = 3.f;
    click(2451);
    EXPECT_FLOAT_EQ(s.rampMin, 5.f);
    EXPECT_FLOAT_EQ(s.rampMax, 9.f);
    s.channelMeasured[2] = 1;
    s.measuredP95 = 0.5f;  // not above the data minimum: the data maximum is the top
    click(2451);
    EXPECT_FLOAT_EQ(s.rampMin, 1.f);
    EXPECT_FLOAT_EQ(s.rampMax, 3.f);
    EXPECT_FLOAT_EQ(s.channelRampMin[2], 1.f);
    EXPECT_FLOAT_EQ(s.channelRampMax[2], 3.f);
}

// Adding colliders takes the selected nodes in selection order, leaving out the fluid domain. A
// second click with the same selection changes neither the list nor its version.
TEST_F(PanelCommands, NodeLists) {
    INode* domain = scene_.CreateObjectNode(new PellimarFluidObject(), L"Fluid");
    INode* a = addNode(L"A");
    INode* b = addNode(L"B");
    scene_.SelectNode(domain, 1);
    scene_.SelectNode(a, 0);
    scene_.SelectNode(b, 0);
    click(2070);
    EXPECT_EQ(scenePicks.colliderNodes,
              (std::vector<int32_t>{int32_t(a->GetHandle()), int32_t(b->GetHandle())}));
    int version = scenePicks.colliderListVersion;
    click(2070);
    EXPECT_EQ(scenePicks.colliderNodes.size(), 2u);
    EXPECT_EQ(scenePicks.colliderListVersion, version);
    EXPECT_EQ(label(2072), L"colliders: 2");
    // Without a domain the redraws below evaluate nothing, so the requests stay readable.
    ASSERT_TRUE(scene_.DeleteNode(domain));
    panel_ = open();  // the last fluid object took the panel with it

    scene_.SelectNode(a, 1);
    click(2074);
    ASSERT_EQ(scenePicks.emitterRecords.size(), 1u);
    EXPECT_EQ(scenePicks.emitterRecords[0].node, int32_t(a->GetHandle()));
    EXPECT_EQ(label(2076), L"emitters: 1");
    // Trackbar position 40 becomes temperature 0.4, for the record and for the stored default.
    ASSERT_TRUE(pfxWinMoveTrackbar(panel_, 2079, 40, false));
    click(2080);
    EXPECT_FLOAT_EQ(scenePicks.emitterRecords[0].temperature, 0.4f);
    EXPECT_FLOAT_EQ(scenePicks.emitterDefaultTemperature, 0.4f);

    scene_.SelectNode(b, 1);
    // Clearing empties colliders and emitters but keeps material sources, and requests a reset.
    click(2408);
    ASSERT_EQ(scenePicks.materialSources.size(), 1u);
    click(2286);
    EXPECT_TRUE(scenePicks.colliderNodes.empty());
    EXPECT_TRUE(scenePicks.emitterNodes.empty() && scenePicks.emitterRecords.empty());
    EXPECT_EQ(scenePicks.materialSources.size(), 1u);
    EXPECT_EQ(settingsBlock().resetRequest, 1);
}

// With a node selected the emitters' link is set to its handle. With none selected the link is
// cleared to 0. Each click shows a box saying which happened.
TEST_F(PanelCommands, LinkEmittersSaysWhatHappened) {
    INode* a = addNode(L"A");
    scenePicks.emitterNodes.push_back(7);
    scenePicks.emitterRecords.push_back({7, 0, 1.f, 0});
    scene_.SelectNode(a, 1);
    click(2081);
    EXPECT_EQ(scenePicks.emitterRecords[0].linkNode, int32_t(a->GetHandle()));
    scene_.ClearNodeSelection();
    click(2081);
    EXPECT_EQ(scenePicks.emitterRecords[0].linkNode, 0);
    auto boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Emitters linked - they will move with the selected object's velocity.");
    EXPECT_EQ(boxes[1].text, L"No object selected - link cleared.");
    EXPECT_EQ(boxes[1].caption, L"PellimarFluid");
}

// Clearing floaters also removes their handles from the colliders. Handle 3, a collider only,
// stays.
TEST_F(PanelCommands, ClearFloatersTakesThemOutOfTheColliders) {
    scenePicks.colliderNodes = {3, 4};
    scenePicks.floaterNodes = {4};
    scenePicks.floatingBodies.resize(1);
    scenePicks.floatingBodies[0].node = 4;
    click(2259);
    EXPECT_EQ(scenePicks.colliderNodes, std::vector<int32_t>{3});
    EXPECT_TRUE(scenePicks.floaterNodes.empty() && scenePicks.floatingBodies.empty());
    EXPECT_EQ(label(2260), L"floaters: 0");
}

// A 16-bit mono WAV of `seconds` of a sine.
void writeWav(const std::wstring& path, double seconds) {
    const int rate = 8000;
    int n = int(rate * seconds);
    std::vector<int16_t> samples(static_cast<size_t>(n));
    // An amplitude of 8000 stays well inside the int16 range.
    for (int i = 0; i < n; ++i) samples[size_t(i)] = int16_t(8000 * std::sin(i * 0.05));
    std::ofstream f{fs::path(path), std::ios::binary};
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + 2 * n);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(2 * n);
    f.write(reinterpret_cast<const char*>(samples.data()), 2 * n);
}

// The load asks for a WAV that must exist. The label then lists the envelope's frame count, the
// duration, the frame rate and the audio status. One script adds the file to the sound track. A
// second sets the animation range to 0 through frames - 1; for example, 60 frames would give
// interval 0f 59f.
TEST_F(PanelCommands, LoadWavSetsTheAudioTrackAndTheRange) {
    settingsBlock().ticksPerFrame = 160;
    std::wstring path = file("beat.wav");
    writeWav(path, 2.0);
    pushFileDialogAnswer(path);
    click(2118);
    auto dialogs = fileDialogRecords();
    ASSERT_EQ(dialogs.size(), 1u);
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(dialogs[0].filters, (Pairs{{L"WAV audio (*.wav)", L"*.wav"}, {L"All", L"*.*"}}));
    EXPECT_TRUE(dialogs[0].flags & OFN_FILEMUSTEXIST);
    int frames = int(getAudioState().audioEnvelope.size());
    ASSERT_GT(frames, 1);
    EXPECT_EQ(label(2119), L"audio: " + std::to_wstring(frames) + L" frames | 2.00s @ 30 fps (" +
                               getAudioState().audioStatus + L") | ProSound set");
    auto scripts = maxScriptRecords();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0].find(L"ps.append @\"" + path + L"\""), std::wstring::npos);
    EXPECT_EQ(scripts[1],
              L"try ( animationRange = interval 0f " + std::to_wstring(frames - 1) + L"f ) catch ()");
}

// A path containing a quote still loads its envelope, but no track script runs and the label
// leaves out the track note.
TEST_F(PanelCommands, WavPathWithAQuoteLoadsButRunsNoTrackScript) {
    std::wstring path = file("be\"at.wav");
    writeWav(path, 1.0);
    pushFileDialogAnswer(path);
    click(2118);
    EXPECT_FALSE(getAudioState().audioEnvelope.empty());
    for (const std::wstring& sc : maxScriptRecords()) EXPECT_EQ(sc.find(L"prosound"), std::wstring::npos);
    EXPECT_EQ(label(2119).find(L"ProSound"), std::wstring::npos);
}

// A file that does not parse leaves the earlier envelope as it was and runs no script. The label
// shows the non-empty audio status explaining why.
TEST_F(PanelCommands, BrokenWavChangesNothingButSaysWhy) {
    std::wstring good = file("good.wav");
    writeWav(good, 1.0);
    ASSERT_TRUE(loadWav(good, 30));
    std::vector<float> before = getAudioState().audioEnvelope;
    std::wstring bad = file("bad.wav");
    std::ofstream(fs::path(bad)) << "RIFF nonsense";
    pushFileDialogAnswer(bad);
    click(2118);
    EXPECT_EQ(getAudioState().audioEnvelope, before);
    EXPECT_TRUE(maxScriptRecords().empty());
    EXPECT_EQ(label(2119), getAudioState().audioStatus);
    EXPECT_FALSE(label(2119).empty());
}

// Each of the 20 rows holds r * 0.1, r % 5 and 2. Without a WAV the rows are taken as-is and the
// label warns about sync. After a 2-second WAV at 30 fps, the same CSV is conformed to 60 frames
// and reported in sync.
TEST_F(PanelCommands, CsvWithAndWithoutAWav) {
    std::wstring csv = file("bands.csv");
    {
        std::ofstream f{fs::path(csv)};
        for (int r = 0; r < 20; ++r) f << r * 0.1 << "," << (r % 5) << "," << 2 << "\n";
    }
    pushFileDialogAnswer(csv);
    click(2117);
    EXPECT_EQ(label(2119),
              L"audio: CSV " + std::to_wstring(getAudioState().audioEnvelope.size()) +
                  L" frames | NO WAV LOADED - rows taken as-is. Load the WAV too and re-load the CSV "
                  L"to guarantee sync.");
    std::wstring wav = file("beat.wav");
    writeWav(wav, 2.0);
    ASSERT_TRUE(loadWav(wav, 30));
    pushFileDialogAnswer(csv);
    click(2117);
    EXPECT_EQ(label(2119).rfind(L"audio: CSV 60 frames | 2.00s | source was ", 0), 0u) << label(2119);
    EXPECT_NE(label(2119).find(L"conformed to 30 fps  [IN SYNC]"), std::wstring::npos);
}

TEST_F(PanelCommands, SyncWithNothingLoaded) {
    click(2500);
    EXPECT_EQ(label(2119), L"audio: nothing loaded to sync to");
    EXPECT_TRUE(maxScriptRecords().empty());
}

// Each export opens a save dialog that prompts before overwriting. No answer is queued, so the
// dialog is cancelled and the export label must not change. The first filter and the default name
// identify which export ran.
TEST_F(PanelCommands, ExportDialogsOfferTheirFiltersAndNames) {
    struct Case {
        int id;
        const wchar_t* filter;
        const wchar_t* name;
    } cases[] = {
        {2125, L"Krakatoa PRT (*.prt)", L"PellimarFluid.prt"},
        {2126, L"PellimarFluid Cache (*.pel)", L"PellimarFluid.pel"},
        {2128, L"Krakatoa PRT (*.prt)", L"PellimarFluid.prt"},
        {2144, L"Krakatoa PRT (*.prt)", L"FluidSeq.prt"},
        {2145, L"PellimarFluid Cache (*.pel)", L"FluidSeq.pel"},
        {2296, L"Krakatoa PRT (*.prt)", L"PF_Splash.prt"},
        {2297, L"Krakatoa PRT (*.prt)", L"PF_Foam.prt"},
        {2298, L"Krakatoa PRT (*.prt)", L"PF_Domain.prt"},
        {2299, L"Krakatoa PRT (*.prt)", L"PF_FoamSplash.prt"},
        {2310, L"Offline sequence stem (*.pel;*.prt)", L"PF_Offline.pel"},
    };
    for (const Case& c : cases) {
        clearFileDialogs();
        std::wstring before = label(2127);
        click(c.id);  // cancelled: nothing is written and the label stays
        auto d = fileDialogRecords();
        ASSERT_EQ(d.size(), 1u) << c.id;
        EXPECT_TRUE(d[0].save) << c.id;
        EXPECT_TRUE(d[0].flags & OFN_OVERWRITEPROMPT) << c.id;
        ASSERT_FALSE(d[0].filters.empty()) << c.id;
        EXPECT_EQ(d[0].filters[0].first, c.filter) << c.id;
        EXPECT_EQ(d[0].defaultName, c.name) << c.id;
        EXPECT_EQ(label(2127), before) << c.id;
    }
}

// Without particles both exports fail and no file is created. The class-specific export adds a
// hint to its failure label.
TEST_F(PanelCommands, ExportWithoutParticlesFails) {
    pushFileDialogAnswer(file("x.prt"));
    click(2125);
    EXPECT_EQ(label(2127), L"export: FAILED");
    pushFileDialogAnswer(file("y.prt"));
    click(2297);
    EXPECT_EQ(label(2127), L"export: FAILED (no particles of that class?)");
    EXPECT_FALSE(fs::exists(dir_ / "x.prt"));
}

// Each mesh export refuses, without opening a dialog, while its mesh option is off. Once allowed,
// the chosen path is stored in the 260-unit UTF-16 buffer, the request is raised and the label
// reports writing.
TEST_F(PanelCommands, ObjExportsNeedTheMeshFirst) {
    FluidSettings& s = settingsBlock();
    s.surfaceMesh = 0;
    click(2294);
    EXPECT_EQ(label(2127), L"export: turn BUILD SURFACE MESH on first");
    s.surfaceMesh = 1;
    s.meshFoamLayer = 0;
    click(2295);
    EXPECT_EQ(label(2127), L"export: turn FOAM SHELL on first");
    EXPECT_TRUE(fileDialogRecords().empty());
    s.meshFoamLayer = 1;
    pushFileDialogAnswer(file("foam.obj"));
    click(2295);
    EXPECT_EQ(s.objExportRequest, 2);
    EXPECT_EQ(utf16BufferToWide(s.objExportPath, 260), file("foam.obj"));
    EXPECT_EQ(label(2127), L"export: writing...");
    EXPECT_EQ(fileDialogRecords().back().defaultName, L"PF_FoamMesh.obj");
}

// Picking one frame of a sequence stores its stem without frame number or extension, turns on play
// from cache and shows the stem as a #### pattern.
TEST_F(PanelCommands, LoadPelSequenceStoresTheStem) {
    std::wstring frame = file("shot_0012.pel");
    std::ofstream(fs::path(frame)) << "x";
    pushFileDialogAnswer(frame);
    click(2235);
    FluidSettings& s = settingsBlock();
    EXPECT_EQ(utf16BufferToWide(s.cacheStem, 260), file("shot"));
    EXPECT_TRUE(s.playFromCache);
    EXPECT_TRUE(ticked(2236));
    EXPECT_EQ(label(2237), L"cache: shot_####.pel");
}

// The table fixes the stem rule. A "_" with four digits before ".pel" is cut along with the
// extension. With two digits, or with a letter among the four characters, only ".pel" is removed.
// A path without an extension stays whole even if a folder name has a dot. "_0001.pel" alone
// leaves the folder and its slash.
TEST_F(PanelCommands, CacheStemTable) {
    struct Case {
        const wchar_t* path;
        const wchar_t* stem;
    } cases[] = {
        {L"/a/shot_0012.pel", L"/a/shot"},  {L"/a/shot.pel", L"/a/shot"},
        {L"/a/shot_12.pel", L"/a/shot_12"}, {L"/a.b/take", L"/a.b/take"},
        {L"/a/x_00a1.pel", L"/a/x_00a1"},   {L"/a/_0001.pel", L"/a/"},
    };
    for (const Case& c : cases) EXPECT_EQ(cacheSequenceStem(c.path), c.stem) << c.path;
}

// The bake checks, in order: a picked cache, whitewater being enabled, then solver state. Each
// stop only changes the label.
TEST_F(PanelCommands, BakeWhitewaterLabels) {
    FluidSettings& s = settingsBlock();
    s.cacheStem[0] = 0;
    click(2219);
    EXPECT_EQ(label(2218), L"bake: no cache picked - press LOAD .PEL SEQUENCE");
    copyToUtf16Buffer(file("shot"), s.cacheStem, 260);
    s.wwEnable = 0;
    click(2219);
    EXPECT_EQ(label(2218), L"bake: ENABLE WHITEWATER is off - nothing to make");
    s.wwEnable = 1;
    s.cacheText[0] = 0;
    click(2219);
    // No frame has set the solver up: the bake says so.
    EXPECT_EQ(label(2218), L"bake STOPPED: the solver is not set up yet - play a frame, then bake");
}

// With a writable scene folder the log and the support report both succeed and each says so in its
// own box.
TEST_F(PanelCommands, DiagnosticsBoxes) {
    scene_.SetCurFilePath((dir_ / "scene.max").wstring().c_str());
    click(2257);
    click(2422);
    auto boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Diagnostic log written next to the scene.");
    EXPECT_EQ(boxes[0].caption, L"PellimarFluid");
    EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONINFORMATION);
    EXPECT_EQ(boxes[1].caption, L"PellimarFX");
    EXPECT_EQ(boxes[1].text.rfind(L"Support report written.", 0), 0u);
    // Into a folder that does not exist: both fail.
    clearMessageBoxes();
    // The scene folder does not exist and TMPDIR points at a missing folder, so no location is
    // writable and both writes must report failure.
    scene_.SetCurFilePath((dir_ / "missing" / "deeper" / "scene.max").wstring().c_str());
    ::setenv("TMPDIR", (dir_ / "nowhere").c_str(), 1);
    click(2257);
    click(2422);
    ::unsetenv("TMPDIR");
    boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Could not write the log file.");
    EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONWARNING);
    EXPECT_EQ(boxes[1].text, L"Could not write the support report.");
}

TEST_F(PanelCommands, WebSiteButtonOpensTheSite) {
    click(2130);
    auto rec = shellExecuteRecords();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].verb, L"open");
    EXPECT_EQ(rec[0].file, kPanelWebSiteAddress);
}

}  // namespace

namespace {

// The script a fileIn record runs: "fileIn @"PATH"" -> PATH.
fs::path ranScript(const std::wstring& record) {
    // Any record not of the form fileIn @"..." gives an empty path.
    const std::wstring head = L"fileIn @\"";
    // Requiring at least one character beyond the head keeps the quote that ends the head from
    // also counting as the closing quote.
    if (record.rfind(head, 0) != 0 || record.size() < head.size() + 1 || record.back() != L'"') return {};
    return fs::path(record.substr(head.size(), record.size() - head.size() - 1));
}

// "pfluid_matlib_<12 hex digits>.ms" for the base name "pfluid_matlib".
bool isTaggedScript(const fs::path& file, const std::string& base) {
    // The expected length is the base, "_", 12 tag characters and ".ms". For example,
    // "pfluid_matlib" (13 characters) gives 29.
    const std::string name = file.filename().string();
    if (name.size() != base.size() + 1 + 12 + 3 || name.rfind(base + "_", 0) != 0 ||
        name.compare(name.size() - 3, 3, ".ms") != 0)
        return false;
    // The first character after the "_" that is not lowercase hex must be the "." of ".ms", so all
    // 12 tag characters are hex.
    return name.find_first_not_of("0123456789abcdef", base.size() + 1) == name.size() - 3;
}

// Each material button writes a script under a tagged name and runs it with fileIn. Without a
// scene file, the folder named by TMPDIR is used.
TEST_F(PanelCommands, MaterialButtonsWriteThenRun) {
    ::setenv("TMPDIR", dir_.c_str(), 1);
    click(2416);
    ASSERT_EQ(maxScriptRecords().size(), 1u);
    const fs::path sub = ranScript(maxScriptRecords()[0]);
    EXPECT_EQ(sub.parent_path(), dir_) << "without a scene file the script goes to the temporary folder";
    EXPECT_TRUE(isTaggedScript(sub, "pfluid_substances")) << sub;
    EXPECT_TRUE(fs::exists(sub));
    ASSERT_EQ(messageBoxRecords().size(), 1u);
    EXPECT_EQ(messageBoxRecords()[0].caption, L"PellimarFX");
    EXPECT_EQ(
        messageBoxRecords()[0].text.rfind(L"A 17-slot Multi/Sub-Object material was built and assigned.", 0),
        0u);
    // BUILD ITS MATERIAL: the selected library row's look (an index outside the list takes row 0).
    for (int index : {0, 7, 99}) {
        // Each pass starts with no recorded script so the single record is this click's.
        clearMaxScriptRecords();
        settingsBlock().matLibIndex = index;
        click(2431);
        ASSERT_EQ(maxScriptRecords().size(), 1u) << index;
        const fs::path lib = ranScript(maxScriptRecords()[0]);
        EXPECT_TRUE(isTaggedScript(lib, "pfluid_matlib")) << lib;
        std::ifstream script(lib);
        std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
        LibraryMaterialLook look;
        // Index 99 is outside the list and is expected to fall back to row 0's look.
        ASSERT_TRUE(libraryMaterialLook(index == 99 ? 0 : index, &look));
        // The material is named after the row, blanks as one "_" ("WATER  Fresh water" is WATER_Fresh_water).
        std::string name;
        for (char ch : wideToUtf8(look.name))
            if (ch != ' ')
                name += ch;
            else if (name.empty() || name.back() != '_')
                name += '_';
        EXPECT_NE(text.find("name:\"PFX_" + name + "\""), std::string::npos) << index << ": " << name;
        if (index == 0) {
            EXPECT_EQ(name, "WATER_Fresh_water");
        }
    }
    // libraryMaterialLook returns false for 52, even with a null output.
    EXPECT_FALSE(libraryMaterialLook(52, nullptr));
    clearMaxScriptRecords();
    // With shaderRenderer at 1, button 2140 writes the Lava preset for the renderer named in the
    // header.
    settingsBlock().shaderRenderer = 1;
    click(2140);
    ASSERT_EQ(maxScriptRecords().size(), 1u);
    std::ifstream f(ranScript(maxScriptRecords()[0]));
    std::string first;
    std::getline(f, first);
    EXPECT_EQ(first, "-- PellimarFluid shader preset: Lava (Corona)");
    // With a scene file: beside the scene, every click under a name of its own.
    clearMaxScriptRecords();
    fs::create_directories(dir_ / "shots");
    // With a scene file the scripts go beside it. Two clicks give two different files, so the
    // second does not overwrite the first.
    scene_.SetCurFilePath((dir_ / "shots" / "pour.max").wstring().c_str());
    click(2140);
    click(2140);
    // The scene path is cleared so the later clicks fall back to TMPDIR.
    scene_.SetCurFilePath(L"");
    ASSERT_EQ(maxScriptRecords().size(), 2u);
    const fs::path one = ranScript(maxScriptRecords()[0]), two = ranScript(maxScriptRecords()[1]);
    EXPECT_EQ(one.parent_path(), dir_ / "shots");
    EXPECT_TRUE(isTaggedScript(one, "pfluid_shader")) << one;
    EXPECT_NE(one, two);
    EXPECT_TRUE(fs::exists(one) && fs::exists(two));
    // A temporary folder that cannot be written: a warning, nothing runs.
    clearMaxScriptRecords();
    clearMessageBoxes();
    ::setenv("TMPDIR", (dir_ / "nowhere").c_str(), 1);
    // With TMPDIR unwritable, neither click runs a script. The two clicks leave a single warning
    // box.
    click(2416);
    click(2138);
    ::unsetenv("TMPDIR");
    EXPECT_TRUE(maxScriptRecords().empty());
    ASSERT_EQ(messageBoxRecords().size(), 1u);
    EXPECT_EQ(messageBoxRecords()[0].text, L"Could not write the material script to the temp folder.");
    EXPECT_EQ(messageBoxRecords()[0].type & 0xF0, MB_ICONWARNING);
}

// Quick start turns the dot cloud and the viewport mesh on and flat mode off. It runs one script
// that widens the animation range to 0 through 10000. Button 2073 then sets both the display limit
// and the cloud ceiling to 1000.
TEST_F(PanelCommands, QuickStartAndShowEveryParticle) {
    FluidSettings& s = settingsBlock();
    s.quickFrames = 1;
    s.flatMode = 1;
    click(2211);
    EXPECT_EQ(s.dotCloud, 1);
    EXPECT_EQ(s.meshInViewport, 1);
    EXPECT_EQ(s.flatMode, 0);
    ASSERT_EQ(maxScriptRecords().size(), 1u);
    EXPECT_NE(maxScriptRecords()[0].find(L"animationRange = interval 0f 10000f ) catch()"),
              std::wstring::npos);
    panel_ = panelWindow();
    click(2073);
    EXPECT_EQ(s.displayMax, 1000);
    EXPECT_EQ(s.cloudCeiling, 1000);
}

}  // namespace

namespace {

// Using the shape without a pick only changes the label. Picking with nothing selected falls back
// to a box fill. Picking a node shows its name and lets the next use raise the request. Clearing
// the lists also drops the fill shapes and their label.
TEST_F(PanelCommands, FillShapeLabels) {
    click(2288);
    EXPECT_EQ(label(2290), L"fill shape: pick an object first");
    EXPECT_EQ(settingsBlock().fillFromObjectRequest, 0);
    click(2287);  // nothing selected
    EXPECT_EQ(label(2290), L"fill shape: none (box fill)");
    INode* ball = addNode(L"Ball");
    scene_.SelectNode(ball, 1);
    click(2287);
    EXPECT_EQ(label(2290), L"fill shape: Ball");
    click(2288);
    EXPECT_EQ(settingsBlock().fillFromObjectRequest, 1);
    click(2286);
    EXPECT_EQ(fillShapeCount(), 0);
    EXPECT_EQ(scenePicks.fillShapeLabel[0], 0);
}

// Apply writes the trackbar shape and temperature into every emitter record while keeping each
// link. It stores both as defaults and bumps the list version. Position 75 becomes temperature
// 0.75.
TEST_F(PanelCommands, ApplyShapeAndTemperatureRoundsTheTrackbar) {
    // Handles no node of the scene has (node handles are unique for the process).
    scenePicks.emitterNodes = {900005, 900006};
    scenePicks.emitterRecords = {{900005, 0, 1.f, 0}, {900006, 0, 1.f, 3}};
    int version = scenePicks.emitterListVersion;
    ASSERT_TRUE(pfxWinMoveTrackbar(panel_, 2078, 2, false));
    ASSERT_TRUE(pfxWinMoveTrackbar(panel_, 2079, 75, false));
    click(2080);
    for (const EmitterRecord& r : scenePicks.emitterRecords) {
        EXPECT_EQ(r.shape, 2);
        EXPECT_FLOAT_EQ(r.temperature, 0.75f);
    }
    EXPECT_EQ(scenePicks.emitterRecords[1].linkNode, 3);
    EXPECT_EQ(scenePicks.emitterDefaultShape, 2);
    EXPECT_GT(scenePicks.emitterListVersion, version);
    // New emitters take the stored defaults.
    INode* a = addNode(L"Nozzle");
    scene_.SelectNode(a, 1);
    click(2074);
    ASSERT_EQ(scenePicks.emitterRecords.size(), 3u);
    EXPECT_EQ(scenePicks.emitterRecords[2].shape, 2);
    EXPECT_FLOAT_EQ(scenePicks.emitterRecords[2].temperature, 0.75f);
}

// Adding the same node twice keeps one source. Changing the substance combo retargets existing
// sources, bumps their version and requests a reset. Button 2409 empties the list.
TEST_F(PanelCommands, MaterialSourcesFollowTheSubstanceList) {
    FluidSettings& s = settingsBlock();
    INode* a = addNode(L"A");
    scene_.SelectNode(a, 1);
    s.sourceSubstance = 3;
    click(2408);
    click(2408);
    ASSERT_EQ(scenePicks.materialSources.size(), 1u);
    EXPECT_EQ(scenePicks.materialSources[0].substance, 3);
    s.resetRequest = 0;
    int version = scenePicks.materialSourceVersion;
    // Combo index 6 sets substance 6: the index and the substance number are the same.
    ASSERT_TRUE(pfxWinSelectComboItem(panel_, 2410, 6));
    EXPECT_EQ(s.sourceSubstance, 6);
    EXPECT_EQ(scenePicks.materialSources[0].substance, 6);
    EXPECT_GT(scenePicks.materialSourceVersion, version);
    EXPECT_EQ(s.resetRequest, 1);
    click(2409);
    EXPECT_TRUE(scenePicks.materialSources.empty());
}

TEST_F(PanelCommands, LayerExportRefusesANameThatWouldNotFit) {
    // The chosen path fits the dialog (255 characters); its layer names would not.
    std::wstring prefix = (dir_ / "").wstring();
    // The prefix ends with a separator. The 'n' run pads the name so that, with the 4-character
    // ".prt", the whole path is exactly 255 characters.
    std::wstring longPath = prefix + std::wstring(255 - prefix.size() - 4, L'n') + L".prt";
    ASSERT_EQ(longPath.size(), 255u);
    pushFileDialogAnswer(longPath);
    click(2128);
    ASSERT_EQ(fileDialogRecords().size(), 1u);
    EXPECT_EQ(fileDialogRecords()[0].answer, longPath);
    EXPECT_EQ(label(2127), L"export: path too long - pick a shorter folder or name");
    // A short path passes the length check, and the label reports that none of the three layers
    // was written.
    pushFileDialogAnswer(file("layers.prt"));
    click(2128);
    EXPECT_EQ(label(2127), L"export: 0 of 3 layers written");
}

TEST_F(PanelCommands, LayerSequenceLineNamesHeldFramesAndFramesWithoutFiles) {
    // No fluid object steps a simulation here and there is no whitewater: both frames are held
    // and get no file, and the line names them as the other bakes' lines do.
    FluidSettings& s = settingsBlock();
    // Frames 1 to 2 make two frames, and each group on the line lists both.
    s.seqFrom = 1;
    s.seqTo = 2;
    pushFileDialogAnswer(file("layers.prt"));
    click(2129);
    EXPECT_EQ(
        label(2127),
        L"export: 0 layer files written  |  2 HELD (not simulated, state shown): 1, 2  |  2 NO FILE (no "
        L"particles or not written): 1, 2");
    // No foam layer file exists for frame 1, named with a four-digit frame number.
    EXPECT_FALSE(fs::exists(dir_ / "layers_foam_0001.prt"));
}

}  // namespace
