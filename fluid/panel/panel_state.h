#pragma once
// The panel module's own state, shared by its files (window, layout, painting, tooltips). One
// panel per process; everything runs on the host's user-interface thread.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "fluid/kernels/engine_records.h"
#include "fluid/panel/panel_layout.h"
#include "platform/win/gdi.h"

struct PanelFonts {
    HFONT regular = nullptr;   // captions, labels, edit boxes, lists
    HFONT button = nullptr;    // push buttons
    HFONT section = nullptr;   // section headers
    HFONT title = nullptr;     // "PellimarFX"
    HFONT subtitle = nullptr;  // version line
    HFONT fill = nullptr;      // FILL && RESET
    HFONT major = nullptr;     // major toggles
    HBRUSH background = nullptr;
    HBRUSH editBackground = nullptr;
};

struct PanelState {
    HWND window = nullptr;
    HWND tooltip = nullptr;
    std::vector<PanelChild> children;
    std::vector<PanelCard> cards;
    std::array<uint8_t, kMaxCollapsible> collapsed{};
    std::vector<std::pair<int, std::wstring>> statusCache;
    // The text the status timer last composed for each label: a label is rewritten only when its
    // own text changed since then, so a command's result stays readable until the state moves.
    std::vector<std::pair<int, std::wstring>> timerTexts;
    // The device list the status texts show, read at most every kDeviceListRefreshMs.
    std::vector<CudaDeviceInfo> devices;
    uint64_t devicesReadAtMs = 0;
    bool devicesRead = false;
    int columnCount = 0;
    int contentHeight = 0;
    int scrollOffset = 0;
    bool layoutInProgress = false;
    bool sizedOnce = false;
    bool relayoutPending = false;
    int lastSettingsGeneration = 0;
    bool refreshPending = false;  // settings changed from outside the panel: refresh at the next tick
};

PanelState& panelState();
// Fonts and brushes, created on first use and kept for the life of the process.
const PanelFonts& createPanelFonts();

// Panel colours.
constexpr COLORREF kPanelBackground = RGB(0x3A, 0x3A, 0x3A);
constexpr COLORREF kPanelText = RGB(0xE1, 0xE1, 0xE1);
constexpr COLORREF kPanelStatusText = RGB(0x96, 0xCD, 0xFF);
constexpr COLORREF kPanelEditText = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kPanelEditBackground = RGB(0x28, 0x28, 0x28);
constexpr COLORREF kPanelMajorToggle = RGB(0xF0, 0xCD, 0x78);
constexpr COLORREF kPanelSubtitle = RGB(0x9B, 0xA5, 0xAF);

// The colour of section k (by k modulo 10).
COLORREF sectionColour(int section);
// The GPU label's colour for a temperature in degrees C (0 or below: not read, the status colour).
COLORREF gpuTemperatureColour(int tempC);
// The text colour of the control with this id.
COLORREF panelTextColour(int id);

// Timer ids.
constexpr UINT_PTR kStatusTimer = 1;
constexpr UINT kStatusTimerMs = 33;
constexpr UINT_PTR kRelayoutTimer = 2;
constexpr UINT kRelayoutTimerMs = 120;
// Listing the devices makes each card current in turn; the status timer does it this seldom.
constexpr uint64_t kDeviceListRefreshMs = 2000;

// Painting handlers of panelWndProc (panel_paint.cpp).
LRESULT paintPanelBackground(HWND panel, HDC dc);
LRESULT panelControlColours(HDC dc, HWND control, UINT message);
LRESULT drawPanelButton(const DRAWITEMSTRUCT* item);
