// The panel's slider keyframe tracks: evaluation, keying from the slider paths, the RUN section's
// commands, the serial form through the object's scene chunks, and when tracks are dropped.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "fluid/object/fluid_object.h"
#include "fluid/object/plugin_main.h"
#include "fluid/settings/settings_chunks.h"
#include "fluid/panel/panel_commands.h"
#include "fluid/panel/panel_input.h"
#include "fluid/panel/panel_state.h"
#include "fluid/panel/slider_track_commands.h"
#include "platform/max/max_io.h"
#include "platform/max/maxscript.h"
#include "platform/max/scene_host.h"
#include "platform/win/message_box.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

// Control ids of the three sliders these tests use. The trailing note says whether the setting
// behind each slider is a float or an int, and that decides whether evaluation rounds.
constexpr int kViscosity = 2015;   // float slot
constexpr int kViscIters = 2016;   // int slot
constexpr int kFlipRatio = 2007;   // float slot
// Key times are written as frame * kFrame, so frame 5 is tick 800 and frame 10 is tick 1600.
constexpr TimeValue kFrame = 160;  // ticks per frame at the default rate

// Fixture that installs its own SceneHost so that at() can move the scene clock. It empties the
// track list before and after every test, so counts such as animControls never include keys from
// another test.
class SliderTracks : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        pfxMaxResetUiState();
        clearMessageBoxes();
        SetCOREInterface(&scene_);
        settingsBlock();
        clearSliderTracks();
    }
    // The core interface is reset to null so that nothing keeps pointing at scene_ once the
    // fixture is destroyed.
    void TearDown() override {
        clearSliderTracks();
        clearMessageBoxes();
        PanelTest::TearDown();
        SetCOREInterface(nullptr);
        pfxMaxResetUiState();
    }
    // For example, at(7) puts the scene at tick 1120, which the panel's key commands report as
    // frame 7.
    void at(int frame) { scene_.SetTime(TimeValue(frame) * kFrame, FALSE); }
    // A linear search by control id. It returns null when the control has no track, which tests
    // use to check that a track was dropped.
    static const SliderTrack* trackOf(int id) {
        for (const SliderTrack& t : sliderTracks())
            if (t.controlId == id) return &t;
        return nullptr;
    }
    // A two-pass call: a null buffer of size 0 returns the number of int32 words needed, then a
    // buffer of exactly that size is filled and must report the same count.
    static std::vector<int32_t> serialised() {
        std::vector<int32_t> v(size_t(serialiseSliderTracks(nullptr, 0)));
        EXPECT_EQ(serialiseSliderTracks(v.data(), int32_t(v.size())), int32_t(v.size()));
        return v;
    }
    SceneHost scene_;
};

// Keys of 1 at frame 0 and 3 at frame 10. Frames before the first key hold 1 and frames after the
// last key hold 3. In between the value is linear, so frame 2 gives 1 + (2/10) * 2 = 1.4.
TEST_F(SliderTracks, FloatTrackInterpolatesAndHoldsItsEnds) {
    setTrackKey(kViscosity, 0, 1.f);
    setTrackKey(kViscosity, 10 * kFrame, 3.f);
    struct Case {
        int frame;
        float expected;
    } cases[] = {{-1, 1.f}, {0, 1.f}, {5, 2.f}, {10, 3.f}, {11, 3.f}, {2, 1.4f}};
    for (const Case& c : cases) {
        // The setting is set to -7 before each evaluation, which shows that the value comes from
        // the track and not from the previous case.
        settingsBlock().viscosity = -7.f;
        evaluateSliderTracks(c.frame * kFrame);
        EXPECT_NEAR(settingsBlock().viscosity, c.expected, 1e-6f) << "frame " << c.frame;
    }
    // animControls counts tracks and animKeys counts keys over all tracks: here one track holding
    // two keys.
    EXPECT_EQ(settingsBlock().animControls, 1);
    EXPECT_EQ(settingsBlock().animKeys, 2);
}

TEST_F(SliderTracks, AnimatedValuesReachThePanelSliders) {
    open();
    setTrackKey(kViscosity, 0, 10.f);
    setTrackKey(kViscosity, 10 * kFrame, 30.f);
    // The frame evaluation asks the panel to refresh when the tracks changed a setting.
    ASSERT_TRUE(evaluateSliderTracks(5 * kFrame));
    EXPECT_FALSE(evaluateSliderTracks(5 * kFrame));  // nothing changed the second time
    // The request only flags a refresh. The status timer message is what writes the setting into
    // the slider's edit box, which then shows 20, halfway between 10 and 30.
    requestPanelRefresh();
    EXPECT_TRUE(panelState().refreshPending);
    SendMessageW(panelWindow(), WM_TIMER, kStatusTimer, 0);
    EXPECT_EQ(textOf(item(kViscosity + kSliderEditIdOffset)), L"20");
}

TEST_F(SliderTracks, IntTrackRoundsHalfAwayFromZeroAndStaysInRange) {
    setTrackKey(kViscIters, 0, 2.f);
    setTrackKey(kViscIters, 10 * kFrame, 3.f);
    // At frame 5 the value between 2 and 3 is 2.5, which rounds away from zero to 3.
    evaluateSliderTracks(5 * kFrame);
    EXPECT_EQ(settingsBlock().viscIters, 3);
    setTrackKey(kViscIters, 0, -2.f);
    evaluateSliderTracks(5 * kFrame);  // -2 .. 3 at the middle is 0.5: away from zero is 1
    EXPECT_EQ(settingsBlock().viscIters, 1);
    // Key values beyond the int range clamp to INT32_MAX or INT32_MIN instead of overflowing the
    // conversion.
    setTrackKey(kViscIters, 0, 3e38f);
    evaluateSliderTracks(0);
    EXPECT_EQ(settingsBlock().viscIters, INT32_MAX);
    setTrackKey(kViscIters, 0, -3e38f);
    evaluateSliderTracks(0);
    EXPECT_EQ(settingsBlock().viscIters, INT32_MIN);
}

// These times are raw ticks, not frames. Keys added out of order are inserted by time, and a
// second key at tick 10 replaces the first one's value instead of adding a fourth key.
TEST_F(SliderTracks, SecondKeyAtOneTimeReplacesAndKeysStaySorted) {
    setTrackKey(kViscosity, 20, 5.f);
    setTrackKey(kViscosity, 0, 1.f);
    setTrackKey(kViscosity, 10, 2.f);
    setTrackKey(kViscosity, 10, 4.f);
    const SliderTrack* t = trackOf(kViscosity);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->keys.size(), 3u);
    EXPECT_EQ(t->keys[0].time, 0);
    EXPECT_EQ(t->keys[1].time, 10);
    EXPECT_EQ(t->keys[1].value, 4.f);
    EXPECT_EQ(t->keys[2].time, 20);
    EXPECT_EQ(settingsBlock().animKeys, 3);
}

// For every id in never, setTrackKey creates nothing and isKeyableControl is false. Id 2018 is
// rejected one step earlier, as not animatable at all.
TEST_F(SliderTracks, OnlyAnimatableSlidersWithASlotAreKeyed) {
    const int never[] = {2000, 2001, 2002, 2003, 2004, 2005, 2032, 2091, 2142, 2143,
                         2239, 2289, 2305, 2306, 2307, 2309, 2332, 2417, 2078, 2079};
    for (int id : never) {
        setTrackKey(id, 0, 1.f);
        EXPECT_FALSE(isKeyableControl(id)) << id;
    }
    EXPECT_TRUE(sliderTracks().empty());
    EXPECT_FALSE(isAnimatableControl(2018));  // a checkbox
    EXPECT_TRUE(isKeyableControl(kViscosity));
}

// Button 2481 keys every keyable slider at the current frame whatever animArmed holds, and writes
// a summary into the status label 2478.
TEST_F(SliderTracks, KeyEverythingKeys245SlidersAndLabelsTheFrame) {
    HWND panel = open();
    at(7);
    settingsBlock().animArmed = 0;  // keys whether or not ANIMATE is armed
    ASSERT_TRUE(handlePanelCommand(panel, 2481, BN_CLICKED, item(2481)));
    EXPECT_EQ(textOf(item(2478)), L"anim: keyed 245 controls at frame 7");
    EXPECT_EQ(sliderTracks().size(), 245u);
    std::set<int> ids;
    for (const SliderTrack& t : sliderTracks()) {
        ids.insert(t.controlId);
        ASSERT_EQ(t.keys.size(), 1u);
        EXPECT_EQ(t.keys[0].time, 7 * kFrame);
    }
    EXPECT_EQ(ids.size(), 245u);
    // The ids rejected in OnlyAnimatableSlidersWithASlotAreKeyed must stay unkeyed here as well.
    for (int id : {2000, 2005, 2032, 2091, 2142, 2143, 2239, 2289, 2305, 2307, 2309, 2332, 2417, 2078})
        EXPECT_EQ(ids.count(id), 0u) << id;
    EXPECT_EQ(settingsBlock().animControls, 245);
    EXPECT_EQ(settingsBlock().animKeys, 245);
}

// Button 2480 removes every key at the current frame's tick. Viscosity loses its only key, so its
// track is dropped; flip ratio keeps its frame-4 key. That makes 2 keys removed in all.
TEST_F(SliderTracks, DeleteKeysAtThisFrameDropsEmptiedTracks) {
    HWND panel = open();
    setTrackKey(kViscosity, 3 * kFrame, 1.f);
    setTrackKey(kFlipRatio, 3 * kFrame, 0.5f);
    setTrackKey(kFlipRatio, 4 * kFrame, 0.6f);
    at(3);
    ASSERT_TRUE(handlePanelCommand(panel, 2480, BN_CLICKED, item(2480)));
    EXPECT_EQ(textOf(item(2478)), L"anim: removed 2 keys at frame 3");
    EXPECT_EQ(trackOf(kViscosity), nullptr);
    ASSERT_NE(trackOf(kFlipRatio), nullptr);
    EXPECT_EQ(trackOf(kFlipRatio)->keys.size(), 1u);
    EXPECT_EQ(settingsBlock().animControls, 1);
    EXPECT_EQ(settingsBlock().animKeys, 1);
}

TEST_F(SliderTracks, ClearAllKeysAsksWithNoAsDefaultAndKeepsValues) {
    HWND panel = open();
    setTrackKey(kViscosity, 0, 12.f);
    evaluateSliderTracks(0);
    // No answer given: the default button (No) keeps the keys.
    ASSERT_TRUE(handlePanelCommand(panel, 2479, BN_CLICKED, item(2479)));
    std::vector<MessageBoxRecord> boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"PellimarFX Vozova - clear all keys");
    EXPECT_EQ(boxes[0].text,
              L"Delete EVERY keyframe on every slider?\n\nThis cannot be undone. The current slider values "
              L"stay exactly as they are - only the animation is removed.");
    // type & 0xF isolates the button-set flags of a Windows message box type.
    EXPECT_EQ(boxes[0].type & 0xF, MB_YESNO);
    EXPECT_EQ(messageBoxDefaultAnswer(boxes[0].type), IDNO);
    EXPECT_EQ(sliderTracks().size(), 1u);
    // With Yes queued, the second click clears every track. The last evaluated value, 12, stays in
    // the setting, and the label reports that there are no keys.
    pushMessageBoxAnswer(IDYES);
    handlePanelCommand(panel, 2479, BN_CLICKED, item(2479));
    EXPECT_TRUE(sliderTracks().empty());
    EXPECT_EQ(settingsBlock().viscosity, 12.f);
    EXPECT_EQ(settingsBlock().animControls, 0);
    EXPECT_EQ(settingsBlock().animKeys, 0);
    EXPECT_EQ(textOf(item(2478)), L"anim: no keys");
}

TEST_F(SliderTracks, SliderMovesKeyOnlyWhileAnimateIsArmed) {
    HWND panel = open();
    at(4);
    SetWindowTextW(item(kViscosity + kSliderEditIdOffset), L"40");
    ASSERT_TRUE(commitEditValue(panel, kViscosity + kSliderEditIdOffset));
    EXPECT_TRUE(sliderTracks().empty());  // ANIMATE off: no key

    // The box is checked before the click is sent, and animArmed follows it to 1. From then on a
    // committed edit lays a key at frame 4's tick.
    CheckDlgButton(panel, 2477, BST_CHECKED);
    ASSERT_TRUE(handlePanelCommand(panel, 2477, BN_CLICKED, item(2477)));
    EXPECT_EQ(settingsBlock().animArmed, 1);
    SetWindowTextW(item(kViscosity + kSliderEditIdOffset), L"60");
    ASSERT_TRUE(commitEditValue(panel, kViscosity + kSliderEditIdOffset));
    const SliderTrack* t = trackOf(kViscosity);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->keys.size(), 1u);
    EXPECT_EQ(t->keys[0].time, 4 * kFrame);
    EXPECT_EQ(t->keys[0].value, 60.f);

    // Off again: a move lays no key, and the next evaluation puts the track's value back.
    CheckDlgButton(panel, 2477, BST_UNCHECKED);
    handlePanelCommand(panel, 2477, BN_CLICKED, item(2477));
    SetWindowTextW(item(kViscosity + kSliderEditIdOffset), L"90");
    commitEditValue(panel, kViscosity + kSliderEditIdOffset);
    EXPECT_EQ(trackOf(kViscosity)->keys.size(), 1u);
    evaluateSliderTracks(4 * kFrame);
    EXPECT_EQ(settingsBlock().viscosity, 60.f);
}

// autoKeyControl keys the moved slider at frame 2. keyChangedSliders then adds a key for flip
// ratio, whose value no longer matches its track, and starts a new track for viscosity iterations,
// which changed while untracked. Viscosity and all untouched sliders gain nothing.
TEST_F(SliderTracks, KeyChangedSlidersKeysOnlyWhatMoved) {
    settingsBlock().animArmed = 1;
    at(2);
    setTrackKey(kFlipRatio, 0, settingsBlock().flipRatio);
    autoKeyControl(kViscosity);  // the slider the user moved
    // What a link does next: moves a tracked and an untracked dependent setting.
    settingsBlock().flipRatio += 0.25f;
    settingsBlock().viscIters += 1;
    keyChangedSliders();
    EXPECT_EQ(trackOf(kViscosity)->keys.size(), 1u);  // unchanged against its track
    EXPECT_EQ(trackOf(kFlipRatio)->keys.size(), 2u);
    ASSERT_NE(trackOf(kViscIters), nullptr);
    EXPECT_EQ(trackOf(kViscIters)->keys[0].value, float(settingsBlock().viscIters));
    // Sliders the link left alone get no track.
    EXPECT_EQ(sliderTracks().size(), 3u);
    // With animArmed at 0 the call lays no key, so viscosity iterations keeps its single key even
    // though its value moved again.
    settingsBlock().animArmed = 0;
    settingsBlock().viscIters += 1;
    keyChangedSliders();
    EXPECT_EQ(trackOf(kViscIters)->keys.size(), 1u);
}

// The layout is a track count, then for each track its id, its key count, and one time word and
// one value word per key: 1 + (2 + 4) + (2 + 2) = 11 words. Values are stored as raw float bits,
// so -0.0 and the smallest subnormal keep their exact patterns.
TEST_F(SliderTracks, SerialFormCountsAndSmallBufferGetsTheCountOnly) {
    setTrackKey(kViscosity, 0, -0.0f);
    setTrackKey(kViscosity, 5, std::numeric_limits<float>::denorm_min());
    setTrackKey(kViscIters, 9, 4.f);
    const int32_t n = serialiseSliderTracks(nullptr, 0);
    EXPECT_EQ(n, 1 + (2 + 2 * 2) + (2 + 2 * 1));
    // A buffer one word short is left untouched, and the call still returns the full size the
    // caller needs.
    std::vector<int32_t> small(size_t(n - 1), 77);
    EXPECT_EQ(serialiseSliderTracks(small.data(), n - 1), n);
    for (int32_t v : small) EXPECT_EQ(v, 77);
    std::vector<int32_t> all = serialised();
    EXPECT_EQ(all[0], 2);
    EXPECT_EQ(all[1], kViscosity);
    EXPECT_EQ(all[2], 2);
    EXPECT_EQ(uint32_t(all[4]), 0x80000000u);  // -0.0
    EXPECT_EQ(all[6], 1);                      // the smallest subnormal
}

TEST_F(SliderTracks, ObjectChunksRoundTripBitExact) {
    const float values[] = {-0.0f, std::numeric_limits<float>::denorm_min(), 1.5e-39f, 3.25f, -1e30f};
    // Times run from -200 to 200 in steps of 100, so negative ticks are included. The values cover
    // signed zero, two subnormals and a large negative, and each must come back bit for bit.
    for (int k = 0; k < 5; ++k) setTrackKey(kViscosity, k * 100 - 200, values[k]);
    setTrackKey(kViscIters, 0, 7.f);
    const std::vector<int32_t> saved = serialised();
    MemorySave out;
    PellimarFluidObject o;
    ASSERT_EQ(o.Save(&out), IO_OK);
    clearSliderTracks();
    MemoryLoad in(out.bytes());
    ASSERT_EQ(o.Load(&in), IO_OK);
    // The comparison comes after the post-load callbacks, which run the way a completed scene load
    // would run them.
    runPostLoadCallbacks(in.takePostLoadCallbacks(), &in);  // the scene has loaded
    EXPECT_EQ(serialised(), saved);
}

TEST_F(SliderTracks, LoadedTracksAreCleaned) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<LoadedSliderTrack> in = {
        {kViscosity,
         {{30, 3.f}, {10, 1.f}, {10, 2.f}, {20, nan}, {40, std::numeric_limits<float>::infinity()}}},
        {kViscosity, {{0, 9.f}}},  // a second track of one id
        {2000, {{0, 64.f}}},       // resolution is not animatable
        {2417, {{0, 1.f}}},        // nor the GPU device
        {2078, {{0, 1.f}}},        // a slider without a slot
        {2018, {{0, 1.f}}},        // a checkbox
        {kFlipRatio, {{0, nan}}},  // nothing left
        {kViscIters, {}},          // empty
        {kViscIters, {{5, 2.f}}},  // still a second track of its id
    };
    // Keys come out sorted. Non-finite values are dropped, and the last key stored at a repeated
    // time wins. Tracks with non-keyable ids and tracks left empty are dropped. A later track of
    // an id already seen is dropped even when the earlier one ended up empty.
    replaceSliderTracks(in);
    ASSERT_EQ(sliderTracks().size(), 1u);
    const SliderTrack& t = sliderTracks()[0];
    EXPECT_EQ(t.controlId, kViscosity);
    ASSERT_EQ(t.keys.size(), 2u);
    EXPECT_EQ(t.keys[0].time, 10);
    EXPECT_EQ(t.keys[0].value, 2.f);  // the last stored at one time wins
    EXPECT_EQ(t.keys[1].time, 30);
    EXPECT_EQ(settingsBlock().animControls, 1);
    EXPECT_EQ(settingsBlock().animKeys, 2);
}

TEST_F(SliderTracks, TracksAreGoneAfterResetsAndATracklessLoad) {
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"scene reset", [] { onSceneReset(nullptr, nullptr); }},
        {"factory reset", [] { applyFactoryDefaults(); }},
        {"scene without tracks",
         [] {
             clearSliderTracks();
             MemorySave out;
             PellimarFluidObject o;
             o.Save(&out);  // no track: settings chunk only
             // The key is laid after saving, so the load itself must remove it, because the saved
             // bytes hold no tracks.
             setTrackKey(kViscosity, 0, 5.f);
             MemoryLoad in(out.bytes());
             o.Load(&in);
             runPostLoadCallbacks(in.takePostLoadCallbacks(), &in);
         }},
    };
    for (const Case& c : cases) {
        setTrackKey(kViscosity, 0, 5.f);
        ASSERT_FALSE(sliderTracks().empty()) << c.what;
        c.act();
        EXPECT_TRUE(sliderTracks().empty()) << c.what;
        // If any track survived, evaluation at tick 0 would replace 11 with the key's 5.
        settingsBlock().viscosity = 11.f;
        evaluateSliderTracks(0);
        EXPECT_EQ(settingsBlock().viscosity, 11.f) << c.what;
    }
}

}  // namespace
