// pfxWinRenderWindow: paints a window tree into a picture through the painting messages, and
// draws the standard controls the way their classes do.
#include <algorithm>

#include "platform/win/gdi.h"
#include "platform/win/gdi_internal.h"
#include "platform/win/window_internal.h"

namespace {

using pfxwin::Builtin;
using pfxwin::PaintTarget;
using pfxwin::Window;

// An empty overlap is clamped to zero width or height rather than inverted; a={0,0,10,10} and
// b={20,0,30,10} give {20,0,20,10}.
RECT intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Asks the parent for the colours of a control (WM_CTLCOLOR*): the parent sets the text and
// background colours on `dc` and returns the brush to fill with (null: the class defaults).
HBRUSH askColours(Window* w, HDC dc, UINT message) {
    // A control without a parent has nobody to ask, so it always gets the class colours.
    if (!w->parent) return nullptr;
    return reinterpret_cast<HBRUSH>(SendMessageW(reinterpret_cast<HWND>(w->parent), message,
                                                 reinterpret_cast<WPARAM>(dc), LPARAM(w->handle)));
}

void fillDefault(HDC dc, const RECT& r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Fills a control with the brush its parent answers to `message`, or with `fallback` when the
// parent gives none. Returns the parent's brush.
HBRUSH fillBackground(Window* w, HDC dc, const RECT& rc, UINT message, COLORREF fallback) {
    HBRUSH b = askColours(w, dc, message);
    if (b)
        FillRect(dc, &rc, b);
    else
        fillDefault(dc, rc, fallback);
    // Callers use the returned brush to tell whether the parent chose the colours; the check box's
    // text colour depends on it.
    return b;
}

void selectFont(Window* w, HDC dc) {
    if (w->font) SelectObject(dc, reinterpret_cast<HGDIOBJ>(w->font));
}

void drawStatic(Window* w, HDC dc, const RECT& rc) {
    fillBackground(w, dc, rc, WM_CTLCOLORSTATIC, GetSysColor(COLOR_BTNFACE));
    selectFont(w, dc);
    SetBkMode(dc, TRANSPARENT);
    UINT fmt = DT_WORDBREAK;
    // The low two style bits hold the alignment; a value matching neither SS_CENTER nor SS_RIGHT
    // adds no flag.
    if ((w->style & 0x3) == SS_CENTER) fmt |= DT_CENTER;
    if ((w->style & 0x3) == SS_RIGHT) fmt |= DT_RIGHT;
    if (w->style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
    RECT r = rc;
    DrawTextW(dc, w->text.c_str(), -1, &r, fmt);
}

void drawEdit(Window* w, HDC dc, const RECT& rc) {
    // Read-only and disabled edits ask for, and fall back to, the static colours instead of the
    // edit ones.
    bool staticLook = (w->style & ES_READONLY) || !w->enabled;
    fillBackground(w, dc, rc, staticLook ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT,
                   staticLook ? GetSysColor(COLOR_BTNFACE) : GetSysColor(COLOR_WINDOW));
    selectFont(w, dc);
    SetBkMode(dc, TRANSPARENT);
    UINT fmt = DT_NOPREFIX;
    if ((w->style & 0x3) == ES_CENTER) fmt |= DT_CENTER;
    if ((w->style & 0x3) == ES_RIGHT) fmt |= DT_RIGHT;
    fmt |= (w->style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
    RECT r{rc.left + 2, rc.top + 1, rc.right - 2, rc.bottom};
    DrawTextW(dc, w->text.c_str(), -1, &r, fmt);
}

void drawCheckbox(Window* w, HDC dc, const RECT& rc) {
    HBRUSH b = fillBackground(w, dc, rc, WM_CTLCOLORSTATIC, GetSysColor(COLOR_BTNFACE));
    // Themed check boxes draw their text in the theme's colour, whatever the parent asked for.
    if (w->themed || !b) SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // The 13-pixel box is centred vertically: for a client area 21 high, top = (21 - 13) / 2 = 4.
    int box = 13, top = rc.top + (rc.bottom - rc.top - box) / 2;
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    HPEN frame = CreatePen(PS_SOLID, 1, RGB(51, 51, 51));
    // The old brush and pen are selected back before the new ones are deleted, so the DC never
    // holds a deleted object.
    HGDIOBJ ob = SelectObject(dc, white), op = SelectObject(dc, frame);
    Rectangle(dc, rc.left, top, rc.left + box, top + box);
    // Only BST_CHECKED draws the tick, so any other check state shows an empty box; the tick runs
    // from (3,6) down to (5,9) and up to (10,3), relative to the box's corner.
    if (w->check == BST_CHECKED) {
        HPEN tick = CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
        SelectObject(dc, tick);
        MoveToEx(dc, rc.left + 3, top + 6, nullptr);
        LineTo(dc, rc.left + 5, top + 9);
        LineTo(dc, rc.left + 10, top + 3);
        // Reselecting the frame pen releases the tick pen from the DC before it is deleted.
        SelectObject(dc, frame);
        DeleteObject(tick);
    }
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(white);
    DeleteObject(frame);
    selectFont(w, dc);
    SetBkMode(dc, TRANSPARENT);
    RECT r{rc.left + box + 4, rc.top, rc.right, rc.bottom};
    DrawTextW(dc, w->text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER);
}

void drawPushButton(Window* w, HDC dc, const RECT& rc) {
    // The parent is still asked, so it sees WM_CTLCOLORBTN and may fill the area, but the text
    // colour it sets is overridden below.
    HBRUSH b = askColours(w, dc, WM_CTLCOLORBTN);
    if (b) FillRect(dc, &rc, b);
    // A pushed button swaps both the face colour and the frame colour.
    bool pushed = w->buttonState & BST_PUSHED;
    HBRUSH face = CreateSolidBrush(pushed ? RGB(204, 228, 247) : GetSysColor(COLOR_BTNFACE));
    HPEN frame = CreatePen(PS_SOLID, 1, pushed ? RGB(0, 84, 153) : RGB(173, 173, 173));
    HGDIOBJ ob = SelectObject(dc, face), op = SelectObject(dc, frame);
    Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(face);
    DeleteObject(frame);
    // Push buttons draw their text in the button text colour; WM_CTLCOLORBTN cannot change it.
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    selectFont(w, dc);
    SetBkMode(dc, TRANSPARENT);
    RECT r = rc;
    DrawTextW(dc, w->text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

void drawOwnerButton(Window* w, HDC dc, const RECT& rc) {
    DRAWITEMSTRUCT dis;
    // The parent draws the button itself through WM_DRAWITEM; without a parent nothing at all is
    // drawn.
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = UINT(w->id);
    dis.itemAction = ODA_DRAWENTIRE;
    if (w->buttonState & BST_PUSHED) dis.itemState |= ODS_SELECTED;
    // ODS_FOCUS follows the actual keyboard focus, compared by handle.
    if (GetFocus() == pfxwin::handleOf(w)) dis.itemState |= ODS_FOCUS;
    if (!w->enabled) dis.itemState |= ODS_DISABLED;
    dis.hwndItem = pfxwin::handleOf(w);
    dis.hDC = dc;
    dis.rcItem = rc;
    if (w->parent)
        SendMessageW(reinterpret_cast<HWND>(w->parent), WM_DRAWITEM, WPARAM(w->id),
                     reinterpret_cast<LPARAM>(&dis));
}

void drawTrackbar(Window* w, HDC dc, const RECT& rc) {
    fillBackground(w, dc, rc, WM_CTLCOLORSTATIC, GetSysColor(COLOR_BTNFACE));
    int mid = (rc.top + rc.bottom) / 2;
    HBRUSH channel = CreateSolidBrush(RGB(231, 234, 234));
    HPEN edge = CreatePen(PS_SOLID, 1, RGB(214, 214, 214));
    HGDIOBJ ob = SelectObject(dc, channel), op = SelectObject(dc, edge);
    Rectangle(dc, rc.left + 8, mid - 2, rc.right - 8, mid + 2);
    // span is at least 1, so an empty or inverted range (tbMax <= tbMin) cannot divide by zero.
    int span = std::max(1, w->tbMax - w->tbMin);
    // Maps tbMin..tbMax onto the channel, which starts 8 pixels inside each side; range 0..100,
    // position 50 and width 216 give x = 8 + 50*200/100 = 108. The product is widened before
    // dividing.
    int x = rc.left + 8 + int((long long)(w->tbPos - w->tbMin) * (rc.right - rc.left - 16) / span);
    HBRUSH thumb = CreateSolidBrush(RGB(0, 122, 217));
    SelectObject(dc, thumb);
    SelectObject(dc, GetStockObject(NULL_PEN));
    // The thumb is 11 pixels wide around x and has no outline because of the null pen.
    Rectangle(dc, x - 5, rc.top + 3, x + 6, rc.bottom - 3);
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(channel);
    DeleteObject(edge);
    DeleteObject(thumb);
}

void drawCombo(Window* w, HDC dc, const RECT& rc) {
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    HPEN frame = CreatePen(PS_SOLID, 1, RGB(122, 122, 122));
    HGDIOBJ ob = SelectObject(dc, white), op = SelectObject(dc, frame);
    Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
    HBRUSH arrowBrush = CreateSolidBrush(RGB(96, 96, 96));
    SelectObject(dc, arrowBrush);
    SelectObject(dc, GetStockObject(NULL_PEN));
    // The downward arrow is 8 pixels wide and centred 12 pixels from the right edge.
    int ax = rc.right - 12, ay = (rc.top + rc.bottom) / 2 - 2;
    POINT arrow[3] = {{ax - 4, ay}, {ax + 4, ay}, {ax, ay + 4}};
    Polygon(dc, arrow, 3);
    SelectObject(dc, ob);
    SelectObject(dc, op);
    DeleteObject(white);
    DeleteObject(frame);
    DeleteObject(arrowBrush);
    // Only a valid selection shows text; -1 or an index past the list leaves the box empty, and
    // the right 20 pixels stay clear for the arrow.
    if (w->selection >= 0 && size_t(w->selection) < w->items.size()) {
        selectFont(w, dc);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkMode(dc, TRANSPARENT);
        RECT r{rc.left + 4, rc.top, rc.right - 20, rc.bottom};
        DrawTextW(dc, w->items[size_t(w->selection)].c_str(), -1, &r,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

void paintTree(Window* w, cairo_t* cr, int ox, int oy, const RECT& clip, std::vector<PfxWinText>* log) {
    // A hidden window or tooltip is skipped together with its whole subtree.
    if (!w->visible || w->builtin == Builtin::Tooltip) return;
    HWND h = pfxwin::handleOf(w);
    RECT client;
    GetClientRect(h, &client);
    // This window's client area in picture coordinates is cut by the parent's clip, so a
    // descendant's clip never extends beyond an ancestor's.
    RECT ownClip = intersect(clip, RECT{ox, oy, ox + client.right, oy + client.bottom});
    PaintTarget target{cr, h, ox, oy, ownClip, log};
    // The target is installed only while this window's own messages run and is cleared before the
    // children, which install their own.
    pfxwin::setPaintTarget(&target);
    if (w->builtin == Builtin::None || w->builtin == Builtin::Dialog) {
        HDC dc = pfxwin::createDc(&target);
        // A nonzero reply means the window erased its own background; otherwise dialogs get the
        // button face colour, while plain windows keep what is already there.
        LRESULT erased = SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        if (!erased && w->builtin == Builtin::Dialog) fillDefault(dc, client, GetSysColor(COLOR_BTNFACE));
        pfxwin::deleteDc(dc);
        // A handler of WM_ERASEBKGND may have destroyed the window, so it is looked up again
        // before WM_PAINT.
        if (!pfxwin::findWindow(h)) return;
        SendMessageW(h, WM_PAINT, 0, 0);
    } else {
        HDC dc = pfxwin::createDc(&target);
        switch (w->builtin) {
            case Builtin::Static:
                drawStatic(w, dc, client);
                break;
            case Builtin::Edit:
                drawEdit(w, dc, client);
                break;
            case Builtin::Trackbar:
                drawTrackbar(w, dc, client);
                break;
            case Builtin::Combo:
                drawCombo(w, dc, client);
                break;
            case Builtin::Button: {
                DWORD type = w->style & BS_TYPEMASK;
                if (type == BS_OWNERDRAW)
                    drawOwnerButton(w, dc, client);
                else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
                    drawCheckbox(w, dc, client);
                else
                    drawPushButton(w, dc, client);
                break;
            }
            default:
                break;
        }
        pfxwin::deleteDc(dc);
    }
    pfxwin::setPaintTarget(nullptr);
    // Painting may have destroyed the window, so w is not used again; the window is looked up
    // afresh.
    Window* again = pfxwin::findWindow(h);
    if (!again) return;
    // Copied because painting a child can create or destroy windows and change this list.
    std::vector<uintptr_t> kids = again->children;
    for (uintptr_t k : kids) {
        Window* c = pfxwin::findWindow(reinterpret_cast<HWND>(k));
        if (!c) continue;
        // A child's client origin is its position plus its own non-client insets, offset by the
        // parent's client origin.
        RECT in = pfxwin::nonClientInsetsOf(c);
        paintTree(c, cr, ox + c->x + in.left, oy + c->y + in.top, ownClip, log);
    }
}

}  // namespace

BOOL pfxWinRenderWindow(HWND window, PfxWinBitmap& out, std::vector<PfxWinText>* texts) {
    Window* w = pfxwin::findWindow(window);
    if (!w) return FALSE;
    RECT client;
    GetClientRect(window, &client);
    // An empty client area cannot make a picture.
    if (client.right <= 0 || client.bottom <= 0) return FALSE;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, client.right, client.bottom);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (texts) texts->clear();
    bool wasVisible = w->visible;
    w->visible = true;  // a hidden top-level window is painted as it would look when shown
    paintTree(w, cr, 0, 0, client, texts);
    // Restored only if painting did not destroy the window.
    if (Window* again = pfxwin::findWindow(window)) again->visible = wasVisible;
    cairo_surface_flush(surface);
    out.width = client.right;
    out.height = client.bottom;
    // cairo rows may be padded, so each row is found through the surface's stride, not through
    // width times four.
    out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < out.height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < out.width; ++x)
            out.pixels[size_t(y) * size_t(out.width) + size_t(x)] = row[x] | 0xFF000000u;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return TRUE;
}
