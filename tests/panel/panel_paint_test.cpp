// What the panel looks like: pixels of the background, the section cards and FILL && RESET, and
// the texts drawn with their colours.
#include <algorithm>

#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_state.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

// Packs an opaque colour in the form pfxWinRenderWindow's bitmap stores it: alpha 0xFF, then red,
// green and blue bytes. For example, argb(0x3A, 0x3A, 0x3A) is 0xFF3A3A3A.
uint32_t argb(int r, int g, int b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

class PanelPaint : public PanelTest {
protected:
    // Makes the window 4000 px tall so the whole sheet fits without scrolling. The rebuild applies
    // the layout at once instead of waiting for the resize timer.
    HWND openTall(int width = 1260) {
        HWND p = open();
        pfxWinResizeWindow(p, width, 4000);
        rebuildPanel(p);
        return p;
    }
    // A child's rectangle in the picture (the panel's client area).
    static RECT inPicture(HWND panel, HWND child) {
        RECT r;
        GetWindowRect(child, &r);
        POINT o{0, 0};
        ClientToScreen(panel, &o);
        return RECT{r.left - o.x, r.top - o.y, r.right - o.x, r.bottom - o.y};
    }
    // Returns the first logged text drawn for a control id, or nullptr if that control drew no
    // text.
    static const PfxWinText* textOf(const std::vector<PfxWinText>& log, int id) {
        for (const PfxWinText& t : log)
            if (t.id == id) return &t;
        return nullptr;
    }
};

// Renders the whole sheet and samples pixels: the 3A3A3A background at the margins and, for each
// card, its bar, its edge and the background just outside and above it.
TEST_F(PanelPaint, BackgroundCardsAndBars) {
    HWND p = openTall(2000);  // seven columns: the whole sheet in view
    PfxWinBitmap bmp;
    ASSERT_TRUE(pfxWinRenderWindow(p, bmp, nullptr));
    ASSERT_GT(bmp.height, 3000);
    EXPECT_EQ(bmp.at(3, 200), argb(0x3A, 0x3A, 0x3A)) << "left of the first column";
    EXPECT_EQ(bmp.at(bmp.width - 3, 120), argb(0x3A, 0x3A, 0x3A));
    int checked = 0;
    for (const PanelCard& c : panelCards()) {
        // Cards that end below the bitmap are skipped, but the count check at the end requires all
        // 36 to have been sampled.
        if (c.bottom > bmp.height) continue;
        COLORREF col = sectionColour(c.section);
        SCOPED_TRACE(c.section);
        // Each card has a bar at its left edge, drawn in its section colour.
        EXPECT_EQ(bmp.at(c.left + 2, c.top + 10), pfxWinArgb(col)) << "the bar";
        // A card's edge is each channel of the section colour divided by 4, plus 26, 28 and 32.
        // Example: for pure red (255, 0, 0) the edge is (89, 28, 32).
        EXPECT_EQ(bmp.at(c.left, (c.top + c.bottom) / 2),
                  argb(GetRValue(col) / 4 + 26, GetGValue(col) / 4 + 28, GetBValue(col) / 4 + 32))
            << "the card's edge";
        EXPECT_EQ(bmp.at(c.left - 2, (c.top + c.bottom) / 2), argb(0x3A, 0x3A, 0x3A)) << "outside the card";
        EXPECT_EQ(bmp.at(c.left + 2, c.top - 3), argb(0x3A, 0x3A, 0x3A)) << "above the card";
        ++checked;
    }
    EXPECT_EQ(checked, 36) << "the whole sheet is in view";
}

// Samples the face and frame of control 2065 and the text it draws, then the face again after
// BM_SETSTATE puts the button in its pressed state.
TEST_F(PanelPaint, FillAndResetButton) {
    HWND p = openTall();
    HWND fill = item(2065);
    RECT r = inPicture(p, fill);
    PfxWinBitmap bmp;
    std::vector<PfxWinText> log;
    ASSERT_TRUE(pfxWinRenderWindow(p, bmp, &log));
    EXPECT_EQ(bmp.at(r.left + 3, r.top + 3), argb(0xFF, 0xC8, 0x46));
    EXPECT_EQ(bmp.at(r.left, r.top + 10), argb(0x78, 0x56, 0x0A)) << "its frame";
    const PfxWinText* t = textOf(log, 2065);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, L"FILL  &  RESET") << "buttons keep prefix processing";
    EXPECT_EQ(t->colour, RGB(0, 0, 0));
    // Setting the pressed state changes the face colour on the next render, from FFC846 to E8A828.
    SendMessageW(fill, BM_SETSTATE, TRUE, 0);
    ASSERT_TRUE(pfxWinRenderWindow(p, bmp, &log));
    EXPECT_EQ(bmp.at(r.left + 3, r.top + 3), argb(0xE8, 0xA8, 0x28)) << "pressed";
}

// Renders once and compares each listed control's drawn text, with line breaks turned into spaces,
// and its colour. Then it checks the edit box's text and background, and the colours with
// animArmed set.
TEST_F(PanelPaint, TextsAndTheirColours) {
    FluidSettings& s = settingsBlock();
    // Set before the panel opens, so it is built with surfaceMesh on.
    s.surfaceMesh = 1;
    HWND p = openTall();
    std::vector<PfxWinText> log;
    PfxWinBitmap bmp;
    ASSERT_TRUE(pfxWinRenderWindow(p, bmp, &log));
    struct Case {
        int id;
        const wchar_t* text;
        COLORREF colour;
    } cases[] = {
        {4004, L"[-]  DOMAIN  &  GRID", sectionColour(4)},
        {4018, L"[-]  FIRE & SMOKE  (requires THERMAL ON)", sectionColour(8)},
        {kTitleId, L"PellimarFX", RGB(0x96, 0xCD, 0xFF)},
        {kSubtitleId, L"Vozova  v3.90   \x2014  GPU FLIP + WHITEWATER", RGB(0x9B, 0xA5, 0xAF)},
        {2020, L"BUILD SURFACE MESH", RGB(0xF0, 0xCD, 0x78)},
        {2477, L"\x25CF  A N I M A T E   (key every slider)", RGB(0xBE, 0x5A, 0x5A)},
        {2481, L"KEY EVERYTHING AT THIS FRAME", RGB(0xBE, 0x5A, 0x5A)},
        {2066, L"particles: 0", RGB(0x96, 0xCD, 0xFF)},
        {2063, L"SIM WITH TIMELINE", RGB(0xE1, 0xE1, 0xE1)},
        {2007 + 10000, L"FLIP ratio (0 calm - 1 splashy)", RGB(0xE1, 0xE1, 0xE1)},
        {2286, L"FACTORY RESET (everything)", RGB(0xE1, 0xE1, 0xE1)},
    };
    for (const Case& c : cases) {
        const PfxWinText* t = textOf(log, c.id);
        ASSERT_NE(t, nullptr) << c.id;
        std::wstring shown = t->text;  // a static wraps words that do not fit its width
        std::replace(shown.begin(), shown.end(), L'\n', L' ');
        EXPECT_EQ(shown, c.text) << c.id;
        EXPECT_EQ(t->colour, c.colour) << c.id;
    }
    // A slider's caption is drawn under its id + 10000 (the 2007 + 10000 case above), and its edit
    // box has the id + 20000.
    const PfxWinText* edit = textOf(log, 2007 + 20000);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->colour, RGB(0xF0, 0xF0, 0xF0));
    RECT er = inPicture(p, item(2007 + 20000));
    // The edit box's background is 282828, sampled just inside its lower-left corner.
    EXPECT_EQ(bmp.at(er.left + 1, er.bottom - 2), argb(0x28, 0x28, 0x28)) << "edit background";

    // With animArmed set, controls 2477 and 2479 are drawn in FF4646 instead of BE5A5A.
    s.animArmed = 1;
    ASSERT_TRUE(pfxWinRenderWindow(p, bmp, &log));
    EXPECT_EQ(textOf(log, 2477)->colour, RGB(0xFF, 0x46, 0x46));
    EXPECT_EQ(textOf(log, 2479)->colour, RGB(0xFF, 0x46, 0x46));
}

// For each temperature, checks gpuTemperatureColour and also the colour of the text control 2249
// draws after gpuTempC is set. A reading of 0 gets the plain label colour, 1 and 50 are green, 51
// and 68 orange, and 90 and above red.
TEST_F(PanelPaint, GpuLabelColourByTemperature) {
    HWND p = openTall();
    struct Case {
        int temp;
        COLORREF colour;
    } cases[] = {{0, RGB(0x96, 0xCD, 0xFF)},  {1, RGB(0x46, 0xDC, 0x5A)},  {50, RGB(0x46, 0xDC, 0x5A)},
                 {51, RGB(0xFF, 0xA5, 0x28)}, {68, RGB(0xFF, 0xA5, 0x28)}, {69, RGB(0xFF, 0xA0, 0x27)},
                 {90, RGB(0xFF, 0x28, 0x00)}, {91, RGB(0xFF, 0x28, 0x00)}, {120, RGB(0xFF, 0x28, 0x00)}};
    for (const Case& c : cases) {
        EXPECT_EQ(gpuTemperatureColour(c.temp), c.colour) << c.temp;
        settingsBlock().gpuTempC = c.temp;
        std::vector<PfxWinText> log;
        PfxWinBitmap bmp;
        // A new render for each case, because the colour is read when the panel paints.
        ASSERT_TRUE(pfxWinRenderWindow(p, bmp, &log));
        const PfxWinText* t = textOf(log, 2249);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->colour, c.colour) << c.temp;
    }
}

}  // namespace
