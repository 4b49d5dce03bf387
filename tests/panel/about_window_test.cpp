// The about and help window: one instance, its minimum size and layout, the help text, the logo
// in the rendered picture, the links and the hand cursor.
#include <gtest/gtest.h>

#include <sstream>

#include "fluid/object/panel_link.h"
#include "fluid/panel/about_window.h"
#include "platform/win/gdi.h"
#include "platform/win/shell.h"
#include "platform/win/window.h"

namespace {

// The fixture clears recorded shell calls on both sides of every test, so each test counts only
// its own. TearDown destroys any about window still open, so the next openAboutWindow starts with
// none.
class AboutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        clearShellExecuteRecords();
        // The cursor is cleared so the hand-cursor check can only pass if the window itself set
        // the hand.
        SetCursor(nullptr);
    }
    void TearDown() override {
        if (aboutWindow()) DestroyWindow(aboutWindow());
        clearShellExecuteRecords();
    }
    // GetWindowRect gives screen coordinates, so both corners of the child are mapped separately
    // into the about window's client space. The layout expectations are written in client pixels.
    static RECT childRect(int id) {
        RECT r;
        GetWindowRect(GetDlgItem(aboutWindow(), id), &r);
        POINT tl{r.left, r.top}, br{r.right, r.bottom};
        ScreenToClient(aboutWindow(), &tl);
        ScreenToClient(aboutWindow(), &br);
        return RECT{tl.x, tl.y, br.x, br.y};
    }
};

TEST_F(AboutWindow, ASecondPressBringsTheSameWindowForward) {
    openAboutWindow();
    HWND first = aboutWindow();
    ASSERT_NE(first, nullptr);
    // The count is taken before the second open so an extra window created by it would show up as
    // a larger count.
    int windows = pfxWinWindowCount();
    // Dropping the foreground first makes the later GetForegroundWindow check prove that the
    // second open raised the existing window.
    SetForegroundWindow(nullptr);
    openAboutWindow();
    EXPECT_EQ(aboutWindow(), first);
    EXPECT_EQ(pfxWinWindowCount(), windows);
    EXPECT_EQ(GetForegroundWindow(), first);
    EXPECT_EQ(pfxWinClassName(first), L"PellimarFXAbout");
    // A zero-filled 64-character buffer holds the expected title and keeps it terminated.
    wchar_t title[64] = {};
    GetWindowTextW(first, title, 64);
    EXPECT_STREQ(title, L"About PellimarFX Vozova");
    // Closing forgets the window; the next press opens a new one.
    SendMessageW(first, WM_CLOSE, 0, 0);
    EXPECT_EQ(aboutWindow(), nullptr);
    openAboutWindow();
    EXPECT_NE(aboutWindow(), nullptr);
}

// Each size is applied and the layout checked against the resulting client rectangle. 200 x 100 is
// below the minimum, so the window stays at least kAboutMinWidth by kAboutMinHeight.
TEST_F(AboutWindow, LayoutFollowsTheSizeAndStopsAtTheMinimum) {
    openAboutWindow();
    HWND w = aboutWindow();
    for (auto [width, height] :
         {std::pair{760, 730}, std::pair{900, 500}, std::pair{500, 340}, std::pair{200, 100}}) {
        pfxWinResizeWindow(w, width, height);
        RECT win;
        GetWindowRect(w, &win);
        EXPECT_GE(win.right - win.left, kAboutMinWidth);
        EXPECT_GE(win.bottom - win.top, kAboutMinHeight);
        RECT client;
        GetClientRect(w, &client);
        RECT help = childRect(kAboutHelpBoxId);
        // The help box starts at y 96 and is the client height less 168, but never under 40. Its
        // bottom therefore sits 72 pixels above the client bottom. Worked example: a 562-pixel
        // client gives a 394-pixel box ending at 490. A 190-pixel client gives 40, the floor.
        int h = std::max(int(client.bottom) - 168, 40);
        EXPECT_EQ(help.left, 12);
        EXPECT_EQ(help.top, 96);
        EXPECT_EQ(help.bottom - help.top, h);
        EXPECT_GE(help.bottom - help.top, 40);
        // The box fills the width with a 12-pixel margin on each side: left at 12 and width equal
        // to the client width less 24.
        EXPECT_EQ(help.right - help.left, client.right - 24);
        // The credit line follows the box by 10 pixels and both links by 34. All three therefore
        // move with the box's bottom edge rather than with the window edge.
        EXPECT_EQ(childRect(kAboutCreditId).top, help.bottom + 10);
        EXPECT_EQ(childRect(kAboutWebLinkId).top, help.bottom + 34);
        EXPECT_EQ(childRect(kAboutSupportLinkId).top, help.bottom + 34);
        // The support link keeps a fixed x of 160 whatever the width, on the same row as the web
        // link.
        EXPECT_EQ(childRect(kAboutSupportLinkId).left, 160);
    }
}

// The help text is parsed as lines that each end in "\r\n", the last one included. Any trailing
// text without the terminator fails the assertion inside the loop.
TEST_F(AboutWindow, HelpTextStartsWithItsTitleAndHasTheSectionsInOrder) {
    const std::wstring& text = aboutHelpText();
    std::vector<std::wstring> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L"\r\n", at);
        ASSERT_NE(end, std::wstring::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    // At least 14 lines are required before any indexing: the title, its underline and the
    // twelve-line start block the test reads.
    ASSERT_GE(lines.size(), 14u);
    // The second line underlines the title with '=' characters of exactly the title's length.
    EXPECT_EQ(lines[1], std::wstring(lines[0].size(), L'='));
    // rfind at position 0 is a prefix test: only the title's start is fixed, the rest of that line
    // may vary.
    EXPECT_EQ(lines[0].rfind(L"PellimarFX Vozova - GPU FLIP fluid for ", 0), 0u);
    size_t last = 0;
    for (const wchar_t* section :
         {L"WHERE TO START", L"WHITEWATER - foam, spray, bubbles", L"CLUSTERS - ice, snow, cohesive solids",
          L"FLOATING BODIES", L"CACHE", L"WHEN SOMETHING LOOKS WRONG"}) {
        // Each section is searched for from the previous section's line onward. The check
        // therefore proves the order of the sections, not only that each one is present.
        auto it = std::find(lines.begin() + long(last), lines.end(), section);
        ASSERT_NE(it, lines.end()) << section;
        last = size_t(it - lines.begin());
    }
    const std::vector<std::wstring> start = {
        L"WHERE TO START",
        L"  1. Create the domain, set DOMAIN X / Y / Z to cover the shot.",
        L"  2. Resolution is cells on the LONGEST axis. The gizmo ticks are",
        L"     one cell each - nothing smaller than one cell can exist, so",
        L"     if a detail is finer than a tick, no other setting will get",
        L"     it. The panel prints the cell size in units.",
        L"  3. Max particles is the POOL. Raising Resolution makes cells",
        L"     smaller so the fill asks for more particles, but it can never",
        L"     exceed the pool. If the count stops going up, this is why -",
        L"     the diagnostic names the ceiling that stopped it.",
        L"  4. FILL & RESET to seed, then play.",
    };
    // The block from the "WHERE TO START" line onward must match the expected lines verbatim,
    // including their leading spaces.
    auto first = std::find(lines.begin(), lines.end(), L"WHERE TO START");
    ASSERT_LE(size_t(lines.end() - first), lines.size());
    EXPECT_EQ(std::vector<std::wstring>(first, first + long(start.size())), start);
}

TEST_F(AboutWindow, PictureShowsTheBackgroundAndTheLogo) {
    openAboutWindow();
    PfxWinBitmap bmp;
    std::vector<PfxWinText> texts;
    // The window is drawn into a bitmap while the text runs drawn are collected with their
    // colours, so both pixels and strings can be checked.
    ASSERT_TRUE(pfxWinRenderWindow(aboutWindow(), bmp, &texts));
    // Two sample points away from the logo must be the plain background colour.
    EXPECT_EQ(bmp.at(300, 30), pfxWinArgb(kAboutBackground));
    EXPECT_EQ(bmp.at(5, 90), pfxWinArgb(kAboutBackground));
    // This accepts the accent colour at any of the nine pixels in the 3x3 square around the point,
    // so a logo drawn one pixel off still passes.
    auto accentNear = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (bmp.at(x + dx, y + dy) == pfxWinArgb(kAboutAccent)) return true;
        return false;
    };
    // Three separate points must each have the accent colour nearby.
    EXPECT_TRUE(accentNear(20, 32));
    EXPECT_TRUE(accentNear(46, 12));
    EXPECT_TRUE(accentNear(72, 32));
    bool title = false, version = false;
    // Title and version must arrive as separate text runs, each matched exactly on both its string
    // and its colour.
    for (const PfxWinText& t : texts) {
        if (t.text == L"PellimarFX" && t.colour == kAboutTitle) title = true;
        if (t.text == L"Vozova   v3.90" && t.colour == kAboutAccent) version = true;
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(version);
}

TEST_F(AboutWindow, LinksOpenTheSiteAndAMailAndShowTheHandCursor) {
    openAboutWindow();
    HWND w = aboutWindow();
    // Each link click makes one shell "open" call: the site address first, then an address
    // starting with "mailto:".
    ASSERT_TRUE(pfxWinClickButton(w, kAboutWebLinkId));
    ASSERT_TRUE(pfxWinClickButton(w, kAboutSupportLinkId));
    auto rec = shellExecuteRecords();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].verb, L"open");
    EXPECT_EQ(rec[0].file, kAboutSiteAddress);
    EXPECT_EQ(rec[1].verb, L"open");
    EXPECT_EQ(rec[1].file.rfind(L"mailto:", 0), 0u);
    // Any other notification from a link does nothing.
    SendMessageW(w, WM_COMMAND, MAKEWPARAM(kAboutWebLinkId, 1), 0);
    // A notification code other than the click leaves the count at two.
    EXPECT_EQ(shellExecuteRecords().size(), 2u);
    // Returning TRUE from WM_SETCURSOR over the web link tells the window manager the cursor is
    // already set, and the cursor must then be the hand.
    EXPECT_EQ(SendMessageW(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(w, kAboutWebLinkId)), 0),
              TRUE);
    EXPECT_EQ(pfxWinCursorId(GetCursor()), kIdcHand);
    // The cursor is cleared again so the next check shows that the credit control does not set the
    // hand.
    SetCursor(nullptr);
    SendMessageW(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(GetDlgItem(w, kAboutCreditId)), 0);
    EXPECT_NE(pfxWinCursorId(GetCursor()), kIdcHand);
}

}  // namespace
