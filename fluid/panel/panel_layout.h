#pragma once
// The panel's layout: its sections arranged in as many columns of 250..340 px as the window
// width allows, column heights balanced, the whole sheet scrolled vertically.
//
// planPanelLayout computes where every section goes for a client width (a pure function of the
// width, the table and the collapsed flags); layoutPanel creates the controls at those places.
// Every section is placed exactly once, in table order: a column keeps taking sections while they
// fit under the balanced height limit and enough sections remain for the later columns, and the
// last column takes whatever remains.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win_types.h"

// Content heights of the rows by kind.
constexpr int kSectionRowHeight = 81;
constexpr int kSliderRowHeight = 42;
constexpr int kCheckboxRowHeight = 23;
constexpr int kButtonRowHeight = 39;
constexpr int kLabelRowHeight = 20;
constexpr int kComboRowHeight = 43;
constexpr int kColumnMinWidth = 250;
constexpr int kColumnMaxWidth = 340;
constexpr int kColumnGap = 16;
constexpr int kFirstColumnX = 12;
constexpr int kSectionsTop = 87;
constexpr int kMaxColumns = 16;
constexpr int kMaxCollapsible = 64;

// One created child window, in creation order (the list scrolling moves).
struct PanelChild {
    HWND window = nullptr;
    int32_t x = 0, y = 0;  // content coordinates, before scrolling
    int32_t width = 0, height = 0;
    bool visible = true;  // whether the last scroll placed it inside the view
};

// The rounded frame painted behind a section, in content coordinates.
struct PanelCard {
    int32_t left = 0, top = 0, right = 0, bottom = -1;  // bottom -1 while the section is open
    int32_t section = 0;
};

struct SectionPlacement {
    int section = 0;  // section index 0..35
    int column = 0;
    int top = 0;  // content y where the section row starts
    int height = 0;
};

struct PanelLayoutPlan {
    int columns = 1;
    int width = kColumnMinWidth;  // column width
    int pitch = kColumnMinWidth + kColumnGap;
    int limit = 0;  // balanced column height limit
    int contentHeight = kSectionsTop + 10;
    std::vector<SectionPlacement> sections;  // in table order
};

// Collapsed flags of sections 0..63; they live with the panel and are not saved.
std::array<uint8_t, kMaxCollapsible>& sectionCollapsed();

// Indices into panelControlTable() of every section row, in order.
const std::vector<int>& sectionRowIndices();
// 81 for a collapsed section, else 81 plus the heights of its rows.
int sectionHeight(const int* sectionStarts, int count, int k);
// Where every section goes for a client width (widths below 100 lay out 3 columns of a 1072-px
// sheet, as for a window not yet shown).
PanelLayoutPlan planPanelLayout(int clientWidth);
// The column count a client width asks for: clamp((width - 8) / 274, 1, 16).
int columnsForWidth(int clientWidth);

// ---- The panel window's layout state (for the window code and tests) -----------------------
const std::vector<PanelChild>& panelChildren();
const std::vector<PanelCard>& panelCards();
int panelColumnCount();
int panelContentHeight();
int panelScrollOffset();

// Clears the child, card and status-text lists, creates the title block and every row's
// controls at the places planPanelLayout gives for the current client width, sizes the window on
// its first layout and scrolls to the current offset.
void layoutPanel(HWND panel);
// Creates the controls of `count` consecutive rows starting at `rows` (an index into the table)
// in one column; returns the content height after the last row.
int createRowControls(HWND panel, int firstRow, int count, int x, int width, int y);
// Clamps the scroll offset, moves the children into the view and updates the scroll bar.
void scrollPanel(HWND panel);
// Sets a status label's text only when it differs from the text last set through here; false
// when nothing changed.
bool setStatusText(int labelId, const std::wstring& text);
