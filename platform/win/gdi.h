#pragma once
// Stand-in for the GDI painting calls of the panel: fonts, brushes and pens, device contexts
// that paint into a 32-bit bitmap through Cairo, and the painting messages.
//
// Fonts: "Segoe UI" is drawn with DejaVu Sans and "Consolas" with DejaVu Sans Mono (every other
// face with DejaVu Sans); a weight of 600 or more is bold. A negative height is the character
// height (the em size), a positive one the cell height. Shapes (rectangles, rounded rectangles,
// ellipses, polygons, lines, focus rectangles) are drawn unantialiased, pixel for pixel as GDI
// draws them: a 1-px pen outlines the pixels from left to right - 1 and top to bottom - 1, and the
// brush fills what lies inside. Text is antialiased.
//
// Painting happens only inside pfxWinRenderWindow, which paints a window tree through the real
// messages: WM_ERASEBKGND and WM_PAINT for windows with a procedure of their own, WM_CTLCOLOR* to
// ask the parent for the colours of a standard control, WM_DRAWITEM for owner-drawn buttons, and
// the standard controls drawn by the stand-in itself. Each text drawn is logged (after prefix
// processing) with its colour, so a test can read what a user would see. A device context taken
// outside a render (GetDC) measures text and draws into a scratch bitmap.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/window.h"

typedef DWORD COLORREF;
#define RGB(r, g, b)                                                                                  \
    (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<DWORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c)&0xff))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xff))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xff))

typedef void* HDC;
typedef void* HGDIOBJ;
typedef void* HFONT;
typedef void* HBRUSH;
typedef void* HPEN;

struct SIZE {
    LONG cx = 0, cy = 0;
};

struct LOGFONTW {
    LONG lfHeight = 0, lfWidth = 0, lfEscapement = 0, lfOrientation = 0, lfWeight = 0;
    BYTE lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0, lfOutPrecision = 0,
         lfClipPrecision = 0, lfQuality = 0, lfPitchAndFamily = 0;
    wchar_t lfFaceName[32] = {};
};
constexpr int FW_NORMAL = 400;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr int FW_HEAVY = 900;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD CLEARTYPE_QUALITY = 5;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD FF_DONTCARE = 0;
constexpr DWORD FF_SWISS = 0x20;

constexpr int PS_SOLID = 0;
constexpr int PS_NULL = 5;

constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int DEFAULT_GUI_FONT = 17;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// DrawTextW formats.
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

// System colours.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNTEXT = 18;
COLORREF GetSysColor(int index);

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    BOOL fErase = FALSE;
    RECT rcPaint;
};

// Owner drawing.
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 1;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
    UINT CtlType = 0, CtlID = 0, itemID = 0, itemAction = 0, itemState = 0;
    HWND hwndItem = nullptr;
    HDC hDC = nullptr;
    RECT rcItem;
    ULONG_PTR itemData = 0;
};

// ---- Objects -----------------------------------------------------------------------------------
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const wchar_t* faceName);
HFONT CreateFontIndirectW(const LOGFONTW* font);
HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);
// Stock objects are never counted and never deleted.
HGDIOBJ GetStockObject(int index);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
// The LOGFONTW of a font (returns sizeof(LOGFONTW)), 0 for anything else.
int GetObjectW(HGDIOBJ object, int size, void* out);

// ---- Device contexts ---------------------------------------------------------------------------
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// ---- Drawing -----------------------------------------------------------------------------------
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
BOOL Polygon(HDC dc, const POINT* points, int count);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL DrawFocusRect(HDC dc, const RECT* rect);
// Single line or several lines (CR LF or LF), word-wrapped with DT_WORDBREAK; "&&" shows one "&"
// and a single "&" is dropped unless DT_NOPREFIX. Returns the height of the text.
int DrawTextW(HDC dc, const wchar_t* text, int count, RECT* rect, UINT format);
BOOL TextOutW(HDC dc, int x, int y, const wchar_t* text, int count);
BOOL GetTextExtentPoint32W(HDC dc, const wchar_t* text, int count, SIZE* size);

// ---- Rendering for the host program and tests ---------------------------------------------------
// A 32-bit picture, 0xAARRGGBB per pixel (alpha 0xFF), rows top to bottom.
struct PfxWinBitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
// One text drawn during a render: the window it belongs to, its control id, the text as shown,
// its colour and its rectangle in the picture.
struct PfxWinText {
    HWND window = nullptr;
    int id = 0;
    std::wstring text;
    COLORREF colour = 0;
    RECT rect;
};
// Paints the client area of `window` (a top-level window) with all its visible children into
// `out`; `texts` (when not null) receives every text drawn, in drawing order. FALSE when the
// window does not exist or its client area is empty.
BOOL pfxWinRenderWindow(HWND window, PfxWinBitmap& out, std::vector<PfxWinText>* texts);
// Fonts, brushes and pens created and not yet deleted (stock objects excluded).
int pfxWinGdiObjectCount();
// Converts a COLORREF to the picture's 0xAARRGGBB.
inline uint32_t pfxWinArgb(COLORREF c) {
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}
