#pragma once
// The about and help window: product name and version, a painted logo, the help text in a
// scrolling read-only box, a credit line and two links (the web site and a support mail). One
// window at a time, with no owner: it lives until the user closes it. Opened by the panel's
// ABOUT  /  HELP button and by the object's rollup (openAboutWindow, panel_link.h).
#include <string>

#include "platform/win/gdi.h"
#include "platform/win/win_types.h"

constexpr int kAboutWebLinkId = 8001;
constexpr int kAboutSupportLinkId = 8002;
constexpr int kAboutCreditId = 8003;
constexpr int kAboutHelpBoxId = 8004;

constexpr COLORREF kAboutBackground = RGB(0x1E, 0x20, 0x24);
constexpr COLORREF kAboutTitle = RGB(0xEB, 0xF0, 0xF5);
constexpr COLORREF kAboutAccent = RGB(0x78, 0xFF, 0xBE);
constexpr COLORREF kAboutText = RGB(0xAA, 0xB4, 0xBE);

constexpr int kAboutMinWidth = 420;
constexpr int kAboutMinHeight = 320;

extern const wchar_t* const kAboutSiteAddress;
extern const wchar_t* const kAboutSupportAddress;  // a mailto: address

// The help text (CR LF line ends).
const std::wstring& aboutHelpText();

LRESULT CALLBACK aboutWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Places the help box, the credit line and the links for the window's client size.
void layoutAboutWindow(HWND window);
// Paints the logo: five circles on an arc, a body, two fins and two eyes.
void drawAboutLogo(HDC dc);
// The open window, or null.
HWND aboutWindow();
