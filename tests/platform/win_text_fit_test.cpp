// Text in a box: a single-line caption drawn whole when wider than its box (set narrower, not cut
// at both ends), and at its measured width when it fits; word-broken text that needs more lines
// than its box holds (a one-line status label) set narrower on the lines there are.
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/gdi.h"
#include "platform/win/gdi_internal.h"

namespace {

struct Ink {
    int left = -1, right = -1;  // columns with any lit pixel; -1 when none
};

Ink drawCaption(const wchar_t* text, int boxLeft, int boxWidth, int* measured,
                UINT format = DT_SINGLELINE | DT_CENTER | DT_VCENTER, int boxHeight = 32,
                std::vector<PfxWinText>* shown = nullptr) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 40);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    pfxwin::PaintTarget target;
    target.cr = cr;
    target.clip = RECT{0, 0, 600, 40};
    target.log = shown;
    HDC dc = pfxwin::createDc(&target);
    HFONT font = CreateFontW(-16, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    SIZE size{};
    GetTextExtentPoint32W(dc, text, -1, &size);
    *measured = int(size.cx);
    RECT box{boxLeft, 4, boxLeft + (boxWidth > 0 ? boxWidth : int(size.cx) + 20), 4 + boxHeight};
    DrawTextW(dc, text, -1, &box, format);
    SelectObject(dc, old);
    DeleteObject(font);
    pfxwin::deleteDc(dc);
    cairo_surface_flush(s);
    Ink ink;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int x = 0; x < 600; ++x)
        for (int y = 0; y < 40; ++y) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x];
            if ((p & 0xFF) > 40) {
                if (ink.left < 0) ink.left = x;
                ink.right = x;
                break;
            }
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return ink;
}

TEST(WinTextFit, ACaptionALittleWiderThanItsButtonIsDrawnWhole) {
    int measured = 0;
    drawCaption(L"KEY EVERYTHING AT THIS FRAME", 50, 0, &measured);
    ASSERT_GT(measured, 100);
    const int box = measured * 9 / 10;  // 10 % too narrow
    const Ink ink = drawCaption(L"KEY EVERYTHING AT THIS FRAME", 50, box, &measured);
    ASSERT_GE(ink.left, 0);
    // Nothing cut at the box's edges: the first and last letters end inside it.
    EXPECT_GT(ink.left, 50) << "the first letter is whole";
    EXPECT_LT(ink.right, 50 + box - 1) << "the last letter is whole";
    EXPECT_LT(ink.left, 50 + 8);
    EXPECT_GT(ink.right, 50 + box - 9);
}

TEST(WinTextFit, ACaptionThatFitsKeepsItsMeasuredWidth) {
    int measured = 0;
    const Ink ink = drawCaption(L"LOAD PRESET", 50, 0, &measured);
    ASSERT_GE(ink.left, 0);
    EXPECT_NEAR(ink.right - ink.left + 1, measured, 3) << "drawn as wide as measured";
}

TEST(WinTextFit, TextFarWiderThanItsBoxIsNarrowedNeverCut) {
    // A caption twice as wide as its button, and a status text two and a half lines long in a
    // label one line high: each is drawn whole, on the lines its box holds, from edge to edge.
    const wchar_t* status = L"physics: releases above 29 deg  |  runs at ~16 units/s on a 35 deg slope";
    struct Case {
        const char* name;
        const wchar_t* text;
        UINT format;
        int boxHeight;
        int widthPercent;  // of the text's measured width
    } cases[] = {
        {"caption at half its width", L"KEY EVERYTHING AT THIS FRAME", DT_SINGLELINE | DT_CENTER | DT_VCENTER,
         32, 50},
        {"status text in a one-line label", status, DT_WORDBREAK, 20, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int measured = 0;
        drawCaption(c.text, 50, 0, &measured);
        ASSERT_GT(measured, 100);
        const int box = measured * c.widthPercent / 100;
        std::vector<PfxWinText> shown;
        const Ink ink = drawCaption(c.text, 50, box, &measured, c.format, c.boxHeight, &shown);
        ASSERT_GE(ink.left, 0);
        EXPECT_GE(ink.left, 50) << "the first letter is whole";
        EXPECT_LT(ink.right, 50 + box - 1) << "the last letter is whole";
        EXPECT_GT(ink.right, 50 + box * 3 / 4) << "set across most of the box";
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, std::wstring(c.text)) << "on one line, whole";
    }
}

}  // namespace
