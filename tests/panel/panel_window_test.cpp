// The panel window: the controls of every row, the title block, values shown from the settings,
// hiding and reopening, closing with the engine, and GDI objects across open and destroy.
#include <cstdlib>
#include <set>

#include "fluid/engine/device_probe.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_values.h"
#include "platform/win/sysinfo.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

class PanelWindow : public PanelTest {};

// Walks the control table in order. Sections get ids 4000 + k by their position among sections,
// with "[-]  " before the caption. A slider has a trackbar at id, its caption label at id + 10000
// and an edit box at id + 20000. Checkboxes and buttons are button-class windows. Combos are
// checked for class only.
TEST_F(PanelWindow, EveryRowHasItsWindows) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pfxWinClassName(p), L"PellimarFluidEditorWnd");
    EXPECT_EQ(textOf(p), L"PellimarFluid");
    EXPECT_TRUE(IsWindowVisible(p));
    int k = 0;
    for (const ControlRow& r : panelControlTable()) {
        SCOPED_TRACE(r.id);
        switch (r.kind) {
            case ControlKind::Section:
                ASSERT_NE(item(4000 + k), nullptr);
                EXPECT_EQ(textOf(item(4000 + k)), std::wstring(L"[-]  ") + r.caption);
                ++k;
                break;
            case ControlKind::Slider:
                ASSERT_NE(item(r.id), nullptr);
                EXPECT_EQ(pfxWinClassName(item(r.id)), TRACKBAR_CLASSW);
                EXPECT_EQ(SendMessageW(item(r.id), TBM_GETRANGEMIN, 0, 0), r.minPos);
                EXPECT_EQ(SendMessageW(item(r.id), TBM_GETRANGEMAX, 0, 0), r.maxPos);
                EXPECT_EQ(textOf(item(r.id + 10000)), r.caption);
                ASSERT_NE(item(r.id + 20000), nullptr);
                EXPECT_EQ(pfxWinClassName(item(r.id + 20000)), WC_EDITW);
                break;
            case ControlKind::Checkbox:
            case ControlKind::Button:
                ASSERT_NE(item(r.id), nullptr);
                EXPECT_EQ(pfxWinClassName(item(r.id)), WC_BUTTONW);
                EXPECT_EQ(textOf(item(r.id)), r.caption);
                break;
            case ControlKind::Label:
                ASSERT_NE(item(r.id), nullptr);
                EXPECT_EQ(textOf(item(r.id)), r.caption);
                break;
            case ControlKind::Combo:
                ASSERT_NE(item(r.id), nullptr);
                EXPECT_EQ(pfxWinClassName(item(r.id)), WC_COMBOBOXW);
                break;
        }
    }
    // Number of section rows in the table; a section added or removed there changes this count.
    EXPECT_EQ(k, 36);
    EXPECT_EQ(textOf(item(kTitleId)), L"PellimarFX");
    EXPECT_EQ(textOf(item(kSubtitleId)), L"Vozova  v3.90   \x2014  GPU FLIP + WHITEWATER");
    // Drop-down list entries.
    struct List {
        // One drop-down: its id, how many entries it holds and the text of entry 0.
        int id, count;
        const wchar_t* first;
    } lists[] = {{2423, 11, L"THIN LACE  (delicate film, small cells)"},
                 {2410, 15, L"WATER   (density 1.00)"},
                 {2429, 52, L"WATER  Fresh water"},
                 {2449, 6, L"FOLLOW COLOUR MODE  (checkboxes decide)"}};
    for (const List& l : lists) {
        EXPECT_EQ(SendMessageW(item(l.id), CB_GETCOUNT, 0, 0), l.count) << l.id;
        wchar_t buf[128] = {};
        SendMessageW(item(l.id), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
        EXPECT_EQ(std::wstring(buf), l.first) << l.id;
    }
    // The list 2410 and the control 2408 above it must end at the same right edge. The closed
    // list's client height is 23.
    RECT list, button;
    GetClientRect(item(2410), &list);
    GetClientRect(item(2408), &button);
    EXPECT_EQ(list.right, button.right) << "a drop-down list is as wide as its column";
    EXPECT_EQ(list.bottom, 23) << "closed, it is one line high";
    wchar_t mercury[128] = {};
    // Entry 11 of list 2410 is read to check an entry past the first.
    SendMessageW(item(2410), CB_GETLBTEXT, 11, reinterpret_cast<LPARAM>(mercury));
    EXPECT_EQ(std::wstring(mercury), L"MERCURY   (density 13.55)");
}

// With no simulated cards the device line reads "NO CUDA DEVICE"; with one card it shows that
// card's name.
TEST_F(PanelWindow, DeviceLine) {
    PfxSimConfig none;
    none.cards.clear();
    pfxSimConfigure(none);
    open();
    EXPECT_EQ(textOf(item(kDeviceLineId)), L"NO CUDA DEVICE");
    closePanel();
    // Engine status is reset between the two openings so the second one does not carry the first
    // one's device state.
    engineState().status = EngineStatus{};
    PfxSimConfig one;
    one.cards[0].name = "Simulated RTX A6000";
    pfxSimConfigure(one);
    open();
    EXPECT_EQ(textOf(item(kDeviceLineId)), L"Simulated RTX A6000");
}

// Check states and list selections are read from the settings when the window is built. The
// expectations show a selection of displayChannel + 1 for 2 (giving 3) and -1 (giving 0), an
// out-of-range foam index falling back to entry 0, and matLibIndex 51 picking the last of 52
// library entries.
TEST_F(PanelWindow, ChecksAndListsFollowTheSettingsAtEachOpening) {
    FluidSettings& s = settingsBlock();
    s.apic = 1;
    s.surfaceMesh = 1;
    s.poolGrow = 0;
    s.displayChannel = 2;
    s.sourceSubstance = 5;
    s.foamPresetIndex = 99;  // out of range shows the first entry
    s.matLibIndex = 51;
    open();
    auto checked = [&](int id) { return SendMessageW(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; };
    auto selected = [&](int id) { return int(SendMessageW(item(id), CB_GETCURSEL, 0, 0)); };
    EXPECT_TRUE(checked(2344));
    EXPECT_TRUE(checked(2020));
    EXPECT_FALSE(checked(2205));
    EXPECT_TRUE(checked(2447)) << "AUTO LINK starts on";
    EXPECT_EQ(selected(2449), 3);
    EXPECT_EQ(selected(2410), 5);
    EXPECT_EQ(selected(2423), 0);
    EXPECT_EQ(selected(2429), 51);
    // Destroying, not hiding, makes the next open build fresh controls from the changed settings.
    destroyPanel();
    s.apic = 0;
    s.poolGrow = 1;
    s.displayChannel = -1;
    s.sourceSubstance = 14;
    open();
    EXPECT_FALSE(checked(2344));
    EXPECT_TRUE(checked(2205));
    EXPECT_EQ(selected(2449), 0);
    EXPECT_EQ(selected(2410), 14);
}

// WM_CLOSE only hides the window. Reopening returns the same HWND and brings it to the foreground.
// It keeps the scroll offset, every child handle in the same order, and a single timer with id 1.
TEST_F(PanelWindow, CloseBoxHidesAndReopeningKeepsEverything) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    // A negative wheel delta scrolls down, so the offset becomes positive.
    pfxWinMouseWheel(p, -600);
    int offset = panelScrollOffset();
    ASSERT_GT(offset, 0);
    std::vector<HWND> handles;
    for (const PanelChild& c : panelChildren()) handles.push_back(c.window);
    SendMessageW(p, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(p));
    EXPECT_FALSE(IsWindowVisible(p));
    open();
    EXPECT_EQ(panelWindow(), p);
    EXPECT_TRUE(IsWindowVisible(p));
    EXPECT_EQ(GetForegroundWindow(), p);
    EXPECT_EQ(panelScrollOffset(), offset);
    ASSERT_EQ(panelChildren().size(), handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(panelChildren()[i].window, handles[i]);
        EXPECT_TRUE(IsWindow(handles[i]));
    }
    EXPECT_EQ(pfxWinTimers(p), std::vector<UINT_PTR>{1});
}

// destroyPanel drops the window and children but keeps the scroll offset (168 after a -240 wheel).
// closePanel also frees every simulated device allocation and resets the offset to 0.
TEST_F(PanelWindow, DestroyForgetsTheWindowAndCloseAlsoFreesTheEngine) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    pfxWinMouseWheel(p, -240);
    destroyPanel();
    EXPECT_FALSE(IsWindow(p));
    EXPECT_EQ(panelWindow(), nullptr);
    EXPECT_TRUE(panelChildren().empty());
    EXPECT_EQ(panelScrollOffset(), 168) << "destroying keeps the scroll offset";

    // A small 16 x 16 x 16 solver is set up so there is at least one allocation for closePanel to
    // free.
    SolverConfig c{};
    c.grid = GridP{16, 16, 16, 1.0f, 0, 0, 0};
    c.maxParticles = 10000;
    c.frameDt = 0.04f;
    ASSERT_TRUE(setupSolver(c));
    ASSERT_GT(pfxSimAllocationCount(), 0u);
    open();
    closePanel();
    EXPECT_EQ(pfxSimAllocationCount(), 0u) << "the card is back to 0 bytes";
    EXPECT_EQ(panelScrollOffset(), 0);
    EXPECT_EQ(panelWindow(), nullptr);
}

TEST_F(PanelWindow, NoGdiObjectsLeakAcrossOpenRenderAndDestroy) {
    // The first open creates the process-wide fonts and brushes, so the baseline count is taken
    // only after it.
    open();  // the fonts and brushes are made once per process
    destroyPanel();
    // Each of the two open, render and destroy cycles must end at exactly this GDI object count.
    int before = pfxWinGdiObjectCount();
    for (int i = 0; i < 2; ++i) {
        HWND p = open();
        PfxWinBitmap bmp;
        ASSERT_TRUE(pfxWinRenderWindow(p, bmp, nullptr));
        destroyPanel();
        EXPECT_EQ(pfxWinGdiObjectCount(), before);
    }
    // Also checks that no top-level or child window remains after destroy.
    EXPECT_EQ(pfxWinWindowCount(), 0) << "no window outlives the panel";
}

// setStatusText returns true and repaints only when the text differs from what the label already
// shows. Resending the same text returns false and adds no invalidation.
TEST_F(PanelWindow, StatusTextCacheSkipsUnchangedTexts) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    // Invalidation count before the first change, used to prove the change repainted the label.
    int paints = pfxWinInvalidations(item(2194));
    EXPECT_TRUE(setStatusText(2194, L"grid: 96 x 48 x 96"));
    EXPECT_EQ(textOf(item(2194)), L"grid: 96 x 48 x 96");
    int after = pfxWinInvalidations(item(2194));
    EXPECT_GT(after, paints);
    EXPECT_FALSE(setStatusText(2194, L"grid: 96 x 48 x 96"));
    EXPECT_EQ(pfxWinInvalidations(item(2194)), after) << "an unchanged label is not repainted";
    EXPECT_TRUE(setStatusText(2194, L"grid: 96 x 48 x 97"));
}

// applyFactoryDefaults bumps the settings generation. When the timer runs, it reloads every
// control from the settings as they stand at that moment. So the values written after the defaults
// (flipRatio 0.25, apic 1) are the ones shown.
TEST_F(PanelWindow, TimerRefreshesControlsAfterFactoryDefaults) {
    pfxWinSetTickCount(1000);
    HWND p = open();
    ASSERT_NE(p, nullptr);
    settingsBlock().flipRatio = 0.5f;
    settingsBlock().apic = 1;
    applyFactoryDefaults();  // bumps the settings generation
    settingsBlock().flipRatio = 0.25f;
    settingsBlock().apic = 1;
    // The tick count is set 40 after the opening tick before the timers run. The test clears it
    // afterwards so later tests do not inherit a fixed clock.
    pfxWinSetTickCount(1040);
    pfxWinRunTimers(1040);
    EXPECT_EQ(textOf(item(2007 + 20000)), L"0.25");
    EXPECT_EQ(SendMessageW(item(2344), BM_GETCHECK, 0, 0), BST_CHECKED);
    pfxWinClearTickCount();
}

// A click on checkbox 2344 sets apic to 1, and a click on 2447 clears the AUTO LINK flag.
TEST_F(PanelWindow, CheckboxClicksWriteTheirSetting) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(settingsBlock().apic, 0);
    ASSERT_TRUE(pfxWinClickButton(p, 2344));
    EXPECT_EQ(settingsBlock().apic, 1);
    ASSERT_TRUE(pfxWinClickButton(p, 2447));
    EXPECT_EQ(autoLinkFlag(), 0);
    // Puts AUTO LINK back on, since other tests expect it on at open.
    autoLinkFlag() = 1;
}

}  // namespace
