#pragma once
// The window records behind the window calls, shared by the files of the window stand-in
// (window.cpp, tooltip.cpp, gdi.cpp, render.cpp). Nothing outside platform/win includes this.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/window.h"

namespace pfxwin {

enum class Builtin { None, Button, Static, Edit, Trackbar, Combo, Tooltip, Dialog };

struct Tool {
    UINT flags = 0;
    uintptr_t owner = 0;
    UINT_PTR id = 0;  // the tool's window handle when TTF_IDISHWND
    RECT rect;
    std::wstring text;
};

struct Window {
    uintptr_t handle = 0;
    uintptr_t parent = 0;
    uintptr_t owner = 0;  // a top-level window's owner (destroyed with it)
    std::vector<uintptr_t> children;
    std::wstring cls;
    std::wstring text;
    int id = 0;
    DWORD style = 0, exStyle = 0;
    Builtin builtin = Builtin::None;
    WNDPROC wndProc = nullptr;
    DLGPROC dlgProc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0, dlgUser = 0, msgResult = 0;
    bool enabled = true, visible = false, destroying = false;
    int x = 0, y = 0, cx = 0, cy = 0;  // window rectangle in the parent's client area (screen for top level)
    uintptr_t font = 0;
    bool redraw = true, themed = true;
    int invalidations = 0;
    int moveCount = 0;     // SetWindowPos calls that placed the window
    int setTextCount = 0;  // WM_SETTEXT messages received
    // edit box
    bool editModified = false, editSelectAll = false;
    UINT check = BST_UNCHECKED;
    UINT buttonState = 0;  // BST_PUSHED while pressed
    int tbMin = 0, tbMax = 100, tbPos = 0;
    // drop-down list
    std::vector<std::wstring> items;
    int selection = -1;
    // vertical scroll bar
    int sbMin = 0, sbMax = 0, sbPage = 0, sbPos = 0, sbTrack = 0;
    // tooltip window
    std::vector<Tool> tools;
    int tipMaxWidth = -1, tipInitial = 500, tipAutopop = 5000, tipReshow = 100;
    bool tipActive = true;
};

// The live window of a handle, or null.
Window* findWindow(HWND h);
inline HWND handleOf(const Window* w) {
    return reinterpret_cast<HWND>(w->handle);
}
// Insets of the non-client area of a window with `style` (left, top, right, bottom), the vertical
// scroll bar included.
RECT nonClientInsets(DWORD style);
// The same for a window (a drop-down list's WS_VSCROLL belongs to its open list, not to it).
RECT nonClientInsetsOf(const Window* w);
// Every live window, children after their parent in creation order.
std::vector<Window*> allWindows();
// The built-in messages of a tooltip window (tooltip.cpp); `handled` false for any other message.
LRESULT tooltipMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled);

}  // namespace pfxwin
