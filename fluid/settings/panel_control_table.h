#pragma once
// The panel's control table: every section, slider, checkbox, button, status label and drop-down
// list of the editor panel, in display order, and the binding of each control to its field of
// FluidSettings.
//
// The table is the single definition of the panel: the window creates its controls from it, the
// layout measures it, the refresh and the keyframe tracks walk it and the support report lists it.
// Its rows are written once, in panel_controls.def, which also gives every control its name in
// ctl::Id (panel_ids.h). A row binds the settings field it edits when the table compiles (its
// offset and type, checked against the record's member), so a control and a preset key always
// mean the same bytes of the record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fluid/settings/settings_rows.h"
#include "fluid/settings/panel_ids.h"

enum class ControlKind : int32_t { Combo = 0, Section = 1, Slider = 2, Checkbox = 3, Button = 4, Label = 5 };

// How a slider's edit box writes its value (see panel_values.h).
enum class ValueFormat : int32_t {
    Plain = 0,
    Negated = 1,
    Thousands = 2,
    PlainCoarse = 3,
    PlainFine = 4,
    Percent = 5
};

struct ControlRow {
    ControlKind kind;
    int32_t id;              // 2000..2500 for controls, 0 for section rows
    const wchar_t* caption;  // control text, section title, caption line or initial label text
    int32_t minPos, maxPos;  // trackbar range of a slider
    float scale;             // float setting = position x scale + offset; int = position x max(1, (int)scale)
    ValueFormat format;      // edit-box format of a slider
    float offset;            // only Wind X, Wind Y and Vortex have one
    const char* setting;     // the FluidSettings field the control edits, or nullptr
    uint32_t fieldOffset = 0;                                // that field's byte offset in the record
    SettingFieldType fieldType = SettingFieldType::Float32;  // and its type
    bool major = false;                                      // a checkbox that switches a whole system on
};

// The rows and the sections of panel_controls.def, counted from it.
constexpr size_t kPanelRowCount = 0
#define PANEL_SECTION(caption) +1
#define PANEL_SLIDER(name, ...) +1
#define PANEL_CHECKBOX(name, ...) +1
#define PANEL_BUTTON(name, ...) +1
#define PANEL_LABEL(name, ...) +1
#define PANEL_LIST(name, ...) +1
#include "fluid/settings/panel_controls.def"
    ;
constexpr int kPanelSectionCount = 0
#define PANEL_SECTION(caption) +1
#define PANEL_SLIDER(name, ...)
#define PANEL_CHECKBOX(name, ...)
#define PANEL_BUTTON(name, ...)
#define PANEL_LABEL(name, ...)
#define PANEL_LIST(name, ...)
#include "fluid/settings/panel_controls.def"
    ;
constexpr int kSectionHeaderIdBase = 4000;  // header static of section k: 4000 + k
constexpr int kSliderCaptionIdOffset = 10000;
constexpr int kSliderEditIdOffset = 20000;

// Title block statics.
constexpr int kTitleId = 2068;
constexpr int kSubtitleId = 2207;
constexpr int kDeviceLineId = 2069;

std::span<const ControlRow> panelControlTable();

// The first row with this id (sections excluded), or nullptr.
const ControlRow* findControlRow(int32_t id);
// The Slider row with this id, or nullptr.
const ControlRow* sliderRowOf(int32_t id);

// Bindings. Each first goes through settingsBlock(), so the factory defaults are in place.
// The float field a slider edits, or nullptr (208 ids).
float* floatSlotOf(int32_t id);
// The int32 field a slider or drop-down list edits, or nullptr (55 sliders, the SourceSubstance and
// ChannelList lists).
int32_t* intSlotOf(int32_t id);

// The field a checkbox shows and sets: a bool8 byte or an int32 holding 0 or 1.
struct CheckSlot {
    uint8_t* byte = nullptr;
    int32_t* word = nullptr;
    explicit operator bool() const { return byte || word; }
    bool get() const { return byte ? *byte != 0 : word ? *word != 0 : false; }
    void set(bool on) const {
        if (byte) *byte = on ? 1 : 0;
        if (word) *word = on ? 1 : 0;
    }
};
// All 96 checkboxes have one; every other id gives an empty slot.
CheckSlot checkSlotOf(int32_t id);

// AUTO LINK (ctl::AutoLink): the panel's own flag, on at load and not saved with the scene.
uint8_t& autoLinkFlag();

// The checkboxes that switch a whole system on (drawn in the major-toggle font and colour).
bool isMajorToggle(int32_t id);

// The address the about section's web-site button opens.
extern const wchar_t* const kPanelWebSiteAddress;
