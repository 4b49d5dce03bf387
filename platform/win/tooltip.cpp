/*
 * Keeps tooltip state on a window record and answers which tip text a resting pointer would show.
 * window.cpp routes a tooltip window's messages to tooltipMessage, which changes the record's
 * active flag, delay times, maximum width and tool list. pfxWinTooltipAt then finds the window
 * under a screen point and matches it against the tools of every active tooltip window.
 */
#include "platform/win/tooltip.h"

#include "platform/win/window_internal.h"

namespace pfxwin {

// Sets *handled to false only for messages outside the tooltip set, so the caller can fall back to
// its own handling.
LRESULT tooltipMessage(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    switch (message) {
        case TTM_ACTIVATE:
            w->tipActive = wParam != 0;
            return 0;
        case TTM_SETMAXTIPWIDTH: {
            int old = w->tipMaxWidth;
            w->tipMaxWidth = int(lParam);
            return old;
        }
        case TTM_GETMAXTIPWIDTH:
            return w->tipMaxWidth;
        case TTM_SETDELAYTIME: {
            // The delay is the low word of lParam read as a signed 16-bit value. Example:
            // TTDT_AUTOMATIC with 500 sets the initial delay to 500, the pop-up time to 5000 and
            // the reshow delay to 100.
            int ms = short(LOWORD(lParam));
            if (wParam == TTDT_AUTOPOP) w->tipAutopop = ms;
            if (wParam == TTDT_INITIAL) w->tipInitial = ms;
            if (wParam == TTDT_RESHOW) w->tipReshow = ms;
            if (wParam == TTDT_AUTOMATIC) {
                w->tipInitial = ms;
                w->tipAutopop = ms * 10;
                w->tipReshow = ms / 5;
            }
            return 0;
        }
        case TTM_GETDELAYTIME:
            // Any other code, TTDT_AUTOMATIC included, reads the reshow delay.
            return wParam == TTDT_AUTOPOP   ? w->tipAutopop
                   : wParam == TTDT_INITIAL ? w->tipInitial
                                            : w->tipReshow;
        case TTM_GETTOOLCOUNT:
            return LRESULT(w->tools.size());
        case TTM_ADDTOOLW: {
            const TOOLINFOW* ti = reinterpret_cast<const TOOLINFOW*>(lParam);
            if (!ti || !ti->hwnd) return FALSE;
            Tool t;
            t.flags = ti->uFlags;
            t.owner = reinterpret_cast<uintptr_t>(ti->hwnd);
            t.id = ti->uId;
            t.rect = ti->rect;
            t.text = ti->lpszText ? ti->lpszText : L"";
            w->tools.push_back(std::move(t));
            return TRUE;
        }
        case TTM_DELTOOLW: {
            const TOOLINFOW* ti = reinterpret_cast<const TOOLINFOW*>(lParam);
            if (!ti) return 0;
            // Removes every tool with the same owner window and id, so a tool added twice goes in
            // one call.
            std::erase_if(w->tools, [&](const Tool& t) {
                return t.owner == reinterpret_cast<uintptr_t>(ti->hwnd) && t.id == ti->uId;
            });
            return 0;
        }
        default:
            *handled = false;
            return 0;
    }
}

}  // namespace pfxwin

std::wstring pfxWinTooltipAt(POINT screen) {
    using pfxwin::Window;
    HWND under = pfxWinWindowFromPoint(screen);
    if (!under) return {};
    // The first match wins, taking the window list in order and then each window's tools in order.
    for (Window* tip : pfxwin::allWindows()) {
        if (tip->builtin != pfxwin::Builtin::Tooltip || !tip->tipActive) continue;
        for (const pfxwin::Tool& t : tip->tools) {
            if (t.flags & TTF_IDISHWND) {
                if (reinterpret_cast<HWND>(t.id) == under && IsWindow(under)) return t.text;
                continue;
            }
            if (reinterpret_cast<HWND>(t.owner) != under) continue;
            POINT p = screen;
            // A rectangle tool's rect is in its owner's client coordinates and is tested
            // half-open, so a point on the right or bottom edge is outside.
            ScreenToClient(under, &p);
            if (p.x >= t.rect.left && p.x < t.rect.right && p.y >= t.rect.top && p.y < t.rect.bottom)
                return t.text;
        }
    }
    return {};
}
