#pragma once
// Stand-in for the common-controls tooltip window: a top-level window of class
// TOOLTIPS_CLASSW that holds tools (a window, or a rectangle of a window, with a text) and shows
// the text of the tool under a resting pointer. There is no pointer here: pfxWinTooltipAt reports
// the text a pointer resting at a screen point would show.
#include <string>

#include "platform/win/window.h"

#define TOOLTIPS_CLASSW L"tooltips_class32"

constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;

constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_SUBCLASS = 0x0010;

constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_GETDELAYTIME = WM_USER + 21;
constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;
constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
constexpr UINT TTM_DELTOOLW = WM_USER + 51;

constexpr WPARAM TTDT_AUTOMATIC = 0;
constexpr WPARAM TTDT_RESHOW = 1;
constexpr WPARAM TTDT_AUTOPOP = 2;
constexpr WPARAM TTDT_INITIAL = 3;

struct TOOLINFOW {
    UINT cbSize = sizeof(TOOLINFOW);
    UINT uFlags = 0;
    HWND hwnd = nullptr;  // the window that owns the tool
    UINT_PTR uId = 0;     // the tool's window handle with TTF_IDISHWND, else an application id
    RECT rect;            // the tool's rectangle in hwnd's client area (without TTF_IDISHWND)
    HINSTANCE hinst = nullptr;
    wchar_t* lpszText = nullptr;
    LPARAM lParam = 0;
};

// The text the tooltip windows would show for a pointer resting at `screen`: the tool of an
// active tooltip window whose window is the one under the point (statics without SS_NOTIFY are
// transparent) or whose rectangle holds the point. Empty when no tip would show.
std::wstring pfxWinTooltipAt(POINT screen);
