// Slider input and the panel's command dispatch: typed values and their limits, the edit box's
// keys and focus, the trackbar while dragged and released, the GPU card slider, AUTO LINK, section
// headers, checkboxes and lists.
#include <cmath>
#include <cwchar>
#include <functional>

#include "platform/cuda/pfx_cuda.h"
#include "fluid/engine/engine_state.h"
#include "fluid/object/domain_grid.h"
#include "fluid/panel/panel_input.h"
#include "fluid/panel/panel_status.h"
#include "fluid/panel/panel_values.h"
#include "platform/max/maxscript.h"
#include "platform/max/scene_host.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

// Fixture for the panel tests below: each test starts with cleared UI state, with this test's
// SceneHost installed as the core interface, with AUTO LINK on and with the linked resolution at
// zero.
class PanelInput : public PanelTest {
protected:
    // The base setup runs first, so the panel helpers exist before the UI state is cleared. The
    // redraws that the tests count through RedrawCount are read from scene_, which is installed
    // here.
    void SetUp() override {
        PanelTest::SetUp();
        pfxMaxResetUiState();
        SetCOREInterface(&scene_);
        // AUTO LINK is forced on here and again in TearDown, so a test that turns it off cannot
        // carry that into the next test.
        autoLinkFlag() = 1;
        linkedResolution() = 0;
    }
    // The host is detached only after the base teardown has run; then the UI state and the AUTO
    // LINK flag are restored for the next test.
    void TearDown() override {
        PanelTest::TearDown();
        SetCOREInterface(nullptr);
        pfxMaxResetUiState();
        autoLinkFlag() = 1;
    }
    // The value a slider's setting holds now.
    static double valueOf(int id) {
        // Float slots are tried before int slots. NAN marks an id bound to no setting, and NAN
        // never compares equal, so a value check on such an id fails.
        if (const float* f = floatSlotOf(id)) return *f;
        if (const int32_t* i = intSlotOf(id)) return *i;
        return NAN;
    }
    // Reads the position from the control itself with TBM_GETPOS, not from the stored setting.
    static int trackPos(int id) { return int(SendMessageW(item(id), TBM_GETPOS, 0, 0)); }
    // A slider's edit box has the slider's id plus 20000. The text is written into that box and
    // committed as if the user confirmed it; the result tells whether a value was stored.
    static bool typeAndCommit(int id, const std::wstring& text) {
        SetWindowTextW(item(id + 20000), text.c_str());
        return commitEditValue(panelWindow(), id + 20000);
    }
    SceneHost scene_;
};

// Comma and dot both act as the decimal point, and an exponent is accepted. Characters that are
// not part of a number are skipped: "x-3" gives -3, "4-5" gives 45 and "12 units" gives 12. Text
// with no digits fails ("-", ".", "abc", empty), and so does an overflowing exponent ("1e999"). A
// dangling "1e" reads as 1, and a leading "e5" reads as 5.
TEST(PanelTyping, NumbersAreReadWithoutLocaleAndWithAnExponent) {
    struct Case {
        const wchar_t* text;
        bool ok;
        double value;
    } cases[] = {
        {L"1,5", true, 1.5},    {L"1.5", true, 1.5},    {L"1e-3", true, 0.001},  {L"2E3", true, 2000},
        {L"-12", true, -12},    {L"+7", true, 7},       {L"12 units", true, 12}, {L"x-3", true, -3},
        {L"4-5", true, 45},     {L"1e", true, 1},       {L"-", false, 0},        {L".", false, 0},
        {L"abc", false, 0},     {L"", false, 0},        {L"e5", true, 5},        {L"1e999", false, 0},
        {L"0.25%", true, 0.25}, {L"2000k", true, 2000},
    };
    for (const Case& c : cases) {
        // v is checked only when the parse should succeed; the sentinel makes a success that never
        // writes v show up as a mismatch.
        double v = -999;
        // The wide text is narrowed one character at a time for the failure message.
        EXPECT_EQ(parseTypedNumber(c.text, &v), c.ok) << std::string(c.text, c.text + wcslen(c.text));
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << std::string(c.text, c.text + wcslen(c.text));
        }
    }
}

// Runs the same parsing through the panel's commit, this time with clamping and trackbar
// positions.
TEST_F(PanelInput, CommitEditValueTable) {
    ASSERT_NE(open(), nullptr);
    const ControlRow* drying = sliderRowOf(2162);
    const ControlRow* gust = sliderRowOf(2499);
    ASSERT_TRUE(drying && gust);
    // With scale 0.01, a typed 1.5 is stored as 1.5 and puts the trackbar at 150 (1.5 / 0.01). A
    // typed 0.001 lands at position 0. The positive minimum position of 2499 is why a typed -5
    // stores 0 but leaves the thumb at minPos.
    ASSERT_EQ(drying->scale, 0.01f);
    ASSERT_GT(gust->minPos, 0);
    struct Case {
        int id;
        const wchar_t* text;
        bool stored;
        double value;  // NAN: unchanged
        int pos;       // -1: unchecked
    } cases[] = {
        {2162, L"1,5", true, 1.5, 150},
        {2162, L"abc", false, NAN, -1},
        {2162, L"", false, NAN, -1},
        {2162, L"-", false, NAN, -1},
        {2162, L".", false, NAN, -1},
        {2162, L"1e-3", true, 0.001, 0},
        {2499, L"-5", true, 0.0, gust->minPos},  // min(0, minPos) positions
        {2015, L"50000", true, 50000.0, 5000},   // ten times the maximum, trackbar at its end
        {2006, L"981", true, 0.0, 0},            // Gravity: the position cannot go below 0
        {2006, L"-981", true, -981.0, 981},
        {2004, L"2000", true, 2000000.0, 2000},              // Thousands: the typed number is the position
        {2005, L"50", true, 0.5, 50},                        // Percent
        {2394, L"99999999999", true, 2100000000.0, 210000},  // int settings stop at 2,100,000,000
        {2000, L"0", true, 32.0, 32},                        // resolution never below its first position
        {2372, L"99999", true, 2048.0, 2048},                // terrain resolution never above its last
        {2009, L"1e9", true, 2000.0, 2000},                  // pressure iterations likewise
        {2001, L"-50", true, 20.0, 20},                      // domain sides stay at least the first position
    };
    // The value before the commit is saved so that a rejected text can be shown to leave the
    // setting untouched. The tolerance is relative (1e-6), with a tiny absolute floor for a zero
    // target.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.id << " \"" << std::string(c.text, c.text + wcslen(c.text)) << "\"");
        double before = valueOf(c.id);
        EXPECT_EQ(typeAndCommit(c.id, c.text), c.stored);
        double want = std::isnan(c.value) ? before : c.value;
        EXPECT_NEAR(valueOf(c.id), want, std::fabs(want) * 1e-6 + 1e-9);
        // A pos of -1 skips the position check; the rejected texts use it.
        if (c.pos >= 0) {
            EXPECT_EQ(trackPos(c.id), c.pos);
        }
    }
    // Only edit-box ids are accepted. The trackbar's own id fails, and so does a button id with
    // the 20000 offset added.
    EXPECT_FALSE(commitEditValue(panelWindow(), 2162)) << "a trackbar id is not an edit box";
    EXPECT_FALSE(commitEditValue(panelWindow(), 20000 + 2065)) << "a button has no edit box";
}

// typedValueLimits gives the range, in setting units, that a typed value is clamped to. Gravity's
// negative scale puts its range at -3000*1024 .. 0, resolution spans 32 .. 1024*1024, and int
// setting 2394 tops out at 2,100,000,000, the same cap CommitEditValueTable stores.
TEST_F(PanelInput, TypedLimitsAsValuesForOtherReaders) {
    double lo = 0, hi = 0;
    ASSERT_TRUE(typedValueLimits(2006, &lo, &hi));  // Gravity: scale -1
    EXPECT_EQ(lo, -3000.0 * 1024);
    EXPECT_EQ(hi, 0.0);
    ASSERT_TRUE(typedValueLimits(2000, &lo, &hi));
    EXPECT_EQ(lo, 32.0);
    EXPECT_EQ(hi, 1024.0 * 1024);
    ASSERT_TRUE(typedValueLimits(2394, &lo, &hi));
    EXPECT_EQ(hi, 2100000000.0);
    // Ids with no setting behind them give false, whether the id is a slider or a button.
    EXPECT_FALSE(typedValueLimits(2078, &lo, &hi)) << "a slider without a setting";
    EXPECT_FALSE(typedValueLimits(2065, &lo, &hi)) << "a button";
}

// Keys in the viscosity edit box: Return and Tab commit and reformat the text, and Escape brings
// back the stored setting's text. After each key, focus returns to the panel and the host's
// shortcuts are on again.
TEST_F(PanelInput, EditBoxKeysFocusAndShortcuts) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    HWND edit = item(2015 + 20000);
    struct Case {
        UINT key;
        const wchar_t* typed;
        float stored;
        const wchar_t* shown;
    } cases[] = {
        {VK_RETURN, L"120", 120.0f, L"120"},
        {VK_TAB, L"1,25e2", 125.0f, L"125"},
        {VK_ESCAPE, L"400", 125.0f, L"125"},  // abandoned: the setting's text comes back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Redraws are counted per key: one for a commit and none for Escape. This shows that the
        // loss of focus after a key does not commit a second time.
        int redraws = scene_.RedrawCount();
        ASSERT_TRUE(pfxWinTypeText(edit, c.typed));
        EXPECT_EQ(GetFocus(), edit);
        EXPECT_FALSE(pfxMaxAcceleratorsEnabled()) << "the host's shortcuts are off while typing";
        EXPECT_EQ(textOf(edit), c.typed);
        // With Tab, "1,25e2" is read as 125 and shown as "125". Escape then keeps 125 stored and
        // shown, although "400" was typed.
        ASSERT_TRUE(pfxWinPressKey(edit, c.key));
        EXPECT_EQ(settingsBlock().viscosity, c.stored);
        EXPECT_EQ(textOf(edit), c.shown) << "the key's character is consumed, the text reformatted";
        EXPECT_EQ(GetFocus(), p);
        EXPECT_TRUE(pfxMaxAcceleratorsEnabled());
        EXPECT_EQ(scene_.RedrawCount() - redraws, c.key == VK_ESCAPE ? 0 : 1)
            << "committed once, not again on leaving";
    }
    // A click elsewhere commits what was typed.
    ASSERT_TRUE(pfxWinTypeText(edit, L"300"));
    // Moving focus to the panel is enough to commit; no key is pressed.
    SetFocus(p);
    EXPECT_EQ(settingsBlock().viscosity, 300.0f);
    EXPECT_EQ(textOf(edit), L"300");
    // Leaving without typing keeps the exact setting (its shown text is rounded).
    settingsBlock().viscosity = 12.345678f;
    // The text is rebuilt from the exact value. The focus round trip below must not parse that
    // rounded text back into the setting.
    refreshSliderText(p, *sliderRowOf(2015));
    SetFocus(edit);
    SetFocus(p);
    EXPECT_EQ(settingsBlock().viscosity, 12.345678f);
    // There are five typing sessions: the three keyed cases, the click-away and the untyped focus
    // round trip. Each one disables and re-enables the shortcuts once.
    EXPECT_EQ(pfxMaxAcceleratorDisables(), 5);
    EXPECT_EQ(pfxMaxAcceleratorEnables(), 5);
}

// While the thumb is dragged, each position stores the value and updates the edit box text but
// requests no redraw; the release redraws once.
TEST_F(PanelInput, TrackbarDraggingNotifiesWithoutRedrawReleaseRedraws) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    int redraws = scene_.RedrawCount();
    for (int pos : {10, 20, 30}) {
        // The last argument marks the thumb as still dragged; false marks the release.
        ASSERT_TRUE(pfxWinMoveTrackbar(p, 2015, pos, true));
        EXPECT_EQ(settingsBlock().viscosity, float(pos));
        EXPECT_EQ(textOf(item(2015 + 20000)), std::to_wstring(pos));
    }
    EXPECT_EQ(scene_.RedrawCount(), redraws) << "no viewport redraw per mouse move";
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2015, 40, false));
    EXPECT_EQ(settingsBlock().viscosity, 40.0f);
    EXPECT_EQ(scene_.RedrawCount(), redraws + 1);
    // Int settings take position x scale; Thousands shows the position.
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2004, 750, false));
    EXPECT_EQ(settingsBlock().maxParticles, 750000);
    EXPECT_EQ(textOf(item(2004 + 20000)), L"750k");
    // Wind X: position x scale + offset.
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2084, 600, false));
    EXPECT_EQ(settingsBlock().windX, 100.0f);
    EXPECT_EQ(textOf(item(2084 + 20000)), L"100");
}

// GPU slider 2417 stores the chosen card, mirrors it in the engine status and requests a reset.
// The CUDA device changes only when the solver is next set up.
TEST_F(PanelInput, GpuDeviceSliderChoosesTheCardOfTheNextSetup) {
    PfxSimConfig sim;
    sim.cards.resize(2);
    sim.cards[1].name = "Second";
    // Two simulated cards make index 1 a valid choice.
    pfxSimConfigure(sim);
    HWND p = open();
    ASSERT_NE(p, nullptr);
    FluidSettings& s = settingsBlock();
    s.domX = s.domY = s.domZ = 10;
    s.maxParticles = 1000;
    // resetRequest is cleared so that the check below proves the slider set it.
    s.resetRequest = 0;
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2417, 1, false));
    EXPECT_EQ(s.gpuDevice, 1);
    EXPECT_EQ(engineState().status.gpuIndex, 1);
    EXPECT_EQ(s.resetRequest, 1);
    // Setup applies gpuDevice 1, and cudaGetDevice then reports it.
    ASSERT_TRUE(setupSolver(buildDomainConfig(s, 1.0f)));
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 1);
    // -1 lets the runtime choose: the current card stays.
    s.resetRequest = 0;
    // -1 still requests a reset, but setup leaves the runtime on card 1 from before.
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2417, -1, false));
    EXPECT_EQ(s.gpuDevice, -1);
    EXPECT_EQ(s.resetRequest, 1);
    ASSERT_TRUE(setupSolver(buildDomainConfig(s, 0.5f)));
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 1);
    // Typing a card works the same way.
    EXPECT_TRUE(typeAndCommit(2417, L"0"));
    // Typing "0" into the edit box updates the engine status just as a drag does.
    EXPECT_EQ(engineState().status.gpuIndex, 0);
    // The solver is shut down and card 0 is made current again, so later tests start on the first
    // card.
    shutdownSolver();
    cudaSetDevice(0);
}

// Each case runs twice: with AUTO LINK on, the linked predicate must hold, and with it off, the
// unlinked one must. Before each move the fields are prepared and every control is refreshed, so
// the trackbar starts from the prepared values.
TEST_F(PanelInput, LinkedSettingsWithAutoLinkOnAndOff) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    FluidSettings& s = settingsBlock();
    struct Case {
        const char* name;
        std::function<void(FluidSettings&)> before;
        int slider;
        int pos;
        std::function<bool(const FluidSettings&)> linked;    // the dependent change happened
        std::function<bool(const FluidSettings&)> unlinked;  // nothing else changed
    } cases[] = {
        {"viscosity colours hot thick liquids by temperature",
         [](FluidSettings& x) {
             // With thermal on, speed colouring and mesh colour mode 2 are the starting state that
             // viscosity 300 switches to temperature colouring and mode 1.
             x.thermalOn = 1, x.colorByTemp = 0, x.colorBySpeed = 1, x.meshColorMode = 2;
         },
         2015, 300,
         [](const FluidSettings& x) { return x.colorByTemp && !x.colorBySpeed && x.meshColorMode == 1; },
         [](const FluidSettings& x) { return !x.colorByTemp && x.colorBySpeed && x.meshColorMode == 2; }},
        {"cluster cells give clusters a stiffness",
         [](FluidSettings& x) { x.clusterStiffness = 0, x.clusterBreakForce = 0, x.iceHardness = 0; }, 2224,
         64,
         [](const FluidSettings& x) {
             // Moving 2224 to 64 fills all three values from zero: stiffness 120, break force 360
             // and ice hardness 0.55.
             return x.clusterStiffness == 120.0f && x.clusterBreakForce == 360.0f && x.iceHardness == 0.55f;
         },
         [](const FluidSettings& x) {
             return x.clusterStiffness == 0 && x.clusterBreakForce == 0 && x.iceHardness == 0;
         }},
        {"debug channel shows that channel", [](FluidSettings& x) { x.displayChannel = -1; }, 2255, 7 - 4,
         [](const FluidSettings& x) { return x.displayChannel == 3; },
         [](const FluidSettings& x) { return x.displayChannel == -1; }},
        {"ramp min pushes the top up", [](FluidSettings& x) { x.rampMin = 0, x.rampMax = 5; }, 2444, 1000,
         [](const FluidSettings& x) { return x.rampMin == 10.0f && x.rampMax == 11.0f; },
         [](const FluidSettings& x) { return x.rampMin == 10.0f && x.rampMax == 5.0f; }},
        {"ramp max pulls the bottom down", [](FluidSettings& x) { x.rampMin = 50, x.rampMax = 60; }, 2445,
         2000, [](const FluidSettings& x) { return x.rampMin == 19.0f && x.rampMax == 20.0f; },
         [](const FluidSettings& x) { return x.rampMin == 50.0f && x.rampMax == 20.0f; }},
    };
    // In the ramp cases, moving one end past the other drags the other end along, 1 apart. Setting
    // the minimum to 10 pushes the maximum from 5 to 11, and setting the maximum to 20 pulls the
    // minimum from 50 to 19. With AUTO LINK off, the ends may cross.
    for (bool on : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (on ? " (AUTO LINK on)" : " (off)"));
            autoLinkFlag() = on;
            c.before(s);
            refreshAllControls(p);
            ASSERT_TRUE(pfxWinMoveTrackbar(p, c.slider, c.pos, false));
            EXPECT_TRUE(on ? c.linked(s) : c.unlinked(s));
        }
    }
    // Only Viscosity switches the colouring: another slider leaves a user's choice alone.
    autoLinkFlag() = 1;
    // Viscosity is set high directly, with thermal on. Moving 2009 must then leave the colouring
    // choice untouched.
    s.thermalOn = 1, s.viscosity = 900, s.colorByTemp = 0, s.colorBySpeed = 1;
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2009, 100, false));
    EXPECT_EQ(s.colorByTemp, 0);
    EXPECT_EQ(s.colorBySpeed, 1);
    // The list bound to the same channel follows after the refresh.
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2255, 2, false));
    EXPECT_EQ(SendMessageW(item(2449), CB_GETCURSEL, 0, 0), 3);
}

// The radii scale by new over old resolution, where old is the stored value even if it was set
// without the panel. 96 to 192 doubles splat 2 to 4 and foam 1 to 2. 128 to 1024 would give 16 and
// 8 but clamps to 12 and 4. 1024 to 32 would give 0.0625 and 0.03125 but clamps to 0.2 and 0.3.
TEST_F(PanelInput, ResolutionScalesTheKernelRadiiFromItsValueBeforeTheChange) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    FluidSettings& s = settingsBlock();
    struct Case {
        int from, to;
        float splat, foam;  // before
        float splatAfter, foamAfter;
        bool typed;
    } cases[] = {
        {96, 192, 2.0f, 1.0f, 4.0f, 2.0f, false},     // doubles
        {96, 192, 2.0f, 1.0f, 4.0f, 2.0f, true},      // typing links too
        {192, 96, 2.0f, 1.0f, 1.0f, 0.5f, false},     // halves
        {128, 1024, 2.0f, 1.0f, 12.0f, 4.0f, false},  // clamped to 0.2..12 and 0.3..4
        {1024, 32, 2.0f, 1.0f, 0.2f, 0.3f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << (c.typed ? " typed" : ""));
        s.resolution = c.from;  // as a preset or load sets it, behind the panel's back
        s.meshSplatRadius = c.splat;
        s.meshFoamRadius = c.foam;
        refreshAllControls(p);
        if (c.typed)
            ASSERT_TRUE(typeAndCommit(2000, std::to_wstring(c.to)));
        else
            ASSERT_TRUE(pfxWinMoveTrackbar(p, 2000, c.to, false));
        EXPECT_EQ(s.resolution, c.to);
        EXPECT_FLOAT_EQ(s.meshSplatRadius, c.splatAfter);
        EXPECT_FLOAT_EQ(s.meshFoamRadius, c.foamAfter);
    }
    // With AUTO LINK off, the splat radius stays at 2 through a resolution change.
    autoLinkFlag() = 0;
    s.meshSplatRadius = 2.0f;
    ASSERT_TRUE(pfxWinMoveTrackbar(p, 2000, 64, false));
    EXPECT_EQ(s.meshSplatRadius, 2.0f);
}

// Clicking header 4000+k toggles section k. Collapsing destroys its slider and edit box, starts
// the header text with "[+]" and does not make the panel taller. A second click recreates the
// controls with the thumb at the stored setting's position and restores the full height.
TEST_F(PanelInput, SectionHeadersCollapseAndRestore) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    const int k = 6;  // SOLVER
    int contentBefore = panelContentHeight();
    ASSERT_NE(item(2015), nullptr);
    ASSERT_TRUE(pfxWinClickButton(p, 4000 + k));
    EXPECT_TRUE(sectionCollapsed()[k]);
    EXPECT_EQ(item(2015), nullptr) << "the collapsed section's windows are gone";
    EXPECT_EQ(item(2015 + 20000), nullptr);
    // rfind with start 0 returning 0 means the header text begins with the marker.
    EXPECT_EQ(textOf(item(4000 + k)).rfind(L"[+]  SOLVER", 0), 0u);
    int card = -1;
    // The card drawn for section k is found by its section field, not by its index.
    for (size_t i = 0; i < panelCards().size(); ++i)
        if (panelCards()[i].section == k) card = int(i);
    ASSERT_GE(card, 0);
    const PanelCard& c = panelCards()[size_t(card)];
    EXPECT_EQ(c.bottom - (c.top - 56), 81 + 2) << "a collapsed section takes 81 px";
    EXPECT_LE(panelContentHeight(), contentBefore);
    ASSERT_TRUE(pfxWinClickButton(p, 4000 + k));
    EXPECT_FALSE(sectionCollapsed()[k]);
    ASSERT_NE(item(2015), nullptr);
    EXPECT_EQ(panelContentHeight(), contentBefore);
    EXPECT_EQ(trackPos(2015), trackbarPosOf(*sliderRowOf(2015)));
}

// Each checkbox is clicked twice, so both directions are tested. After each click, the stored
// field and the box's checked state must agree. This covers a bool8 field, an int32 field and the
// panel's own AUTO LINK byte, which redraws nothing.
TEST_F(PanelInput, CheckboxesStoreTheirStateAndNotify) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    FluidSettings& s = settingsBlock();
    struct Case {
        int id;
        std::function<int(const FluidSettings&)> field;
        int redraws;  // AUTO LINK only stores its state
    } cases[] = {
        {2060, [](const FluidSettings& x) { return int(x.wwEnable); }, 1},    // bool8
        {2037, [](const FluidSettings& x) { return int(x.ww2Preview); }, 1},  // int32
        {2447, [](const FluidSettings&) { return int(autoLinkFlag()); }, 0},  // the panel's own byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (int round = 0; round < 2; ++round) {
            int before = c.field(s), redraws = scene_.RedrawCount();
            ASSERT_TRUE(pfxWinClickButton(p, c.id));
            EXPECT_EQ(c.field(s), before ? 0 : 1);
            EXPECT_EQ(IsDlgButtonChecked(p, c.id), UINT(c.field(s)));
            EXPECT_EQ(scene_.RedrawCount(), redraws + c.redraws);
        }
    }
}

// A drop-down opening notification (code 3) requests no redraw. Each selection stores its field
// and redraws once.
TEST_F(PanelInput, ListsActOnSelectionChangesOnly) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    FluidSettings& s = settingsBlock();
    int redraws = scene_.RedrawCount();
    // Sent directly as WM_COMMAND, with the list's window handle as lParam, just as the control
    // would notify its parent.
    SendMessageW(p, WM_COMMAND, MAKEWPARAM(2449, 3 /* drop-down opened */),
                 reinterpret_cast<LPARAM>(item(2449)));
    EXPECT_EQ(scene_.RedrawCount(), redraws);
    struct Case {
        int id, index;
        std::function<bool(const FluidSettings&)> stored;
    } cases[] = {
        {2449, 3, [](const FluidSettings& x) { return x.displayChannel == 2 && x.debugChannel == 2; }},
        {2449, 0, [](const FluidSettings& x) { return x.displayChannel == -1 && x.debugChannel == 2; }},
        {2410, 4, [](const FluidSettings& x) { return x.sourceSubstance == 4; }},
        {2423, 7, [](const FluidSettings& x) { return x.foamPresetIndex == 7; }},
        {2429, 51, [](const FluidSettings& x) { return x.matLibIndex == 51; }},
    };
    // On list 2449, index 3 sets both the display and debug channels to 2. Index 0 sets the
    // display channel to -1 and leaves the debug channel at 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        redraws = scene_.RedrawCount();
        ASSERT_TRUE(pfxWinSelectComboItem(p, c.id, c.index));
        EXPECT_TRUE(c.stored(s));
        EXPECT_EQ(scene_.RedrawCount(), redraws + 1);
    }
    // A preset or load moves the settings behind the lists: the refresh brings them back in line.
    s.displayChannel = 4;
    s.debugChannel = 4;
    s.sourceSubstance = 99;
    refreshAllControls(p);
    EXPECT_EQ(SendMessageW(item(2449), CB_GETCURSEL, 0, 0), 5);
    EXPECT_EQ(SendMessageW(item(2410), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(trackPos(2255), 4);
}

}  // namespace
