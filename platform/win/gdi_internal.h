#pragma once
// Device contexts of the GDI stand-in, shared by gdi.cpp and render.cpp.
#include <cairo.h>

#include <vector>

#include "platform/win/gdi.h"

namespace pfxwin {

// The painting target of the render in progress: pfxWinRenderWindow sets it for the window it is
// painting, so that BeginPaint and GetDC of that window draw into the picture.
struct PaintTarget {
    cairo_t* cr = nullptr;
    HWND window = nullptr;
    int originX = 0, originY = 0;  // the window's client origin in the picture
    RECT clip;                     // in picture coordinates
    std::vector<PfxWinText>* log = nullptr;
};
void setPaintTarget(const PaintTarget* target);

// A device context drawing into `target` (or into a scratch bitmap when `target` is null).
HDC createDc(const PaintTarget* target);
void deleteDc(HDC dc);

}  // namespace pfxwin
