/*
 * Builds the panel's control table at compile time from the rows of panel_controls.def, checks
 * each row's binding against its kind, and turns control ids into pointers into the settings
 * record. A lookup goes id to row through a map built on first use, filters by control kind, then
 * adds the row's field offset to the base of settingsBlock(), so the factory defaults are applied
 * before any pointer is handed out. The AUTO LINK checkbox alone points at a byte of this file,
 * outside the record.
 */
#include "fluid/settings/panel_control_table.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <unordered_map>

#include "fluid/settings/fluid_settings.h"

namespace {

// The about section and its web-site button.
constexpr const wchar_t* kAboutSectionCaption = L"ABOUT  /  HELP  /  WEB";
constexpr const wchar_t* kWebSiteButtonCaption = L"PELLIMARFX.COM  (maker's web site)";

// The type of a settings member a control can bind: a scalar float, int32 or bool8 field.
template <typename Member>
consteval SettingFieldType bindableType() {
    // Any other member type, such as an array or a text buffer, stops the build, so FIELD can only
    // name a scalar.
    if constexpr (std::is_same_v<Member, float>)
        return SettingFieldType::Float32;
    else if constexpr (std::is_same_v<Member, int32_t>)
        return SettingFieldType::Int32;
    else if constexpr (std::is_same_v<Member, uint8_t>)
        return SettingFieldType::Bool8;
    else
        static_assert(sizeof(Member) == 0, "a control binds a scalar float, int32 or bool8 field");
}

struct Binding {
    const char* setting = nullptr;
    uint32_t offset = 0;
    SettingFieldType type = SettingFieldType::Float32;
};

template <typename Member>
consteval Binding bindingOf(const char* name, size_t offset) {
    // The record is 5,388 bytes, so every offset fits the 32-bit field.
    return Binding{name, uint32_t(offset), bindableType<Member>()};
}

// The type and offset come from the compiled member itself, so a row cannot disagree with the
// record's layout.
#define FIELD(f) bindingOf<decltype(FluidSettings::f)>(#f, offsetof(FluidSettings, f))
#define NO_FIELD \
    Binding {}

consteval ControlRow makeRow(ControlKind kind, int32_t id, const wchar_t* caption, int32_t minPos,
                             int32_t maxPos, float scale, ValueFormat format, float offset, Binding field,
                             bool major) {
    // NO_FIELD leaves setting null and offset 0; every lookup treats a null setting as unbound.
    return ControlRow{kind,   id,     caption,       minPos,       maxPos,     scale,
                      format, offset, field.setting, field.offset, field.type, major};
}

constexpr bool Major = true;
constexpr bool Normal = false;

// Each macro expands to one initializer with a trailing comma, so the rows of the def fill kRows
// in display order.
#define PANEL_SECTION(caption) \
    makeRow(ControlKind::Section, 0, caption, 0, 0, 0.0f, ValueFormat::Plain, 0.0f, NO_FIELD, false),
#define PANEL_SLIDER(name, id, caption, minPos, maxPos, scale, format, offset, binding)                    \
    makeRow(ControlKind::Slider, id, caption, minPos, maxPos, scale, ValueFormat::format, offset, binding, \
            false),
#define PANEL_CHECKBOX(name, id, caption, binding, style) \
    makeRow(ControlKind::Checkbox, id, caption, 0, 0, 0.0f, ValueFormat::Plain, 0.0f, binding, style),
#define PANEL_BUTTON(name, id, caption) \
    makeRow(ControlKind::Button, id, caption, 0, 0, 0.0f, ValueFormat::Plain, 0.0f, NO_FIELD, false),
#define PANEL_LABEL(name, id, caption) \
    makeRow(ControlKind::Label, id, caption, 0, 0, 0.0f, ValueFormat::Plain, 0.0f, NO_FIELD, false),
#define PANEL_LIST(name, id, caption, binding) \
    makeRow(ControlKind::Combo, id, caption, 0, 0, 0.0f, ValueFormat::Plain, 0.0f, binding, false),

constexpr std::array<ControlRow, kPanelRowCount> kRows = {{
#include "fluid/settings/panel_controls.def"
}};

#undef FIELD
#undef NO_FIELD

// What each kind of control binds: a slider a float or int32 field, a checkbox a bool8 byte or an
// int32 holding 0 or 1, a list an int32; nothing else binds.
constexpr bool bindingsFitTheirControls() {
    for (const ControlRow& r : kRows) {
        // Unbound rows pass. The default case rejects a bound section, button or label.
        if (!r.setting) continue;
        const SettingFieldType t = r.fieldType;
        switch (r.kind) {
            case ControlKind::Slider:
                if (t != SettingFieldType::Float32 && t != SettingFieldType::Int32) return false;
                break;
            case ControlKind::Checkbox:
                if (t != SettingFieldType::Bool8 && t != SettingFieldType::Int32) return false;
                break;
            case ControlKind::Combo:
                if (t != SettingFieldType::Int32) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}
static_assert(bindingsFitTheirControls());

constexpr bool onlyCheckboxesAreMajor() {
    for (const ControlRow& r : kRows)
        if (r.major && r.kind != ControlKind::Checkbox) return false;
    return true;
}
static_assert(onlyCheckboxesAreMajor());

// Starts on and lives outside FluidSettings, so it is neither saved with the scene nor reset by
// the factory defaults.
uint8_t g_autoLink = 1;

// The field of a row when it has the given type, or nullptr.
void* fieldOf(const ControlRow* row, SettingFieldType type) {
    // Null for a missing row, an unbound row or a type mismatch. An int32 slider asked for a float
    // gets null here.
    if (!row || !row->setting || row->fieldType != type) return nullptr;
    return reinterpret_cast<uint8_t*>(&settingsBlock()) + row->fieldOffset;
}

}  // namespace

const wchar_t* const kPanelWebSiteAddress = L"https://pellimarfx.com";

std::span<const ControlRow> panelControlTable() {
    return kRows;
}

const ControlRow* findControlRow(int32_t id) {
    // Section rows carry id 0, so 0 never finds a row. It also returns before the map is built.
    if (id == 0) return nullptr;
    // The rows by id, built once (the panel and the preset reader look ids up per message and
    // per line); the first row of an id wins.
    static const std::unordered_map<int32_t, const ControlRow*> byId = [] {
        std::unordered_map<int32_t, const ControlRow*> m;
        m.reserve(std::size(kRows));
        for (const ControlRow& r : kRows)
            if (r.id != 0) m.emplace(r.id, &r);
        return m;
    }();
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

const ControlRow* sliderRowOf(int32_t id) {
    const ControlRow* r = findControlRow(id);
    return r && r->kind == ControlKind::Slider ? r : nullptr;
}

float* floatSlotOf(int32_t id) {
    return static_cast<float*>(fieldOf(sliderRowOf(id), SettingFieldType::Float32));
}

int32_t* intSlotOf(int32_t id) {
    const ControlRow* r = findControlRow(id);
    // Checkboxes are excluded even when bound to an int32; those go through checkSlotOf.
    if (!r || (r->kind != ControlKind::Slider && r->kind != ControlKind::Combo)) return nullptr;
    return static_cast<int32_t*>(fieldOf(r, SettingFieldType::Int32));
}

CheckSlot checkSlotOf(int32_t id) {
    const ControlRow* r = findControlRow(id);
    CheckSlot slot;
    if (!r || r->kind != ControlKind::Checkbox) return slot;
    // Checked before the binding, so AUTO LINK always gets the file's own flag, whatever its row
    // binds.
    if (id == ctl::AutoLink) {
        slot.byte = &g_autoLink;
        return slot;
    }
    slot.byte = static_cast<uint8_t*>(fieldOf(r, SettingFieldType::Bool8));
    // A bool8 lookup that fails falls back to int32. A checkbox with no binding returns a slot
    // that tests false.
    if (!slot.byte) slot.word = static_cast<int32_t*>(fieldOf(r, SettingFieldType::Int32));
    return slot;
}

uint8_t& autoLinkFlag() {
    return g_autoLink;
}

bool isMajorToggle(int32_t id) {
    const ControlRow* r = findControlRow(id);
    return r && r->major;
}
