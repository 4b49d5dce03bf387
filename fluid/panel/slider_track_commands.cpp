// The panel's side of the slider keyframe tracks: keying, the RUN section's animation commands
// and the object's track calls.
#include "fluid/panel/slider_track_commands.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "fluid/object/fluid_object.h"
#include "fluid/panel/panel_link_table.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_control_table.h"
#include "platform/max/interface.h"
#include "platform/win/message_box.h"
#include "platform/win/window.h"

namespace {

// The ids come from the control table, so the switch in handleSliderTrackCommand matches the
// panel's buttons. kAnimLabelId is the static text that receives each command's report.
constexpr int kAnimateId = ctl::AnimArmed;
constexpr int kAnimLabelId = ctl::AnimLabel;
constexpr int kClearAllKeysId = ctl::ClearAllKeys;
constexpr int kDeleteKeysId = ctl::DeleteKeysAtFrame;
constexpr int kKeyEverythingId = ctl::KeyEverything;

// A tick count per frame below 1 is replaced by 160, so the frame number in the reports never
// divides by zero or by a negative value. For example, time 4800 at 160 ticks per frame prints
// frame 30.
int32_t ticksPerFrameNow() {
    int32_t tpf = settingsBlock().ticksPerFrame;
    return tpf < 1 ? 160 : tpf;
}

// Without a host interface the scene time is 0, so keys are laid and removed at time 0.
int32_t sceneTimeNow() {
    Interface* ip = GetCOREInterface();
    return ip ? int32_t(ip->GetTime()) : 0;
}

// The keyable sliders' values when the latest slider change was keyed, before AUTO LINK moved
// dependent settings: keyChangedSliders keys an untracked slider only when the link moved it.
std::vector<std::pair<int32_t, float>>& valuesBeforeLink() {
    static std::vector<std::pair<int32_t, float>> values;
    return values;
}

// The snapshot is cleared before it is refilled, so a slider that no longer reports a value is not
// compared against an old entry.
void rememberValuesBeforeLink() {
    std::vector<std::pair<int32_t, float>>& values = valuesBeforeLink();
    values.clear();
    for (const ControlRow& row : panelControlTable()) {
        float v = 0;
        if (row.kind == ControlKind::Slider && isKeyableControl(row.id) && currentSliderValue(row.id, &v))
            values.emplace_back(row.id, v);
    }
}

// The bit patterns are compared rather than using ==, so -0 against +0 counts as moved and a NaN
// against the same NaN counts as unmoved. An id missing from the snapshot reports false and gets
// no key.
bool movedSinceKeyed(int32_t id, float v) {
    for (const auto& [known, before] : valuesBeforeLink())
        if (known == id) return std::memcmp(&before, &v, sizeof v) != 0;
    return false;
}

// The tolerance is relative plus absolute. For v = 100 the values must be more than 100e-6 + 1e-6
// = 1.01e-4 apart; for v = 0 they must be more than 1e-6 apart.
bool differs(float v, float e) {
    return std::fabs(double(v) - double(e)) > std::fabs(double(v)) * 1e-6 + 1e-6;
}

void showAnimText(HWND panel, const wchar_t* text) {
    if (panel) SetDlgItemTextW(panel, kAnimLabelId, text);
}

}  // namespace

// The slider is keyed first and the snapshot is taken after, so the snapshot holds the user's
// change but not what AUTO LINK moves later. The snapshot is refreshed even when no value could be
// read.
void autoKeyControl(int32_t id) {
    if (!settingsBlock().animArmed || !isKeyableControl(id)) return;
    float v = 0;
    if (currentSliderValue(id, &v)) setTrackKey(id, sceneTimeNow(), v);
    rememberValuesBeforeLink();
}

void keyChangedSliders() {
    if (!settingsBlock().animArmed) return;
    int32_t t = sceneTimeNow();
    for (const ControlRow& row : panelControlTable()) {
        if (row.kind != ControlKind::Slider || !isKeyableControl(row.id)) continue;
        float v = 0, e = 0;
        if (!currentSliderValue(row.id, &v)) continue;
        const SliderTrack* track = findSliderTrack(row.id);
        // A slider whose track yields a value is keyed only when it strays from that track at t. A
        // slider with no track, or a track without keys, falls back to the snapshot comparison.
        bool key = track && evaluateTrackAt(*track, t, &e) ? differs(v, e) : movedSinceKeyed(row.id, v);
        if (key) setTrackKey(row.id, t, v);
    }
}

// Keys laid at the same time replace earlier keys there. The count is the number of controls
// keyed, not the number of new keys; non-finite values are skipped.
int keyEverythingAtThisFrame(HWND panel) {
    int32_t t = sceneTimeNow();
    int count = 0;
    for (const ControlRow& row : panelControlTable()) {
        if (row.kind != ControlKind::Slider || !isKeyableControl(row.id)) continue;
        float v = 0;
        if (!currentSliderValue(row.id, &v) || !std::isfinite(v)) continue;
        setTrackKey(row.id, t, v);
        ++count;
    }
    wchar_t text[96];
    // Integer division truncates toward zero, so a time between two frames reports the earlier
    // frame.
    std::swprintf(text, 96, L"anim: keyed %d controls at frame %d", count, t / ticksPerFrameNow());
    showAnimText(panel, text);
    return count;
}

int deleteKeysAtThisFrame(HWND panel) {
    int32_t t = sceneTimeNow();
    const int count = deleteTrackKeysAt(t);
    wchar_t text[96];
    std::swprintf(text, 96, L"anim: removed %d keys at frame %d", count, t / ticksPerFrameNow());
    showAnimText(panel, text);
    return count;
}

int clearAllKeys(HWND panel) {
    // MB_DEFBUTTON2 makes No the default, so pressing Enter does not clear. Any answer other than
    // Yes returns 0 and leaves the tracks as they are.
    int answer = MessageBoxW(
        panel,
        L"Delete EVERY keyframe on every slider?\n\nThis cannot be undone. The current slider values stay "
        L"exactly as they are - only the animation is removed.",
        L"PellimarFX Vozova - clear all keys", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer != IDYES) return 0;
    clearSliderTracks();
    showAnimText(panel, L"anim: no keys");
    return 1;
}

// All four ids return true even for codes other than BN_CLICKED, so the caller treats them as
// handled. Any other id returns false.
bool handleSliderTrackCommand(HWND panel, int id, WORD code, HWND control) {
    switch (id) {
        case kAnimateId: {
            if (code != BN_CLICKED) return true;
            // When the checkbox handle is given, the new state is read from its check. Without it,
            // the armed flag is toggled.
            bool on = control ? SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED
                              : !settingsBlock().animArmed;
            settingsBlock().animArmed = on ? 1 : 0;
            if (panel) InvalidateRect(panel, nullptr, TRUE);  // the animation controls change colour
            notifyFluidObjectsAndRedraw();
            return true;
        }
        case kKeyEverythingId:
            if (code == BN_CLICKED) keyEverythingAtThisFrame(panel);
            return true;
        case kDeleteKeysId:
            if (code == BN_CLICKED) deleteKeysAtThisFrame(panel);
            return true;
        case kClearAllKeysId:
            if (code == BN_CLICKED) clearAllKeys(panel);
            return true;
        default:
            return false;
    }
}
