/*
 * Emulates the GDI object and drawing calls on Cairo. Fonts, brushes and pens live in one
 * handle-keyed table; device contexts live in another, each owning a Cairo context that is either
 * a reference to the current paint target's context or a private 1x1 scratch surface used for
 * measuring. A drawing call finds its DC, wraps its Cairo work in begin and end, which clip to the
 * DC's rectangle and shift by its origin, and uses whichever font, brush and pen handles are
 * selected. Text drawn into a target is also appended to the target's log.
 */
#include "platform/win/gdi.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "platform/win/gdi_internal.h"
#include "platform/win/wide_text.h"
#include "platform/win/window_internal.h"

namespace {

enum class ObjType { Font, Brush, Pen };

// One record for all three kinds; type decides which fields matter: font for fonts, colour and
// hollow for brushes, those plus penWidth for pens. Stock objects are shared, not counted as live,
// and survive DeleteObject.
struct GdiObject {
    ObjType type;
    LOGFONTW font;
    COLORREF colour = 0;
    bool hollow = false;  // null brush or null pen
    int penWidth = 1;
    bool stock = false;
};

// A DC holds the handles, not copies, of its selected font, brush and pen; clip is in target
// coordinates and is applied before the ox, oy shift, while callers draw in client coordinates.
struct Dc {
    cairo_surface_t* scratch = nullptr;
    cairo_t* cr = nullptr;
    HWND window = nullptr;
    int ox = 0, oy = 0;
    RECT clip;
    // Borrowed from the paint target; null for scratch DCs, which log nothing.
    std::vector<PfxWinText>* log = nullptr;
    uintptr_t font = 0, brush = 0, pen = 0;
    COLORREF text = 0, bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    // Current point for LineTo, moved by MoveToEx and by every LineTo.
    POINT cur;
};

std::map<uintptr_t, GdiObject> g_objects;
std::map<uintptr_t, std::unique_ptr<Dc>> g_dcs;
// Object and DC handles count up from separate bases in steps of 0x10 and are not reused.
uintptr_t g_nextObject = 0x9000000, g_nextDc = 0xA000000;
// Non-stock objects created and not yet deleted, as pfxWinGdiObjectCount reports.
int g_liveObjects = 0;
// Stock index to handle, filled on first request so each stock object is made once.
std::map<int, uintptr_t> g_stock;
// Set by setPaintTarget; GetDC draws into it only for the window it names.
const pfxwin::PaintTarget* g_target = nullptr;

uintptr_t addObject(const GdiObject& o) {
    uintptr_t h = g_nextObject;
    g_nextObject += 0x10;
    g_objects[h] = o;
    if (!o.stock) ++g_liveObjects;
    return h;
}

const GdiObject* object(uintptr_t h) {
    auto it = g_objects.find(h);
    return it == g_objects.end() ? nullptr : &it->second;
}

Dc* dcOf(HDC h) {
    auto it = g_dcs.find(reinterpret_cast<uintptr_t>(h));
    return it == g_dcs.end() ? nullptr : it->second.get();
}

void setColour(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Begins drawing in the DC's client coordinates, clipped to the DC's rectangle.
void begin(Dc* d, bool antialias) {
    // The clip is set before the translate so its rectangle is taken in target coordinates;
    // translating first would shift it by the origin. The save is undone by end, which also drops
    // the clip and any fill rule or operator set in between.
    cairo_save(d->cr);
    cairo_rectangle(d->cr, d->clip.left, d->clip.top, d->clip.right - d->clip.left,
                    d->clip.bottom - d->clip.top);
    cairo_clip(d->cr);
    cairo_translate(d->cr, d->ox, d->oy);
    // Shapes are drawn aliased and text antialiased; DrawTextW and TextOutW pass true.
    cairo_set_antialias(d->cr, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
}
void end(Dc* d) {
    cairo_restore(d->cr);
}

// Fills the current path with the selected brush and strokes it with the selected pen.
void fillAndStroke(Dc* d) {
    const GdiObject* b = object(d->brush);
    const GdiObject* p = object(d->pen);
    if (b && !b->hollow) {
        setColour(d->cr, b->colour);
        // fill_preserve keeps the path for the stroke; new_path at the end clears it also when the
        // pen is hollow and nothing consumed it.
        cairo_fill_preserve(d->cr);
    }
    if (p && !p->hollow) {
        setColour(d->cr, p->colour);
        cairo_set_line_width(d->cr, std::max(1, p->penWidth));
        cairo_stroke(d->cr);
    }
    cairo_new_path(d->cr);
}

// The Cairo face, weight and pixel size of a font.
void applyFont(Dc* d) {
    const GdiObject* f = object(d->font);
    // With no font selected, or a handle no longer in the table, a zeroed LOGFONTW applies and the
    // size falls to the 12-pixel default.
    LOGFONTW lf = f ? f->font : LOGFONTW{};
    std::wstring face = lf.lfFaceName;
    // The interface faces (Segoe UI, Tahoma ...) set narrower than DejaVu Sans: the condensed cut
    // is the nearest in width (fontconfig falls back to DejaVu Sans where it is not installed).
    const char* family = face == L"Consolas" ? "DejaVu Sans Mono" : "DejaVu Sans Condensed";
    cairo_select_font_face(d->cr, family, lf.lfItalic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           lf.lfWeight >= FW_SEMIBOLD ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    double size = 12.0;
    // Negative height is the em size in pixels, positive the cell height: -12 gives 12, 14 gives
    // 14 / 1.164, about 12.03; zero keeps 12.
    if (lf.lfHeight < 0) size = -lf.lfHeight;
    if (lf.lfHeight > 0) size = lf.lfHeight / 1.164;  // cell height to em size of the DejaVu faces
    cairo_set_font_size(d->cr, size);
}

// L"&Save" becomes "Save", L"A && B" becomes "A & B", and a trailing "&" is dropped.
std::wstring stripPrefixes(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == L'&') {
            if (i + 1 < s.size() && s[i + 1] == L'&') {
                out += L'&';
                ++i;
            }
            continue;  // a single "&" marks the next character's underline
        }
        out += s[i];
    }
    return out;
}

double textWidth(Dc* d, const std::wstring& s) {
    cairo_text_extents_t e;
    std::string u = wideToUtf8(s);
    cairo_text_extents(d->cr, u.c_str(), &e);
    // The advance, not the ink extent, so trailing spaces add width; measured with whatever font
    // is set on the Cairo context at the time.
    return e.x_advance;
}

void logText(Dc* d, const std::wstring& text, const RECT& r) {
    if (!d->log || text.empty()) return;
    PfxWinText t;
    t.window = d->window;
    t.id = d->window ? GetDlgCtrlID(d->window) : 0;
    t.text = text;
    t.colour = d->text;
    // Shifted by the origin so the log holds target coordinates, the same ones the clip uses.
    t.rect = RECT{r.left + d->ox, r.top + d->oy, r.right + d->ox, r.bottom + d->oy};
    d->log->push_back(t);
}

// Splits text into the lines DrawTextW shows.
std::vector<std::wstring> layoutLines(Dc* d, const std::wstring& text, UINT format, double width) {
    std::vector<std::wstring> paras;
    // Single-line text loses its line breaks instead of being split: "a\r\nb" becomes "ab".
    if (format & DT_SINGLELINE) {
        std::wstring one;
        for (wchar_t c : text)
            if (c != L'\r' && c != L'\n') one += c;
        paras.push_back(one);
        return paras;
    }
    std::wstring cur;
    for (size_t i = 0; i < text.size(); ++i) {
        // CR is dropped and LF splits paragraphs, so "a\n\nb" gives three, the middle one empty.
        if (text[i] == L'\r') continue;
        if (text[i] == L'\n') {
            paras.push_back(cur);
            cur.clear();
            continue;
        }
        cur += text[i];
    }
    paras.push_back(cur);
    if (!(format & DT_WORDBREAK)) return paras;
    std::vector<std::wstring> lines;
    for (const std::wstring& p : paras) {
        std::wstring line;
        size_t i = 0;
        // An empty paragraph still takes a line so blank lines keep their height.
        if (p.empty()) lines.push_back(L"");
        while (i < p.size()) {
            size_t j = p.find(L' ', i);
            std::wstring word = p.substr(i, j == std::wstring::npos ? std::wstring::npos : j - i);
            std::wstring trial = line.empty() ? word : line + L" " + word;
            // Greedy fill at spaces: a word joins the line while it stays within width; a word
            // wider than width alone still gets a line of its own and is not split.
            if (!line.empty() && textWidth(d, trial) > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = trial;
            }
            if (j == std::wstring::npos) break;
            i = j + 1;
        }
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

namespace pfxwin {

void setPaintTarget(const PaintTarget* target) {
    g_target = target;
}

HDC createDc(const PaintTarget* target) {
    auto d = std::make_unique<Dc>();
    if (target) {
        // A reference is taken so deleteDc's cairo_destroy releases only this DC's share of the
        // target's context.
        d->cr = cairo_reference(target->cr);
        d->window = target->window;
        d->ox = target->originX;
        d->oy = target->originY;
        d->clip = target->clip;
        d->log = target->log;
    } else {
        // Without a target the DC draws on a 1x1 surface, which serves measuring calls such as
        // GetTextExtentPoint32W.
        d->scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        d->cr = cairo_create(d->scratch);
        d->clip = RECT{0, 0, 1, 1};
    }
    // Each new DC starts with the stock GUI font, white brush and black pen, created on first use.
    d->font = reinterpret_cast<uintptr_t>(GetStockObject(DEFAULT_GUI_FONT));
    d->brush = reinterpret_cast<uintptr_t>(GetStockObject(WHITE_BRUSH));
    d->pen = reinterpret_cast<uintptr_t>(GetStockObject(BLACK_PEN));
    uintptr_t h = g_nextDc;
    g_nextDc += 0x10;
    g_dcs[h] = std::move(d);
    return reinterpret_cast<HDC>(h);
}

void deleteDc(HDC dc) {
    auto it = g_dcs.find(reinterpret_cast<uintptr_t>(dc));
    if (it == g_dcs.end()) return;
    cairo_destroy(it->second->cr);
    if (it->second->scratch) cairo_surface_destroy(it->second->scratch);
    g_dcs.erase(it);
}

}  // namespace pfxwin

COLORREF GetSysColor(int index) {
    switch (index) {
        case COLOR_WINDOW:
            return RGB(255, 255, 255);
        case COLOR_BTNFACE:
            return RGB(225, 225, 225);
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
        default:
            return RGB(0, 0, 0);
    }
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const wchar_t* faceName) {
    LOGFONTW lf;
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = BYTE(italic);
    lf.lfUnderline = BYTE(underline);
    lf.lfStrikeOut = BYTE(strikeOut);
    lf.lfCharSet = BYTE(charSet);
    lf.lfOutPrecision = BYTE(outPrecision);
    lf.lfClipPrecision = BYTE(clipPrecision);
    lf.lfQuality = BYTE(quality);
    lf.lfPitchAndFamily = BYTE(pitchAndFamily);
    if (faceName) copyToWideBuffer(faceName, lf.lfFaceName, 32);
    return CreateFontIndirectW(&lf);
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
    if (!font) return nullptr;
    // The LOGFONTW is copied into the table, so the caller's structure may go away afterwards.
    GdiObject o{ObjType::Font, *font};
    return reinterpret_cast<HFONT>(addObject(o));
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    GdiObject o{ObjType::Brush, {}};
    o.colour = colour;
    return reinterpret_cast<HBRUSH>(addObject(o));
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    GdiObject o{ObjType::Pen, {}};
    o.colour = colour;
    o.hollow = style == PS_NULL;
    // A width of 0 or below becomes 1.
    o.penWidth = std::max(1, width);
    return reinterpret_cast<HPEN>(addObject(o));
}

HGDIOBJ GetStockObject(int index) {
    auto it = g_stock.find(index);
    if (it != g_stock.end()) return reinterpret_cast<HGDIOBJ>(it->second);
    // Starts as a brush; the switch turns it into a pen or font. An unknown index returns null and
    // caches nothing.
    GdiObject o{ObjType::Brush, {}};
    o.stock = true;
    switch (index) {
        case WHITE_BRUSH:
            o.colour = RGB(255, 255, 255);
            break;
        case BLACK_BRUSH:
            o.colour = 0;
            break;
        case NULL_BRUSH:
            o.hollow = true;
            break;
        case WHITE_PEN:
        case BLACK_PEN:
        case NULL_PEN:
            o.type = ObjType::Pen;
            o.colour = index == WHITE_PEN ? RGB(255, 255, 255) : 0;
            o.hollow = index == NULL_PEN;
            break;
        case DEFAULT_GUI_FONT:
            o.type = ObjType::Font;
            o.font.lfHeight = -12;
            o.font.lfWeight = FW_NORMAL;
            copyToWideBuffer(L"Segoe UI", o.font.lfFaceName, 32);
            break;
        default:
            return nullptr;
    }
    uintptr_t h = addObject(o);
    g_stock[index] = h;
    return reinterpret_cast<HGDIOBJ>(h);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
    Dc* d = dcOf(dc);
    const GdiObject* o = object(reinterpret_cast<uintptr_t>(obj));
    if (!d || !o) return nullptr;
    // The slot follows the object's kind, so selecting a pen replaces only the pen; the previous
    // handle is returned even if it has since been deleted.
    uintptr_t* slot = o->type == ObjType::Font ? &d->font : o->type == ObjType::Brush ? &d->brush : &d->pen;
    uintptr_t old = *slot;
    *slot = reinterpret_cast<uintptr_t>(obj);
    return reinterpret_cast<HGDIOBJ>(old);
}

BOOL DeleteObject(HGDIOBJ obj) {
    auto it = g_objects.find(reinterpret_cast<uintptr_t>(obj));
    if (it == g_objects.end()) return FALSE;
    // Stock objects report success and stay. Deleting an object still selected in a DC leaves that
    // DC with a handle object() no longer finds: shape fills, strokes and LineTo then skip it and
    // text falls back to the zeroed font.
    if (it->second.stock) return TRUE;
    g_objects.erase(it);
    --g_liveObjects;
    return TRUE;
}

int GetObjectW(HGDIOBJ obj, int size, void* out) {
    const GdiObject* o = object(reinterpret_cast<uintptr_t>(obj));
    if (!o || o->type != ObjType::Font) return 0;
    if (out && size >= int(sizeof(LOGFONTW))) *static_cast<LOGFONTW*>(out) = o->font;
    // The size is returned even with a null or too small buffer, so a caller can ask for it first.
    return int(sizeof(LOGFONTW));
}

int pfxWinGdiObjectCount() {
    return g_liveObjects;
}

HDC GetDC(HWND window) {
    // A null window passes; it gets the target DC only if the target also names no window.
    if (window && !IsWindow(window)) return nullptr;
    if (g_target && g_target->window == window) return pfxwin::createDc(g_target);
    return pfxwin::createDc(nullptr);
}

int ReleaseDC(HWND, HDC dc) {
    if (!dcOf(dc)) return 0;
    pfxwin::deleteDc(dc);
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    HDC dc = GetDC(window);
    if (paint) {
        paint->hdc = dc;
        paint->fErase = FALSE;
        // The paint rectangle is the whole client area, and fErase is always FALSE.
        GetClientRect(window, &paint->rcPaint);
    }
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (paint) ReleaseDC(window, paint->hdc);
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    Dc* d = dcOf(dc);
    // 0xFFFFFFFF marks an unknown DC; 0 would be black.
    if (!d) return 0xFFFFFFFFu;
    COLORREF old = d->text;
    d->text = colour;
    return old;
}

COLORREF GetTextColor(HDC dc) {
    Dc* d = dcOf(dc);
    return d ? d->text : 0;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    Dc* d = dcOf(dc);
    if (!d) return 0xFFFFFFFFu;
    COLORREF old = d->bk;
    d->bk = colour;
    return old;
}

int SetBkMode(HDC dc, int mode) {
    Dc* d = dcOf(dc);
    if (!d) return 0;
    int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

int FillRect(HDC dc, const RECT* r, HBRUSH brush) {
    Dc* d = dcOf(dc);
    const GdiObject* b = object(reinterpret_cast<uintptr_t>(brush));
    if (!d || !r || !b || b->type != ObjType::Brush) return 0;
    if (b->hollow) return 1;
    begin(d, false);
    setColour(d->cr, b->colour);
    cairo_rectangle(d->cr, r->left, r->top, r->right - r->left, r->bottom - r->top);
    cairo_fill(d->cr);
    end(d);
    return 1;
}

int FrameRect(HDC dc, const RECT* r, HBRUSH brush) {
    Dc* d = dcOf(dc);
    const GdiObject* b = object(reinterpret_cast<uintptr_t>(brush));
    if (!d || !r || !b || b->type != ObjType::Brush || r->right <= r->left || r->bottom <= r->top) return 0;
    begin(d, false);
    setColour(d->cr, b->colour);
    cairo_set_line_width(d->cr, 1);
    // Half-pixel offsets put the 1-pixel line on pixel centres inside the rectangle: {0,0,10,5}
    // frames columns 0 and 9 and rows 0 and 4.
    cairo_rectangle(d->cr, r->left + 0.5, r->top + 0.5, r->right - r->left - 1, r->bottom - r->top - 1);
    cairo_stroke(d->cr);
    end(d);
    return 1;
}

BOOL Rectangle(HDC dc, int l, int t, int r, int b) {
    Dc* d = dcOf(dc);
    if (!d || r <= l || b <= t) return FALSE;
    begin(d, false);
    // Same geometry as FrameRect: the outline lies on the pixels l..r-1 and t..b-1, and the fill
    // covers what it encloses.
    cairo_rectangle(d->cr, l + 0.5, t + 0.5, r - l - 1, b - t - 1);
    fillAndStroke(d);
    end(d);
    return TRUE;
}

BOOL RoundRect(HDC dc, int l, int t, int r, int b, int w, int h) {
    Dc* d = dcOf(dc);
    if (!d || r <= l || b <= t) return FALSE;
    begin(d, false);
    double x0 = l + 0.5, y0 = t + 0.5, x1 = r - 1.5, y1 = b - 1.5;
    // Corner radii are half of w and h, capped at half the shape so opposite corners cannot
    // overlap.
    double rx = std::min(w / 2.0, (x1 - x0) / 2), ry = std::min(h / 2.0, (y1 - y0) / 2);
    cairo_t* cr = d->cr;
    cairo_new_path(cr);
    auto corner = [&](double cx, double cy, double a0) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        // Each corner is a unit arc scaled to rx by ry; the 1e-3 floor keeps the scale from being
        // zero, which Cairo cannot invert.
        cairo_scale(cr, std::max(rx, 1e-3), std::max(ry, 1e-3));
        cairo_arc(cr, 0, 0, 1, a0, a0 + M_PI / 2);
        cairo_restore(cr);
    };
    // Corners run clockwise from top right; each cairo_arc joins its start to the previous end
    // with a straight side.
    corner(x1 - rx, y0 + ry, -M_PI / 2);
    corner(x1 - rx, y1 - ry, 0);
    corner(x0 + rx, y1 - ry, M_PI / 2);
    corner(x0 + rx, y0 + ry, M_PI);
    cairo_close_path(cr);
    fillAndStroke(d);
    end(d);
    return TRUE;
}

BOOL Ellipse(HDC dc, int l, int t, int r, int b) {
    Dc* d = dcOf(dc);
    if (!d || r <= l || b <= t) return FALSE;
    begin(d, false);
    // Centre and radii match the outline pixels: l=0, r=11 gives centre 5.5 after the half-pixel
    // shift and rx 5.
    double cx = (l + r - 1) / 2.0, cy = (t + b - 1) / 2.0;
    double rx = std::max((r - l - 1) / 2.0, 1e-3), ry = std::max((b - t - 1) / 2.0, 1e-3);
    cairo_save(d->cr);
    cairo_translate(d->cr, cx + 0.5, cy + 0.5);
    cairo_scale(d->cr, rx, ry);
    cairo_arc(d->cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(d->cr);
    fillAndStroke(d);
    end(d);
    return TRUE;
}

BOOL Polygon(HDC dc, const POINT* pts, int n) {
    Dc* d = dcOf(dc);
    if (!d || !pts || n < 2) return FALSE;
    begin(d, false);
    // Even-odd filling leaves self-overlapping parts hollow; end restores the previous fill rule.
    cairo_set_fill_rule(d->cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(d->cr, pts[0].x + 0.5, pts[0].y + 0.5);
    for (int i = 1; i < n; ++i) cairo_line_to(d->cr, pts[i].x + 0.5, pts[i].y + 0.5);
    cairo_close_path(d->cr);
    fillAndStroke(d);
    end(d);
    return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
    Dc* d = dcOf(dc);
    if (!d) return FALSE;
    if (previous) *previous = d->cur;
    d->cur = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    Dc* d = dcOf(dc);
    const GdiObject* p = d ? object(d->pen) : nullptr;
    if (!d) return FALSE;
    if (p && !p->hollow) {
        begin(d, false);
        setColour(d->cr, p->colour);
        cairo_set_line_width(d->cr, p->penWidth);
        cairo_move_to(d->cr, d->cur.x + 0.5, d->cur.y + 0.5);
        cairo_line_to(d->cr, x + 0.5, y + 0.5);
        cairo_stroke(d->cr);
        end(d);
    }
    // The point moves even with a hollow pen, since a later LineTo starts from here.
    d->cur = POINT{x, y};
    return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* r) {
    Dc* d = dcOf(dc);
    if (!d || !r) return FALSE;
    // A dotted frame: every other pixel of the outline inverted.
    begin(d, false);
    // Difference with white inverts each pixel, so drawing the same focus rectangle twice removes
    // it.
    cairo_set_operator(d->cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_set_source_rgb(d->cr, 1, 1, 1);
    for (int x = r->left; x < r->right; x += 2) {
        cairo_rectangle(d->cr, x, r->top, 1, 1);
        cairo_rectangle(d->cr, x, r->bottom - 1, 1, 1);
    }
    // Sides start at top+2 and stop before bottom-1 so they keep the two-pixel rhythm and do not
    // repeat pixels of the top and bottom rows.
    for (int y = r->top + 2; y < r->bottom - 1; y += 2) {
        cairo_rectangle(d->cr, r->left, y, 1, 1);
        cairo_rectangle(d->cr, r->right - 1, y, 1, 1);
    }
    cairo_fill(d->cr);
    end(d);
    return TRUE;
}

int DrawTextW(HDC dc, const wchar_t* text, int count, RECT* rect, UINT format) {
    Dc* d = dcOf(dc);
    if (!d || !text || !rect) return 0;
    // A negative count reads up to the terminator.
    std::wstring s = count < 0 ? std::wstring(text) : std::wstring(text, size_t(count));
    if (!(format & DT_NOPREFIX)) s = stripPrefixes(s);
    begin(d, true);
    applyFont(d);
    cairo_font_extents_t fe;
    cairo_font_extents(d->cr, &fe);
    // Each line is the font's full ascent plus descent, rounded up to whole pixels.
    double lineH = std::ceil(fe.ascent + fe.descent);
    double width = rect->right - rect->left;
    std::vector<std::wstring> lines = layoutLines(d, s, format, width);
    // The returned height comes from this first layout, even when squeezing below lays the text
    // out again.
    double total = lineH * double(lines.size());
    if (format & DT_CALCRECT) {
        double widest = 0;
        for (const std::wstring& l : lines) widest = std::max(widest, textWidth(d, l));
        // Without word breaking the box fits the widest line; with it the width stays the wrapping
        // width and only the bottom moves.
        if (!(format & DT_WORDBREAK)) rect->right = rect->left + LONG(std::ceil(widest));
        rect->bottom = rect->top + LONG(total);
        end(d);
        return int(total);
    }
    double y = rect->top;
    // Vertical alignment applies only to single-line text; other text starts at the top.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        y = rect->top + (rect->bottom - rect->top - lineH) / 2;
    if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) y = rect->bottom - lineH;
    if (!(format & DT_NOCLIP)) {
        cairo_rectangle(d->cr, rect->left, rect->top, width, rect->bottom - rect->top);
        cairo_clip(d->cr);
    }
    // Text wider than its clipped box is set narrower to fit rather than cut (this stand-in's
    // choice, so that no caption or status line of a fixed-size control loses its end): a single
    // line (a caption in its button) squeezed to its box, and word-broken text that needs more
    // lines than its box holds (a one-line status label) laid out again narrower until it fits
    // the lines there are; down to kLeastSqueeze of its width. Squeezed text is set and measured
    // without rounding each advance to whole pixels, so that its width scales exactly.
    constexpr double kLeastSqueeze = 0.35;
    auto unhinted = [d] {
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_get_font_options(d->cr, options);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(d->cr, options);
        cairo_font_options_destroy(options);
    };
    double squeezeAll = 1.0;  // word-broken text squeezed as a whole
    // A last line counts as fitting when about three quarters of it shows: with lineH 15 a
    // 24-pixel box holds 1 line (1.6 + 0.25 floors to 1), a 27-pixel box 2.
    const size_t fitLines = size_t(std::max(1.0, std::floor((rect->bottom - rect->top) / lineH + 0.25)));
    if (!(format & DT_SINGLELINE) && (format & DT_WORDBREAK) && !(format & DT_NOCLIP) &&
        lines.size() > fitLines && width > 8.0) {
        unhinted();
        // Tries 0.95, 0.90 and so on down to 0.35, each time wrapping at the width the squeezed
        // text would fill with 3 pixels clear at each side: width 106 at 0.8 wraps at 125. If no
        // try fits, 0.35 stays.
        for (double k = 0.95; k > kLeastSqueeze - 1e-9; k -= 0.05) {
            squeezeAll = std::max(k, kLeastSqueeze);
            lines = layoutLines(d, s, format, (width - 6.0) / squeezeAll);
            if (lines.size() <= fitLines) break;
        }
    }
    std::wstring shown;
    for (const std::wstring& l : lines) {
        double w = textWidth(d, l);
        double squeeze = squeezeAll;
        if (squeeze < 1.0) {
            unhinted();  // each squeezed line below sets the hinting back when drawn
            w = textWidth(d, l) * squeeze;
        } else if ((format & DT_SINGLELINE) && !(format & DT_NOCLIP) && w > width - 4.0 && width > 8.0) {
            // A single line wider than its box less 4 pixels is squeezed: width 100 and a
            // 150-pixel caption give 94 / 150, about 0.63, spanning 94 pixels; a 400-pixel one
            // stops at 0.35, 140 pixels, and the clip cuts the rest.
            unhinted();
            w = textWidth(d, l);
            squeeze = std::max(kLeastSqueeze, (width - 6.0) / w);  // 3 pixels clear at each end
            w *= squeeze;
        }
        double x = rect->left;
        if (format & DT_CENTER) x = rect->left + (width - w) / 2;
        if (format & DT_RIGHT) x = rect->right - w;
        // The opaque background covers only each line's own width, not the whole box.
        if (d->bkMode == OPAQUE) {
            setColour(d->cr, d->bk);
            cairo_rectangle(d->cr, std::floor(x), std::floor(y), std::ceil(w), lineH);
            cairo_fill(d->cr);
        }
        setColour(d->cr, d->text);
        std::string u = wideToUtf8(l);
        if (squeeze < 1.0) {
            cairo_save(d->cr);
            // The baseline is rounded to a whole pixel before the horizontal scale so the glyphs
            // are squeezed only sideways.
            cairo_translate(d->cr, std::round(x), std::round(y + fe.ascent));
            cairo_scale(d->cr, squeeze, 1.0);
            cairo_move_to(d->cr, 0, 0);
            cairo_show_text(d->cr, u.c_str());
            cairo_restore(d->cr);
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_get_font_options(d->cr, options);
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_DEFAULT);
            cairo_set_font_options(d->cr, options);
            cairo_font_options_destroy(options);
        } else {
            cairo_move_to(d->cr, std::round(x), std::round(y + fe.ascent));
            cairo_show_text(d->cr, u.c_str());
        }
        // Lines are joined with LF for the log, which records the whole box, not each line's
        // place.
        if (!shown.empty()) shown += L"\n";
        shown += l;
        y += lineH;
    }
    end(d);
    logText(d, shown, *rect);
    return int(total);
}

BOOL TextOutW(HDC dc, int x, int y, const wchar_t* text, int count) {
    Dc* d = dcOf(dc);
    if (!d || !text) return FALSE;
    std::wstring s = count < 0 ? std::wstring(text) : std::wstring(text, size_t(count));
    begin(d, true);
    applyFont(d);
    cairo_font_extents_t fe;
    cairo_font_extents(d->cr, &fe);
    double w = textWidth(d, s), h = std::ceil(fe.ascent + fe.descent);
    if (d->bkMode == OPAQUE) {
        setColour(d->cr, d->bk);
        cairo_rectangle(d->cr, x, y, std::ceil(w), h);
        cairo_fill(d->cr);
    }
    setColour(d->cr, d->text);
    // y is the top of the text: the baseline sits the rounded ascent below it, and no alignment
    // applies.
    cairo_move_to(d->cr, x, y + std::round(fe.ascent));
    std::string u = wideToUtf8(s);
    cairo_show_text(d->cr, u.c_str());
    end(d);
    logText(d, s, RECT{x, y, x + LONG(std::ceil(w)), y + LONG(h)});
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, const wchar_t* text, int count, SIZE* size) {
    Dc* d = dcOf(dc);
    if (!d || !text || !size) return FALSE;
    std::wstring s = count < 0 ? std::wstring(text) : std::wstring(text, size_t(count));
    // Save and restore keep the font chosen for measuring from lasting on the Cairo context, which
    // a target DC shares with its target; measuring needs no clip or origin.
    cairo_save(d->cr);
    applyFont(d);
    cairo_font_extents_t fe;
    cairo_font_extents(d->cr, &fe);
    size->cx = LONG(std::ceil(textWidth(d, s)));
    // Height is the line height DrawTextW uses, not the ink of this text; ampersands are measured
    // as written.
    size->cy = LONG(std::ceil(fe.ascent + fe.descent));
    cairo_restore(d->cr);
    return TRUE;
}
