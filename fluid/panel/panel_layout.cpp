/*
 * Builds the panel's child controls from the control table and keeps them in place as the panel
 * scrolls. planPanelLayout measures each section (just its header when collapsed), picks a column
 * count and width from the client width, and gives each column a run of consecutive sections.
 * layoutPanel clears the recorded state, creates the title block, creates each column's rows
 * through createRowControls, and sizes the window once. Every child is recorded in the panelState
 * singleton at its unscrolled position, and scrollPanel shifts it by the scroll offset. The same
 * singleton holds the section cards, the collapsed flags and the status-label text cache that
 * setStatusText compares against.
 */
#include "fluid/panel/panel_layout.h"

#include <algorithm>
#include <numeric>

#include "fluid/engine/device_probe.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/panel/panel_input.h"
#include "fluid/panel/panel_list_names.h"
#include "fluid/panel/panel_state.h"
#include "fluid/panel/panel_values.h"
#include "fluid/substances/substance_presets.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

namespace {

// columnsForWidth divides the client width minus 8 by this step: 1100 pixels give 1092 / 274 = 3
// columns.
constexpr int kColumnStep = 274;          // a column's minimum pitch when counting columns
// planPanelLayout uses this width, with kHiddenColumns, when the client is narrower than 100
// pixels.
constexpr int kHiddenClientWidth = 1072;  // the sheet laid out for a window not yet shown
constexpr int kHiddenColumns = 3;
// Caps the binary search in columnLimit; 24 halvings narrow a range of millions of pixels down to
// one.
constexpr int kMaxSearchRounds = 24;
// scrollPanel treats a child as out of view once it lies wholly more than 31 pixels above the
// view, or starts 32 or more pixels below it.
constexpr int kScrollBandAbove = 31;  // children this far outside the view are left in place
constexpr int kScrollBandBelow = 32;

// Labels that explain their own status text in a tooltip: they take clicks (SS_NOTIFY) so that
// the pointer reaches them.
constexpr int kTooltipLabels[] = {ctl::FoamBinsLabel,       ctl::WhitewaterLabel, ctl::DefGradLabel,
                                  ctl::CrushLabel,          ctl::HandLabel,       ctl::PhysicsLabel,
                                  ctl::MaterialSourcesLabel};

int rowHeight(ControlKind kind) {
    switch (kind) {
        case ControlKind::Section:
            return kSectionRowHeight;
        case ControlKind::Slider:
            return kSliderRowHeight;
        case ControlKind::Checkbox:
            return kCheckboxRowHeight;
        case ControlKind::Button:
            return kButtonRowHeight;
        case ControlKind::Label:
            return kLabelRowHeight;
        case ControlKind::Combo:
            return kComboRowHeight;
    }
    // A kind not listed takes no height.
    return 0;
}

// The section index of every table row (the section it belongs to).
const std::vector<int>& sectionOfRow() {
    // Built on first use and kept; rows before the first section header map to -1.
    static const std::vector<int> map = [] {
        std::vector<int> m;
        int k = -1;
        for (const ControlRow& r : panelControlTable()) {
            if (r.kind == ControlKind::Section) ++k;
            m.push_back(k);
        }
        return m;
    }();
    return map;
}

// Columns a greedy packing in table order needs under `limit`.
int packedColumns(const std::vector<int>& heights, int limit) {
    int cols = 1, run = 0;
    for (int h : heights) {
        // A section starts a new column when it would push a non-empty column past the limit, so a
        // section taller than the limit still gets a column of its own. Example: heights 100, 80,
        // 60 under 150 pack as 100 | 80+60, which is 2 columns.
        if (run > 0 && run + h > limit) {
            ++cols;
            run = h;
        } else {
            run += h;
        }
    }
    return cols;
}

// The smallest column height limit (binary search) under which the packing fits `columns`.
int columnLimit(const std::vector<int>& heights, int columns) {
    // hi starts at the tallest section, since no limit can be lower, and lo starts at the sum,
    // which always fits one column. The search raises hi until it meets lo.
    int lo = std::accumulate(heights.begin(), heights.end(), 0);
    int hi = heights.empty() ? 0 : *std::max_element(heights.begin(), heights.end());
    for (int round = 0; round < kMaxSearchRounds && hi < lo; ++round) {
        int mid = hi + (lo - hi) / 2;
        // Needing too many columns means the limit is too small. Traced for heights 100, 80, 60
        // and 2 columns, the search ends at 140, packed as 100 | 80+60.
        if (packedColumns(heights, mid) > columns)
            hi = mid + 1;
        else
            lo = mid;
    }
    return hi;
}

// Creates a child control and records it; a control that fails to be created is not recorded.
HWND addChild(HWND panel, const wchar_t* cls, int id, const wchar_t* text, DWORD style, int x, int y, int w,
              int h, HFONT font, int recordedHeight = -1) {
    HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, panel,
                             reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
    if (!c) return nullptr;
    if (font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The recorded position is in unscrolled layout space. recordedHeight lets a control count
    // less height than its window has, such as a combo whose window includes its drop-down list.
    panelState().children.push_back(PanelChild{c, x, y, w, recordedHeight < 0 ? h : recordedHeight, true});
    return c;
}

// A static: no "&" processing, so captions show their ampersands as typed.
HWND createChild(HWND panel, int id, const wchar_t* text, int x, int y, int w, int h, HFONT font,
                 DWORD extra) {
    return addChild(panel, WC_STATICW, id, text, SS_LEFT | SS_NOPREFIX | extra, x, y, w, h, font);
}

// Ids other than the four lists get no items, but every combo gets its selection from
// comboSelectionOf.
void fillCombo(HWND combo, int id) {
    if (id == ctl::FoamPresetList) {
        for (const wchar_t* n : kFoamPresetNames)
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n));
    } else if (id == ctl::SourceSubstance) {
        for (const SubstancePreset& p : substancePresets) {
            // Each substance item shows its density to two decimals.
            std::wstring item = formatWideString(L"%ls   (density %.2f)", p.name, double(p.density));
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
        }
    } else if (id == ctl::MaterialLibraryList) {
        for (const wchar_t* n : kMaterialLibraryNames)
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n));
    } else if (id == ctl::ChannelList) {
        for (const wchar_t* n : kInspectorChannelNames)
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n));
    }
    SendMessageW(combo, CB_SETCURSEL, WPARAM(comboSelectionOf(id)), 0);
}

void createTitleBlock(HWND panel, int width) {
    const PanelFonts& f = createPanelFonts();
    createChild(panel, kTitleId, L"PellimarFX", 12, 10, width, 34, f.title, 0);
    createChild(panel, kSubtitleId, L"Vozova  v3.90   \x2014  GPU FLIP + WHITEWATER", 12, 43, width, 18,
                f.subtitle, 0);
    // The third line names the CUDA device when probeCudaDevice finds one.
    std::wstring device = probeCudaDevice() ? utf8ToWide(getDeviceName()) : std::wstring(L"NO CUDA DEVICE");
    createChild(panel, kDeviceLineId, device.c_str(), 12, 65, width, 16, f.regular, 0);
}

void closeOpenCard(int bottom) {
    std::vector<PanelCard>& cards = panelState().cards;
    // A card with bottom -1 was opened by a section header and is still open; the next header or
    // the end of the column closes it.
    if (!cards.empty() && cards.back().bottom == -1) cards.back().bottom = bottom;
}

}  // namespace

PanelState& panelState() {
    static PanelState state;
    return state;
}

std::array<uint8_t, kMaxCollapsible>& sectionCollapsed() {
    return panelState().collapsed;
}

const std::vector<int>& sectionRowIndices() {
    static const std::vector<int> starts = [] {
        std::vector<int> s;
        auto rows = panelControlTable();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].kind == ControlKind::Section) s.push_back(int(i));
        return s;
    }();
    return starts;
}

int sectionHeight(const int* sectionStarts, int count, int k) {
    if (k < 0 || k >= count) return 0;
    // A section out of range has no height. A collapsed one (only the first kMaxCollapsible can
    // collapse) counts just its header.
    if (k < kMaxCollapsible && sectionCollapsed()[size_t(k)]) return kSectionRowHeight;
    auto rows = panelControlTable();
    // A section runs up to the next header; the last section runs to the end of the table.
    int end = k + 1 < count ? sectionStarts[k + 1] : int(rows.size());
    int h = kSectionRowHeight;
    for (int i = sectionStarts[k] + 1; i < end; ++i) h += rowHeight(rows[size_t(i)].kind);
    return h;
}

int columnsForWidth(int clientWidth) {
    return std::clamp((clientWidth - 8) / kColumnStep, 1, kMaxColumns);
}

PanelLayoutPlan planPanelLayout(int clientWidth) {
    PanelLayoutPlan plan;
    int w = clientWidth, columns = 0;
    // A narrow client, as before the window is first shown, is laid out for a fixed width and
    // column count instead.
    if (w < 100) {
        w = kHiddenClientWidth;
        columns = kHiddenColumns;
    } else {
        columns = columnsForWidth(w);
    }
    const std::vector<int>& starts = sectionRowIndices();
    int n = int(starts.size());
    std::vector<int> heights(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) heights[size_t(k)] = sectionHeight(starts.data(), n, k);

    // Fewer columns when the content fits in fewer.
    int m = packedColumns(heights, columnLimit(heights, columns));
    if (m > 0 && m < columns) columns = m;
    // The width left after the gaps and an 8-pixel margin is shared evenly, then held between
    // kColumnMinWidth and kColumnMaxWidth.
    int a = (w - columns * kColumnGap - 8) / columns;
    plan.columns = columns;
    plan.width = a < kColumnMinWidth ? kColumnMinWidth : std::min(a, kColumnMaxWidth);
    plan.pitch = plan.width + kColumnGap;
    // The limit is worked out again for the final count, which may be smaller than the first one.
    plan.limit = columnLimit(heights, columns);

    // Placement: each column takes the next section, then keeps taking sections while they fit
    // under the limit and more sections remain than later columns; the last column takes all
    // that remain, so every section is placed once.
    int next = 0, bottom = kSectionsTop;
    for (int c = 0; c < columns && next < n; ++c) {
        int after = columns - 1 - c;
        int first = next, run = heights[size_t(next++)];
        if (after == 0) {
            next = n;
        } else {
            // A column stops taking sections when taking one more would leave no more sections
            // than later columns. Example: heights 100, 80, 60 in 2 columns with limit 140: column
            // 0 takes only 100, since 180 passes the limit, and column 1, the last, takes 80 and
            // 60.
            while (next < n && run + heights[size_t(next)] <= plan.limit && n - next - 1 > after)
                run += heights[size_t(next++)];
            while (next - first > 1 && n - next < after) --next;  // leave one for every later column
        }
        int y = kSectionsTop;
        for (int k = first; k < next; ++k) {
            plan.sections.push_back(SectionPlacement{k, c, y, heights[size_t(k)]});
            y += heights[size_t(k)];
        }
        bottom = std::max(bottom, y);
    }
    // This height covers only the plan; layoutPanel stores the height of the controls it actually
    // creates.
    plan.contentHeight = bottom + 10;
    return plan;
}

const std::vector<PanelChild>& panelChildren() {
    return panelState().children;
}
const std::vector<PanelCard>& panelCards() {
    return panelState().cards;
}
int panelColumnCount() {
    return panelState().columnCount;
}
int panelContentHeight() {
    return panelState().contentHeight;
}
int panelScrollOffset() {
    return panelState().scrollOffset;
}

// Creates the controls of `count` table rows starting at firstRow, stacked downwards from y at
// column x, and returns the y below the last row. Rows of a collapsed section are skipped and take
// no height.
int createRowControls(HWND panel, int firstRow, int count, int x, int width, int y) {
    PanelState& st = panelState();
    const PanelFonts& f = createPanelFonts();
    auto rows = panelControlTable();
    bool skipping = false;
    for (int i = firstRow; i < firstRow + count && i < int(rows.size()); ++i) {
        const ControlRow& r = rows[size_t(i)];
        if (r.kind == ControlKind::Section) {
            int k = sectionOfRow()[size_t(i)];
            // A header closes the card of the previous section and opens its own; the card reaches
            // 5 pixels past the column on both sides.
            closeOpenCard(y + 2);
            skipping = k < kMaxCollapsible && st.collapsed[size_t(k)];
            std::wstring header = formatWideString(L"%ls  %ls", skipping ? L"[+]" : L"[-]", r.caption);
            st.cards.push_back(PanelCard{x - 5, y + 56, x + width + 5, -1, k});
            // The header id is kSectionHeaderIdBase plus the section index, so a click on a header
            // maps back to its section.
            createChild(panel, kSectionHeaderIdBase + k, header.c_str(), x, y + 60, width, 17, f.section,
                        SS_NOTIFY);
            y += kSectionRowHeight;
            continue;
        }
        if (skipping) continue;
        switch (r.kind) {
            case ControlKind::Slider: {
                // A slider row has three controls: the caption, the edit box (row id +
                // kSliderEditIdOffset) in the right 60 pixels, and the trackbar with the row id
                // below them.
                createChild(panel, r.id + kSliderCaptionIdOffset, r.caption, x, y, width - 64, 15, f.regular,
                            0);
                HWND edit = addChild(panel, WC_EDITW, r.id + kSliderEditIdOffset, L"",
                                     ES_RIGHT | ES_AUTOHSCROLL, x + width - 60, y - 1, 60, 17, f.regular);
                // Subclassed so that sliderEditProc handles Enter, Tab and Escape in the box.
                if (edit) subclassSliderEdit(edit);
                HWND track = addChild(panel, TRACKBAR_CLASSW, r.id, L"", TBS_HORZ | TBS_NOTICKS, x, y + 17,
                                      width, 22, nullptr);
                if (track) {
                    SendMessageW(track, TBM_SETRANGEMIN, FALSE, r.minPos);
                    SendMessageW(track, TBM_SETRANGEMAX, FALSE, r.maxPos);
                    // The thumb and, through refreshSliderText, the edit text start from the
                    // current setting.
                    SendMessageW(track, TBM_SETPOS, TRUE, trackbarPosOf(r));
                }
                refreshSliderText(panel, r);
                break;
            }
            case ControlKind::Checkbox: {
                HWND box = addChild(panel, WC_BUTTONW, r.id, r.caption, BS_AUTOCHECKBOX | WS_TABSTOP, x, y,
                                    width, 19, isMajorToggle(r.id) ? f.major : f.regular, 18);
                if (box) {
                    // Unthemed, so that the major-toggle and ANIMATE colours reach the screen.
                    SetWindowTheme(box, L"", L"");
                    CheckSlot slot = checkSlotOf(r.id);
                    SendMessageW(box, BM_SETCHECK, slot.get() ? BST_CHECKED : BST_UNCHECKED, 0);
                }
                break;
            }
            case ControlKind::Button:
                // Owner-drawn, so that every caption is painted in the panel's colours.
                addChild(panel, WC_BUTTONW, r.id, r.caption, BS_OWNERDRAW | WS_TABSTOP, x, y + 3, width, 30,
                         r.id == ctl::FillAndReset ? f.fill : f.button);
                break;
            case ControlKind::Label: {
                bool tip = std::find(std::begin(kTooltipLabels), std::end(kTooltipLabels), r.id) !=
                           std::end(kTooltipLabels);
                createChild(panel, r.id, r.caption, x, y, width, 17, f.regular, tip ? SS_NOTIFY : 0);
                break;
            }
            case ControlKind::Combo: {
                // The combo caption takes id 0. The combo window is 220 pixels high so the dropped
                // list has room, while only 22 pixels count for the layout.
                createChild(panel, 0, r.caption, x, y, width, 15, f.regular, 0);
                HWND combo =
                    addChild(panel, WC_COMBOBOXW, r.id, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, x,
                             y + 17, width, 220, f.regular, 22);
                if (combo) fillCombo(combo, r.id);
                break;
            }
            case ControlKind::Section:
                break;
        }
        // Section headers have already advanced y and continued; every other row advances by its
        // kind's height, even if its controls failed to be created.
        y += rowHeight(r.kind);
    }
    return y;
}

void layoutPanel(HWND panel) {
    PanelState& st = panelState();
    // The flag stays set while the recorded state is rebuilt and is cleared before scrollPanel
    // runs.
    st.layoutInProgress = true;
    st.children.clear();
    // With the status cache empty, the next setStatusText call for each label writes its text into
    // the newly created label.
    st.statusCache.clear();
    st.timerTexts.clear();
    st.cards.clear();
    RECT client;
    GetClientRect(panel, &client);
    PanelLayoutPlan plan = planPanelLayout(client.right);
    st.columnCount = plan.columns;
    createTitleBlock(panel, plan.columns * plan.pitch - 16);

    const std::vector<int>& starts = sectionRowIndices();
    int rowCount = int(panelControlTable().size());
    int bottom = kSectionsTop;
    // The sections of a column are consecutive in the plan, so the column's rows run from its
    // first section's header to the header after its last section, or to the end of the table.
    for (int c = 0; c < plan.columns; ++c) {
        int firstSection = -1, lastSection = -1;
        for (const SectionPlacement& p : plan.sections) {
            if (p.column != c) continue;
            if (firstSection < 0) firstSection = p.section;
            lastSection = p.section;
        }
        if (firstSection < 0) continue;
        int firstRow = starts[size_t(firstSection)];
        int endRow = lastSection + 1 < int(starts.size()) ? starts[size_t(lastSection + 1)] : rowCount;
        int x = kFirstColumnX + c * plan.pitch;
        // Every column starts at kSectionsTop; the tallest column sets the content height.
        int y = createRowControls(panel, firstRow, endRow - firstRow, x, plan.width, kSectionsTop);
        closeOpenCard(y + 2);
        bottom = std::max(bottom, y);
    }
    st.contentHeight = bottom + 10;

    // Only the first layout sizes the window: wide enough for the columns plus 8 and high enough
    // for the content, both capped at the monitor's work area. Later layouts keep the window's
    // size.
    if (!st.sizedOnce) {
        st.sizedOnce = true;
        RECT want{0, 0, plan.columns * plan.pitch + 8, st.contentHeight};
        DWORD style = DWORD(GetWindowLongPtrW(panel, GWL_STYLE));
        AdjustWindowRectEx(&want, style, FALSE, DWORD(GetWindowLongPtrW(panel, GWL_EXSTYLE)));
        // The adjustment leaves the vertical scroll bar out; without it the last column is cut.
        if (style & WS_VSCROLL) want.right += GetSystemMetrics(SM_CXVSCROLL);
        MONITORINFO mi;
        GetMonitorInfoW(MonitorFromWindow(panel, MONITOR_DEFAULTTONEAREST), &mi);
        int w = std::min<int>(want.right - want.left, mi.rcWork.right - mi.rcWork.left);
        int h = std::min<int>(want.bottom - want.top, mi.rcWork.bottom - mi.rcWork.top);
        SetWindowPos(panel, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    st.layoutInProgress = false;
    // The children were created at unscrolled positions; scrollPanel moves them to the current
    // offset, which carries over from before the rebuild.
    scrollPanel(panel);
}

void scrollPanel(HWND panel) {
    PanelState& st = panelState();
    RECT client;
    GetClientRect(panel, &client);
    int viewH = client.bottom;
    // Example: content 1500 pixels high in a 600-pixel view allows offsets 0..900; content shorter
    // than the view forces the offset to 0.
    st.scrollOffset = std::clamp(st.scrollOffset, 0, std::max(0, st.contentHeight - viewH));

    struct Move {
        HWND window;
        int x, y;
    };
    std::vector<Move> moves;
    int live = 0;
    for (PanelChild& c : st.children) {
        // Destroyed windows are skipped and not counted when sizing the batch.
        if (!IsWindow(c.window)) continue;
        ++live;
        int viewY = c.y - st.scrollOffset;
        bool outside = viewY + c.height < -kScrollBandAbove || viewY >= viewH + kScrollBandBelow;
        if (outside && !c.visible) continue;  // already out of view: left where it is
        c.visible = !outside;                 // a child that just left moves one last time
        moves.push_back(Move{c.window, c.x, viewY});
    }
    // The batch is sized for every live child. If a deferred move fails, the batch is abandoned
    // and every move is repeated with SetWindowPos.
    HDWP batch = BeginDeferWindowPos(live);
    for (const Move& m : moves) {
        if (!batch) break;
        batch = DeferWindowPos(batch, m.window, nullptr, m.x, m.y, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (batch) {
        EndDeferWindowPos(batch);
    } else {
        for (const Move& m : moves)
            SetWindowPos(m.window, nullptr, m.x, m.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // A range of 0..contentHeight-1 with a page of the view height gives the scroll bar the same
    // largest offset as the clamp above.
    si.nMax = std::max(0, st.contentHeight - 1);
    si.nPage = UINT(std::max(0, viewH));
    si.nPos = st.scrollOffset;
    SetScrollInfo(panel, SB_VERT, &si, TRUE);
    InvalidateRect(panel, nullptr, FALSE);
}

// Returns false, writing nothing, when the text equals the cached text for the label. Otherwise it
// updates the cache and, when the panel window exists, the label itself.
bool setStatusText(int labelId, const std::wstring& text) {
    PanelState& st = panelState();
    for (auto& [id, cached] : st.statusCache) {
        if (id != labelId) continue;
        if (cached == text) return false;
        cached = text;
        if (st.window) SetDlgItemTextW(st.window, labelId, text.c_str());
        return true;
    }
    // A label not yet in the cache is appended; lookups search the cached labels in order.
    st.statusCache.emplace_back(labelId, text);
    if (st.window) SetDlgItemTextW(st.window, labelId, text.c_str());
    return true;
}
