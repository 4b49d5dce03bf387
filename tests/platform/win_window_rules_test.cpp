// The window stand-in's Windows rules: silent setters, focus notifications, deferred freeing,
// mouse-transparent statics, themed controls, geometry and scroll bars, and GDI painting.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/win/gdi.h"
#include "platform/win/tooltip.h"
#include "platform/win/window.h"

namespace {

// Shared between parentProc and the tests. It holds every (message, wParam) pair the parent
// received, the button id whose click destroys that button, and the colour and brush returned for
// control-colour messages.
struct Seen {
    std::vector<std::pair<UINT, WPARAM>> messages;
    int destroyOnClick = 0;
    COLORREF textColour = RGB(255, 0, 0);
    HBRUSH brush = nullptr;
};
// A global, because the window procedure is a plain callback with nothing to carry a pointer;
// SetUp resets it for each test.
Seen g_seen;

// Records each message before acting on it, so a message that leads to DestroyWindow is still
// counted.
LRESULT CALLBACK parentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    g_seen.messages.push_back({m, w});
    // For WM_COMMAND the control's handle arrives in lParam, which is what gets destroyed.
    if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED && LOWORD(w) == g_seen.destroyOnClick)
        DestroyWindow(reinterpret_cast<HWND>(l));  // the control goes away inside its own notification
    // Statics and buttons ask for colours here. The handler sets red text on the DC passed in
    // wParam and returns the shared brush; ThemedButtonsIgnoreTheParentsTextColour checks which
    // controls honour this.
    if (m == WM_CTLCOLORSTATIC || m == WM_CTLCOLORBTN) {
        SetTextColor(reinterpret_cast<HDC>(w), g_seen.textColour);
        return reinterpret_cast<LRESULT>(g_seen.brush);
    }
    // A nonzero result reports the background as erased.
    if (m == WM_ERASEBKGND) return 1;
    return DefWindowProcW(h, m, w, l);
}

class WinRules : public ::testing::Test {
protected:
    // g_seen is reset before the brush is made, so the brush lives in the fresh record. WS_VSCROLL
    // gives the parent the 17-pixel scroll bar that the geometry test subtracts.
    void SetUp() override {
        g_seen = Seen{};
        g_seen.brush = CreateSolidBrush(RGB(10, 20, 30));
        WNDCLASSEXW wc;
        wc.lpfnWndProc = parentProc;
        wc.lpszClassName = L"RulesParent";
        RegisterClassExW(&wc);
        parent =
            CreateWindowExW(0, L"RulesParent", L"p", WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW | WS_VSCROLL,
                            100, 100, 400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent, nullptr);
        // Creating the parent already sent messages; clearing them makes counts cover only what
        // the test does.
        g_seen.messages.clear();
    }
    // Turns deferred-move failure off again, so a test that switched it on cannot affect the next
    // one.
    void TearDown() override {
        for (HWND h : pfxWinTopLevelWindows()) DestroyWindow(h);
        UnregisterClassW(L"RulesParent", nullptr);
        DeleteObject(g_seen.brush);
        pfxWinFailDeferredMoves(false);
    }
    // Creates a visible child of the parent. The control id travels in the HMENU argument, as
    // child windows take it.
    HWND child(const wchar_t* cls, int id, DWORD style, int x = 10, int y = 10, int w = 100, int h = 20,
               const wchar_t* text = L"") {
        return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                               reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    }
    // Counts recorded messages of kind m. With code >= 0 it also requires the high word of wParam
    // to equal code; for example, a click on id 1 carries MAKEWPARAM(1, BN_CLICKED).
    int count(UINT m, int code = -1) const {
        int n = 0;
        for (auto& [msg, w] : g_seen.messages) n += msg == m && (code < 0 || HIWORD(w) == code);
        return n;
    }
    HWND parent = nullptr;
};

TEST_F(WinRules, SettersDoNotNotify) {
    HWND box = child(WC_BUTTONW, 1, BS_AUTOCHECKBOX);
    HWND list = child(WC_COMBOBOXW, 2, CBS_DROPDOWNLIST, 10, 40, 100, 200);
    HWND track = child(TRACKBAR_CLASSW, 3, TBS_NOTICKS, 10, 70);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"a"));
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"b"));
    SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(list, CB_SETCURSEL, 1, 0), 1);
    SendMessageW(track, TBM_SETPOS, TRUE, 40);
    EXPECT_EQ(count(WM_COMMAND), 0);
    EXPECT_EQ(count(WM_HSCROLL), 0);
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), 1);
    // Index 5 is past the two items, so the call returns CB_ERR and leaves no selection, which
    // reads back as -1.
    EXPECT_EQ(SendMessageW(list, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), -1);
    // The user's actions do notify.
    ASSERT_TRUE(pfxWinSelectComboItem(parent, 2, 0));
    EXPECT_EQ(count(WM_COMMAND, CBN_SELCHANGE), 1);
    ASSERT_TRUE(pfxWinClickButton(parent, 1));
    EXPECT_EQ(count(WM_COMMAND, BN_CLICKED), 1);
    // The click toggled the checked auto check box back to unchecked.
    EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(WinRules, FocusNotifiesAndDestroyingTheFocusedEditKillsItsFocus) {
    HWND a = child(WC_EDITW, 5, ES_RIGHT);
    HWND b = child(WC_EDITW, 6, 0, 10, 40);
    SetFocus(a);
    EXPECT_EQ(GetFocus(), a);
    EXPECT_EQ(count(WM_COMMAND, EN_SETFOCUS), 1);
    // SetFocus returns the window that had focus. The switch sends a kill notification for a and a
    // set notification for b.
    EXPECT_EQ(SetFocus(b), a);
    EXPECT_EQ(count(WM_COMMAND, EN_KILLFOCUS), 1);
    EXPECT_EQ(count(WM_COMMAND, EN_SETFOCUS), 2);
    // Destroying the focused edit sends its kill notification and leaves no window focused.
    DestroyWindow(b);
    EXPECT_EQ(count(WM_COMMAND, EN_KILLFOCUS), 2);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WinRules, AControlDestroyedInItsOwnNotificationIsFreedAfterTheHandler) {
    HWND button = child(WC_BUTTONW, 7, BS_PUSHBUTTON);
    g_seen.destroyOnClick = 7;
    EXPECT_TRUE(pfxWinClickButton(parent, 7));  // the driver releases the button after the handler
    // The handle no longer counts as a window, and the id no longer finds a child.
    EXPECT_FALSE(IsWindow(button));
    EXPECT_EQ(GetDlgItem(parent, 7), nullptr);
}

TEST_F(WinRules, StaticsWithoutNotifyAreTransparentToTheMouse) {
    HWND plain = child(WC_STATICW, 8, SS_LEFT, 10, 10, 100, 20);
    HWND notify = child(WC_STATICW, 9, SS_NOTIFY, 10, 40, 100, 20);
    RECT r;
    GetWindowRect(plain, &r);
    // A point over the plain static hits the parent beneath it, so clicking by id 8 fails below;
    // SS_NOTIFY makes the static a target.
    EXPECT_EQ(pfxWinWindowFromPoint(POINT{r.left + 5, r.top + 5}), parent);
    GetWindowRect(notify, &r);
    EXPECT_EQ(pfxWinWindowFromPoint(POINT{r.left + 5, r.top + 5}), notify);
    EXPECT_FALSE(pfxWinClickButton(parent, 8));
    EXPECT_TRUE(pfxWinClickButton(parent, 9));
    EXPECT_EQ(count(WM_COMMAND, STN_CLICKED), 1);
    // A tooltip tool on the plain static can never show; on the notifying one it does.
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                               parent, nullptr, nullptr, nullptr);
    // Both statics are registered as tools by their handles (TTF_IDISHWND) on the same tooltip.
    for (HWND s : {plain, notify}) {
        TOOLINFOW ti;
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = parent;
        ti.uId = reinterpret_cast<UINT_PTR>(s);
        ti.lpszText = const_cast<wchar_t*>(s == plain ? L"plain" : L"notify");
        SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
    GetWindowRect(plain, &r);
    EXPECT_EQ(pfxWinTooltipAt(POINT{r.left + 5, r.top + 5}), L"");
    GetWindowRect(notify, &r);
    EXPECT_EQ(pfxWinTooltipAt(POINT{r.left + 5, r.top + 5}), L"notify");
    // Deactivating the tooltip hides the tip even over the notifying static.
    SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
    EXPECT_EQ(pfxWinTooltipAt(POINT{r.left + 5, r.top + 5}), L"");
}

TEST_F(WinRules, ThemedButtonsIgnoreTheParentsTextColour) {
    HWND themed = child(WC_BUTTONW, 10, BS_AUTOCHECKBOX, 10, 10, 150, 19, L"themed");
    HWND plain = child(WC_BUTTONW, 11, BS_AUTOCHECKBOX, 10, 40, 150, 19, L"plain");
    HWND push = child(WC_BUTTONW, 12, BS_PUSHBUTTON, 10, 70, 150, 30, L"&Push");
    HWND label = child(WC_STATICW, 13, SS_NOPREFIX, 10, 110, 150, 17, L"A && B");
    // Empty theme names switch theming off for the plain check box and the push button; the first
    // box stays themed.
    SetWindowTheme(plain, L"", L"");
    SetWindowTheme(push, L"", L"");
    PfxWinBitmap bmp;
    std::vector<PfxWinText> log;
    // Rendering logs each drawn text with its control id and colour, which the checks below read
    // through byId.
    ASSERT_TRUE(pfxWinRenderWindow(parent, bmp, &log));
    std::map<int, PfxWinText> byId;
    for (const PfxWinText& t : log) byId[t.id] = t;
    EXPECT_EQ(byId[10].colour, RGB(0, 0, 0)) << "themed check box";
    EXPECT_EQ(byId[11].colour, RGB(255, 0, 0)) << "unthemed check box";
    EXPECT_EQ(byId[12].colour, RGB(0, 0, 0)) << "push buttons keep the button text colour";
    EXPECT_EQ(byId[12].text, L"Push") << "prefix processing";
    EXPECT_EQ(byId[13].text, L"A && B") << "SS_NOPREFIX";
    EXPECT_EQ(byId[13].colour, RGB(255, 0, 0));
    RECT r;
    GetWindowRect(label, &r);
    POINT o{0, 0};
    ClientToScreen(parent, &o);
    // o is the parent's client origin in screen coordinates. The pixel two in from the label's
    // right edge and one down, in client terms, must show the brush returned from
    // WM_CTLCOLORSTATIC.
    EXPECT_EQ(bmp.at(r.right - o.x - 2, r.top - o.y + 1), pfxWinArgb(RGB(10, 20, 30)))
        << "the parent's brush";
    (void)themed;
}

TEST_F(WinRules, GeometrySizeMessagesAndDeferredMoves) {
    RECT c;
    GetClientRect(parent, &c);
    // 400 wide less two 8-px frames and the scroll bar; 300 high less the caption and frames.
    EXPECT_EQ(c.right, 400 - 16 - 17);
    EXPECT_EQ(c.bottom, 300 - 16 - 23);
    RECT adj{0, 0, c.right, c.bottom};
    // 400 - 16 - 17 = 367 wide. The adjustment adds only the 16 frame pixels, giving 383, so
    // adding the 17-pixel scroll bar gets back to 400.
    AdjustWindowRectEx(&adj, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(adj.right - adj.left + 17, 400) << "the scroll bar is not part of the adjustment";
    g_seen.messages.clear();
    // SWP_NOMOVE keeps the left edge at 100 while the size changes, producing exactly one WM_SIZE.
    SetWindowPos(parent, nullptr, 0, 0, 500, 350, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(count(WM_SIZE), 1);
    LPARAM size = 0;
    RECT wr;
    GetWindowRect(parent, &wr);
    EXPECT_EQ(wr.left, 100) << "not moved";
    (void)size;
    HWND a = child(WC_STATICW, 20, 0), b = child(WC_STATICW, 21, 0);
    HDWP batch = BeginDeferWindowPos(2);
    batch = DeferWindowPos(batch, a, nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    batch = DeferWindowPos(batch, b, nullptr, 70, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_NE(batch, nullptr);
    RECT ra;
    GetWindowRect(a, &ra);
    POINT o{0, 0};
    ClientToScreen(parent, &o);
    // Subtracting o turns screen coordinates into the parent's client coordinates; a is still at
    // the helper's default x of 10.
    EXPECT_EQ(ra.left - o.x, 10) << "nothing moves before the batch ends";
    EXPECT_TRUE(EndDeferWindowPos(batch));
    GetWindowRect(a, &ra);
    EXPECT_EQ(ra.left - o.x, 50);
    EXPECT_EQ(ra.top - o.y, 60);
    EXPECT_EQ(ra.right - ra.left, 100) << "size kept";
    // With the hook on, DeferWindowPos returns nullptr; TearDown switches it off again.
    pfxWinFailDeferredMoves(true);
    batch = BeginDeferWindowPos(1);
    EXPECT_EQ(DeferWindowPos(batch, a, nullptr, 0, 0, 0, 0, SWP_NOSIZE), nullptr);
    MONITORINFO mi;
    pfxWinSetWorkArea(RECT{0, 0, 1000, 700});
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST), &mi));
    EXPECT_EQ(mi.rcWork.right, 1000);
    // Sets the work area to 1920 by 1040 before the test ends.
    pfxWinSetWorkArea(RECT{0, 0, 1920, 1040});
}

TEST_F(WinRules, ScrollBarsRedrawAndChildEnumeration) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = 999;
    si.nPage = 200;
    si.nPos = 950;
    // The position is limited to nMax - nPage + 1 = 999 - 200 + 1 = 800, so 950 becomes 800.
    EXPECT_EQ(SetScrollInfo(parent, SB_VERT, &si, TRUE), 800) << "clamped to max - page + 1";
    HWND a = child(WC_STATICW, 30, 0);
    child(WC_STATICW, 31, 0);
    std::vector<HWND> seen;
    // A lambda with no captures converts to the callback pointer; the vector pointer travels
    // through LPARAM.
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM l) {
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen.size(), 2u);
    // While redraw is off, invalidations are not counted; they are counted again after
    // WM_SETREDRAW TRUE.
    SendMessageW(parent, WM_SETREDRAW, FALSE, 0);
    int before = pfxWinInvalidations(parent);
    InvalidateRect(parent, nullptr, TRUE);
    EXPECT_EQ(pfxWinInvalidations(parent), before) << "redraw off ignores invalidation";
    SendMessageW(parent, WM_SETREDRAW, TRUE, 0);
    // RDW_ALLCHILDREN carries the invalidation down to the child a.
    RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    EXPECT_EQ(pfxWinInvalidations(parent), before + 1);
    EXPECT_GT(pfxWinInvalidations(a), 0);
    // Bringing a child forward makes its top-level parent the foreground window.
    EXPECT_TRUE(SetForegroundWindow(a));
    EXPECT_EQ(GetForegroundWindow(), parent) << "the top-level window comes to the front";
}

// Paints everything inside WM_ERASEBKGND: a white 64x64 fill, then shapes with a red pen and a
// blue brush. The old pen and brush are selected back before the new ones are deleted, so none
// stays selected and the object count returns to where it was.
LRESULT CALLBACK shapesProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_ERASEBKGND) {
        HDC dc = reinterpret_cast<HDC>(w);
        RECT all{0, 0, 64, 64};
        HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &all, white);
        DeleteObject(white);
        HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        HGDIOBJ op = SelectObject(dc, red), ob = SelectObject(dc, blue);
        // The right and bottom bounds are exclusive, so the outline runs over columns and rows 2
        // through 6, with blue filling 3 through 5.
        Rectangle(dc, 2, 2, 7, 7);
        RoundRect(dc, 10, 2, 30, 20, 8, 8);
        Ellipse(dc, 2, 30, 20, 46);
        POINT tri[3] = {{40, 30}, {60, 30}, {50, 45}};
        Polygon(dc, tri, 3);
        SelectObject(dc, op);
        SelectObject(dc, ob);
        DeleteObject(red);
        DeleteObject(blue);
        return 1;
    }
    return DefWindowProcW(h, m, w, l);
}

TEST(WinGdi, ShapesAreDrawnUnantialiasedPixelForPixel) {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = shapesProc;
    wc.lpszClassName = L"Shapes";
    RegisterClassExW(&wc);
    // Taken before the window exists, so the last check shows that painting and destroying leave
    // no GDI object behind.
    int objects = pfxWinGdiObjectCount();
    HWND w = CreateWindowExW(0, L"Shapes", L"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    PfxWinBitmap bmp;
    ASSERT_TRUE(pfxWinRenderWindow(w, bmp, nullptr));
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu, white = 0xFFFFFFFFu;
    EXPECT_EQ(bmp.at(2, 2), red);
    EXPECT_EQ(bmp.at(6, 6), red) << "the outline covers right - 1 and bottom - 1";
    EXPECT_EQ(bmp.at(7, 7), white) << "and no further";
    EXPECT_EQ(bmp.at(4, 4), blue);
    EXPECT_EQ(bmp.at(20, 11), blue) << "inside the rounded rectangle";
    EXPECT_EQ(bmp.at(10, 11), red) << "its left edge";
    EXPECT_EQ(bmp.at(10, 2), white) << "its rounded corner";
    EXPECT_EQ(bmp.at(11, 38), blue) << "inside the ellipse";
    EXPECT_EQ(bmp.at(50, 35), blue) << "inside the polygon";
    // Every pixel's colour goes into the set; exactly red, blue and white means no edge pixel was
    // blended.
    std::set<uint32_t> colours(bmp.pixels.begin(), bmp.pixels.end());
    EXPECT_EQ(colours, (std::set<uint32_t>{red, blue, white})) << "no blended edge pixels";
    DestroyWindow(w);
    UnregisterClassW(L"Shapes", nullptr);
    EXPECT_EQ(pfxWinGdiObjectCount(), objects);
}

TEST(WinGdi, FontsAndObjectCounts) {
    int before = pfxWinGdiObjectCount();
    HFONT f = CreateFontW(-13, 0, 0, 0, FW_SEMIBOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, CLEARTYPE_QUALITY, 0,
                          L"Consolas");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pfxWinGdiObjectCount(), before + 1);
    LOGFONTW lf;
    ASSERT_EQ(GetObjectW(f, sizeof lf, &lf), int(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -13);
    EXPECT_EQ(std::wstring(lf.lfFaceName), L"Consolas");
    HDC dc = GetDC(nullptr);
    SelectObject(dc, f);
    SIZE mono1, mono2;
    GetTextExtentPoint32W(dc, L"iiii", 4, &mono1);
    GetTextExtentPoint32W(dc, L"WWWW", 4, &mono2);
    EXPECT_EQ(mono1.cx, mono2.cx) << "Consolas is drawn with a monospaced face";
    ReleaseDC(nullptr, dc);
    EXPECT_TRUE(DeleteObject(f));
    // The handle is gone after the first delete, so a second delete fails.
    EXPECT_FALSE(DeleteObject(f));
    // Deleting a stock object reports success, yet the count below is unchanged.
    EXPECT_TRUE(DeleteObject(GetStockObject(NULL_BRUSH))) << "stock objects survive";
    EXPECT_EQ(pfxWinGdiObjectCount(), before);
}

}  // namespace
