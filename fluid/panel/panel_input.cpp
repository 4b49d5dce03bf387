/*
 * Turns trackbar moves and typed edit-box text into stored settings. A trackbar position or a
 * parsed number becomes a slider position, limited by typedPositionLimits, and storePositions
 * writes it into the float or int slot of the row's setting. afterStore then keys the setting,
 * applies the GPU choice, runs AUTO LINK and refreshes the slider's text. sliderEditProc commits
 * on Enter or Tab through commitEditValue. linkedResolution is static state shared by
 * storePositions, which records the resolution before each store, and applyLinkedSettings, which
 * scales the mesh radii from it.
 */
#include "fluid/panel/panel_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "fluid/engine/device_probe.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_ids.h"
#include "fluid/panel/panel_status.h"
#include "fluid/panel/panel_values.h"
#include "fluid/panel/slider_track_commands.h"
#include "fluid/settings/setting_ranges.h"
#include "platform/max/maxscript.h"

namespace {

// The edit buffer holds this many characters plus the terminating zero; GetWindowTextW cuts longer
// text.
constexpr int kMaxEditText = 47;     // characters read from an edit box
// parseTypedNumber stops filtering once this many characters are kept, which keeps the text handed
// to from_chars short.
constexpr size_t kMaxFiltered = 46;  // characters kept of them
// Kept below the int32 maximum (2147483647), so the rounded value always fits an int32_t.
constexpr double kIntSettingLimit = 2100000000.0;
constexpr int32_t kResolutionId = ctl::Resolution;
constexpr int32_t kGpuDeviceId = ctl::GpuDevice;

// Settings a consumer divides by or sizes work with: typed values stay inside the slider's range
// on that side.
constexpr const char* kNoBelowFirstPosition[] = {"resolution", "domX",      "domY",        "domZ", "cellSize",
                                                 "cfl",        "timeScale", "waveSpacing", "avCfl"};
constexpr const char* kNoAboveLastPosition[] = {"avTerrainRes", "oceanRings", "pressureIters"};

template <size_t N>
bool named(const ControlRow& row, const char* const (&names)[N]) {
    // A row without a setting name matches no list; otherwise it matches when its name equals one
    // of the entries.
    if (!row.setting) return false;
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return std::strcmp(n, row.setting) == 0; });
}

int intScale(const ControlRow& row) {
    // The integer factor of an int setting is the scale with its fraction dropped, and at least 1:
    // a scale of 0.5 gives 1, a scale of 2.5 gives 2.
    return std::max(1, int(row.scale));
}

// Stores `positions` into the row's setting; int settings are limited and rounded half away from
// zero. Resolution remembers the value it had, which AUTO LINK scales from.
void storePositions(const ControlRow& row, double positions) {
    // Recorded before the store, so applyLinkedSettings finds the previous resolution in
    // linkedResolution and can scale from it.
    if (row.id == kResolutionId) linkedResolution() = settingsBlock().resolution;
    if (float* f = floatSlotOf(row.id)) {
        *f = float(double(row.scale) * positions + double(row.offset));
    } else if (int32_t* i = intSlotOf(row.id)) {
        // Int settings multiply by the scale only when it exceeds 1. With scale 1000, position
        // 2000 stores 2000000; with scale 1, position 2.5 stores 3 and -2.5 stores -3.
        double m = row.scale > 1.0f ? double(row.scale) : 1.0;
        *i = int32_t(std::llround(std::clamp(positions * m, -kIntSettingLimit, kIntSettingLimit)));
    }
}

// What every stored slider value is followed by: keying, the GPU card choice, AUTO LINK.
void afterStore(HWND panel, const ControlRow& row) {
    autoKeyControl(row.id);
    FluidSettings& s = settingsBlock();
    if (row.id == kGpuDeviceId) {
        // The card is used from the next setup on.
        setGpuDevice(s.gpuDevice);
        s.resetRequest = 1;
    }
    // When AUTO LINK changed other settings, every control is refreshed to show them, and the
    // changed sliders are keyed as well.
    if (autoLinkFlag() && applyLinkedSettings(row.id)) {
        refreshAllControls(panel);
        keyChangedSliders();
    }
    refreshSliderText(panel, row);
}

}  // namespace

int32_t& linkedResolution() {
    static int32_t value = 0;
    return value;
}

TypedLimits typedPositionLimits(const ControlRow& row) {
    // Example: minPos 10 and maxPos 200 give 0 .. 204800; a row in kNoBelowFirstPosition gets 10
    // as its low end instead.
    TypedLimits t{std::min(0.0, double(row.minPos)), 1024.0 * double(row.maxPos)};
    if (named(row, kNoBelowFirstPosition)) t.low = row.minPos;
    if (named(row, kNoAboveLastPosition)) t.high = row.maxPos;
    return t;
}

bool typedValueLimits(int32_t id, double* low, double* high) {
    const ControlRow* row = sliderRowOf(id);
    if (!row) return false;
    TypedLimits t = typedPositionLimits(*row);
    double a = 0, b = 0;
    // The position limits go through the same conversion as storePositions: scale x position +
    // offset for floats, and position x max(scale, 1) limited to kIntSettingLimit for ints.
    if (floatSlotOf(id)) {
        a = double(row->scale) * t.low + double(row->offset);
        b = double(row->scale) * t.high + double(row->offset);
    } else if (intSlotOf(id)) {
        double m = row->scale > 1.0f ? double(row->scale) : 1.0;
        a = std::clamp(t.low * m, -kIntSettingLimit, kIntSettingLimit);
        b = std::clamp(t.high * m, -kIntSettingLimit, kIntSettingLimit);
    } else {
        return false;
    }
    *low = std::min(a, b);  // a negative scale (Gravity) turns the range around
    *high = std::max(a, b);
    return true;
}

bool parseTypedNumber(const std::wstring& text, double* value) {
    std::string kept;
    bool digit = false, exponent = false;
    for (wchar_t c : text) {
        // Filters the text into what from_chars accepts. A ',' becomes '.', a sign is kept only
        // first or right after the 'e', and the 'e' is kept only after a digit and only once. A
        // point after the exponent is dropped. Example: "1,5e-3 m" keeps "1.5e-3" and reads
        // 0.0015, while "5-3" keeps "53".
        if (kept.size() >= kMaxFiltered) break;
        if (c >= L'0' && c <= L'9') {
            kept.push_back(char(c));
            digit = true;
        } else if (c == L'.' || c == L',') {
            if (!exponent) kept.push_back('.');
        } else if (c == L'+' || c == L'-') {
            bool afterE = !kept.empty() && (kept.back() == 'e');
            if (kept.empty() || afterE) kept.push_back(char(c));
        } else if ((c == L'e' || c == L'E') && digit && !exponent) {
            kept.push_back('e');
            exponent = true;
        }
    }
    // Text made only of signs and points, such as "-.", has no digit and stores nothing.
    if (!digit) return false;
    const char* first = kept.c_str();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double v = 0;
    // from_chars reads the longest number at the start, so "1.2.3" reads 1.2; a result that is out
    // of range or not finite is refused.
    auto [end, ec] = std::from_chars(first, kept.c_str() + kept.size(), v);
    if (ec != std::errc() || end == first || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

void onTrackbarChange(HWND panel, HWND trackbar, WORD code) {
    const ControlRow* row = sliderRowOf(GetDlgCtrlID(trackbar));
    if (!row) return;
    // A float row stores the position itself. For an int row, the division by max(scale, 1)
    // cancels the multiplication in storePositions, so the stored value is position x intScale
    // (scale 1000, position 2000: 2000000).
    int p = int(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
    storePositions(*row, floatSlotOf(row->id)
                             ? double(p)
                             : double(p) * intScale(*row) / (row->scale > 1.0f ? double(row->scale) : 1.0));
    afterStore(panel, *row);
    // Dragging updates the objects without a viewport redraw per mouse move; the release redraws.
    if (code == TB_THUMBTRACK)
        notifyFluidObjects();
    else
        notifyFluidObjectsAndRedraw();
}

bool commitEditValue(HWND panel, int editId) {
    // Edit ids are slider ids plus kSliderEditIdOffset; an id at or below the offset belongs to no
    // slider edit box.
    if (editId <= kSliderEditIdOffset) return false;
    const ControlRow* row = sliderRowOf(editId - kSliderEditIdOffset);
    if (!row) return false;
    HWND edit = GetDlgItem(panel, editId);
    if (!edit) return false;
    wchar_t buf[kMaxEditText + 1] = {};
    GetWindowTextW(edit, buf, kMaxEditText + 1);
    double v = 0;
    // Empty text, or text without a digit, leaves both the setting and the trackbar as they were.
    if (!buf[0] || !parseTypedNumber(buf, &v)) return false;

    double a = v;
    switch (row->format) {
        case ValueFormat::Negated:
            a = -v;
            break;
        case ValueFormat::Thousands:
        case ValueFormat::Percent:
            break;  // the typed number is the position: 2000 means 2,000,000 particles, 50 means 50 %
        default:
            // Other formats convert the typed value back to a position: int rows divide by
            // intScale, and float rows invert scale x position + offset (scale 0.01, offset 0:
            // typed 0.35 gives position 35).
            a = intSlotOf(row->id) ? v / intScale(*row) : (v - double(row->offset)) / double(row->scale);
            break;
    }
    TypedLimits lim = typedPositionLimits(*row);
    // Rounding to float first keeps the precision a float setting holds; the clamp then applies
    // the typed limits.
    double d = std::clamp(double(float(a)), lim.low, lim.high);
    if (HWND track = GetDlgItem(panel, row->id)) {
        // The thumb shows the nearest whole position inside the trackbar's range. A typed value
        // past maxPos is stored in full while the thumb stops at maxPos.
        long long pos = std::clamp<long long>(std::llround(d), row->minPos, row->maxPos);
        SendMessageW(track, TBM_SETPOS, TRUE, LPARAM(pos));
    }
    storePositions(*row, d);  // not rounded: values between trackbar steps are kept
    afterStore(panel, *row);
    notifyFluidObjectsAndRedraw();
    return true;
}

bool applyLinkedSettings(int32_t sliderId) {
    // With AUTO LINK off, returns false at once and touches no setting.
    if (!autoLinkFlag()) return false;
    FluidSettings& s = settingsBlock();
    bool changed = false;
    switch (sliderId) {
        case ctl::Viscosity:
            // Thick liquids that carry heat are shown by temperature.
            if (s.thermalOn && s.viscosity > 200.0f && !s.colorByTemp) {
                s.colorByTemp = 1;
                s.colorBySpeed = 0;
                s.meshColorMode = 1;
                changed = true;
            }
            break;
        case kResolutionId: {
            // The kernel radii are in cells: scaling them with the grid keeps the mesh looking the same.
            int32_t r = s.resolution;
            int32_t& last = linkedResolution();
            // With no recorded value, the current resolution becomes the base and nothing is
            // scaled.
            if (last <= 0) last = r;
            if (r > 0 && r != last) {
                // Example: going from 128 to 256 gives k = 2, so a splat radius of 1.5 becomes 3.0
                // and a foam radius of 2.5 becomes 4.0 after its clamp to 0.3..4.
                float k = float(double(r) / double(last));
                s.meshSplatRadius = std::clamp(s.meshSplatRadius * k, 0.2f, 12.0f);
                s.meshFoamRadius = std::clamp(s.meshFoamRadius * k, 0.3f, 4.0f);
                changed = true;
            }
            // Recording r here keeps the base current for the next change.
            last = r;
            break;
        }
        case ctl::ClusterCells:
            if (s.clusterCells > 0) {
                // When clusters are on, cluster parameters still at about zero get working
                // defaults; the comma sets changed only together with them.
                if (s.clusterStiffness <= 0.001f) s.clusterStiffness = 120.0f, changed = true;
                if (s.clusterBreakForce <= 0.001f) s.clusterBreakForce = 360.0f, changed = true;
                if (s.iceHardness <= 0.001f) s.iceHardness = 0.55f, changed = true;
            }
            break;
        case ctl::DebugChannel:
            // The displayed channel follows the debug channel, limited to that slider's range;
            // this case always reports a change.
            s.displayChannel = clampToRange<ctl::DebugChannel>(s.debugChannel);
            changed = true;
            break;
        case ctl::RampMin:
            // Keeps rampMax at least 1 above rampMin. Moving the minimum to 10 with a maximum of
            // 10.5 raises the maximum to 11; moving the maximum pulls the minimum down instead,
            // but not below 0.
            if (s.rampMax <= s.rampMin + 1.0f) s.rampMax = s.rampMin + 1.0f;
            changed = true;
            break;
        case ctl::RampMax:
            if (s.rampMax <= s.rampMin + 1.0f) s.rampMin = std::max(0.0f, s.rampMax - 1.0f);
            changed = true;
            break;
        default:
            break;
    }
    return changed;
}

void subclassSliderEdit(HWND edit) {
    // The previous procedure goes into GWLP_USERDATA, where sliderEditProc reads it back to pass
    // on every message.
    LONG_PTR old = SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&sliderEditProc));
    SetWindowLongPtrW(edit, GWLP_USERDATA, old);
}

LRESULT CALLBACK sliderEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(edit, GWLP_USERDATA));
    HWND panel = GetParent(edit);
    // The row is null when the box id maps to no slider; then only the text refresh below is
    // skipped.
    const ControlRow* row = sliderRowOf(GetDlgCtrlID(edit) - kSliderEditIdOffset);
    switch (message) {
        case WM_SETFOCUS:
            DisableAccelerators();  // the host's shortcuts would take the typed keys
            break;
        case WM_KILLFOCUS:
            // Also reached when Enter, Tab or Escape hands the focus to the panel.
            EnableAccelerators();
            break;
        case WM_KEYDOWN:
            if (wParam == VK_RETURN || wParam == VK_TAB || wParam == VK_ESCAPE) {
                // Escape skips the commit; the refresh below then writes the stored setting back
                // into the box.
                if (wParam != VK_ESCAPE) commitEditValue(panel, GetDlgCtrlID(edit));
                // Committed or abandoned: leaving the box must not commit the text again.
                SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
                // Moving the focus away ends editing, and the kill-focus path turns the shortcuts
                // back on.
                SetFocus(panel);
                // After a commit the box shows the stored value in the slider's format; after
                // Escape or refused text it shows the old value. This runs only while the box
                // still exists.
                if (row && IsWindow(edit)) refreshSliderText(panel, *row);
                return 0;
            }
            break;
        case WM_CHAR:
            if (wParam == L'\t' || wParam == L'\r' || wParam == 0x1B) return 0;  // no beep
            break;
        default:
            break;
    }
    return CallWindowProcW(original, edit, message, wParam, lParam);
}
