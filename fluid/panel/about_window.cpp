/*
 * Shows a single resizable help window: a read-only text box with the help text, a credit line and
 * two clickable link labels, over a painted header with a drawn logo and title. openAboutWindow
 * registers the window class once, builds the window and its child controls, and brings an already
 * open window to the front instead of making another. Every handle lives in one static AboutState.
 * Its fonts and cached background brush are released by forgetAbout when the tracked window is
 * destroyed. aboutWndProc handles layout, colours, the link cursor and link clicks, which open
 * their targets through the shell.
 */
#include "fluid/panel/about_window.h"

#include <algorithm>
#include <cmath>

#include "fluid/object/panel_link.h"
#include "fluid/panel/panel_link_table.h"
#include "platform/win/shell.h"
#include "platform/win/window.h"

// Targets that the two link labels open through ShellExecuteW.
const wchar_t* const kAboutSiteAddress = L"https://pellimarfx.com";
const wchar_t* const kAboutSupportAddress = L"mailto:support@pellimarfx.com";

namespace {

constexpr const wchar_t* kAboutClass = L"PellimarFXAbout";
// Fixed initial size and position; WM_GETMINMAXINFO sets only the smallest size the user can drag
// the window to.
constexpr int kAboutWidth = 760;
constexpr int kAboutHeight = 730;
constexpr int kAboutX = 120;  // the stand-in has no default placement; a fixed spot stands for it
constexpr int kAboutY = 80;

// One window at a time. The child handles are owned by that window, while the fonts and the brush
// are GDI objects this state must delete.
struct AboutState {
    HWND window = nullptr;
    HWND help = nullptr;
    HWND credit = nullptr;
    HWND webLink = nullptr;
    HWND supportLink = nullptr;
    HBRUSH background = nullptr;
    HFONT helpFont = nullptr;
    HFONT creditFont = nullptr;
    HFONT linkFont = nullptr;
    bool classRegistered = false;
};

// Function-local static, so the state is created on first use.
AboutState& about() {
    static AboutState s;
    return s;
}

// A null entry becomes a row of '=' as long as the title line, and every line ends with CR LF so
// the multiline edit control breaks it.
std::wstring buildHelpText() {
    static const wchar_t* const kLines[] = {
        L"PellimarFX Vozova - GPU FLIP fluid for the host",
        nullptr,  // the "=" row
        L"",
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
        L"",
        L"WHITEWATER - foam, spray, bubbles",
        L"  The whitewater pool is how many particles can live at once; the",
        L"  viewport draws only part of them, so the drawn count is lower.",
        L"  Nothing is born below the speed threshold: if nothing appears,",
        L"  compare it with the fastest particle the panel reports.",
        L"  Cohesion and clumping are what make foam gather into lace; the",
        L"  bind radius sets the size of the holes in it. Froth gravity",
        L"  lets foam settle onto the surface or float above it.",
        L"",
        L"CLUSTERS - ice, snow, cohesive solids",
        L"  Clusters are stamped when particles are born. Ice hardness is",
        L"  the rigidity control; stiffness pulls each piece to its middle.",
        L"  Break force is measured in stiffness units, and resist range is",
        L"  how far a piece stretches before it breaks (its ductility).",
        L"  Pieces break through three generations before they are released",
        L"  as water.",
        L"",
        L"FLOATING BODIES",
        L"  Surface grip sets how strongly the water carries a body along.",
        L"  Bodies touch each other and the colliders with contact patches,",
        L"  not just their corner points, so flat faces rest flat.",
        L"",
        L"CACHE",
        L"  The RAM cache records frames as they are simulated; it cannot",
        L"  recover frames it never saw. A shot you want to keep goes to",
        L"  EXPORT PEL SEQUENCE, then PLAY FROM CACHE replays it.",
        L"",
        L"WHEN SOMETHING LOOKS WRONG",
        L"  Press WRITE DIAGNOSTIC first. The log lists the active systems,",
        L"  the frame timing and, in its DOCTOR section, what is most likely",
        L"  wrong and what to change.",
    };
    std::wstring text;
    size_t titleLength = wcslen(kLines[0]);
    for (const wchar_t* line : kLines) {
        text += line ? std::wstring(line) : std::wstring(titleLength, L'=');
        text += L"\r\n";
    }
    return text;
}

// A negative height asks GDI for that character height in pixels instead of a cell height.
HFONT makeFont(int height, int weight, bool underline, const wchar_t* face) {
    return CreateFontW(-height, 0, 0, 0, weight, FALSE, underline ? TRUE : FALSE, FALSE, DEFAULT_CHARSET, 0,
                       0, 0, 0, face);
}

// Children are created at the origin with a provisional size; layoutAboutWindow places them. The
// id travels in the HMENU slot, as child windows require.
HWND makeChild(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int w, int h,
               HFONT font) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, w, h, parent,
                             reinterpret_cast<HMENU>(intptr_t(id)), GetModuleHandleW(nullptr), nullptr);
    if (c && font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    return c;
}

// The whole client area is filled here, which is why WM_ERASEBKGND can skip erasing. Both fonts
// are made and deleted on each paint, and the old font is selected back before deletion because a
// selected object must not be deleted.
void paintAbout(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    HBRUSH bg = CreateSolidBrush(kAboutBackground);
    FillRect(dc, &client, bg);
    DeleteObject(bg);
    SetBkMode(dc, TRANSPARENT);
    drawAboutLogo(dc);
    HFONT title = makeFont(30, FW_BOLD, false, L"Segoe UI");
    HFONT version = makeFont(15, FW_NORMAL, false, L"Segoe UI");
    HGDIOBJ old = SelectObject(dc, title);
    SetTextColor(dc, kAboutTitle);
    TextOutW(dc, 92, 20, L"PellimarFX", 10);
    SelectObject(dc, version);
    SetTextColor(dc, kAboutAccent);
    std::wstring line = L"Vozova   v3.90";
    TextOutW(dc, 94, 52, line.c_str(), int(line.size()));
    SelectObject(dc, old);
    DeleteObject(title);
    DeleteObject(version);
    EndPaint(window, &ps);
}

// Link labels get the accent colour and other controls the text colour. The brush is created once
// and kept in the state, because the control uses it after this returns; forgetAbout deletes it.
LRESULT staticColours(HDC dc, HWND control) {
    AboutState& st = about();
    int id = GetDlgCtrlID(control);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, (id == kAboutWebLinkId || id == kAboutSupportLinkId) ? kAboutAccent : kAboutText);
    SetBkColor(dc, kAboutBackground);
    if (!st.background) st.background = CreateSolidBrush(kAboutBackground);
    return reinterpret_cast<LRESULT>(st.background);
}

// Resets every handle but keeps classRegistered, since the class stays registered with the system
// and a second registration would fail.
void forgetAbout() {
    AboutState& st = about();
    if (st.background) DeleteObject(st.background);
    if (st.helpFont) DeleteObject(st.helpFont);
    if (st.creditFont) DeleteObject(st.creditFont);
    if (st.linkFont) DeleteObject(st.linkFont);
    bool registered = st.classRegistered;
    st = AboutState{};
    st.classRegistered = registered;
}

}  // namespace

// Built on the first call and shared after that.
const std::wstring& aboutHelpText() {
    static const std::wstring text = buildHelpText();
    return text;
}

HWND aboutWindow() {
    return about().window;
}

// Five outline circles of radius 10 lie on an arc of radius 18.6 around (46, 40), at angles from
// 0.15 pi to 0.85 pi in steps of 0.175 pi. For example, i = 2 is at 0.5 pi and gives the centre
// (46, 22). An outline ellipse, two triangles and two filled dots follow.
void drawAboutLogo(HDC dc) {
    HPEN pen = CreatePen(PS_SOLID, 2, kAboutAccent);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 5; ++i) {
        double a = (0.175 * i + 0.15) * pi;
        int cx = 46 - int(std::trunc(18.6 * std::cos(a)));
        int cy = 40 - int(std::trunc(18.6 * std::sin(a)));
        Ellipse(dc, cx - 10, cy - 10, cx + 10, cy + 10);
    }
    Ellipse(dc, 31, 39, 61, 74);
    const POINT left[3] = {{31, 49}, {16, 56}, {32, 56}};
    const POINT right[3] = {{61, 49}, {76, 56}, {60, 56}};
    Polygon(dc, left, 3);
    Polygon(dc, right, 3);
    HBRUSH fill = CreateSolidBrush(kAboutAccent);
    SelectObject(dc, fill);
    Ellipse(dc, 37, 51, 41, 55);
    Ellipse(dc, 51, 51, 55, 55);
    // The original pen and brush are selected back before the created ones are deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(fill);
    DeleteObject(pen);
}

void layoutAboutWindow(HWND window) {
    AboutState& st = about();
    RECT client;
    GetClientRect(window, &client);
    // The help box takes the client height less 168, at least 40. For a client 560 high, h = 392,
    // the credit sits at y = 498 and the links at y = 522.
    int w = client.right, h = std::max(int(client.bottom) - 168, 40);
    if (st.help) MoveWindow(st.help, 12, 96, w - 24, h, TRUE);
    if (st.credit) MoveWindow(st.credit, 14, h + 106, w - 24, 20, TRUE);
    if (st.webLink) MoveWindow(st.webLink, 14, h + 130, 130, 20, TRUE);
    if (st.supportLink) MoveWindow(st.supportLink, 160, h + 130, 220, 20, TRUE);
    InvalidateRect(window, nullptr, TRUE);
}

LRESULT CALLBACK aboutWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    AboutState& st = about();
    switch (message) {
        case WM_SIZE:
            layoutAboutWindow(window);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
            mmi->ptMinTrackSize = POINT{kAboutMinWidth, kAboutMinHeight};
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // painting fills everything
        case WM_PAINT:
            paintAbout(window);
            return 0;
        case WM_SETCURSOR: {
            HWND over = reinterpret_cast<HWND>(wParam);
            // The hand cursor appears only over the two link labels; other controls keep their
            // default cursor.
            if (over && (over == st.webLink || over == st.supportLink)) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            return staticColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            // Only click notifications count; the SS_NOTIFY style on the link labels is what makes
            // them send STN_CLICKED.
            if (HIWORD(wParam) != STN_CLICKED) return 0;
            if (id == kAboutWebLinkId)
                ShellExecuteW(window, L"open", kAboutSiteAddress, nullptr, nullptr, SW_SHOW);
            if (id == kAboutSupportLinkId)
                ShellExecuteW(window, L"open", kAboutSupportAddress, nullptr, nullptr, SW_SHOW);
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // Forgets the state only when the tracked window is the one being destroyed.
            if (st.window == window) forgetAbout();
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void PanelSide::openAboutWindow() {
    AboutState& st = about();
    // IsWindow guards against a handle left behind by a window that no longer exists.
    if (st.window && IsWindow(st.window)) {
        SetForegroundWindow(st.window);
        return;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The class is registered only once; if registration fails, no window is made.
    if (!st.classRegistered) {
        WNDCLASSEXW wc;
        wc.lpfnWndProc = aboutWndProc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kAboutClass;
        st.classRegistered = RegisterClassExW(&wc) != 0;
        if (!st.classRegistered) return;
    }
    HWND w =
        CreateWindowExW(0, kAboutClass, L"About PellimarFX Vozova", WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                        kAboutX, kAboutY, kAboutWidth, kAboutHeight, nullptr, nullptr, instance, nullptr);
    if (!w) return;
    st.window = w;
    // Fonts are made only after the window exists, so a failed creation leaves nothing to delete.
    st.helpFont = makeFont(15, FW_NORMAL, false, L"Consolas");
    st.creditFont = makeFont(15, FW_NORMAL, false, L"Segoe UI");
    st.linkFont = makeFont(15, FW_SEMIBOLD, true, L"Segoe UI");
    st.help = makeChild(w, WC_EDITW, aboutHelpText().c_str(),
                        ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, kAboutHelpBoxId, 100, 100,
                        st.helpFont);
    st.credit = makeChild(w, WC_STATICW, L"Made by PellimarFX - fluid tools for effects artists.", 0,
                          kAboutCreditId, 470, 20, st.creditFont);
    st.webLink =
        makeChild(w, WC_STATICW, L"pellimarfx.com", SS_NOTIFY, kAboutWebLinkId, 130, 20, st.linkFont);
    st.supportLink = makeChild(w, WC_STATICW, L"support@pellimarfx.com", SS_NOTIFY, kAboutSupportLinkId, 220,
                               20, st.linkFont);
    // Places the children at their real sizes before the first show.
    layoutAboutWindow(w);
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
}
