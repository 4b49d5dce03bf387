// Stand-in for the Windows window calls the plug-ins make: windows with window procedures,
// dialogs built from dialog resources, the standard controls as far as the plug-ins use them
// (buttons, check boxes, group boxes, static texts, edit boxes, trackbars), messages and
// timers.
//
// What a window is here: a record with a class, a text, an id, a style, a position and size, a
// parent and children, a window procedure (or a dialog procedure), the user-data words, the state
// of a check box, a trackbar, a drop-down list and a scroll bar, and its timers. Windows are drawn
// only on request: pfxWinRenderWindow (gdi.h) paints a window tree into a bitmap through the
// ordinary painting messages. Handles are numbers that are never reused, so
// a handle of a destroyed window is simply not a window any more (IsWindow is false, every call
// on it fails).
//
// Driving the windows: there is no user and no message loop. The host program and tests call
// the driver functions at the end of this file: run the due timers (WM_TIMER), deliver posted
// messages, click a button, move a trackbar. Each sends the messages the real control would send
// to its parent.
//
// Windows belong to the thread that created them; like the real ones, these calls are for the
// host's main thread only (no locking).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// ---- Messages ----------------------------------------------------------------------------------
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_USER = 0x0400;

constexpr WORD SIZE_RESTORED = 0;
constexpr WORD SIZE_MINIMIZED = 1;
constexpr WORD SIZE_MAXIMIZED = 2;
constexpr int WHEEL_DELTA = 120;
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<short>(HIWORD(w)))

// Scroll-bar codes (WM_VSCROLL low word) and bars.
constexpr WORD SB_LINEUP = 0;
constexpr WORD SB_LINEDOWN = 1;
constexpr WORD SB_PAGEUP = 2;
constexpr WORD SB_PAGEDOWN = 3;
constexpr WORD SB_THUMBPOSITION = 4;
constexpr WORD SB_THUMBTRACK = 5;
constexpr WORD SB_TOP = 6;
constexpr WORD SB_BOTTOM = 7;
constexpr WORD SB_ENDSCROLL = 8;
constexpr int SB_HORZ = 0;
constexpr int SB_VERT = 1;

// Notifications of statics, edits and drop-down lists (WM_COMMAND high word).
constexpr WORD STN_CLICKED = 0;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD EN_KILLFOCUS = 0x0200;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD CBN_SELCHANGE = 1;

// Virtual keys.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;

// Edit box messages. An edit box keeps a modified flag: typing sets it, WM_SETTEXT and
// EM_SETMODIFY clear it. EM_SETSEL(0, -1) selects the whole text, which the next typed
// character replaces.
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_GETMODIFY = 0x00B8;
constexpr UINT EM_SETMODIFY = 0x00B9;

// Drop-down list messages.
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr LRESULT CB_ERR = -1;

// Button states (BM_GETSTATE); BM_SETSTATE sets or clears the pushed look.
constexpr UINT BM_GETSTATE = 0x00F2;
constexpr UINT BM_SETSTATE = 0x00F3;
constexpr UINT BST_PUSHED = 0x0004;
constexpr UINT BST_FOCUS = 0x0008;

// Button notifications and messages.
constexpr WORD BN_CLICKED = 0;
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;

// Trackbar messages and scroll codes.
constexpr UINT TBM_GETPOS = WM_USER;
constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
constexpr UINT TBM_SETPOS = WM_USER + 5;
constexpr UINT TBM_SETRANGE = WM_USER + 6;  // lParam = MAKELPARAM(min, max)
constexpr UINT TBM_SETRANGEMIN = WM_USER + 7;
constexpr UINT TBM_SETRANGEMAX = WM_USER + 8;
constexpr WORD TB_THUMBPOSITION = 4;
constexpr WORD TB_THUMBTRACK = 5;
constexpr WORD TB_ENDTRACK = 8;

// ---- Styles ------------------------------------------------------------------------------------
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;
constexpr DWORD WS_EX_COMPOSITED = 0x02000000u;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_NOPREFIX = 0x80;  // "&" is shown as typed
constexpr DWORD SS_NOTIFY =
    0x100;  // clicks arrive as STN_CLICKED; without it the static is transparent to the mouse
constexpr DWORD ES_LEFT = 0x0;
constexpr DWORD ES_CENTER = 0x1;
constexpr DWORD ES_RIGHT = 0x2;
constexpr DWORD ES_MULTILINE = 0x4;
constexpr DWORD ES_AUTOVSCROLL = 0x40;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD ES_READONLY = 0x800;
constexpr DWORD CBS_DROPDOWNLIST = 0x3;
constexpr DWORD TBS_HORZ = 0x0;
constexpr DWORD TBS_NOTICKS = 0x10;

// Built-in control classes.
#define WC_BUTTONW L"Button"
#define WC_STATICW L"Static"
#define WC_EDITW L"Edit"
#define TRACKBAR_CLASSW L"msctls_trackbar32"
#define WC_COMBOBOXW L"ComboBox"
// The class of dialogs.
#define WC_DIALOGW L"#32770"

// ---- Window words ------------------------------------------------------------------------------
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// ---- Geometry ----------------------------------------------------------------------------------
struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    LONG x = 0, y = 0;
};
struct MINMAXINFO {
    POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};
typedef void* HDWP;
typedef void* HMONITOR;
struct MONITORINFO {
    DWORD cbSize = sizeof(MONITORINFO);
    RECT rcMonitor, rcWork;
    DWORD dwFlags = 0;
};
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXPADDEDBORDER = 92;

// Scroll bars.
struct SCROLLINFO {
    UINT cbSize = sizeof(SCROLLINFO);
    UINT fMask = 0;
    int nMin = 0, nMax = 0;
    UINT nPage = 0;
    int nPos = 0, nTrackPos = 0;
};
constexpr UINT SIF_RANGE = 0x1;
constexpr UINT SIF_PAGE = 0x2;
constexpr UINT SIF_POS = 0x4;
constexpr UINT SIF_DISABLENOSCROLL = 0x8;
constexpr UINT SIF_TRACKPOS = 0x10;
constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// Redrawing.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_FRAME = 0x0400;

typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);

// ---- Window classes ----------------------------------------------------------------------------
struct WNDCLASSEXW {
    UINT cbSize = sizeof(WNDCLASSEXW);
    UINT style = 0;
    WNDPROC lpfnWndProc = nullptr;
    int cbClsExtra = 0;
    int cbWndExtra = 0;
    HINSTANCE hInstance = nullptr;
    void* hIcon = nullptr;
    void* hCursor = nullptr;
    void* hbrBackground = nullptr;
    const wchar_t* lpszMenuName = nullptr;
    const wchar_t* lpszClassName = nullptr;
    void* hIconSm = nullptr;
};
typedef WORD ATOM;

struct CREATESTRUCTW {
    void* lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy, cx, y, x;
    LONG style;
    const wchar_t* lpszName;
    const wchar_t* lpszClass;
    DWORD dwExStyle;
};

// Registers a class; 0 when the name is missing, has no procedure, or is registered already.
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(const wchar_t* className, HINSTANCE instance);

// ---- Windows -----------------------------------------------------------------------------------
// Creates a window of a registered or built-in class. For a child window (WS_CHILD) `menu` is
// its id. The class procedure receives WM_CREATE with a CREATESTRUCTW; returning -1 destroys the
// window and the call returns null.
HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Sends WM_DESTROY to the window and then to its children (depth first), kills their timers
// and frees them. A window procedure may destroy its own window while handling a message.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure (or the control's built-in handling) at once.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues the message; pfxWinDispatchPosted delivers it.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextW(HWND window, const wchar_t* text);
int GetWindowTextW(HWND window, wchar_t* text, int maxCount);
int GetWindowTextLengthW(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);  // returns whether it was disabled before
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int command);  // returns whether it was visible before
BOOL IsWindowVisible(HWND window);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);

// Calls a window procedure taken from GWLP_WNDPROC (a subclass passes messages on this way).
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Every descendant of `parent`, depth first in creation order, until `proc` returns FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
BOOL IsChild(HWND parent, HWND window);

// ---- Geometry ----------------------------------------------------------------------------------
// Positions are in the parent's client coordinates for a child and in screen coordinates for a
// top-level window. The non-client area: a caption (WS_CAPTION) of SM_CYCAPTION, a sizing frame
// (WS_THICKFRAME) or a 1-px border (WS_BORDER, WS_CAPTION) on every side, and a vertical scroll bar
// (WS_VSCROLL) of SM_CXVSCROLL on the right, which is always shown (disabled when nothing scrolls).
// A change of size sends WM_SIZE (SIZE_RESTORED, client width and height), a move WM_MOVE.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int cx, int cy, BOOL repaint);
// Deferred moves: the moves are collected and applied by EndDeferWindowPos in order. A handle from
// BeginDeferWindowPos is good for one batch; DeferWindowPos returns null (and the batch is dropped)
// for a window that does not exist or when a test asked moves to fail (pfxWinFailDeferredMoves).
HDWP BeginDeferWindowPos(int count);
HDWP DeferWindowPos(HDWP batch, HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL EndDeferWindowPos(HDWP batch);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL GetWindowRect(HWND window, RECT* rect);  // screen coordinates
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
// Adds the non-client area of `style` to a client rectangle (the vertical scroll bar is not
// included, as on Windows).
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
int GetSystemMetrics(int index);
// The one monitor; its work area is settable by tests (pfxWinSetWorkArea).
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

// ---- Scroll bars, focus, redrawing -------------------------------------------------------------
// The scroll bar of a window with WS_VSCROLL (SB_VERT). The position is clamped to
// nMin..max(nMin, nMax - nPage + 1). Returns the new position.
int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info);
// Moves the keyboard focus: the old window gets WM_KILLFOCUS and the new one WM_SETFOCUS; an edit
// box also tells its parent (EN_KILLFOCUS, EN_SETFOCUS). Returns the window that had it.
HWND SetFocus(HWND window);
HWND GetFocus();
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// Marks the window as needing paint (a WM_SETREDRAW FALSE window ignores it).
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
BOOL RedrawWindow(HWND window, const RECT* rect, void* region, UINT flags);
// Visual styles: SetWindowTheme(window, L"", L"") draws a control unthemed. Themed push buttons and
// check boxes draw their text in the system colour whatever WM_CTLCOLOR* says; unthemed check
// boxes take the colours of WM_CTLCOLORSTATIC.
LRESULT SetWindowTheme(HWND window, const wchar_t* subAppName, const wchar_t* subIdList);

// ---- Dialogs -----------------------------------------------------------------------------------
// Creates the modeless dialog `templateName` (MAKEINTRESOURCE(id)) of module `instance` with its
// controls, then sends WM_INITDIALOG (lParam = initParam). Null when the module has no such
// dialog resource (ERROR_RESOURCE_NAME_NOT_FOUND).
HWND CreateDialogParamW(HINSTANCE instance, const wchar_t* templateName, HWND parent, DLGPROC dialogProc,
                        LPARAM initParam);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
BOOL SetDlgItemTextW(HWND dialog, int id, const wchar_t* text);
UINT GetDlgItemTextW(HWND dialog, int id, wchar_t* text, int maxCount);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Timers ------------------------------------------------------------------------------------
// Starts (or restarts) timer `id` of the window every `elapseMs` milliseconds of GetTickCount64.
// Returns the id, 0 for a window that does not exist.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- Dialog resources --------------------------------------------------------------------------
// On Windows a dialog is a resource compiled into the module. Here a module registers its
// dialogs at start (a plug-in does it from DllMain), keyed by its module handle and the id.
struct DialogItemTemplate {
    int id = 0;
    std::wstring className;  // WC_BUTTONW, WC_STATICW, TRACKBAR_CLASSW ...
    std::wstring text;
    DWORD style = 0;                   // WS_VISIBLE and the class's own style (BS_AUTOCHECKBOX ...)
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};
struct DialogTemplate {
    int width = 0, height = 0;  // dialog units
    std::wstring caption;
    std::vector<DialogItemTemplate> items;
};
void registerDialogResource(HINSTANCE module, int id, const DialogTemplate& dialog);
// Forgets every resource of a module (at unload).
void unregisterModuleResources(HINSTANCE module);
// The registered dialog, or null.
const DialogTemplate* findDialogResource(HINSTANCE module, int id);

// ---- Driver functions for the host program and tests -------------------------------------------
// Sends WM_TIMER for every timer due at `nowMs` (GetTickCount64 time) and schedules it again one
// period after `nowMs` (a late timer fires once, not once per missed period). Returns the number
// of timer messages sent.
int pfxWinRunTimers(uint64_t nowMs);
// Delivers the posted messages (including those posted while delivering); returns how many.
int pfxWinDispatchPosted();
// Clicks control `id` of `dialog` as a user would: an auto check box toggles, then the parent
// receives WM_COMMAND (BN_CLICKED; STN_CLICKED from a static with SS_NOTIFY). FALSE when the
// control does not exist, is disabled or is a static without SS_NOTIFY. A control that the
// handler destroys is freed after the handler returns.
BOOL pfxWinClickButton(HWND dialog, int id);
// Moves trackbar `id` of `dialog` to `pos` (clamped to its range) and sends its parent WM_HSCROLL
// with TB_THUMBTRACK (dragging) or TB_ENDTRACK. FALSE when the control is missing or disabled.
BOOL pfxWinMoveTrackbar(HWND dialog, int id, int pos, bool dragging);
// Every live top-level window (no parent), oldest first.
std::vector<HWND> pfxWinTopLevelWindows();
// Number of live windows, children included.
int pfxWinWindowCount();
// The class name of a window ("" for a handle that is not a window).
std::wstring pfxWinClassName(HWND window);
// Live timers of a window (their ids), for tests.
std::vector<UINT_PTR> pfxWinTimers(HWND window);

// Sets the work area of the monitor (default 0, 0, 1920, 1040 of a 1920 x 1080 screen).
void pfxWinSetWorkArea(const RECT& workArea);
// Resizes a top-level window as a user dragging its frame would: the window's WM_GETMINMAXINFO
// sets the smallest tracking size, then the window gets its new size (and WM_SIZE).
BOOL pfxWinResizeWindow(HWND window, int width, int height);
// The sizes a user can drag a top-level window to (what pfxWinResizeWindow clamps to): the
// smallest tracking size its WM_GETMINMAXINFO sets, and the largest (four screens unless the
// window says less). FALSE for a window that does not exist.
BOOL pfxWinTrackSizeLimits(HWND window, POINT& smallest, POINT& largest);
// Picks entry `index` of drop-down list `id` of `parent` and sends CBN_SELCHANGE. FALSE when the
// control is missing, disabled or the index is out of range.
BOOL pfxWinSelectComboItem(HWND parent, int id, int index);
// Turns the mouse wheel over the window by `delta` (120 per notch, positive away from the user).
void pfxWinMouseWheel(HWND window, int delta);
// Types `text` into edit box `edit` as a user would: the box takes the focus (its parent hears
// EN_SETFOCUS), its whole text is selected, then every character arrives as WM_CHAR. FALSE when
// the window is missing or disabled.
BOOL pfxWinTypeText(HWND edit, const std::wstring& text);
// Presses key `vk` in `window`: WM_KEYDOWN, then, for Backspace, Tab, Enter and Escape, the
// WM_CHAR that the message loop would make of it (sent to the same window while it exists), then
// WM_KEYUP. FALSE when the window is missing.
BOOL pfxWinPressKey(HWND window, UINT vk);
// Number of SetWindowPos calls (direct, deferred or through MoveWindow) that placed the window,
// whether or not its position changed: the move log tests read to see which children a scroll
// touched.
int pfxWinMoveCount(HWND window);
// Number of WM_SETTEXT messages the window has received.
int pfxWinSetTextCount(HWND window);
// Makes the next DeferWindowPos calls fail (true) or work again (false).
void pfxWinFailDeferredMoves(bool fail);
// The deepest visible, enabled window under a screen point, topmost top-level windows first;
// statics without SS_NOTIFY are transparent (the point falls to what lies beneath them).
HWND pfxWinWindowFromPoint(POINT screen);
// Number of InvalidateRect / RedrawWindow requests the window has accepted (for tests that
// check that nothing repaints).
int pfxWinInvalidations(HWND window);
// Whether WM_SETREDRAW left drawing on.
bool pfxWinRedrawEnabled(HWND window);
