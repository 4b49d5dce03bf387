/*
 * Keeps every window, class, timer, posted message and dialog template of the process in
 * file-level tables, and delivers messages synchronously. createWindow records a window under a
 * fresh handle number, then sends WM_CREATE and, for registered classes, WM_SIZE and WM_MOVE.
 * SendMessageW routes each message to the built-in control code, a dialog procedure, the window
 * procedure or DefWindowProcW. Timers and posted messages run only when pfxWinRunTimers and
 * pfxWinDispatchPosted are called; the other pfxWin functions act out clicks, typing and resizing.
 * Paths that call into procedures open a SendScope, and destroyed windows wait in a graveyard
 * until the outermost scope closes.
 */
#include "platform/win/window.h"

#include <algorithm>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "platform/win/sysinfo.h"
#include "platform/win/window_internal.h"

namespace {

// Last-error codes for a class name that matches no built-in or registered class, and for
// registering a name twice.
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
// SetTimer raises shorter periods to this, so an elapse of 0 still runs every 10 ms.
constexpr UINT kMinTimerMs = 10;  // the shortest period Windows grants
// Caps one pfxWinDispatchPosted call, so a handler that posts again on every message cannot keep
// that call running forever.
constexpr int kMaxDispatchPerCall = 100000;

using pfxwin::Builtin;
using pfxwin::Window;

struct RegisteredClass {
    std::wstring name;
    WNDPROC proc;
    HINSTANCE instance;
};

// window is the handle number. due is an absolute time on the GetTickCount64 clock, moved forward
// by period each time the timer fires.
struct Timer {
    uintptr_t window;
    UINT_PTR id;
    UINT period;
    uint64_t due;
    TIMERPROC proc;
};

struct Posted {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Owns each live window. A destroyed window moves to g_graveyard, so find no longer sees it, but
// its memory lasts until the outermost send ends.
std::map<uintptr_t, std::unique_ptr<Window>> g_windows;
// Handle numbers start at 0x10000 and grow by 0x10 per window. The counter only increases, so a
// destroyed window's handle is not given to a new one and finds nothing.
uintptr_t g_nextWindow = 0x10000;
// Keyed by the towlower-folded name, so class lookups ignore case; RegisteredClass keeps the
// spelling as registered.
std::map<std::wstring, RegisteredClass> g_classes;  // by lower-case name
std::vector<Timer> g_timers;
std::deque<Posted> g_posted;
// One template per module and numeric resource id; CreateDialogParamW reads from here.
std::map<std::pair<HINSTANCE, int>, DialogTemplate> g_dialogs;
// Handle numbers, with 0 meaning none. GetFocus and GetForegroundWindow check them against the
// window table before answering.
uintptr_t g_focus = 0, g_foreground = 0;
RECT g_workArea{0, 0, 1920, 1040};
// Set by pfxWinFailDeferredMoves; while it is true every DeferWindowPos call fails and drops its
// batch.
bool g_failDeferred = false;
// Windows destroyed while a message was being handled: freed when the outermost send returns, so
// a control destroyed inside its own notification is still there for the code that sent it.
int g_sendDepth = 0;
// Holds windows removed by DestroyWindow; SendScope's destructor clears it when the depth returns
// to 0.
std::vector<std::unique_ptr<Window>> g_graveyard;

// Brackets code that may run window or dialog procedures. Nested scopes are counted, and only
// closing the outermost one frees destroyed windows. A Window* taken before a call therefore stays
// readable after it, even when the call destroyed the window.
struct SendScope {
    SendScope() { ++g_sendDepth; }
    ~SendScope() {
        if (--g_sendDepth == 0) g_graveyard.clear();
    }
};

std::wstring lower(const std::wstring& s) {
    std::wstring r = s;
    for (wchar_t& c : r) c = wchar_t(std::towlower(wint_t(c)));
    return r;
}

// A null, stale or never-issued handle gives nullptr, and windows already in the graveyard are not
// found.
Window* find(HWND h) {
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    return it == g_windows.end() ? nullptr : it->second.get();
}

Window* findOrFail(HWND h) {
    Window* w = find(h);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// The built-in names match regardless of case; "#32770" is the dialog class that
// CreateDialogParamW uses.
Builtin builtinClass(const std::wstring& cls) {
    std::wstring c = lower(cls);
    if (c == L"button") return Builtin::Button;
    if (c == L"static") return Builtin::Static;
    if (c == L"edit") return Builtin::Edit;
    if (c == L"msctls_trackbar32") return Builtin::Trackbar;
    if (c == L"combobox") return Builtin::Combo;
    if (c == L"tooltips_class32") return Builtin::Tooltip;
    if (c == L"#32770") return Builtin::Dialog;
    return Builtin::None;
}

// Reached only through DefWindowProcW, so text messages behave the same for built-in controls and
// for registered classes that pass them on.
LRESULT textMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    switch (message) {
        case WM_SETTEXT:
            w->text = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            // New text clears the edit control's modified flag and select-all state, so
            // EM_GETMODIFY after SetWindowTextW reports FALSE.
            w->editModified = false;
            w->editSelectAll = false;
            if (w->redraw) ++w->invalidations;  // the control repaints its new text
            return TRUE;
        case WM_GETTEXT: {
            wchar_t* out = reinterpret_cast<wchar_t*>(lParam);
            size_t cap = size_t(wParam);
            if (!out || cap == 0) return 0;
            // Copies at most cap - 1 characters and returns the count without the terminator.
            // Example: text "Gain" with cap 3 gives "Ga" and returns 2.
            size_t n = std::min(w->text.size(), cap - 1);
            std::copy(w->text.begin(), w->text.begin() + long(n), out);
            out[n] = 0;
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH:
            return LRESULT(w->text.size());
        default:
            *handled = false;
            return 0;
    }
}

// The built-in behaviour of the standard controls.
LRESULT controlMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    // Every built-in control takes the font messages. A nonzero lParam asks for a repaint and
    // counts an invalidation while redraw is on.
    if (message == WM_SETFONT) {
        w->font = uintptr_t(wParam);
        if (lParam && w->redraw) ++w->invalidations;
        return 0;
    }
    if (message == WM_GETFONT) return LRESULT(w->font);
    if (w->builtin == Builtin::Tooltip) {
        LRESULT r = pfxwin::tooltipMessage(w, message, wParam, lParam, handled);
        // A message the tooltip code leaves alone skips the other control branches, which do not
        // apply to a tooltip, and ends at the bottom marked unhandled.
        if (*handled) return r;
        *handled = true;
    }
    if (w->builtin == Builtin::Button) {
        // Setting the check or the pushed look sends no notification.
        if (message == BM_GETCHECK) return LRESULT(w->check);
        if (message == BM_SETCHECK) {
            w->check = UINT(wParam);
            return 0;
        }
        if (message == BM_GETSTATE)
            return LRESULT(w->check | w->buttonState | (g_focus == w->handle ? BST_FOCUS : 0));
        if (message == BM_SETSTATE) {
            w->buttonState = wParam ? BST_PUSHED : 0;
            return 0;
        }
    } else if (w->builtin == Builtin::Combo) {
        switch (message) {
            case CB_ADDSTRING:
                if (!lParam) return CB_ERR;
                w->items.push_back(reinterpret_cast<const wchar_t*>(lParam));
                return LRESULT(w->items.size() - 1);
            case CB_RESETCONTENT:
                w->items.clear();
                w->selection = -1;
                return 0;
            case CB_GETCOUNT:
                return LRESULT(w->items.size());
            case CB_GETCURSEL:
                return w->selection;
            case CB_SETCURSEL:  // no CBN_SELCHANGE, as on Windows
                // An index out of range, -1 included, clears the selection and returns CB_ERR.
                if (int(wParam) < 0 || size_t(wParam) >= w->items.size()) {
                    w->selection = -1;
                    return CB_ERR;
                }
                w->selection = int(wParam);
                return w->selection;
            case CB_GETLBTEXTLEN:
                return wParam < w->items.size() ? LRESULT(w->items[wParam].size()) : CB_ERR;
            case CB_GETLBTEXT: {
                if (wParam >= w->items.size() || !lParam) return CB_ERR;
                const std::wstring& t = w->items[wParam];
                wchar_t* out = reinterpret_cast<wchar_t*>(lParam);
                std::copy(t.begin(), t.end(), out);
                out[t.size()] = 0;
                return LRESULT(t.size());
            }
            default:
                break;
        }
    } else if (w->builtin == Builtin::Edit) {
        switch (message) {
            case EM_SETSEL:
                // Only a whole-text selection is tracked: start 0 and end -1 or at least the
                // length. Example: with text "12", (0, 2) selects all, while (1, 2) clears the
                // flag so later characters append.
                w->editSelectAll = wParam == 0 && (lParam == -1 || size_t(lParam) >= w->text.size());
                return 0;
            case EM_GETMODIFY:
                return w->editModified ? TRUE : FALSE;
            case EM_SETMODIFY:
                w->editModified = wParam != 0;
                return 0;
            case WM_CHAR: {
                wchar_t c = wchar_t(wParam);
                // Backspace empties the text when all of it is selected, and otherwise removes the
                // last character. A printable character, or a tab in a multiline edit, first
                // empties a selected text and then appends.
                if (c == L'\b') {
                    if (w->editSelectAll)
                        w->text.clear();
                    else if (!w->text.empty())
                        w->text.pop_back();
                } else if (c >= L' ' || (c == L'\t' && (w->style & ES_MULTILINE))) {
                    if (w->editSelectAll) w->text.clear();
                    w->text.push_back(c);
                } else {
                    return 0;  // other control characters beep and change nothing
                }
                w->editSelectAll = false;
                w->editModified = true;
                if (w->redraw) ++w->invalidations;
                // Each accepted character sends EN_CHANGE to the parent with the control id in the
                // low word; a control without a parent changes silently.
                if (w->parent)
                    SendMessageW(reinterpret_cast<HWND>(w->parent), WM_COMMAND, MAKEWPARAM(w->id, EN_CHANGE),
                                 LPARAM(w->handle));
                return 0;
            }
            default:
                break;
        }
    } else if (w->builtin == Builtin::Trackbar) {
        switch (message) {
            case TBM_GETPOS:
                return w->tbPos;
            case TBM_GETRANGEMIN:
                return w->tbMin;
            case TBM_GETRANGEMAX:
                return w->tbMax;
            case TBM_SETPOS:
                // The upper bound is max(min, max), so an inverted range pins the position to the
                // minimum. Example: range 10 to 0 with position 5 gives 10.
                w->tbPos = std::clamp(int(lParam), w->tbMin, std::max(w->tbMin, w->tbMax));
                return 0;
            case TBM_SETRANGE:
                // Both halves of lParam are read as signed 16-bit words, so MAKELPARAM(-50, 50)
                // gives the range -50 to 50.
                w->tbMin = short(LOWORD(lParam));
                w->tbMax = short(HIWORD(lParam));
                w->tbPos = std::clamp(w->tbPos, w->tbMin, std::max(w->tbMin, w->tbMax));
                return 0;
            case TBM_SETRANGEMIN:
                w->tbMin = int(lParam);
                w->tbPos = std::clamp(w->tbPos, w->tbMin, std::max(w->tbMin, w->tbMax));
                return 0;
            case TBM_SETRANGEMAX:
                w->tbMax = int(lParam);
                w->tbPos = std::clamp(w->tbPos, w->tbMin, std::max(w->tbMin, w->tbMax));
                return 0;
            default:
                break;
        }
    }
    *handled = false;
    return 0;
}

// The window procedure of every built-in control except dialogs: control behaviour first, then
// DefWindowProcW for the rest.
LRESULT CALLBACK builtinControlProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = find(h);
    if (!w) return 0;
    bool handled = false;
    LRESULT r = controlMessage(w, message, wParam, lParam, &handled);
    if (handled) return r;
    return DefWindowProcW(h, message, wParam, lParam);
}

// Subtracts the frame insets from the full window size, stopping at 0, and packs width and height
// into the low and high words. Example: a 400 by 300 window with WS_CAPTION and WS_THICKFRAME
// gives 384 by 261.
LPARAM clientSizeParam(Window* w) {
    RECT in = pfxwin::nonClientInsetsOf(w);
    int cw = std::max(0, w->cx - in.left - in.right), ch = std::max(0, w->cy - in.top - in.bottom);
    return MAKELPARAM(cw, ch);
}

// Resolves the class, checks the parent, records the window under a new handle, then sends
// WM_CREATE and, for registered classes, WM_SIZE and WM_MOVE. Any procedure may destroy the
// window, so each later step looks it up again.
HWND createWindow(const std::wstring& cls, const std::wstring& text, DWORD style, HWND parent, int id,
                  HINSTANCE instance, LPVOID param, int x, int y, int cx, int cy, DWORD exStyle) {
    Builtin builtin = builtinClass(cls);
    const RegisteredClass* rc = nullptr;
    // Built-in classes need no registration. Any other name must have been registered, compared
    // without case.
    if (builtin == Builtin::None) {
        auto it = g_classes.find(lower(cls));
        if (it == g_classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        rc = &it->second;
    }
    Window* p = nullptr;
    if (parent) {
        p = findOrFail(parent);
        if (!p) return nullptr;
    }
    auto w = std::make_unique<Window>();
    w->handle = g_nextWindow;
    g_nextWindow += 0x10;
    // A child lives in its parent; a top-level window given a parent is owned by it instead.
    bool child = (style & WS_CHILD) != 0;
    // WS_CHILD decides whether the given parent becomes the parent or the owner. A top-level
    // window records no parent, which is what pfxWinTopLevelWindows and pfxWinWindowFromPoint
    // test.
    w->parent = p && child ? p->handle : 0;
    w->owner = p && !child ? p->handle : 0;
    w->cls = rc ? rc->name : cls;
    w->text = text;
    // For a child the menu argument is its control id; other windows keep 0.
    w->id = (style & WS_CHILD) ? id : 0;
    w->style = style;
    w->builtin = builtin;
    w->wndProc = rc ? rc->proc : nullptr;
    w->instance = instance;
    w->enabled = !(style & WS_DISABLED);
    w->visible = (style & WS_VISIBLE) != 0;
    w->exStyle = exStyle;
    w->x = x;
    w->y = y;
    w->cx = std::max(0, cx);
    w->cy = std::max(0, cy);
    // Dialogs keep a null window procedure, so SendMessageW sends their messages through
    // controlMessage and the dialog procedure instead.
    if (builtin != Builtin::None && builtin != Builtin::Dialog) w->wndProc = builtinControlProc;
    HWND h = reinterpret_cast<HWND>(w->handle);
    // Children are kept in creation order. hitTest treats later ones as lying on top, and
    // EnumChildWindows visits them in this order.
    if (p && child) p->children.push_back(w->handle);
    WNDPROC proc = w->wndProc;
    // The window is in the table before WM_CREATE, so the procedure can already call back with its
    // handle.
    g_windows[w->handle] = std::move(w);
    if (proc) {
        // The initializer follows the field order of CREATESTRUCTW, which lists height before
        // width and y before x.
        CREATESTRUCTW cs{param,
                         instance,
                         reinterpret_cast<HMENU>(intptr_t(id)),
                         parent,
                         cy,
                         cx,
                         y,
                         x,
                         LONG(style),
                         text.c_str(),
                         cls.c_str(),
                         exStyle};
        SendScope scope;
        // A WM_CREATE result of -1 destroys the window and fails the call with
        // ERROR_INVALID_PARAMETER.
        if (proc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
            DestroyWindow(h);
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (rc) {  // as CreateWindowEx does, the new window learns its size and position
            Window* nw = find(h);
            if (nw) SendMessageW(h, WM_SIZE, SIZE_RESTORED, clientSizeParam(nw));
            if ((nw = find(h))) SendMessageW(h, WM_MOVE, 0, MAKELPARAM(nw->x, nw->y));
            if (!find(h)) return nullptr;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return h;
}

// Collects in preorder, so a window comes before all its descendants; DestroyWindow and
// EnumChildWindows rely on this. The child list is copied before recursing.
void collectSubtree(uintptr_t h, std::vector<uintptr_t>& out) {
    auto it = g_windows.find(h);
    if (it == g_windows.end()) return;
    out.push_back(h);
    std::vector<uintptr_t> kids = it->second->children;
    for (uintptr_t c : kids) collectSubtree(c, out);
}

}  // namespace

// ---- Classes ----------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // A null structure, a missing or empty name, or no procedure fails with
    // ERROR_INVALID_PARAMETER.
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring key = lower(wc->lpszClassName);
    if (g_classes.count(key) || builtinClass(key) != Builtin::None) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The atom is 0xC000 plus the number of registered classes masked to 14 bits, so the first
    // class gets 0xC001. Nothing in this file looks a class up by atom.
    g_classes[key] = RegisteredClass{wc->lpszClassName, wc->lpfnWndProc, wc->hInstance};
    return ATOM(0xC000 + (g_classes.size() & 0x3FFF));
}

BOOL UnregisterClassW(const wchar_t* className, HINSTANCE) {
    if (!className) return FALSE;
    // The instance argument is ignored; only the name, compared without case, selects the class.
    return g_classes.erase(lower(className)) ? TRUE : FALSE;
}

// ---- Windows ----------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // A class given as an integer atom fails like an unknown name.
    if (!className || IS_INTRESOURCE(className)) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    return createWindow(className, windowName ? windowName : L"", style, parent,
                        int(reinterpret_cast<intptr_t>(menu)), instance, param, x, y, width, height, exStyle);
}

BOOL DestroyWindow(HWND window) {
    Window* w = findOrFail(window);
    if (!w) return FALSE;
    // The destroying flag is set for the whole batch below, so a WM_DESTROY handler that destroys
    // its own or a related window returns here at once.
    if (w->destroying) return TRUE;  // already on its way out (a WM_DESTROY handler called again)
    SendScope scope;
    std::vector<uintptr_t> all;
    collectSubtree(w->handle, all);
    // Windows owned by any of them go too.
    for (size_t i = 0; i < all.size(); ++i)
        for (auto& [h, x] : g_windows)
            if (x->owner == all[i] && !x->destroying && std::find(all.begin(), all.end(), h) == all.end())
                collectSubtree(h, all);
    // The focused window loses the focus first; an edit box tells its parent.
    if (g_focus && std::find(all.begin(), all.end(), g_focus) != all.end()) SetFocus(nullptr);
    for (uintptr_t h : all) g_windows[h]->destroying = true;
    // Parent first, then children, as Windows does.
    for (uintptr_t h : all) {
        Window* x = find(reinterpret_cast<HWND>(h));
        // Each window still present gets WM_DESTROY, parents before children, before any of them
        // leaves the table.
        if (x) SendMessageW(reinterpret_cast<HWND>(h), WM_DESTROY, 0, 0);
    }
    for (uintptr_t h : all) {
        // Timers are removed after every WM_DESTROY has run, so a timer that a WM_DESTROY handler
        // sets on its own window goes too.
        g_timers.erase(
            std::remove_if(g_timers.begin(), g_timers.end(), [h](const Timer& t) { return t.window == h; }),
            g_timers.end());
        auto it = g_windows.find(h);
        if (it == g_windows.end()) continue;
        // The parent may be part of this batch and already gone, in which case its child list went
        // with it.
        if (Window* p = find(reinterpret_cast<HWND>(it->second->parent))) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), h), c.end());
        }
        if (g_foreground == h) g_foreground = 0;
        // DestroyWindow holds its own SendScope, so when it is called outside any send the windows
        // are freed as it returns.
        g_graveyard.push_back(std::move(it->second));  // freed when the current send returns
        g_windows.erase(it);
    }
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return find(window) ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
    Window* w = findOrFail(window);
    // Gives the parent of a child, or the owner of an owned top-level window.
    return w ? reinterpret_cast<HWND>(w->parent ? w->parent : w->owner) : nullptr;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = find(window);
    if (!w) return 0;
    bool handled = false;
    LRESULT r = textMessage(w, message, wParam, lParam, &handled);
    if (handled) return r;
    switch (message) {
        // WM_CLOSE left to the default destroys the window. WM_SETREDRAW turns this window's
        // invalidation counting on or off.
        case WM_CLOSE:
            DestroyWindow(window);
            break;
        case WM_SETREDRAW:
            w->redraw = wParam != 0;
            break;
        case WM_ERASEBKGND:
            return 0;  // the renderer fills with the class brush when the window did not erase
        default:
            break;
    }
    return 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = findOrFail(window);
    if (!w) return 0;
    SendScope scope;
    // Counted before any procedure runs, so pfxWinSetTextCount also sees calls that a procedure
    // swallows.
    if (message == WM_SETTEXT) ++w->setTextCount;
    bool handled = false;
    // Only windows without a window procedure, such as dialogs, get the built-in font and control
    // handling here; built-in controls reach it through builtinControlProc.
    if (!w->wndProc) {
        LRESULT r = controlMessage(w, message, wParam, lParam, &handled);
        if (handled) return r;
    }
    if (w->dlgProc) {
        DLGPROC proc = w->dlgProc;
        w->msgResult = 0;  // the procedure sets it for this message only
        INT_PTR done = proc(window, message, wParam, lParam);
        if (done) {
            Window* again = find(window);
            // A dialog procedure that handled the message may leave its result in DWLP_MSGRESULT.
            return (again && again->msgResult) ? again->msgResult : LRESULT(done);
        }
        Window* again = find(window);
        if (!again) return 0;
        // An unhandled WM_CLOSE to a window with a dialog procedure is dropped instead of
        // destroying it.
        if (message == WM_CLOSE) return 0;  // a dialog closes itself through its procedure
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (w->wndProc) return w->wndProc(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!findOrFail(window)) return FALSE;
    // The handle is checked now and again at dispatch, so a window destroyed in between loses its
    // messages.
    g_posted.push_back(Posted{window, message, wParam, lParam});
    return TRUE;
}

BOOL SetWindowTextW(HWND window, const wchar_t* text) {
    if (!findOrFail(window)) return FALSE;
    // The result is TRUE when the procedure returned nonzero for WM_SETTEXT.
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, wchar_t* text, int maxCount) {
    if (!findOrFail(window) || !text || maxCount <= 0) return 0;
    return int(SendMessageW(window, WM_GETTEXT, WPARAM(maxCount), reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextLengthW(HWND window) {
    if (!findOrFail(window)) return 0;
    return int(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

BOOL EnableWindow(HWND window, BOOL enable) {
    Window* w = findOrFail(window);
    if (!w) return FALSE;
    // Returns the previous disabled state and keeps WS_DISABLED in step with the enabled flag.
    bool wasDisabled = !w->enabled;
    w->enabled = enable != 0;
    if (w->enabled)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    Window* w = find(window);
    return w && w->enabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND window, int command) {
    Window* w = findOrFail(window);
    if (!w) return FALSE;
    bool was = w->visible;
    // Any command other than SW_HIDE shows the window. The result is the previous visibility, and
    // WS_VISIBLE follows the flag.
    w->visible = command != SW_HIDE;
    if (w->visible)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~WS_VISIBLE;
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    // Visible only when it and every ancestor are.
    for (Window* w = find(window); w; w = find(reinterpret_cast<HWND>(w->parent))) {
        if (!w->visible) return FALSE;
        if (!w->parent) return TRUE;
    }
    return FALSE;
}

// GWLP_HINSTANCE, GWL_STYLE, GWL_EXSTYLE and any index outside the six cases below fail here with
// ERROR_INVALID_PARAMETER and return 0.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    Window* w = findOrFail(window);
    if (!w) return 0;
    LONG_PTR old = 0;
    switch (index) {
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_ID:
            old = w->id;
            w->id = int(value);
            break;
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->wndProc);
            w->wndProc = reinterpret_cast<WNDPROC>(value);
            break;
        case DWLP_MSGRESULT:
            old = w->msgResult;
            w->msgResult = value;
            break;
        case DWLP_USER:
            old = w->dlgUser;
            w->dlgUser = value;
            break;
        case DWLP_DLGPROC:
            old = reinterpret_cast<LONG_PTR>(w->dlgProc);
            w->dlgProc = reinterpret_cast<DLGPROC>(value);
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
    return old;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    Window* w = findOrFail(window);
    if (!w) return 0;
    switch (index) {
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_ID:
            return w->id;
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWL_STYLE:
            return LONG_PTR(w->style);
        case GWL_EXSTYLE:
            return LONG_PTR(w->exStyle);
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->wndProc);
        case DWLP_MSGRESULT:
            return w->msgResult;
        case DWLP_USER:
            return w->dlgUser;
        case DWLP_DLGPROC:
            return reinterpret_cast<LONG_PTR>(w->dlgProc);
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
    }
}

// ---- Dialogs ----------------------------------------------------------------------------------

void registerDialogResource(HINSTANCE module, int id, const DialogTemplate& dialog) {
    // A second registration under the same module and id replaces the first.
    g_dialogs[{module, id}] = dialog;
}

void unregisterModuleResources(HINSTANCE module) {
    for (auto it = g_dialogs.begin(); it != g_dialogs.end();) {
        if (it->first.first == module)
            it = g_dialogs.erase(it);
        else
            ++it;
    }
}

const DialogTemplate* findDialogResource(HINSTANCE module, int id) {
    auto it = g_dialogs.find({module, id});
    return it == g_dialogs.end() ? nullptr : &it->second;
}

HWND CreateDialogParamW(HINSTANCE instance, const wchar_t* templateName, HWND parent, DLGPROC dialogProc,
                        LPARAM initParam) {
    // Only integer resource ids name templates; a string name fails with
    // ERROR_RESOURCE_NAME_NOT_FOUND.
    if (!templateName || !IS_INTRESOURCE(templateName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const DialogTemplate* t = findDialogResource(instance, int(reinterpret_cast<uintptr_t>(templateName)));
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    DialogTemplate tmpl = *t;  // the dialog procedure may register or drop resources
    // With a parent the dialog becomes its child, and without one a popup; either way it starts
    // visible.
    DWORD style = WS_VISIBLE | (parent ? WS_CHILD : WS_POPUP);
    HWND dlg = createWindow(WC_DIALOGW, tmpl.caption, style, parent, 0, instance, nullptr, 0, 0, tmpl.width,
                            tmpl.height, 0);
    if (!dlg) return nullptr;
    // Dialogs have no window procedure, so createWindow sent nothing and the window is still in
    // the table.
    find(dlg)->dlgProc = dialogProc;
    HWND first = nullptr;
    for (const DialogItemTemplate& item : tmpl.items) {
        // Every item gets WS_CHILD. An item that fails to create is skipped, so first ends up as
        // the first item created, which WM_INITDIALOG receives in wParam.
        HWND c = createWindow(item.className, item.text, item.style | WS_CHILD, dlg, item.id, instance,
                              nullptr, item.x, item.y, item.cx, item.cy, 0);
        if (!first) first = c;
    }
    if (dialogProc) SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
    // Null when the procedure destroyed the dialog during WM_INITDIALOG.
    return IsWindow(dlg) ? dlg : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
    Window* d = findOrFail(dialog);
    if (!d) return nullptr;
    // Only direct children are searched, and the first with a matching id wins; a miss sets
    // ERROR_INVALID_WINDOW_HANDLE.
    for (uintptr_t c : d->children) {
        Window* w = find(reinterpret_cast<HWND>(c));
        if (w && w->id == id) return reinterpret_cast<HWND>(c);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    Window* w = findOrFail(window);
    return w ? w->id : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, const wchar_t* text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, wchar_t* text, int maxCount) {
    // Clearing first leaves an empty string when the item does not exist.
    if (text && maxCount > 0) text[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? UINT(GetWindowTextW(c, text, maxCount)) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? UINT(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

// ---- Timers -----------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    Window* w = findOrFail(window);
    if (!w) return 0;
    // Example: tick 1000 and an elapse of 5 give a period of 10 and a due time of 1010.
    UINT period = std::max(elapseMs, kMinTimerMs);
    uint64_t due = GetTickCount64() + period;
    // Setting a timer again with the same window and id replaces its period, due time and
    // procedure instead of adding another.
    for (Timer& t : g_timers) {
        if (t.window == w->handle && t.id == id) {
            t.period = period;
            t.due = due;
            t.proc = proc;
            return id;
        }
    }
    g_timers.push_back(Timer{w->handle, id, period, due, proc});
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    // The handle is compared only as a number. A destroyed window's timers are not found, because
    // DestroyWindow removed them.
    uintptr_t h = reinterpret_cast<uintptr_t>(window);
    auto it = std::find_if(g_timers.begin(), g_timers.end(),
                           [&](const Timer& t) { return t.window == h && t.id == id; });
    if (it == g_timers.end()) return FALSE;
    g_timers.erase(it);
    return TRUE;
}

// ---- Driver -----------------------------------------------------------------------------------

int pfxWinRunTimers(uint64_t nowMs) {
    std::vector<Timer> due;
    // The due timers are copied first, so timers set by a handler wait for the next call.
    for (const Timer& t : g_timers)
        if (t.due <= nowMs) due.push_back(t);
    int sent = 0;
    for (const Timer& d : due) {
        // A handler may have killed or reset this timer, or destroyed its window.
        auto it = std::find_if(g_timers.begin(), g_timers.end(),
                               [&](const Timer& t) { return t.window == d.window && t.id == d.id; });
        // A timer fires at most once per call however late it is, and its next due time counts
        // from nowMs. Example: period 10, due 1010, now 1035: it fires once and is next due at
        // 1045.
        if (it == g_timers.end() || it->due > nowMs) continue;
        it->due = nowMs + it->period;
        TIMERPROC proc = it->proc;
        HWND h = reinterpret_cast<HWND>(d.window);
        // A procedure receives nowMs cut to 32 bits; without a procedure the window gets WM_TIMER
        // with lParam 0.
        if (proc)
            proc(h, WM_TIMER, d.id, DWORD(nowMs));
        else
            SendMessageW(h, WM_TIMER, d.id, 0);
        ++sent;
    }
    return sent;
}

int pfxWinDispatchPosted() {
    int n = 0;
    // Messages that handlers post during this call join the same queue and run in it, up to the
    // cap. Messages for destroyed windows are dropped but counted.
    while (!g_posted.empty() && n < kMaxDispatchPerCall) {
        Posted p = g_posted.front();
        g_posted.pop_front();
        if (IsWindow(p.window)) SendMessageW(p.window, p.message, p.wParam, p.lParam);
        ++n;
    }
    return n;
}

BOOL pfxWinClickButton(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    Window* w = find(c);
    // A missing or disabled control is not clicked and gives FALSE.
    if (!w || !w->enabled) return FALSE;
    // A static without SS_NOTIFY never sees the mouse.
    if (w->builtin == Builtin::Static && !(w->style & SS_NOTIFY)) return FALSE;
    SendScope scope;  // the control outlives the handler even when the handler destroys it
    // An auto check box toggles before its parent hears of it: checked becomes unchecked, while
    // unchecked and indeterminate become checked.
    if (w->builtin == Builtin::Button && (w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    // The control looks pushed while the parent handles WM_COMMAND and is released afterwards.
    w->buttonState = BST_PUSHED;
    WORD code = w->builtin == Builtin::Static ? STN_CLICKED : BN_CLICKED;
    SendMessageW(reinterpret_cast<HWND>(w->parent), WM_COMMAND, MAKEWPARAM(id, code),
                 reinterpret_cast<LPARAM>(c));
    w->buttonState = 0;  // released
    return TRUE;
}

BOOL pfxWinMoveTrackbar(HWND dialog, int id, int pos, bool dragging) {
    HWND c = GetDlgItem(dialog, id);
    Window* w = find(c);
    if (!w || !w->enabled || w->builtin != Builtin::Trackbar) return FALSE;
    // The position is clamped as TBM_SETPOS does, then sent in the high word of WM_HSCROLL, with
    // TB_THUMBTRACK while dragging and TB_ENDTRACK at the end.
    w->tbPos = std::clamp(pos, w->tbMin, std::max(w->tbMin, w->tbMax));
    WORD code = dragging ? TB_THUMBTRACK : TB_ENDTRACK;
    SendMessageW(reinterpret_cast<HWND>(w->parent), WM_HSCROLL, MAKEWPARAM(code, w->tbPos),
                 reinterpret_cast<LPARAM>(c));
    return TRUE;
}

std::vector<HWND> pfxWinTopLevelWindows() {
    std::vector<HWND> out;
    // Owned windows have no parent, so they count as top-level here.
    for (const auto& [h, w] : g_windows)
        if (!w->parent) out.push_back(reinterpret_cast<HWND>(h));
    return out;
}

int pfxWinWindowCount() {
    return int(g_windows.size());
}

std::wstring pfxWinClassName(HWND window) {
    Window* w = find(window);
    return w ? w->cls : std::wstring();
}

std::vector<UINT_PTR> pfxWinTimers(HWND window) {
    std::vector<UINT_PTR> out;
    for (const Timer& t : g_timers)
        if (t.window == reinterpret_cast<uintptr_t>(window)) out.push_back(t.id);
    return out;
}

// ---- Internals shared with the other files of the stand-in ------------------------------------

namespace pfxwin {

Window* findWindow(HWND h) {
    return find(h);
}

// WS_THICKFRAME gives a frame of 4 + 4 on each side, and a border or caption gives 1. The full
// two-bit WS_CAPTION adds the 23-pixel caption on top, and WS_VSCROLL adds 17 on the right.
// Example: WS_CAPTION | WS_THICKFRAME gives 8, 31, 8, 8 for left, top, right, bottom.
RECT nonClientInsets(DWORD style) {
    RECT r;
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    else if (style & (WS_BORDER | WS_CAPTION))
        frame = 1;
    r.left = r.right = r.bottom = r.top = frame;
    if ((style & WS_CAPTION) == WS_CAPTION) r.top += GetSystemMetrics(SM_CYCAPTION);
    if (style & WS_VSCROLL) r.right += GetSystemMetrics(SM_CXVSCROLL);
    return r;
}

RECT nonClientInsetsOf(const Window* w) {
    // A combo box's WS_VSCROLL belongs to its list, so it takes no room from the control.
    return nonClientInsets(w->builtin == Builtin::Combo ? w->style & ~WS_VSCROLL : w->style);
}

std::vector<Window*> allWindows() {
    std::vector<Window*> out;
    for (auto& [h, w] : g_windows) out.push_back(w.get());
    return out;
}

}  // namespace pfxwin

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!proc) return DefWindowProcW(window, message, wParam, lParam);
    // A null procedure falls back to DefWindowProcW; otherwise the call is wrapped like a send.
    SendScope scope;
    return proc(window, message, wParam, lParam);
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    Window* p = findOrFail(parent);
    if (!p || !proc) return FALSE;
    // The list is taken before any callback, so windows created meanwhile are not visited; index 0
    // is the parent itself. The result is TRUE even when the callback stopped early.
    std::vector<uintptr_t> all;
    collectSubtree(p->handle, all);
    for (size_t i = 1; i < all.size(); ++i) {
        if (!find(reinterpret_cast<HWND>(all[i]))) continue;  // destroyed by an earlier callback
        if (!proc(reinterpret_cast<HWND>(all[i]), lParam)) break;
    }
    return TRUE;
}

BOOL IsChild(HWND parent, HWND window) {
    Window* w = find(window);
    uintptr_t p = reinterpret_cast<uintptr_t>(parent);
    // Walks parents only, so an owned window is never a child of its owner.
    while (w && w->parent) {
        if (w->parent == p) return TRUE;
        w = find(reinterpret_cast<HWND>(w->parent));
    }
    return FALSE;
}

// ---- Geometry ---------------------------------------------------------------------------------

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    Window* w = findOrFail(window);
    if (!w) return FALSE;
    SendScope scope;
    bool moved = false, sized = false;
    // Every call without SWP_NOMOVE counts, even one that leaves the position unchanged.
    if (!(flags & SWP_NOMOVE)) ++w->moveCount;
    if (!(flags & SWP_NOMOVE) && (w->x != x || w->y != y)) {
        w->x = x;
        w->y = y;
        moved = true;
    }
    // Negative sizes become 0 before comparing, so a request of -5 on a 0-wide window is no
    // change.
    cx = std::max(0, cx);
    cy = std::max(0, cy);
    if (!(flags & SWP_NOSIZE) && (w->cx != cx || w->cy != cy)) {
        w->cx = cx;
        w->cy = cy;
        sized = true;
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    // Counts an invalidation only for a real change, and not with SWP_NOREDRAW or with redraw off;
    // the z-order argument is ignored.
    if ((moved || sized) && !(flags & SWP_NOREDRAW) && w->redraw) ++w->invalidations;
    // WM_MOVE goes before WM_SIZE. The window is looked up again in between because the first
    // handler may destroy it.
    if (moved) SendMessageW(window, WM_MOVE, 0, MAKELPARAM(x, y));
    if (sized && (w = find(window))) SendMessageW(window, WM_SIZE, SIZE_RESTORED, clientSizeParam(w));
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int cx, int cy, BOOL repaint) {
    return SetWindowPos(window, nullptr, x, y, cx, cy, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

namespace {
struct DeferredMove {
    HWND window;
    int x, y, cx, cy;
    UINT flags;
};
std::map<uintptr_t, std::vector<DeferredMove>> g_batches;
// Batch handles come from their own counter, separate from window handles.
uintptr_t g_nextBatch = 0x7000000;
}  // namespace

HDWP BeginDeferWindowPos(int count) {
    if (count < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uintptr_t h = g_nextBatch++;
    // count only reserves room; a batch may grow beyond it.
    g_batches[h].reserve(size_t(count));
    return reinterpret_cast<HDWP>(h);
}

HDWP DeferWindowPos(HDWP batch, HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    auto it = g_batches.find(reinterpret_cast<uintptr_t>(batch));
    if (it == g_batches.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (g_failDeferred || !findOrFail(window)) {
        // After a failure the handle names nothing, so further DeferWindowPos and
        // EndDeferWindowPos calls with it fail.
        g_batches.erase(it);  // a failed batch is dropped, as on Windows
        return nullptr;
    }
    it->second.push_back(DeferredMove{window, x, y, cx, cy, flags});
    return batch;
}

BOOL EndDeferWindowPos(HDWP batch) {
    auto it = g_batches.find(reinterpret_cast<uintptr_t>(batch));
    if (it == g_batches.end()) return FALSE;
    // The batch is taken out and erased before any move, so handlers that run during the moves
    // cannot see or change it. Moves apply in the order they were queued.
    std::vector<DeferredMove> moves = std::move(it->second);
    g_batches.erase(it);
    for (const DeferredMove& m : moves) SetWindowPos(m.window, nullptr, m.x, m.y, m.cx, m.cy, m.flags);
    return TRUE;
}

namespace {
// A drop-down list is created with the height of its open list; closed it is one line high.
constexpr int kComboClosedHeight = 23;
int shownHeight(const Window* w) {
    // Example: a combo box created 200 high reports 23; other windows report their full height.
    return w->builtin == Builtin::Combo ? std::min(w->cy, kComboClosedHeight) : w->cy;
}
}  // namespace

BOOL GetClientRect(HWND window, RECT* rect) {
    Window* w = findOrFail(window);
    if (!w || !rect) return FALSE;
    // A combo box measures its client area from its closed height, while clientSizeParam uses the
    // full height.
    RECT in = pfxwin::nonClientInsetsOf(w);
    *rect = RECT{0, 0, std::max(0, w->cx - int(in.left + in.right)),
                 std::max(0, shownHeight(w) - int(in.top + in.bottom))};
    return TRUE;
}

namespace {
// Screen position of the window's client origin.
POINT clientOrigin(Window* w) {
    // Adds each level's position and frame insets up to the top-level window, whose position
    // counts as screen coordinates. Example: a frameless child at 10, 20 inside a top-level window
    // at 100, 50 with a caption and thick frame has its client origin at 118, 101.
    POINT p{0, 0};
    for (Window* x = w; x; x = find(reinterpret_cast<HWND>(x->parent))) {
        RECT in = pfxwin::nonClientInsetsOf(x);
        p.x += x->x + in.left;
        p.y += x->y + in.top;
    }
    return p;
}
}  // namespace

BOOL GetWindowRect(HWND window, RECT* rect) {
    Window* w = findOrFail(window);
    if (!w || !rect) return FALSE;
    // A child's position is relative to its parent's client area, so the parent's client origin is
    // added.
    POINT o{w->x, w->y};
    if (Window* p = find(reinterpret_cast<HWND>(w->parent))) {
        POINT po = clientOrigin(p);
        o.x += po.x;
        o.y += po.y;
    }
    *rect = RECT{o.x, o.y, o.x + w->cx, o.y + shownHeight(w)};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    Window* w = findOrFail(window);
    if (!w || !point) return FALSE;
    POINT o = clientOrigin(w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    Window* w = findOrFail(window);
    if (!w || !point) return FALSE;
    POINT o = clientOrigin(w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD) {
    if (!rect) return FALSE;
    // The menu flag and extended style are ignored, and WS_VSCROLL adds nothing here. Example:
    // client 0, 0, 384, 261 with WS_CAPTION | WS_THICKFRAME becomes -8, -31, 392, 269.
    RECT in = pfxwin::nonClientInsets(style & ~WS_VSCROLL);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

int GetSystemMetrics(int index) {
    // Fixed answers for one 1920 by 1080 screen; any other index gives 0.
    switch (index) {
        case SM_CXSCREEN:
            return 1920;
        case SM_CYSCREEN:
            return 1080;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 17;
        case SM_CYCAPTION:
            return 23;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXPADDEDBORDER:
            return 4;
        default:
            return 0;
    }
}

HMONITOR MonitorFromWindow(HWND, DWORD) {
    // There is one monitor, always reported under this handle; GetMonitorInfoW accepts no other.
    return reinterpret_cast<HMONITOR>(uintptr_t(0x10001));
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (monitor != MonitorFromWindow(nullptr, 0) || !info) return FALSE;
    info->rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    info->rcWork = g_workArea;
    info->dwFlags = 1;
    return TRUE;
}

// ---- Scroll bars, focus, redrawing --------------------------------------------------------------

int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw) {
    Window* w = findOrFail(window);
    // Only the vertical bar is kept; other bars give 0.
    if (!w || !info || bar != SB_VERT) return 0;
    if (info->fMask & SIF_RANGE) {
        w->sbMin = info->nMin;
        w->sbMax = std::max(info->nMin, info->nMax);
    }
    // The page is capped at the range size, and the position is then clamped so the page ends no
    // later than sbMax. Example: range 0 to 99, page 10 and position 95 give a position of 90.
    if (info->fMask & SIF_PAGE) w->sbPage = int(std::min<UINT>(info->nPage, UINT(w->sbMax - w->sbMin + 1)));
    if (info->fMask & SIF_POS) w->sbPos = info->nPos;
    int top = std::max(w->sbMin, w->sbMax - std::max(0, w->sbPage - 1));
    w->sbPos = std::clamp(w->sbPos, w->sbMin, top);
    // The track position follows the position; nothing here sets them apart.
    w->sbTrack = w->sbPos;
    if (redraw && w->redraw) ++w->invalidations;
    return w->sbPos;
}

BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info) {
    Window* w = findOrFail(window);
    if (!w || !info || bar != SB_VERT) return FALSE;
    if (info->fMask & SIF_RANGE) {
        info->nMin = w->sbMin;
        info->nMax = w->sbMax;
    }
    if (info->fMask & SIF_PAGE) info->nPage = UINT(w->sbPage);
    if (info->fMask & SIF_POS) info->nPos = w->sbPos;
    if (info->fMask & SIF_TRACKPOS) info->nTrackPos = w->sbTrack;
    return TRUE;
}

namespace {
void notifyEditFocus(uintptr_t h, WORD code) {
    Window* w = find(reinterpret_cast<HWND>(h));
    // Only edit controls with a parent report focus changes, sending their id and the code in
    // WM_COMMAND.
    if (!w || w->builtin != Builtin::Edit || !w->parent) return;
    SendMessageW(reinterpret_cast<HWND>(w->parent), WM_COMMAND, MAKEWPARAM(w->id, code), LPARAM(h));
}
}  // namespace

HWND SetFocus(HWND window) {
    uintptr_t next = reinterpret_cast<uintptr_t>(window);
    // A null window clears the focus; an unknown non-null handle fails without changing it.
    if (next && !findOrFail(window)) return nullptr;
    uintptr_t old = g_focus;
    if (old == next) return window;
    SendScope scope;
    // The new focus is stored before any message, so kill-focus handlers already see it.
    // WM_SETFOCUS goes out only if no handler has moved the focus elsewhere.
    g_focus = next;
    if (old && find(reinterpret_cast<HWND>(old))) {
        SendMessageW(reinterpret_cast<HWND>(old), WM_KILLFOCUS, WPARAM(next), 0);
        notifyEditFocus(old, EN_KILLFOCUS);
    }
    if (next && g_focus == next && find(window)) {
        SendMessageW(window, WM_SETFOCUS, WPARAM(old), 0);
        notifyEditFocus(next, EN_SETFOCUS);
    }
    // Returns the previous focus handle, even when that window no longer exists.
    return reinterpret_cast<HWND>(old);
}

HWND GetFocus() {
    return find(reinterpret_cast<HWND>(g_focus)) ? reinterpret_cast<HWND>(g_focus) : nullptr;
}

BOOL SetForegroundWindow(HWND window) {
    Window* w = findOrFail(window);
    if (!w) return FALSE;
    while (w->parent) w = find(reinterpret_cast<HWND>(w->parent));
    g_foreground = w->handle;
    return TRUE;
}

HWND GetForegroundWindow() {
    return find(reinterpret_cast<HWND>(g_foreground)) ? reinterpret_cast<HWND>(g_foreground) : nullptr;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    Window* w = findOrFail(window);
    if (!w) return FALSE;
    // The rectangle is ignored: each call counts one invalidation while redraw is on.
    if (w->redraw) ++w->invalidations;
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    return findOrFail(window) ? TRUE : FALSE;
}

BOOL RedrawWindow(HWND window, const RECT*, void*, UINT flags) {
    Window* w = findOrFail(window);
    if (!w) return FALSE;
    // Without RDW_INVALIDATE nothing is counted; with RDW_ALLCHILDREN every window of the subtree
    // counts one.
    if (!(flags & RDW_INVALIDATE)) return TRUE;
    std::vector<uintptr_t> all;
    if (flags & RDW_ALLCHILDREN)
        collectSubtree(w->handle, all);
    else
        all.push_back(w->handle);
    for (uintptr_t h : all)
        if (Window* x = find(reinterpret_cast<HWND>(h)); x && x->redraw) ++x->invalidations;
    return TRUE;
}

LRESULT SetWindowTheme(HWND window, const wchar_t* subAppName, const wchar_t* subIdList) {
    Window* w = findOrFail(window);
    if (!w) return LRESULT(0x80070006);  // invalid handle
    // Theming is off only when both names are given and consist of spaces alone, as in L" ". A
    // null name or any other text turns it on.
    bool off = subAppName && subIdList &&
               std::wstring(subAppName).find_first_not_of(L' ') == std::wstring::npos &&
               std::wstring(subIdList).find_first_not_of(L' ') == std::wstring::npos;
    w->themed = !off;
    return 0;
}

// ---- Drivers of geometry, lists and the mouse -----------------------------------------------------

void pfxWinSetWorkArea(const RECT& workArea) {
    g_workArea = workArea;
}

BOOL pfxWinTrackSizeLimits(HWND window, POINT& smallest, POINT& largest) {
    if (!findOrFail(window)) return FALSE;
    SendScope scope;
    MINMAXINFO mmi{};
    // The maximum starts at four screens each way, 7680 by 4320, and the minimum at 0 by 0, before
    // the window adjusts them in WM_GETMINMAXINFO.
    mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXSCREEN) * 4, GetSystemMetrics(SM_CYSCREEN) * 4};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    if (!find(window)) return FALSE;
    smallest = mmi.ptMinTrackSize;
    // A maximum below the minimum is raised to it.
    largest = POINT{std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x),
                    std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y)};
    return TRUE;
}

BOOL pfxWinResizeWindow(HWND window, int width, int height) {
    POINT smallest{}, largest{};
    if (!pfxWinTrackSizeLimits(window, smallest, largest)) return FALSE;
    SendScope scope;
    // Example: a minimum of 600 by 400 and a request of 300 by 900 give 600 by 900.
    width = std::clamp<int>(width, smallest.x, largest.x);
    height = std::clamp<int>(height, smallest.y, largest.y);
    return SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}

BOOL pfxWinSelectComboItem(HWND parent, int id, int index) {
    HWND c = GetDlgItem(parent, id);
    Window* w = find(c);
    if (!w || !w->enabled || w->builtin != Builtin::Combo || index < 0 || size_t(index) >= w->items.size())
        return FALSE;
    SendScope scope;
    // Unlike CB_SETCURSEL, this notifies the parent with CBN_SELCHANGE.
    w->selection = index;
    SendMessageW(reinterpret_cast<HWND>(w->parent), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(c));
    return TRUE;
}

void pfxWinMouseWheel(HWND window, int delta) {
    // The delta goes in the high word as a signed 16-bit value, so -120 becomes 0xFF88.
    if (findOrFail(window)) SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(short(delta))), 0);
}

BOOL pfxWinTypeText(HWND edit, const std::wstring& text) {
    Window* w = findOrFail(edit);
    if (!w || !w->enabled) return FALSE;
    SendScope scope;
    SetFocus(edit);
    if (!find(edit)) return FALSE;
    // Selecting all first makes the first typed character replace the old text, and each character
    // then sends its own EN_CHANGE.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t c : text) {
        if (!find(edit)) return FALSE;
        SendMessageW(edit, WM_CHAR, WPARAM(c), 1);
    }
    return TRUE;
}

BOOL pfxWinPressKey(HWND window, UINT vk) {
    if (!findOrFail(window)) return FALSE;
    SendScope scope;
    SendMessageW(window, WM_KEYDOWN, WPARAM(vk), 1);
    wchar_t c = 0;
    // Only these four keys produce a character, and their virtual-key codes equal their character
    // codes.
    if (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) c = wchar_t(vk);
    if (c && find(window)) SendMessageW(window, WM_CHAR, WPARAM(c), 1);
    if (find(window)) SendMessageW(window, WM_KEYUP, WPARAM(vk), 1);
    return TRUE;
}

int pfxWinMoveCount(HWND window) {
    Window* w = find(window);
    return w ? w->moveCount : 0;
}

int pfxWinSetTextCount(HWND window) {
    Window* w = find(window);
    return w ? w->setTextCount : 0;
}

void pfxWinFailDeferredMoves(bool fail) {
    g_failDeferred = fail;
}

namespace {
// The deepest window of `w`'s subtree under the screen point, or null.
Window* hitTest(Window* w, POINT pt) {
    // An invisible or disabled window hides its whole subtree from the point.
    if (!w->visible || !w->enabled) return nullptr;
    RECT r;
    GetWindowRect(reinterpret_cast<HWND>(w->handle), &r);
    if (pt.x < r.left || pt.x >= r.right || pt.y < r.top || pt.y >= r.bottom) return nullptr;
    // Later children lie on top of earlier ones.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Window* c = find(reinterpret_cast<HWND>(*it));
        if (!c) continue;
        if (Window* hit = hitTest(c, pt)) return hit;
    }
    // A static without SS_NOTIFY, or a tooltip, lets the point through. Its children are tested
    // first, though, and can still be hit.
    if (w->builtin == Builtin::Static && !(w->style & SS_NOTIFY)) return nullptr;  // transparent
    if (w->builtin == Builtin::Tooltip) return nullptr;
    return w;
}
}  // namespace

HWND pfxWinWindowFromPoint(POINT screen) {
    std::vector<Window*> tops;
    for (auto& [h, w] : g_windows)
        if (!w->parent) tops.push_back(w.get());
    // Topmost windows first, then newest first.
    std::stable_sort(tops.begin(), tops.end(), [](Window* a, Window* b) {
        bool ta = a->exStyle & WS_EX_TOPMOST, tb = b->exStyle & WS_EX_TOPMOST;
        if (ta != tb) return ta;
        return a->handle > b->handle;
    });
    for (Window* t : tops)
        if (Window* hit = hitTest(t, screen)) return reinterpret_cast<HWND>(hit->handle);
    return nullptr;
}

int pfxWinInvalidations(HWND window) {
    Window* w = find(window);
    return w ? w->invalidations : 0;
}

bool pfxWinRedrawEnabled(HWND window) {
    Window* w = find(window);
    return w && w->redraw;
}
