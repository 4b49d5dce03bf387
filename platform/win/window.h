// Stand-in for the Windows window calls the plug-ins make: windows with window procedures,
// dialogs built from dialog resources, the standard controls as far as the plug-ins use them
// (buttons, check boxes, group boxes, static texts, edit boxes, trackbars), messages and
// timers.
//
// What a window is here: a record with a class, a text, an id, a style, a parent and children,
// a window procedure (or a dialog procedure), the user-data words, the state of a check box and
// of a trackbar, and its timers. Nothing is drawn. Handles are numbers that are never reused, so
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
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_USER = 0x0400;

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
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD TBS_HORZ = 0x0;

// Built-in control classes.
#define WC_BUTTONW L"Button"
#define WC_STATICW L"Static"
#define WC_EDITW L"Edit"
#define TRACKBAR_CLASSW L"msctls_trackbar32"
// The class of dialogs.
#define WC_DIALOGW L"#32770"

// ---- Window words ------------------------------------------------------------------------------
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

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
// receives WM_COMMAND (BN_CLICKED). FALSE when the control does not exist or is disabled.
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
