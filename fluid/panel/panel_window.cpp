/*
 * Runs the floating settings panel: it registers and creates the window, dispatches its messages,
 * scrolls its content and tears it down. Shared panel state carries the window, tooltip, children,
 * scroll offset and pending flags between the handlers. A periodic status timer re-reads the
 * controls when the settings generation changes or a refresh was requested, advances live
 * simulation or cache playback, and updates the status texts. A one-shot relayout timer defers
 * rebuilding after a resize changes the column count. Commands from edit boxes, section headers,
 * lists and checkboxes are written into settings, and the fluid objects are then notified.
 */
#include "fluid/panel/panel_window.h"
#include "fluid/panel/panel_link_table.h"

#include <algorithm>
#include <iterator>

#include "fluid/engine/solver_setup.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/panel/panel_commands.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_input.h"
#include "fluid/panel/panel_layout.h"
#include "fluid/panel/panel_state.h"
#include "fluid/panel/panel_status.h"
#include "fluid/panel/panel_tooltips.h"
#include "platform/max/maxscript.h"
#include "platform/win/wide_text.h"

namespace {

constexpr const wchar_t* kPanelClass = L"PellimarFluidEditorWnd";
constexpr int kMinClientWidth = 274;
constexpr int kMinClientHeight = 400;
constexpr int kLineScroll = 28;
constexpr int kWheelScroll = 84;  // one notch: three lines

// Set only when registration succeeds, so a failed registration is tried again on the next open.
bool g_classRegistered = false;
// Optional hook, called at the start of open, close and destroy.
PanelCallObserver g_observer = nullptr;

void observe(PanelCall call) {
    if (g_observer) g_observer(call);
}

void scrollTo(HWND panel, int offset) {
    PanelState& st = panelState();
    RECT client;
    GetClientRect(panel, &client);
    // The offset stays within 0 to contentHeight minus the client height, and never goes below 0.
    // For example, content 1000 px tall in a 600 px client allows 0 to 400.
    offset = std::clamp(offset, 0, std::max(0, st.contentHeight - int(client.bottom)));
    // An unchanged offset returns early, so scrollPanel is not called for nothing.
    if (offset == st.scrollOffset) return;
    st.scrollOffset = offset;
    scrollPanel(panel);
}

void onVerticalScroll(HWND panel, WORD code) {
    PanelState& st = panelState();
    RECT client;
    GetClientRect(panel, &client);
    int offset = st.scrollOffset;
    switch (code) {
        case SB_LINEUP:
            offset -= kLineScroll;
            break;
        case SB_LINEDOWN:
            offset += kLineScroll;
            break;
        case SB_PAGEUP:
            // Page steps move by one client height.
            offset -= client.bottom;
            break;
        case SB_PAGEDOWN:
            offset += client.bottom;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO si;
            si.fMask = SIF_TRACKPOS;
            // The thumb position comes from nTrackPos rather than from the message's 16-bit
            // position word.
            GetScrollInfo(panel, SB_VERT, &si);
            offset = si.nTrackPos;
            break;
        }
        default:
            // Other codes, such as SB_ENDSCROLL, change nothing.
            return;
    }
    scrollTo(panel, offset);
}

void onSize(HWND panel, WPARAM kind, int clientWidth) {
    PanelState& st = panelState();
    // A minimized window reports a zero width, which would otherwise look like a column change.
    if (kind == SIZE_MINIMIZED) return;
    // A relayout is scheduled only after the first sizing, outside a layout pass, when children
    // exist and the column count would change. Calling SetTimer again with the same id restarts
    // the delay, so a drag-resize rebuilds once it settles.
    if (!st.layoutInProgress && st.sizedOnce && !st.children.empty() &&
        columnsForWidth(clientWidth) != st.columnCount) {
        st.relayoutPending = true;
        SetTimer(panel, kRelayoutTimer, kRelayoutTimerMs, nullptr);
    }
    scrollPanel(panel);
}

// Plays a cache sequence one frame per tick, back to the start after the end of the range.
constexpr const wchar_t* kStepTimeScript =
    L"try( if sliderTime >= animationRange.end then sliderTime = animationRange.start else sliderTime += 1f "
    L")catch()";

void onStatusTimer(HWND panel) {
    PanelState& st = panelState();
    FluidSettings& s = settingsBlock();
    // A changed settings generation or a request from requestPanelRefresh reloads every control
    // once per tick.
    if (settingsGeneration() != st.lastSettingsGeneration || st.refreshPending) {
        st.lastSettingsGeneration = settingsGeneration();
        st.refreshPending = false;
        refreshAllControls(panel);
    }
    if (s.liveRun) {
        // With a non-empty cache stem, playback advances the scene time; otherwise the solver is
        // stepped through the fluid objects.
        if (s.playFromCache && !utf16BufferToWide(s.cacheStem, std::size(s.cacheStem)).empty()) {
            ExecuteMAXScriptScript(kStepTimeScript);
        } else {
            // With simWhileDragging on, the objects get an extra notification before the
            // notify-and-redraw, so each tick calls both.
            if (s.simWhileDragging) notifyFluidObjects();
            notifyFluidObjectsAndRedraw();
        }
    }
    updateStatusTexts();
}

void onRelayoutTimer(HWND panel) {
    PanelState& st = panelState();
    // The timer is killed first, which makes it fire only once per scheduling.
    KillTimer(panel, kRelayoutTimer);
    if (!st.relayoutPending || st.layoutInProgress) return;
    st.relayoutPending = false;
    RECT client;
    GetClientRect(panel, &client);
    // The column count is checked again, since the width may have returned to the old column count
    // during the delay.
    if (columnsForWidth(client.right) != st.columnCount) rebuildPanel(panel);
}

bool isList(int id) {
    return id == ctl::SourceSubstance || id == ctl::FoamPresetList || id == ctl::MaterialLibraryList ||
           id == ctl::ChannelList;
}

// A list's selection into its setting.
void storeListSelection(HWND panel, int id, int sel) {
    FluidSettings& s = settingsBlock();
    switch (id) {
        case ctl::SourceSubstance:
            s.sourceSubstance = sel;
            break;
        case ctl::FoamPresetList:
            s.foamPresetIndex = sel;
            break;
        case ctl::MaterialLibraryList:
            s.matLibIndex = sel;
            break;
        case ctl::ChannelList:
            // Entry 0 follows the colour checkboxes; entries 1..5 are channels 0..4.
            s.displayChannel = sel - 1;
            // debugChannel changes only for a real channel. For example, entry 3 sets both values
            // to 2, while entry 0 sets displayChannel to -1 and leaves debugChannel as it was.
            if (sel >= 1) s.debugChannel = sel - 1;
            refreshAllControls(panel);  // the Debug slider shows the same setting
            break;
        default:
            break;
    }
}

void onCommand(HWND panel, WPARAM wParam, LPARAM lParam) {
    settingsBlock();  // the factory defaults are in place before any handler reads a value
    int id = LOWORD(wParam);
    WORD code = HIWORD(wParam);
    HWND control = reinterpret_cast<HWND>(lParam);
    // Ids above the offset belong to slider edit boxes (slider id + offset). Their other
    // notifications are ignored.
    if (id > kSliderEditIdOffset) {
        // Clicking elsewhere applies what was typed; a box left without typing keeps its setting
        // (committing its shown, rounded text would change the value).
        if (code == EN_KILLFOCUS && control && SendMessageW(control, EM_GETMODIFY, 0, 0)) {
            SendMessageW(control, EM_SETMODIFY, FALSE, 0);
            commitEditValue(panel, id);
        }
        return;
    }
    // A click on a section header flips that section's collapsed flag and rebuilds the whole
    // panel.
    if (id >= kSectionHeaderIdBase && id < kSectionHeaderIdBase + kMaxCollapsible) {
        if (code != STN_CLICKED) return;
        uint8_t& c = sectionCollapsed()[size_t(id - kSectionHeaderIdBase)];
        c = c ? 0 : 1;
        rebuildPanel(panel);
        return;
    }
    // Lists react only to a selection change. Their other notifications do not reach
    // handlePanelCommand either.
    if (isList(id) && code != CBN_SELCHANGE) return;
    // handlePanelCommand gets the first claim, and a true result ends the handling here.
    if (handlePanelCommand(panel, id, code, control)) return;
    if (isList(id)) {
        int sel = int(SendMessageW(control, CB_GETCURSEL, 0, 0));
        // CB_GETCURSEL returns a negative value when nothing is selected, and that leaves the
        // setting untouched.
        if (sel < 0) return;
        storeListSelection(panel, id, sel);
        notifyFluidObjectsAndRedraw();
        return;
    }
    if (code == BN_CLICKED) {
        CheckSlot slot = checkSlotOf(id);
        // An id without a check slot is not a settings checkbox and is ignored.
        if (!slot) return;
        slot.set(SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED);
        notifyFluidObjectsAndRedraw();
    }
}

BOOL CALLBACK destroyChildProc(HWND child, LPARAM) {
    // Returning TRUE continues the enumeration through all remaining children.
    DestroyWindow(child);
    return TRUE;
}

}  // namespace

void setPanelCallObserver(PanelCallObserver observer) {
    g_observer = observer;
}

void PanelSide::requestPanelRefresh() {
    // Only a flag is set; the refresh itself happens on the next status timer tick.
    panelState().refreshPending = true;
}

HWND panelWindow() {
    return panelState().window;
}

LRESULT CALLBACK panelWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Background painting happens here, so WM_PAINT only validates the update region.
        case WM_ERASEBKGND:
            return paintPanelBackground(window, reinterpret_cast<HDC>(wParam));
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint and EndPaint validate the region; without them WM_PAINT would keep being
            // sent.
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            return panelControlColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam),
                                       message);
        case WM_DRAWITEM:
            return drawPanelButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        case WM_GETMINMAXINFO: {
            // The minimum client size plus a vertical scrollbar is converted by AdjustWindowRectEx
            // into the outer window size that a drag may not go below.
            RECT r{0, 0, kMinClientWidth + GetSystemMetrics(SM_CXVSCROLL), kMinClientHeight};
            AdjustWindowRectEx(&r, DWORD(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                               DWORD(GetWindowLongPtrW(window, GWL_EXSTYLE)));
            auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
            mmi->ptMinTrackSize = POINT{r.right - r.left, r.bottom - r.top};
            return 0;
        }
        case WM_SIZE:
            onSize(window, wParam, LOWORD(lParam));
            return 0;
        case WM_VSCROLL:
            onVerticalScroll(window, LOWORD(wParam));
            return 0;
        case WM_HSCROLL:
            // A non-null lParam means a trackbar sent the message rather than the window's own
            // scrollbar.
            if (lParam) onTrackbarChange(window, reinterpret_cast<HWND>(lParam), LOWORD(wParam));
            return 0;
        case WM_MOUSEWHEEL: {
            int delta = GET_WHEEL_DELTA_WPARAM(wParam);
            // One notch (delta 120) scrolls 84 px. Wheeling up (positive delta) lowers the offset,
            // and a delta of -240 adds 168.
            scrollTo(window, panelState().scrollOffset - delta * kWheelScroll / WHEEL_DELTA);
            return 0;
        }
        case WM_TIMER:
            // Both ids are checked independently, and both timer handlers run on this window.
            if (wParam == kStatusTimer) onStatusTimer(window);
            if (wParam == kRelayoutTimer) onRelayoutTimer(window);
            return 0;
        case WM_COMMAND:
            onCommand(window, wParam, lParam);
            return 0;
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE);  // the panel survives; openPanel shows it again
            return 0;
        case WM_DESTROY:
            KillTimer(window, kStatusTimer);
            // The handle is cleared only if it is still this window, so destroying an older window
            // keeps a newer handle.
            if (panelState().window == window) panelState().window = nullptr;
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void PanelSide::openPanel(HINSTANCE instance, HWND parent) {
    observe(PanelCall::Open);
    PanelState& st = panelState();
    // An existing panel is just shown, brought to the front and given fresh status texts.
    if (st.window && IsWindow(st.window)) {
        ShowWindow(st.window, SW_SHOW);
        SetForegroundWindow(st.window);
        updateStatusTexts();
        return;
    }
    // The fonts are created before any layout uses them.
    createPanelFonts();
    if (!g_classRegistered) {
        WNDCLASSEXW wc;
        wc.lpfnWndProc = panelWndProc;
        wc.hInstance = instance;
        wc.lpszClassName = kPanelClass;
        g_classRegistered = RegisterClassExW(&wc) != 0;
    }
    HWND w = CreateWindowExW(WS_EX_COMPOSITED, kPanelClass, L"PellimarFluid",
                             WS_POPUP | WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VSCROLL, 40, 50, 1260, 760,
                             parent, nullptr, instance, nullptr);
    if (!w) return;  // the plug-in works without a panel
    st.window = w;
    // Recording the current generation keeps the first timer tick from reloading controls that
    // layout just filled.
    st.lastSettingsGeneration = settingsGeneration();
    layoutPanel(w);
    applyCollisionEnabled(w);
    setupTooltips(w);
    // The status timer is started only if pfxWinTimers for this window does not already list it.
    if (std::find(pfxWinTimers(w).begin(), pfxWinTimers(w).end(), kStatusTimer) == pfxWinTimers(w).end())
        SetTimer(w, kStatusTimer, kStatusTimerMs, nullptr);
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
}

namespace {
void destroyPanelWindow() {
    PanelState& st = panelState();
    // The tooltip is destroyed before the panel window, and both handles are cleared even when
    // their windows were already gone.
    if (st.tooltip && IsWindow(st.tooltip)) DestroyWindow(st.tooltip);
    st.tooltip = nullptr;
    if (st.window && IsWindow(st.window)) DestroyWindow(st.window);
    st.window = nullptr;
    // The cached children and texts are cleared so a new panel starts without stale handles.
    st.children.clear();
    st.statusCache.clear();
    st.timerTexts.clear();
    // Cleared so the next panel reads the card list again.
    st.devicesRead = false;  // a new panel lists the cards afresh
    st.sizedOnce = false;
    // The status timer is the only writer of the GPU temperature: without it a hot reading would
    // hold stepping for good.
    settingsBlock().gpuTempC = 0;
}

}  // namespace

void PanelSide::destroyPanel() {
    observe(PanelCall::Destroy);
    destroyPanelWindow();
}

void PanelSide::closePanel() {
    observe(PanelCall::Close);
    destroyPanelWindow();
    // Unlike destroyPanel, closing also resets the scroll position and shuts the solver down.
    panelState().scrollOffset = 0;
    shutdownSolver();
}

void rebuildPanel(HWND panel) {
    // Redraw stays off while the children are destroyed and rebuilt, then a full redraw of the
    // frame and all children follows.
    SendMessageW(panel, WM_SETREDRAW, FALSE, 0);
    EnumChildWindows(panel, destroyChildProc, 0);
    layoutPanel(panel);
    // Controls are filled from the settings after layout creates them. Tooltips come last because
    // they need the finished children.
    refreshAllControls(panel);
    applyCollisionEnabled(panel);
    setupTooltips(panel);
    SendMessageW(panel, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(panel, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
}
