// The panel's fonts, colours and painting: the background with the section cards, the colours of
// the standard controls and the owner-drawn push buttons.
#include <algorithm>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_state.h"

namespace {

// Indexed only through sectionColour, which wraps any section number into 0..9, so sections ten
// apart share a colour.
constexpr COLORREF kSectionColours[10] = {RGB(0x78, 0xFF, 0xBE), RGB(0xFF, 0xCD, 0x46), RGB(0xFF, 0x96, 0x3C),
                                          RGB(0x78, 0xBE, 0xFF), RGB(0xE6, 0x82, 0xFF), RGB(0xFF, 0x78, 0x96),
                                          RGB(0x96, 0xEB, 0xFF), RGB(0xD2, 0xC8, 0x8C), RGB(0xFF, 0xAF, 0xD2),
                                          RGB(0xAA, 0xD2, 0x78)};

// Labels drawn in the status text colour. panelTextColour searches this list linearly on each
// colour request, and kTitleId is listed so the title takes the same colour.
constexpr int kStatusLabels[] = {ctl::ParticlesLabel,      ctl::CollidersLabel,
                                 ctl::EmittersLabel,       ctl::AudioLabel,
                                 ctl::ExportLabel,         ctl::WetMapLabel,
                                 ctl::CellSizeLabel,       ctl::OceanLabel,
                                 ctl::SolidGridLabel,      ctl::GridLabel,
                                 ctl::DetailWavesLabel,    ctl::PoolLabel,
                                 ctl::BuoyancyTorqueLabel, ctl::VramLabel,
                                 ctl::ResimLabel,          ctl::FoamBinsLabel,
                                 ctl::WhitewaterLabel,     ctl::ClustersLabel,
                                 ctl::CacheLabel,          ctl::RamCacheLabel,
                                 ctl::FloatersLabel,       ctl::FillShapeLabel,
                                 ctl::DefGradLabel,        ctl::CrushLabel,
                                 ctl::AvalancheLabel,      ctl::HandLabel,
                                 ctl::PhysicsLabel,        ctl::MaterialSourcesLabel,
                                 ctl::ChannelRangeLabel,   kTitleId};

constexpr int kGpuLabel = ctl::GpuStatusLabel;
constexpr int kFillResetButton = ctl::FillAndReset;
constexpr COLORREF kFillFace = RGB(0xFF, 0xC8, 0x46);
constexpr COLORREF kFillFacePressed = RGB(0xE8, 0xA8, 0x28);
constexpr COLORREF kFillFrame = RGB(0x78, 0x56, 0x0A);
constexpr COLORREF kButtonFace = RGB(0x4A, 0x4A, 0x4A);
constexpr COLORREF kButtonFacePressed = RGB(0x2E, 0x2E, 0x2E);
constexpr COLORREF kButtonFrame = RGB(0x66, 0x66, 0x66);

// The animation block's controls, coloured by whether animation is armed (see panelTextColour).
bool isAnimateControl(int id) {
    return id == ctl::AnimArmed || id == ctl::AnimLabel || id == ctl::ClearAllKeys ||
           id == ctl::DeleteKeysAtFrame || id == ctl::KeyEverything;
}

// In CreateFontW a negative height asks for a character height in pixels and a positive one for a
// cell height, so the title and subtitle sizes include internal leading.
HFONT makeFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

}  // namespace

// Creates the fonts and the two brushes on the first call and returns the same block after that.
// Whether the block is filled is judged by the regular font alone. The background and edit brushes
// are shared by every control colour message, so none is created per message.
const PanelFonts& createPanelFonts() {
    static PanelFonts fonts;
    if (!fonts.regular) {
        fonts.regular = makeFont(-13, FW_NORMAL);
        fonts.button = makeFont(-16, FW_BOLD);
        fonts.section = makeFont(-13, FW_BOLD);
        fonts.title = makeFont(30, FW_SEMIBOLD);
        fonts.subtitle = makeFont(15, FW_NORMAL);
        fonts.fill = makeFont(-18, FW_HEAVY);
        fonts.major = makeFont(-14, FW_SEMIBOLD);
        fonts.background = CreateSolidBrush(kPanelBackground);
        fonts.editBackground = CreateSolidBrush(kPanelEditBackground);
    }
    return fonts;
}

// The double modulo keeps negative numbers in range: -1 gives (-1 + 10) % 10 = 9.
COLORREF sectionColour(int section) {
    return kSectionColours[((section % 10) + 10) % 10];
}

// Temperature in degrees. 0 or below means no reading and keeps the plain status colour; up to 50
// is green and 51..68 is orange. Above that a ramp runs: for 80, e = 12 * 255 / 22 = 139 and k =
// 139 * 125 / 255 = 68, giving RGB(255, 97, 19). From 90 on e is 255 and the colour stays RGB(255,
// 40, 0).
COLORREF gpuTemperatureColour(int t) {
    if (t <= 0) return kPanelStatusText;
    if (t <= 50) return RGB(0x46, 0xDC, 0x5A);
    if (t <= 68) return RGB(0xFF, 0xA5, 0x28);
    // Orange to deep red from 69 to 90 degrees and above; e is clamped so the blue never wraps.
    int e = std::min((std::min(t, 91) - 68) * 255 / 22, 255);
    int k = e * 125 / 255;
    return RGB(255, 165 - k, 40 - e * 40 / 255);
}

// The order of the tests matters. A section header takes its section's colour first. Any id at or
// above kSliderEditIdOffset then gets the edit text colour before the caption test can see it.
// Only ids left after the caption range read the settings for the animation and GPU colours.
COLORREF panelTextColour(int id) {
    if (id >= kSectionHeaderIdBase && id < kSectionHeaderIdBase + kMaxCollapsible)
        return sectionColour(id - kSectionHeaderIdBase);
    if (id >= kSliderEditIdOffset) return kPanelEditText;
    if (id >= kSliderCaptionIdOffset) return kPanelText;
    const FluidSettings& s = settingsBlock();
    if (isAnimateControl(id)) return s.animArmed ? RGB(0xFF, 0x46, 0x46) : RGB(0xBE, 0x5A, 0x5A);
    if (id == kGpuLabel) return gpuTemperatureColour(s.gpuTempC);
    if (std::find(std::begin(kStatusLabels), std::end(kStatusLabels), id) != std::end(kStatusLabels))
        return kPanelStatusText;
    if (id == kSubtitleId) return kPanelSubtitle;
    if (isMajorToggle(id)) return kPanelMajorToggle;
    return kPanelText;
}

LRESULT paintPanelBackground(HWND panel, HDC dc) {
    const PanelFonts& f = createPanelFonts();
    const PanelState& st = panelState();
    RECT client;
    GetClientRect(panel, &client);
    FillRect(dc, &client, f.background);
    // The null brush makes RoundRect draw only the outline, so the filled background stays visible
    // inside each card.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    for (const PanelCard& card : st.cards) {
        int top = card.top - st.scrollOffset;
        // An open section's card has bottom -1 and runs to the end of the content. Only the
        // vertical position is shifted by the scroll offset; left and right are used as they are.
        int bottom = (card.bottom < 0 ? st.contentHeight : card.bottom) - st.scrollOffset;
        // Cards lying wholly above or below the client area are skipped.
        if (bottom < 0 || top > client.bottom) continue;
        COLORREF c = sectionColour(card.section);
        // The frame is a dimmed section colour: a quarter of each channel plus a small lift. For
        // example, 0x78, 0xFF, 0xBE gives 56, 91, 79.
        HPEN pen =
            CreatePen(PS_SOLID, 1, RGB(GetRValue(c) / 4 + 26, GetGValue(c) / 4 + 28, GetBValue(c) / 4 + 32));
        HGDIOBJ oldPen = SelectObject(dc, pen);
        RoundRect(dc, card.left, top, card.right, bottom, 8, 8);
        SelectObject(dc, oldPen);
        DeleteObject(pen);
        HBRUSH bar = CreateSolidBrush(c);
        // A 3-px bar of the full section colour at the card's top left, 18 px tall.
        RECT r{card.left + 1, top + 2, card.left + 4, top + 20};
        FillRect(dc, &r, bar);
        DeleteObject(bar);
    }
    SelectObject(dc, oldBrush);
    return 1;
}

LRESULT panelControlColours(HDC dc, HWND control, UINT message) {
    const PanelFonts& f = createPanelFonts();
    int id = GetDlgCtrlID(control);
    // Edit controls get the edit colours, and so does any control whose id is in the slider edit
    // range, whatever its class. The returned brush is the shared one from createPanelFonts.
    if (message == WM_CTLCOLOREDIT || id >= kSliderEditIdOffset) {
        SetTextColor(dc, kPanelEditText);
        SetBkColor(dc, kPanelEditBackground);
        return reinterpret_cast<LRESULT>(f.editBackground);
    }
    SetTextColor(dc, panelTextColour(id));
    SetBkColor(dc, kPanelBackground);
    return reinterpret_cast<LRESULT>(f.background);
}

LRESULT drawPanelButton(const DRAWITEMSTRUCT* item) {
    // Anything but an owner-drawn button is left undrawn and answered with FALSE.
    if (!item || item->CtlType != ODT_BUTTON) return FALSE;
    const PanelFonts& f = createPanelFonts();
    HDC dc = item->hDC;
    bool pressed = item->itemState & ODS_SELECTED;
    bool fill = item->CtlID == kFillResetButton;
    COLORREF face =
        fill ? (pressed ? kFillFacePressed : kFillFace) : (pressed ? kButtonFacePressed : kButtonFace);
    HBRUSH faceBrush = CreateSolidBrush(face);
    RECT r = item->rcItem;
    FillRect(dc, &r, faceBrush);
    DeleteObject(faceBrush);
    HBRUSH frame = CreateSolidBrush(fill ? kFillFrame : kButtonFrame);
    FrameRect(dc, &r, frame);
    DeleteObject(frame);
    // The fill button falls back to the button font if its own font could not be created.
    HFONT font = fill ? (f.fill ? f.fill : f.button) : f.button;
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, fill ? RGB(0, 0, 0) : panelTextColour(int(item->CtlID)));
    wchar_t text[256] = {};
    // A caption longer than 255 characters is cut at the buffer.
    GetWindowTextW(item->hwndItem, text, 256);
    RECT tr = r;
    if (pressed) {  // the caption sinks with the button
        tr.left += 1;
        tr.right += 1;
        tr.top += 1;
        tr.bottom += 1;
    }
    DrawTextW(dc, text, -1, &tr, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    SelectObject(dc, oldFont);
    if (item->itemState & ODS_FOCUS) {
        // The focus rectangle sits 3 px inside the frame so the frame stays visible.
        RECT fr{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
        DrawFocusRect(dc, &fr);
    }
    return TRUE;
}
