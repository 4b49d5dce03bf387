/*
 * Converts slider settings into trackbar positions and edit-box text. refreshSliderText chains
 * sliderPositionsOf, formatSliderText and the trackbar range to bring one slider row back in line
 * with its setting. comboSelectionOf maps list settings to drop-down entries.
 */
#include "fluid/panel/panel_values.h"

#include <algorithm>
#include <cmath>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_ids.h"
#include "fluid/panel/panel_list_names.h"
#include "fluid/substances/substance_presets.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

namespace {
constexpr size_t kMaxEditText = 47;

long long roundHalfAway(double v) {
    return std::llround(v);  // halves go away from zero
}
}  // namespace

bool sliderPositionsOf(const ControlRow& row, double* positions) {
    if (const float* f = floatSlotOf(row.id)) {
        *positions = (double(*f) - double(row.offset)) / double(row.scale);
        return true;
    }
    if (const int32_t* i = intSlotOf(row.id)) {
        *positions = double(*i) / (row.scale > 1.0f ? double(row.scale) : 1.0);
        return true;
    }
    return false;
}

int trackbarPosOf(const ControlRow& row) {
    if (const float* f = floatSlotOf(row.id)) {
        double a = (double(*f) - double(row.offset)) / double(row.scale);
        // Clamping to the int32 range before narrowing keeps an out-of-range float from wrapping
        // to a wrong sign.
        return int(std::clamp<long long>(roundHalfAway(a), INT32_MIN, INT32_MAX));
    }
    // int(row.scale) truncates: scale 2.5 divides by 2, and scale 0.5 becomes 0, which max lifts
    // to 1.
    if (const int32_t* i = intSlotOf(row.id)) return *i / std::max(1, int(row.scale));
    return row.minPos;
}

std::wstring formatSliderText(const ControlRow& row, double a) {
    wchar_t buf[64];
    switch (row.format) {
        case ValueFormat::Negated:
            formatWide(buf, kMaxEditText + 1, L"%lld", -roundHalfAway(a));
            break;
        case ValueFormat::Thousands:
            formatWide(buf, kMaxEditText + 1, L"%lldk", roundHalfAway(a));
            break;
        case ValueFormat::Percent:
            formatWide(buf, kMaxEditText + 1, L"%lld%%", roundHalfAway(a));
            break;
        case ValueFormat::Plain:
        case ValueFormat::PlainCoarse:
        case ValueFormat::PlainFine:
        default:
            // Maps positions back to the value: scale 0.01, offset 0 and 94 positions give 0.94,
            // shown as "0.94".
            formatWide(buf, kMaxEditText + 1, L"%.7g", double(row.scale) * a + double(row.offset));
            break;
    }
    return buf;
}

void refreshSliderText(HWND panel, const ControlRow& row) {
    HWND edit = GetDlgItem(panel, row.id + kSliderEditIdOffset);
    if (edit && GetFocus() == edit) return;  // the user is typing
    HWND track = GetDlgItem(panel, row.id);
    if (!track) return;
    double a = 0;
    if (!sliderPositionsOf(row, &a)) a = double(SendMessageW(track, TBM_GETPOS, 0, 0));
    if (edit) {
        std::wstring text = formatSliderText(row, a);
        wchar_t current[kMaxEditText + 1];
        GetWindowTextW(edit, current, int(kMaxEditText + 1));
        // The text is rewritten only when it differs, which avoids needless repaints and change
        // notifications from the edit box.
        if (text != current) SetWindowTextW(edit, text.c_str());
    }
    // The position is clamped to the trackbar range before the comparison, so a setting beyond the
    // range pins the thumb at its end.
    long long pos = std::clamp<long long>(roundHalfAway(a), row.minPos, row.maxPos);
    if (pos != SendMessageW(track, TBM_GETPOS, 0, 0)) SendMessageW(track, TBM_SETPOS, TRUE, LPARAM(pos));
}

int comboSelectionOf(int id) {
    const FluidSettings& s = settingsBlock();
    // Any negative index, or one at or past the entry count, falls back to entry 0.
    auto pick = [](int value, size_t count) { return value >= 0 && size_t(value) < count ? value : 0; };
    switch (id) {
        case ctl::FoamPresetList:
            return pick(s.foamPresetIndex, kFoamPresetCount);
        case ctl::SourceSubstance:
            return pick(s.sourceSubstance, kSubstancePresetCount);
        case ctl::MaterialLibraryList:
            return pick(s.matLibIndex, kMaterialLibraryCount);
        case ctl::ChannelList:
            // A negative displayChannel selects entry 0; channel n selects entry n + 1, capped at
            // the last entry.
            return s.displayChannel < 0 ? 0 : std::min(s.displayChannel + 1, int(kInspectorChannelCount) - 1);
        default:
            return 0;
    }
}
