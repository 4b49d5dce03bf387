/*
 * Builds the panel's help-tip window. setupTooltips first destroys any tooltip held in the shared
 * panel state, then, with tips enabled, creates a new one and sets its width and delays. It then
 * walks every child of the panel through addTooltipProc, which registers each child that has a
 * text as a tool. The tooltip is activated only after all tools are added.
 */
#include "fluid/settings/fluid_settings.h"
#include "fluid/panel/panel_state.h"
#include "fluid/panel/panel_tooltips.h"
#include "platform/win/tooltip.h"

namespace {

constexpr int kTipWidth = 420;
constexpr int kTipAutopopMs = 32000;
constexpr int kTipInitialMs = 350;

}  // namespace

BOOL CALLBACK addTooltipProc(HWND child, LPARAM panelParam) {
    HWND panel = reinterpret_cast<HWND>(panelParam);
    const wchar_t* text = tooltipTextOf(GetDlgCtrlID(child));
    // Returning TRUE in every case keeps the enumeration going, so a child without a text skips
    // only itself.
    if (!text || !panelState().tooltip) return TRUE;
    TOOLINFOW ti;
    // TTF_IDISHWND makes uId the child's handle, and TTF_SUBCLASS lets the tooltip watch that
    // child's mouse messages itself.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = panel;
    ti.uId = reinterpret_cast<UINT_PTR>(child);
    ti.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(panelState().tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    return TRUE;
}

void setupTooltips(HWND panel) {
    PanelState& st = panelState();
    if (st.tooltip && IsWindow(st.tooltip)) DestroyWindow(st.tooltip);
    st.tooltip = nullptr;
    if (!settingsBlock().showTips) return;
    st.tooltip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0,
                        0, 0, 0, panel, nullptr, nullptr, nullptr);
    if (!st.tooltip) return;
    SendMessageW(st.tooltip, TTM_SETMAXTIPWIDTH, 0, kTipWidth);
    SendMessageW(st.tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(kTipAutopopMs, 0));
    SendMessageW(st.tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(kTipInitialMs, 0));
    EnumChildWindows(panel, addTooltipProc, reinterpret_cast<LPARAM>(panel));
    SendMessageW(st.tooltip, TTM_ACTIVATE, TRUE, 0);
}
