// Help tips: the text table, the tooltip window and what a resting pointer shows.
#include <set>

#include "fluid/panel/panel_tooltips.h"
#include "platform/win/tooltip.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

// The 83 control ids that carry help text, in the order tooltipIds must return them.
const int kTipIds[] = {2000, 2004, 2009, 2019, 2032, 2046, 2149, 2164, 2182, 2188, 2189, 2191, 2192, 2195,
                       2205, 2208, 2209, 2211, 2214, 2217, 2219, 2220, 2221, 2222, 2223, 2289, 2339, 2340,
                       2341, 2342, 2343, 2344, 2345, 2346, 2349, 2350, 2351, 2352, 2353, 2354, 2355, 2356,
                       2357, 2358, 2359, 2360, 2361, 2362, 2363, 2364, 2365, 2366, 2367, 2368, 2369, 2370,
                       2398, 2399, 2400, 2401, 2402, 2403, 2404, 2405, 2406, 2407, 2408, 2409, 2410, 2411,
                       2412, 2413, 2414, 2420, 2421, 2422, 2423, 2424, 2425, 2426, 2427, 2428, 2465};

TEST(PanelTooltipTexts, TheEightyThreeIdsAndTheirShape) {
    int count = 0;
    const int* ids = tooltipIds(&count);
    ASSERT_EQ(count, 83);
    ASSERT_EQ(std::size(kTipIds), 83u);
    for (int i = 0; i < count; ++i) EXPECT_EQ(ids[i], kTipIds[i]);
    std::set<int> with(std::begin(kTipIds), std::end(kTipIds));
    // Scanning every id below 30000 also covers the caption (+10000) and edit box (+20000) ids,
    // and none of these may have a text.
    for (int id = 0; id < 30000; ++id) {
        const wchar_t* t = tooltipTextOf(id);
        if (!with.count(id)) {
            EXPECT_EQ(t, nullptr) << id;
            continue;
        }
        ASSERT_NE(t, nullptr) << id;
        std::wstring s = t;
        EXPECT_GE(s.size(), 86u) << id;
        EXPECT_LE(s.size(), 979u) << id;
        int paragraphs = 1;
        // Paragraphs are separated by CRLF pairs only, and a bare CR or LF fails; the count is CRs
        // + 1, so a text with two pairs has three paragraphs.
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == L'\r') {
                ASSERT_TRUE(i + 1 < s.size() && s[i + 1] == L'\n') << id << ": CR without LF";
                ++paragraphs;
            } else if (s[i] == L'\n') {
                ASSERT_TRUE(i > 0 && s[i - 1] == L'\r') << id << ": LF without CR";
            }
        }
        EXPECT_GE(paragraphs, 1);
        EXPECT_LE(paragraphs, 5) << id;
    }
}

TEST(PanelTooltipTexts, QuotedTextsAreExact) {
    struct Case {
        int id;
        const wchar_t* text;
    } cases[] = {
        {2004,
         L"A CEILING, not a target.\r\nWhat actually decides the particle count is the FILL: cells in the "
         L"fill box x "
         L"Particles per voxel. Raising this changes nothing until that product reaches it.\r\nWith GROW "
         L"POOL off it "
         L"is also a RESERVATION - 80 bytes per particle claimed up front, whether or not they exist."},
        {2009,
         L"Pressure iterations - how hard the solver works to keep the water incompressible.\r\nIf particles "
         L"slowly "
         L"compress into each other and the volume shrinks, THIS is the control, not substeps."},
        {2046,
         L"Simulate with ZERO display cost.\r\nNo download, no coloring, no dots, no markers - the solver "
         L"runs at full "
         L"speed and you see only the box. The fastest way to get through a long test."},
        {2214,
         L"Stops the simulation when the card is nearly full, instead of letting the next allocation fail "
         L"somewhere "
         L"unpredictable.\r\nA stopped sim keeps every particle it has and can be looked at, lowered and "
         L"restarted. An "
         L"allocation that fails at 23 of 24 GB usually takes Max with it.\r\nThis is a seatbelt, not a "
         L"look. Leave "
         L"it on."},
        {2367,
         L"A hard ceiling on the pieces one break can make. Each piece is a real particle, so this is also "
         L"the worst "
         L"case that single frame can ask of the pool."},
        {2409, L"Forgets every material source. The next reset fills the domain as one substance again."},
    };
    // The returned pointer is wrapped in a std::wstring so the comparison is by content, not by
    // address.
    for (const Case& c : cases) EXPECT_EQ(std::wstring(tooltipTextOf(c.id)), c.text) << c.id;
}

// Counts the top-level windows of the common-controls tooltip class, which is how the tests tell
// whether a tooltip window exists.
int tooltipWindows() {
    int n = 0;
    for (HWND h : pfxWinTopLevelWindows()) n += pfxWinClassName(h) == TOOLTIPS_CLASSW;
    return n;
}

// A screen point in the middle of a control, used as the place where the pointer rests.
POINT centreOf(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class PanelTooltips : public PanelTest {
protected:
    HWND openTall() {
        HWND p = open();
        RECT r;
        GetWindowRect(p, &r);
        // At 4400 px tall the whole sheet fits in the view, so every control sits at an unscrolled
        // place whose centre can be hit.
        pfxWinResizeWindow(p, r.right - r.left, 4400);  // the whole sheet in view
        return p;
    }
};

TEST_F(PanelTooltips, OffMeansNoTooltipWindow) {
    settingsBlock().showTips = 0;
    HWND p = openTall();
    EXPECT_EQ(tooltipWindows(), 0);
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2000))), L"");
    // Switching the tips on shows them at once, without rebuilding the panel.
    HWND track = item(2000);
    settingsBlock().showTips = 1;
    // Calling setupTooltips on the open panel adds the tooltip window, and the unchanged handle of
    // 2000 shows that nothing was rebuilt.
    setupTooltips(p);
    EXPECT_EQ(tooltipWindows(), 1);
    EXPECT_EQ(item(2000), track);
    EXPECT_EQ(pfxWinTooltipAt(centreOf(track)), tooltipTextOf(2000));
}

TEST_F(PanelTooltips, WhatTheResolutionSliderAndLabelsShow) {
    settingsBlock().showTips = 1;
    openTall();
    ASSERT_EQ(tooltipWindows(), 1);
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2000))), tooltipTextOf(2000)) << "the trackbar carries the tip";
    // Only the trackbar, under the plain id, carries the tip; its caption at id + 10000 and its
    // edit box at id + 20000 show nothing.
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2000 + 10000))), L"") << "not the caption";
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2000 + 20000))), L"") << "not the edit box";
    // Labels and a drop-down whose ids are in the table show their own texts.
    for (int label : {2221, 2223, 2346, 2370, 2401, 2407, 2412})
        EXPECT_EQ(pfxWinTooltipAt(centreOf(item(label))), tooltipTextOf(label)) << label;
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2410))), tooltipTextOf(2410)) << "a drop-down list";
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2004))), tooltipTextOf(2004));
    // Neither 2007 nor 2194 is in kTipIds, so resting on them shows an empty tip.
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2007))), L"") << "FLIP ratio has no tip";
    EXPECT_EQ(pfxWinTooltipAt(centreOf(item(2194))), L"") << "a label without a tip";
}

TEST_F(PanelTooltips, WindowSettingsAndTools) {
    settingsBlock().showTips = 1;
    HWND p = openTall();
    HWND tip = nullptr;
    for (HWND h : pfxWinTopLevelWindows())
        if (pfxWinClassName(h) == TOOLTIPS_CLASSW) tip = h;
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(GetParent(tip), p) << "owned by the panel";
    // Tips wrap at 420 px, appear after 350 ms and stay up for 32000 ms.
    EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), 420);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 32000);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 350);
    // One tool per id in the table, 83 in total, the same count tooltipIds reports.
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 83) << "one tool per control with a text";
    // A rebuild replaces the tooltip window; destroying the panel takes it along.
    rebuildPanel(p);
    // After the rebuild there is still exactly one tooltip window, so the old one is not left
    // behind.
    EXPECT_EQ(tooltipWindows(), 1);
    destroyPanel();
    EXPECT_EQ(tooltipWindows(), 0);
}

}  // namespace
