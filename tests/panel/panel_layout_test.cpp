// The panel's layout: columns for every width, section placement, cards, collapsed sections, the
// first sizing, scrolling and re-layout after a resize.
#include <algorithm>
#include <random>

#include "fluid/settings/panel_control_table.h"
#include "platform/win/sysinfo.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

// The section count that every plan, card list and collapse array in these tests is checked
// against; applyCollapse writes indices 0 to 35.
constexpr int kSections = 36;

// None leaves every section expanded, All collapses every one, Alternate collapses the odd
// indices, and Random collapses a section when the low bit of a seeded draw is set.
enum class Collapse { None, All, Alternate, Random };

// Writes the shared collapse flags that planPanelLayout, expandedHeight and the open panel all
// read, so any later plan or rebuild sees this pattern. The same seed always gives the same Random
// pattern, which is why the width sweep passes the width as the seed: a failure at one width can
// be reproduced.
void applyCollapse(Collapse c, unsigned seed) {
    std::mt19937 rng(seed);
    for (int k = 0; k < kSections; ++k) {
        // Because && short-circuits, rng() is drawn only in the Random variant, once per section,
        // so the pattern depends on nothing but the seed.
        bool on = c == Collapse::All || (c == Collapse::Alternate && k % 2 == 1) ||
                  (c == Collapse::Random && (rng() & 1));
        sectionCollapsed()[size_t(k)] = on ? 1 : 0;
    }
}

// Gets the height a section would have when expanded. It clears the section's flag, asks
// sectionHeight over the section row indices, then restores the saved flag so the caller's
// collapse pattern is unchanged.
int expandedHeight(int k) {
    uint8_t saved = sectionCollapsed()[size_t(k)];
    sectionCollapsed()[size_t(k)] = 0;
    const std::vector<int>& s = sectionRowIndices();
    int h = sectionHeight(s.data(), int(s.size()), k);
    sectionCollapsed()[size_t(k)] = saved;
    return h;
}

// Client width W of the panel window from a window width.
int windowWidthFor(int clientWidth) {
    // Only the width of the adjusted rectangle is used; the height of 100 just gives
    // AdjustWindowRectEx a valid rectangle.
    RECT r{0, 0, clientWidth, 100};
    // Uses the same styles as the panel window, so the frame added here is the frame the panel
    // has, and resizing to the result gives a client area exactly clientWidth wide.
    AdjustWindowRectEx(&r, WS_POPUP | WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, FALSE, 0);
    // Adds the vertical scroll bar's width as well, so the client width still comes out at
    // clientWidth once the scroll bar is shown; WindowMatchesThePlanWithCardsAndHeaders asserts
    // this equality.
    return r.right - r.left + GetSystemMetrics(SM_CXVSCROLL);
}

class PanelLayout : public PanelTest {};

// Sweeps client widths from 100 to 6000 px in steps of 7 under all four collapse variants and
// checks that every plan keeps its invariants, without opening a window.
TEST_F(PanelLayout, EverySectionOnceInOrderForEveryWidth) {
    const Collapse variants[] = {Collapse::None, Collapse::All, Collapse::Alternate, Collapse::Random};
    for (Collapse v : variants) {
        for (int w = 100; w <= 6000; w += 7) {
            applyCollapse(v, unsigned(w));
            PanelLayoutPlan plan = planPanelLayout(w);
            SCOPED_TRACE(testing::Message() << "width " << w << " variant " << int(v));
            ASSERT_EQ(plan.sections.size(), size_t(kSections));
            EXPECT_GE(plan.columns, 1);
            // The column count is bounded both by what the width allows and by 16.
            EXPECT_LE(plan.columns, std::min(16, columnsForWidth(w)));
            // The column width stays between 250 and 340 px, and the pitch adds a 16 px gap
            // between columns.
            EXPECT_GE(plan.width, 250);
            EXPECT_LE(plan.width, 340);
            EXPECT_EQ(plan.pitch, plan.width + 16);
            // Every column starts at y 87. bottom follows the lowest section end over all columns,
            // so that it gives the content height once the loop is done.
            int bottom = 87, column = 0, y = 87;
            for (int k = 0; k < kSections; ++k) {
                const SectionPlacement& p = plan.sections[size_t(k)];
                ASSERT_EQ(p.section, k);
                // A section that starts a new column must be in the very next column, and y
                // restarts at 87 there. Together with the index check above, this proves that
                // sections fill the columns top to bottom in index order.
                if (p.column != column) {
                    ASSERT_EQ(p.column, column + 1) << "columns are filled in order, none skipped";
                    column = p.column;
                    y = 87;
                }
                EXPECT_EQ(p.top, y);
                bool collapsed = sectionCollapsed()[size_t(k)];
                // A collapsed section is only its 81 px header; an expanded one is exactly the
                // height sectionHeight gives for its rows.
                EXPECT_EQ(p.height, collapsed ? 81 : expandedHeight(k));
                y += p.height;
                bottom = std::max(bottom, y);
            }
            EXPECT_EQ(column, plan.columns - 1) << "every column holds a section";
            // The content height is the tallest column's bottom plus a 10 px margin. Example: a
            // tallest column of three collapsed headers gives 87 + 3 × 81 + 10 = 340, the bound
            // used in ColumnCountsAndWidths.
            EXPECT_EQ(plan.contentHeight, bottom + 10);
        }
    }
}

// Fixed widths with their expected column count and column width. The 281, 282 and 556 cases match
// columns × (columnWidth + 16) + 8 exactly, e.g. 2 × 274 + 8 = 556; at 1227, four columns of 288
// take 1224 px and leave 3 px. Below the minimum the width stays at 250.
TEST_F(PanelLayout, ColumnCountsAndWidths) {
    struct Case {
        int width, columns, columnWidth;
    } cases[] = {
        {100, 1, 250},  {281, 1, 257}, {282, 1, 258},  {556, 2, 258},
        {1227, 4, 288}, {99, 3, 338},  {6000, 9, 340},  // 16 would fit, but the sheet needs only 9
    };
    for (const Case& c : cases) {
        PanelLayoutPlan plan = planPanelLayout(c.width);
        EXPECT_EQ(plan.columns, c.columns) << c.width;
        EXPECT_EQ(plan.width, c.columnWidth) << c.width;
    }
    // With every section collapsed, each one shrinks to 81 px, so the sheet fits in far fewer
    // columns than 6000 px would allow.
    applyCollapse(Collapse::All, 0);  // 36 headers fit in fewer columns than a wide window allows
    PanelLayoutPlan plan = planPanelLayout(6000);
    EXPECT_LT(plan.columns, 16);
    // 87 + 3 × 81 + 10 = 340: no column holds more than three collapsed headers.
    EXPECT_LE(plan.contentHeight, 87 + 3 * 81 + 10);
}

// Opens the real panel and checks, for three widths and two collapse patterns, that its column
// count, content height, cards, header texts and positions, and the windows of each first row
// match planPanelLayout for the same width.
TEST_F(PanelLayout, WindowMatchesThePlanWithCardsAndHeaders) {
    const Collapse variants[] = {Collapse::None, Collapse::Alternate};
    HWND p = open();
    ASSERT_NE(p, nullptr);
    for (Collapse v : variants) {
        for (int w : {300, 1100, 2500}) {
            applyCollapse(v, 7);
            pfxWinResizeWindow(p, windowWidthFor(w), 900);
            RECT client;
            GetClientRect(p, &client);
            // The plan for w applies only if the client width came out exactly w, so the loop
            // stops here if it did not.
            ASSERT_EQ(client.right, w);
            // A resize alone defers the rebuild to a timer (see
            // ResizeRebuildsOnlyWhenTheColumnCountChanges), so the rebuild is forced before the
            // window is compared with the plan.
            rebuildPanel(p);
            PanelLayoutPlan plan = planPanelLayout(w);
            SCOPED_TRACE(testing::Message() << "width " << w);
            EXPECT_EQ(panelColumnCount(), plan.columns);
            EXPECT_EQ(panelContentHeight(), plan.contentHeight);
            ASSERT_EQ(panelCards().size(), size_t(kSections));
            auto rows = panelControlTable();
            for (const SectionPlacement& s : plan.sections) {
                // A column's x is a 12 px left margin plus the column index times the pitch.
                int x = 12 + s.column * plan.pitch;
                const PanelCard& c = panelCards()[size_t(s.section)];
                EXPECT_EQ(c.section, s.section);
                // A card reaches 5 px beyond its column on both sides.
                EXPECT_EQ(c.left, x - 5);
                EXPECT_EQ(c.right, x + plan.width + 5);
                // A card starts 56 px below the section's top. The header is placed at top + 60,
                // so it sits 4 px inside its card.
                EXPECT_EQ(c.top, s.top + 56);
                EXPECT_EQ(c.bottom, s.top + s.height + 2) << "cards end 2 px below their section";
                // Header buttons have the id 4000 + section index.
                HWND header = item(4000 + s.section);
                ASSERT_NE(header, nullptr);
                // sectionRowIndices gives each section's header row in the control table; the row
                // after it is the section's first control, used below.
                const ControlRow& sec = rows[size_t(sectionRowIndices()[size_t(s.section)])];
                bool collapsed = sectionCollapsed()[size_t(s.section)];
                EXPECT_EQ(textOf(header), std::wstring(collapsed ? L"[+]  " : L"[-]  ") + sec.caption);
                // panelChildren holds the position the panel assigned each child, in sheet
                // coordinates before scrolling.
                auto rec = std::find_if(panelChildren().begin(), panelChildren().end(),
                                        [&](const PanelChild& ch) { return ch.window == header; });
                ASSERT_NE(rec, panelChildren().end());
                EXPECT_EQ(rec->x, x);
                EXPECT_EQ(rec->y, s.top + 60);
                // The first row of a section has windows only when it is expanded.
                const ControlRow& first = rows[size_t(sectionRowIndices()[size_t(s.section)] + 1)];
                EXPECT_EQ(item(first.id) != nullptr, !collapsed) << first.id;
            }
        }
    }
}

// Clicking a header toggles its section. Control 2004 belongs to the section with header 4001: its
// window goes away when that section collapses and returns when the section expands.
TEST_F(PanelLayout, ClickingAHeaderCollapsesAndExpands) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    ASSERT_NE(item(2004), nullptr);
    int before = panelContentHeight();
    ASSERT_TRUE(pfxWinClickButton(p, 4001));  // FLUID
    EXPECT_TRUE(sectionCollapsed()[1]);
    EXPECT_EQ(textOf(item(4001)), L"[+]  FLUID");
    EXPECT_EQ(item(2004), nullptr);
    const PanelCard& c = panelCards()[1];
    // A collapsed card runs from top + 56 to top + 81 + 2, which is 27 px.
    EXPECT_EQ(c.bottom - c.top, 81 - 56 + 2) << "a collapsed card encloses only its header";
    EXPECT_LE(panelContentHeight(), before);
    // The panel turns redrawing back on after the rebuild that the click causes.
    EXPECT_TRUE(pfxWinRedrawEnabled(p));
    ASSERT_TRUE(pfxWinClickButton(p, 4001));
    EXPECT_EQ(textOf(item(4001)), L"[-]  FLUID");
    EXPECT_NE(item(2004), nullptr);
}

// The first open sizes the window to its content but keeps it within the work area. The second
// part uses a work area of 800 × 600 to show the clamp on both axes.
TEST_F(PanelLayout, FirstSizingFitsTheContentWithinTheWorkArea) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    RECT w;
    GetWindowRect(p, &w);
    EXPECT_EQ(w.left, 40);
    EXPECT_EQ(w.top, 50);
    // The content is taller than the helper's default work area, so the height is clamped to 1040
    // px.
    EXPECT_EQ(w.bottom - w.top, 1040) << "the sheet is taller than the work area";
    RECT client;
    GetClientRect(p, &client);
    // The client width is exactly columns × pitch + 8, so every column is fully shown; the pitch
    // is taken from the plan for 1227 px.
    EXPECT_EQ(client.right, panelColumnCount() * planPanelLayout(1227).pitch + 8) << "every column fits";
    closePanel();

    pfxWinSetWorkArea(RECT{0, 0, 800, 600});
    p = open();
    GetWindowRect(p, &w);
    EXPECT_EQ(w.right - w.left, 800);
    EXPECT_EQ(w.bottom - w.top, 600);
    // Later layouts keep the user's size.
    pfxWinResizeWindow(p, 700, 500);
    rebuildPanel(p);
    GetWindowRect(p, &w);
    EXPECT_EQ(w.right - w.left, 700);
    EXPECT_EQ(w.bottom - w.top, 500);
}

// Shrinking to 10 × 10 is stopped by the minimum tracking size. The client width of 274 = 250 + 16
// + 8 is one column of the least width with its gap and margin, following the pattern in
// ColumnCountsAndWidths.
TEST_F(PanelLayout, MinimumTrackingSize) {
    HWND p = open();
    pfxWinResizeWindow(p, 10, 10);
    RECT c;
    GetClientRect(p, &c);
    EXPECT_EQ(c.right, 274);
    EXPECT_EQ(c.bottom, 400);
}

// Position of a child in the panel's client area.
POINT clientPos(HWND panel, HWND child) {
    // Turns the child's screen top-left corner into panel client coordinates, so it can be
    // compared with the position the panel recorded.
    RECT r;
    GetWindowRect(child, &r);
    POINT pt{r.left, r.top};
    ScreenToClient(panel, &pt);
    return pt;
}

// Checks every child against the current scroll offset. A child is visible only within a band that
// reaches about 32 px beyond the client area on each side, and a visible child's window must sit
// at its recorded x and at its recorded y minus the offset.
void expectChildrenPlaced(HWND p) {
    RECT client;
    GetClientRect(p, &client);
    for (const PanelChild& c : panelChildren()) {
        int viewY = c.y - panelScrollOffset();
        // A child is hidden if it ends more than 31 px above the top or starts 32 px or more below
        // the bottom. Example: with a client height of 900, a child at viewY 931 is still shown
        // and one at 932 is hidden.
        bool inside = !(viewY + c.height < -31 || viewY >= client.bottom + 32);
        EXPECT_EQ(c.visible, inside);
        if (!inside) continue;
        POINT pt = clientPos(p, c.window);
        EXPECT_EQ(pt.x, c.x);
        EXPECT_EQ(pt.y, viewY);
    }
}

// Drives scrolling through wheel notches and scroll-bar messages and checks the offset, the
// clamping at both ends, the scroll-bar state and the child positions. The last step checks the
// same positions again with deferred moves failing.
TEST_F(PanelLayout, WheelAndScrollBarMoveTheSheet) {
    HWND p = open();
    ASSERT_NE(p, nullptr);
    RECT client;
    GetClientRect(p, &client);
    int maxOffset = panelContentHeight() - client.bottom;
    // At least 200 px of range, so the first steps below land at their own values and do not stop
    // early at the bottom.
    ASSERT_GT(maxOffset, 200);
    // One notch down (−120) scrolls 84 px, which is three of the 28 px lines that SB_LINEDOWN
    // moves.
    pfxWinMouseWheel(p, -120);
    EXPECT_EQ(panelScrollOffset(), 84);
    expectChildrenPlaced(p);
    // Two notches up from 84 would reach −84, so the offset is clamped to 0.
    pfxWinMouseWheel(p, 120);
    pfxWinMouseWheel(p, 120);
    EXPECT_EQ(panelScrollOffset(), 0) << "stops at the top";
    SendMessageW(p, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(panelScrollOffset(), 28);
    SendMessageW(p, WM_VSCROLL, SB_PAGEDOWN, 0);
    // SB_PAGEDOWN moves by one client height.
    EXPECT_EQ(panelScrollOffset(), 28 + client.bottom);
    // 200 notches of 84 px each is 16800 px, far more than the range, so the offset must stop at
    // contentHeight − client height.
    for (int i = 0; i < 200; ++i) pfxWinMouseWheel(p, -120);
    EXPECT_EQ(panelScrollOffset(), maxOffset) << "stops at the bottom";
    expectChildrenPlaced(p);
    SCROLLINFO si;
    si.fMask = SIF_ALL;
    GetScrollInfo(p, SB_VERT, &si);
    // The scroll range is 0 to contentHeight − 1 with a page of one client height, so the largest
    // position equals maxOffset.
    EXPECT_EQ(si.nMax, panelContentHeight() - 1);
    EXPECT_EQ(si.nPage, UINT(client.bottom));
    EXPECT_EQ(si.nPos, maxOffset);
    // When the deferred batch fails, every child is moved one by one instead.
    pfxWinFailDeferredMoves(true);
    SendMessageW(p, WM_VSCROLL, SB_PAGEUP, 0);
    EXPECT_EQ(panelScrollOffset(), maxOffset - client.bottom);
    expectChildrenPlaced(p);
}

// Uses a fake tick count and runs timers by hand. A resize that keeps the column count never
// rebuilds, and one that changes it rebuilds only 120 ms after the last size message.
TEST_F(PanelLayout, ResizeRebuildsOnlyWhenTheColumnCountChanges) {
    // Pins the tick count so that the timer's delay is measured against times the test sets.
    pfxWinSetTickCount(1000);
    HWND p = open();
    ASSERT_NE(p, nullptr);
    int columns = panelColumnCount();
    HWND before = item(2004);
    RECT w;
    GetWindowRect(p, &w);
    // 5 px narrower keeps the column count, so even after the timers run, the same control window
    // is still there.
    pfxWinResizeWindow(p, w.right - w.left - 5, 800);  // same column count
    pfxWinRunTimers(2000);
    EXPECT_EQ(item(2004), before) << "nothing rebuilt";
    pfxWinSetTickCount(3000);
    // A client width of 600 px gives two columns, but the rebuild is deferred and has not happened
    // yet.
    pfxWinResizeWindow(p, windowWidthFor(600), 800);
    EXPECT_EQ(panelColumnCount(), columns) << "the rebuild waits for the pause";
    EXPECT_EQ(item(2004), before);
    pfxWinSetTickCount(3100);
    // Another size message at 3100 restarts the wait.
    pfxWinResizeWindow(p, windowWidthFor(590), 800);  // the user keeps dragging
    pfxWinSetTickCount(3150);
    // At 3150, only 50 ms after the last size message, nothing has been rebuilt yet.
    pfxWinRunTimers(3150);
    EXPECT_EQ(item(2004), before) << "120 ms after the last size message, not the first";
    pfxWinSetTickCount(3220);
    // At 3220, 120 ms after 3100, the rebuild has run: two columns, and control 2004 is a new
    // window.
    pfxWinRunTimers(3220);
    EXPECT_EQ(panelColumnCount(), 2);
    EXPECT_NE(item(2004), before);
    // After the rebuild, only timer 1 is left; timer 2, which deferred the rebuild, was killed
    // once it fired.
    EXPECT_TRUE(pfxWinTimers(p) == std::vector<UINT_PTR>{1}) << "timer 2 is gone after its tick";
    // Returns the tick count to normal so later tests are not affected.
    pfxWinClearTickCount();
}

}  // namespace
