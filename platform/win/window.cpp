#include "platform/win/window.h"

#include <algorithm>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>

#include "platform/win/sysinfo.h"

namespace {

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr UINT kMinTimerMs = 10;  // the shortest period Windows grants
constexpr int kMaxDispatchPerCall = 100000;

enum class Builtin { None, Button, Static, Edit, Trackbar, Dialog };

struct Window {
    uintptr_t handle = 0;
    uintptr_t parent = 0;
    std::vector<uintptr_t> children;
    std::wstring cls;
    std::wstring text;
    int id = 0;
    DWORD style = 0;
    Builtin builtin = Builtin::None;
    WNDPROC wndProc = nullptr;
    DLGPROC dlgProc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0, dlgUser = 0, msgResult = 0;
    bool enabled = true, visible = false, destroying = false;
    UINT check = BST_UNCHECKED;
    int tbMin = 0, tbMax = 100, tbPos = 0;
};

struct RegisteredClass {
    std::wstring name;
    WNDPROC proc;
    HINSTANCE instance;
};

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

std::map<uintptr_t, std::unique_ptr<Window>> g_windows;
uintptr_t g_nextWindow = 0x10000;
std::map<std::wstring, RegisteredClass> g_classes;  // by lower-case name
std::vector<Timer> g_timers;
std::deque<Posted> g_posted;
std::map<std::pair<HINSTANCE, int>, DialogTemplate> g_dialogs;

std::wstring lower(const std::wstring& s) {
    std::wstring r = s;
    for (wchar_t& c : r) c = wchar_t(std::towlower(wint_t(c)));
    return r;
}

Window* find(HWND h) {
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    return it == g_windows.end() ? nullptr : it->second.get();
}

Window* findOrFail(HWND h) {
    Window* w = find(h);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

Builtin builtinClass(const std::wstring& cls) {
    std::wstring c = lower(cls);
    if (c == L"button") return Builtin::Button;
    if (c == L"static") return Builtin::Static;
    if (c == L"edit") return Builtin::Edit;
    if (c == L"msctls_trackbar32") return Builtin::Trackbar;
    if (c == L"#32770") return Builtin::Dialog;
    return Builtin::None;
}

LRESULT textMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    switch (message) {
        case WM_SETTEXT:
            w->text = lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"";
            return TRUE;
        case WM_GETTEXT: {
            wchar_t* out = reinterpret_cast<wchar_t*>(lParam);
            size_t cap = size_t(wParam);
            if (!out || cap == 0) return 0;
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
    if (w->builtin == Builtin::Button) {
        if (message == BM_GETCHECK) return LRESULT(w->check);
        if (message == BM_SETCHECK) {
            w->check = UINT(wParam);
            return 0;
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
                w->tbPos = std::clamp(int(lParam), w->tbMin, std::max(w->tbMin, w->tbMax));
                return 0;
            case TBM_SETRANGE:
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

HWND createWindow(const std::wstring& cls, const std::wstring& text, DWORD style, HWND parent, int id,
                  HINSTANCE instance, LPVOID param, int x, int y, int cx, int cy, DWORD exStyle) {
    Builtin builtin = builtinClass(cls);
    const RegisteredClass* rc = nullptr;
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
    w->parent = p ? p->handle : 0;
    w->cls = rc ? rc->name : cls;
    w->text = text;
    w->id = (style & WS_CHILD) ? id : 0;
    w->style = style;
    w->builtin = builtin;
    w->wndProc = rc ? rc->proc : nullptr;
    w->instance = instance;
    w->enabled = !(style & WS_DISABLED);
    w->visible = (style & WS_VISIBLE) != 0;
    HWND h = reinterpret_cast<HWND>(w->handle);
    if (p) p->children.push_back(w->handle);
    WNDPROC proc = w->wndProc;
    g_windows[w->handle] = std::move(w);
    if (proc) {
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
        if (proc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
            DestroyWindow(h);
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return h;
}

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
    if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring key = lower(wc->lpszClassName);
    if (g_classes.count(key) || builtinClass(key) != Builtin::None) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    g_classes[key] = RegisteredClass{wc->lpszClassName, wc->lpfnWndProc, wc->hInstance};
    return ATOM(0xC000 + (g_classes.size() & 0x3FFF));
}

BOOL UnregisterClassW(const wchar_t* className, HINSTANCE) {
    if (!className) return FALSE;
    return g_classes.erase(lower(className)) ? TRUE : FALSE;
}

// ---- Windows ----------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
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
    if (w->destroying) return TRUE;  // already on its way out (a WM_DESTROY handler called again)
    std::vector<uintptr_t> all;
    collectSubtree(w->handle, all);
    for (uintptr_t h : all) g_windows[h]->destroying = true;
    // Parent first, then children, as Windows does.
    for (uintptr_t h : all) {
        Window* x = find(reinterpret_cast<HWND>(h));
        if (x) SendMessageW(reinterpret_cast<HWND>(h), WM_DESTROY, 0, 0);
    }
    for (uintptr_t h : all) {
        g_timers.erase(
            std::remove_if(g_timers.begin(), g_timers.end(), [h](const Timer& t) { return t.window == h; }),
            g_timers.end());
        auto it = g_windows.find(h);
        if (it == g_windows.end()) continue;
        if (Window* p = find(reinterpret_cast<HWND>(it->second->parent))) {
            auto& c = p->children;
            c.erase(std::remove(c.begin(), c.end(), h), c.end());
        }
        g_windows.erase(it);
    }
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return find(window) ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
    Window* w = findOrFail(window);
    return w ? reinterpret_cast<HWND>(w->parent) : nullptr;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = find(window);
    if (!w) return 0;
    bool handled = false;
    LRESULT r = textMessage(w, message, wParam, lParam, &handled);
    if (handled) return r;
    if (message == WM_CLOSE) DestroyWindow(window);
    return 0;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = findOrFail(window);
    if (!w) return 0;
    bool handled = false;
    LRESULT r = controlMessage(w, message, wParam, lParam, &handled);
    if (handled) return r;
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
        if (message == WM_CLOSE) return 0;  // a dialog closes itself through its procedure
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (w->wndProc) return w->wndProc(window, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!findOrFail(window)) return FALSE;
    g_posted.push_back(Posted{window, message, wParam, lParam});
    return TRUE;
}

BOOL SetWindowTextW(HWND window, const wchar_t* text) {
    if (!findOrFail(window)) return FALSE;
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
    DWORD style = WS_VISIBLE | (parent ? WS_CHILD : WS_POPUP);
    HWND dlg = createWindow(WC_DIALOGW, tmpl.caption, style, parent, 0, instance, nullptr, 0, 0, tmpl.width,
                            tmpl.height, 0);
    if (!dlg) return nullptr;
    find(dlg)->dlgProc = dialogProc;
    HWND first = nullptr;
    for (const DialogItemTemplate& item : tmpl.items) {
        HWND c = createWindow(item.className, item.text, item.style | WS_CHILD, dlg, item.id, instance,
                              nullptr, item.x, item.y, item.cx, item.cy, 0);
        if (!first) first = c;
    }
    if (dialogProc) SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
    return IsWindow(dlg) ? dlg : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
    Window* d = findOrFail(dialog);
    if (!d) return nullptr;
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
    UINT period = std::max(elapseMs, kMinTimerMs);
    uint64_t due = GetTickCount64() + period;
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
    for (const Timer& t : g_timers)
        if (t.due <= nowMs) due.push_back(t);
    int sent = 0;
    for (const Timer& d : due) {
        // A handler may have killed or reset this timer, or destroyed its window.
        auto it = std::find_if(g_timers.begin(), g_timers.end(),
                               [&](const Timer& t) { return t.window == d.window && t.id == d.id; });
        if (it == g_timers.end() || it->due > nowMs) continue;
        it->due = nowMs + it->period;
        TIMERPROC proc = it->proc;
        HWND h = reinterpret_cast<HWND>(d.window);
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
    if (!w || !w->enabled) return FALSE;
    if (w->builtin == Builtin::Button && (w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
        w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    SendMessageW(reinterpret_cast<HWND>(w->parent), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(c));
    return TRUE;
}

BOOL pfxWinMoveTrackbar(HWND dialog, int id, int pos, bool dragging) {
    HWND c = GetDlgItem(dialog, id);
    Window* w = find(c);
    if (!w || !w->enabled || w->builtin != Builtin::Trackbar) return FALSE;
    w->tbPos = std::clamp(pos, w->tbMin, std::max(w->tbMin, w->tbMax));
    WORD code = dragging ? TB_THUMBTRACK : TB_ENDTRACK;
    SendMessageW(reinterpret_cast<HWND>(w->parent), WM_HSCROLL, MAKEWPARAM(code, w->tbPos),
                 reinterpret_cast<LPARAM>(c));
    return TRUE;
}

std::vector<HWND> pfxWinTopLevelWindows() {
    std::vector<HWND> out;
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
