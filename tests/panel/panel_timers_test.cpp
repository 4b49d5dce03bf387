// Scrolling by wheel with the stand-in's move log, a minimised panel, and the 33-ms status timer:
// LIVE RUN notifications and cache playback one frame per tick.
#include "fluid/object/plugin_main.h"
#include "fluid/settings/settings_fields.h"
#include "fluid/panel/panel_state.h"
#include "platform/max/maxscript.h"
#include "platform/max/scene_host.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

// Fixture for the timer tests: installs a scene host as the core interface and a fake tick clock
// that only moves when a test moves it; TearDown closes the panel through the base class first,
// then clears the host, the UI state and the clock, so no later test inherits them.
class PanelTimers : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        pfxMaxResetUiState();
        SetCOREInterface(&scene_);
        pfxWinSetTickCount(now_);
    }
    void TearDown() override {
        PanelTest::TearDown();
        SetCOREInterface(nullptr);
        pfxMaxResetUiState();
        pfxWinClearTickCount();
    }
    // Advances the fake clock by 34 ms, one more than the 33-ms status timer period, so each call
    // lets that timer elapse once before the pending timers are run.
    void tick() {
        now_ += 34;
        pfxWinSetTickCount(now_);
        pfxWinRunTimers(now_);
    }
    SceneHost scene_;
    uint64_t now_ = 7000000;
};

TEST_F(PanelTimers, WheelNotchesAndTheMoveLog) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    RECT client;
    GetClientRect(p, &client);
    // The content must be taller than the view by more than 1000 px, so that one page down plus
    // the wheel cases below stay clear of both ends and no move gets clamped.
    const int maxOffset = panelContentHeight() - client.bottom;
    ASSERT_GT(maxOffset, 1000);
    SendMessageW(p, WM_VSCROLL, SB_PAGEDOWN, 0);  // somewhere in the middle
    const int start = panelScrollOffset();
    // SB_PAGEDOWN scrolls by one client height, so from offset 0 the offset becomes exactly
    // client.bottom.
    ASSERT_EQ(start, client.bottom);
    struct Case {
        int delta, moved;
    } cases[] = {{120, -84}, {-120, 84}, {60, -42}, {-60, 42}, {-240, 168}, {1, 0}};
    for (const Case& c : cases) {
        int before = panelScrollOffset();
        pfxWinMouseWheel(p, c.delta);
        EXPECT_EQ(panelScrollOffset() - before, c.moved) << c.delta;
    }
    // Children far outside the view are not moved again; those in the band are at content y -
    // offset.
    std::vector<int> moves;
    // Snapshot of every child's move count taken just before one more notch down, to compare
    // against afterwards.
    for (const PanelChild& ch : panelChildren()) moves.push_back(pfxWinMoveCount(ch.window));
    pfxWinMouseWheel(p, -120);
    const int offset = panelScrollOffset();
    int far = 0, placed = 0;
    for (size_t i = 0; i < panelChildren().size(); ++i) {
        const PanelChild& ch = panelChildren()[i];
        // That notch raised the offset by 84, so offset - 84 was the previous offset; viewY and
        // oldViewY are the child's top in client coordinates after and before the notch.
        const int viewY = ch.y - offset, oldViewY = ch.y - (offset - 84);
        // A child counts as out when it ends more than 31 px above the view or starts at least 32
        // px below its bottom; only a child out in both positions may be left unmoved, while one
        // that enters or leaves the band is moved once.
        const bool outNow = viewY + ch.height < -31 || viewY >= client.bottom + 32;
        const bool outBefore = oldViewY + ch.height < -31 || oldViewY >= client.bottom + 32;
        if (outNow && outBefore) {
            EXPECT_EQ(pfxWinMoveCount(ch.window), moves[i]) << "child " << i << " was moved again";
            ++far;
        } else {
            EXPECT_EQ(pfxWinMoveCount(ch.window), moves[i] + 1) << "child " << i;
            RECT r;
            GetWindowRect(ch.window, &r);
            POINT pt{r.left, r.top};
            // The child's screen top-left is mapped into panel client coordinates so it can be
            // compared with viewY.
            ScreenToClient(p, &pt);
            EXPECT_EQ(pt.y, viewY) << "child " << i;
            ++placed;
        }
    }
    // The counts make sure the sheet really has many skipped children and many placed ones, so
    // both branches of the check are exercised.
    EXPECT_GT(far, 100);
    EXPECT_GT(placed, 20);
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(p, SB_VERT, &si);
    EXPECT_EQ(si.nMin, 0);
    // The range runs from 0 to contentHeight - 1 with a page of one client height, so the largest
    // reachable position equals maxOffset above.
    EXPECT_EQ(si.nMax, panelContentHeight() - 1);
    EXPECT_EQ(si.nPage, UINT(client.bottom));
    EXPECT_EQ(si.nPos, offset);
}

TEST_F(PanelTimers, MinimisingRebuildsNothing) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    HWND before = item(2004);
    const int columns = panelColumnCount();
    SendMessageW(p, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    // After the minimise, timer 1 is the only timer on the panel, meaning no re-layout timer was
    // started; the ticks below then must leave control 2004's handle and the column count
    // untouched.
    EXPECT_TRUE(pfxWinTimers(p) == std::vector<UINT_PTR>{1}) << "no re-layout pending";
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_EQ(item(2004), before);
    EXPECT_EQ(panelColumnCount(), columns);
}

TEST_F(PanelTimers, SeveralSizeMessagesRebuildOnce) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    RECT w;
    GetWindowRect(p, &w);
    const int width = w.right - w.left, columns = panelColumnCount();
    ASSERT_GT(columns, 2);
    HWND before = item(2004);
    // The user drags the frame narrower over 100 ms: three size messages, each restarting timer 2.
    for (int step = 1; step <= 3; ++step) {
        pfxWinResizeWindow(p, width - step * 300, 900);
        // Steps of 50 ms are too short for the re-layout to run, as the unchanged handle of 2004
        // shows after each one.
        now_ += 50;
        pfxWinSetTickCount(now_);
        pfxWinRunTimers(now_);
        EXPECT_EQ(item(2004), before) << "still dragging";
    }
    now_ += 80;  // 130 ms after the last size message
    pfxWinSetTickCount(now_);
    pfxWinRunTimers(now_);
    // A new handle for 2004 shows the controls were recreated, and the frame is now 900 px
    // narrower, so it holds fewer columns.
    HWND rebuilt = item(2004);
    EXPECT_NE(rebuilt, before);
    EXPECT_LT(panelColumnCount(), columns);
    // Twenty further ticks, 680 ms without a size message, keep the same handle, so the re-layout
    // ran once and did not repeat.
    for (int i = 0; i < 20; ++i) tick();
    EXPECT_EQ(item(2004), rebuilt) << "rebuilt once";
}

TEST_F(PanelTimers, LiveRunNotifiesEveryTick) {
    ASSERT_NE(open(), nullptr);
    FluidSettings& s = settingsBlock();
    // The redraw count is read after one tick, and the next tick, with liveRun still at its load
    // value, must add nothing.
    tick();
    int redraws = scene_.RedrawCount();
    tick();
    EXPECT_EQ(scene_.RedrawCount(), redraws) << "no LIVE RUN, no redraw";
    s.liveRun = 1;
    // With liveRun set, each tick adds exactly one redraw: after i ticks the count is redraws + i.
    for (int i = 1; i <= 5; ++i) {
        tick();
        EXPECT_EQ(scene_.RedrawCount(), redraws + i);
    }
    // The live run is notified through the host's redraw alone, with no MaxScript call.
    EXPECT_TRUE(maxScriptRecords().empty());
}

TEST_F(PanelTimers, SettingsSetFromOutsideReachTheControlsAtTheNextTick) {
    ASSERT_NE(open(), nullptr);
    tick();
    char reason[256] = {};
    ASSERT_EQ(pfxSetSettingChecked("viscosity", "77", reason, int(sizeof reason)), 1) << reason;
    ASSERT_EQ(pfxSetSettingChecked("apic", "1", reason, int(sizeof reason)), 1) << reason;
    // Control id + 20000 is the edit box of slider 2015; values set from outside appear only at
    // the next tick.
    EXPECT_NE(textOf(item(2015 + 20000)), L"77") << "not before the tick";
    tick();
    EXPECT_EQ(textOf(item(2015 + 20000)), L"77");
    EXPECT_EQ(SendMessageW(item(2015), TBM_GETPOS, 0, 0), 77);
    EXPECT_EQ(IsDlgButtonChecked(panelWindow(), 2344), UINT(BST_CHECKED));
    // A refused value asks for nothing.
    EXPECT_EQ(pfxSetSettingChecked("viscosity", "-5", reason, int(sizeof reason)), 0);
    EXPECT_FALSE(panelState().refreshPending);
}

TEST_F(PanelTimers, CachePlaybackStepsTheTimeOneFramePerTickAndWraps) {
    // The host acts on the time-slider script as the host program does.
    setMaxScriptRunner([this](const std::wstring& script) {
        if (script.find(L"sliderTime += 1f") == std::wstring::npos) return true;
        Interval r = scene_.GetAnimRange();
        TimeValue t = scene_.GetTime();
        scene_.SetTime(t >= r.End() ? r.Start() : t + GetTicksPerFrame(), TRUE);
        return true;
    });
    scene_.SetAnimRange(Interval(0, 3 * GetTicksPerFrame()));
    ASSERT_NE(open(), nullptr);
    FluidSettings& s = settingsBlock();
    s.liveRun = 1;
    s.playFromCache = 1;
    tick();
    // With an empty cache stem, playback falls back to notifying the live run, so no script is
    // recorded.
    EXPECT_TRUE(maxScriptRecords().empty()) << "no cache stem: the live run is notified instead";
    copyToUtf16Buffer(L"/tmp/shot", s.cacheStem, std::size(s.cacheStem));
    // With the range from 0 to 3 frames, the ticks give 1, 2 and 3, then wrap at 3 to 0, then 1.
    const int frames[] = {1, 2, 3, 0, 1};
    for (int f : frames) {
        tick();
        EXPECT_EQ(scene_.GetTime(), f * GetTicksPerFrame());
    }
    // One script per tick with a stem, so five ticks give five records, and the first is the exact
    // script text.
    ASSERT_EQ(maxScriptRecords().size(), 5u);
    EXPECT_EQ(maxScriptRecords()[0],
              L"try( if sliderTime >= animationRange.end then sliderTime = animationRange.start else "
              L"sliderTime += 1f "
              L")catch()");
}

}  // namespace
