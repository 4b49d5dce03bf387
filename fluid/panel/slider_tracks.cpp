// The panel's slider keyframe tracks: keying, evaluation, the serial form and the RUN section's
// animation commands.
#include "fluid/panel/slider_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "fluid/object/fluid_object.h"
#include "fluid/object/fluid_settings.h"
#include "fluid/object/panel_link.h"
#include "fluid/panel/panel_link_table.h"
#include "fluid/panel/panel_control_table.h"
#include "platform/max/interface.h"
#include "platform/win/message_box.h"
#include "platform/win/window.h"

namespace {

constexpr int kAnimateId = ctl::AnimArmed;
constexpr int kAnimLabelId = ctl::AnimLabel;
constexpr int kClearAllKeysId = ctl::ClearAllKeys;
constexpr int kDeleteKeysId = ctl::DeleteKeysAtFrame;
constexpr int kKeyEverythingId = ctl::KeyEverything;

// The tracks are paired with the settings generation they were laid under, so a later generation
// can discard them.
struct TrackStore {
    std::vector<SliderTrack> tracks;
    int32_t generation = -1;  // settingsGeneration the tracks belong to
};

// The tracks, dropped when the factory defaults were applied since they were laid (scene reset,
// new scene, FACTORY RESET): keys of the old settings must not override the new ones.
std::vector<SliderTrack>& store() {
    static TrackStore s;
    settingsBlock();  // the lazy first access applies the defaults: count it before comparing
    int32_t g = settingsGeneration();
    // A changed generation means the factory defaults were applied since the tracks were laid. The
    // store is emptied before being returned, so every caller below sees no tracks after a reset.
    if (s.generation != g) {
        s.tracks.clear();
        s.generation = g;
    }
    return s.tracks;
}

// This is a linear search in creation order. There is at most one track per id, because
// setTrackKey appends only when this returns null and replacePanelTracks skips repeated ids. The
// pointer is invalidated by a later push_back into the store.
SliderTrack* findTrack(int32_t id) {
    for (SliderTrack& t : store())
        if (t.controlId == id) return &t;
    return nullptr;
}

// Keys are summed in 64 bits and capped at INT32_MAX, so a huge total cannot wrap into a negative
// count.
void updateCounts() {
    FluidSettings& s = settingsBlock();
    const std::vector<SliderTrack>& tracks = store();
    int64_t keys = 0;
    for (const SliderTrack& t : tracks) keys += int64_t(t.keys.size());
    s.animControls = int32_t(tracks.size());
    s.animKeys = int32_t(std::min<int64_t>(keys, INT32_MAX));
}

// Values of 0 or below fall back to 160, keeping the frame division in the reports defined.
int32_t ticksPerFrameNow() {
    int32_t tpf = settingsBlock().ticksPerFrame;
    return tpf < 1 ? 160 : tpf;
}

// Time is 0 when the host interface is absent.
int32_t sceneTimeNow() {
    Interface* ip = GetCOREInterface();
    return ip ? int32_t(ip->GetTime()) : 0;
}

// The setting's current value as a float (int settings converted); false without a slot.
bool currentValue(int32_t id, float* v) {
    // The float slot is tried first, so an id with both slots reads as float.
    if (const float* f = floatSlotOf(id)) {
        *v = *f;
        return true;
    }
    if (const int32_t* i = intSlotOf(id)) {
        *v = float(*i);
        return true;
    }
    return false;
}

// Writes a track value into the setting: float slots as they are, int slots rounded half away
// from zero and held inside int32 (no undefined conversion of large or non-finite values).
// True when the setting changed.
bool storeValue(int32_t id, float v) {
    if (!std::isfinite(v)) return false;
    if (float* f = floatSlotOf(id)) {
        // Compared bitwise, a NaN never reaches this point and -0 replacing +0 counts as a change.
        bool changed = std::memcmp(f, &v, sizeof v) != 0;
        *f = v;
        return changed;
    }
    if (int32_t* i = intSlotOf(id)) {
        // Rounding happens in double and the result is clamped before the conversion. For example,
        // 2.5 becomes 3, -2.5 becomes -3, and 3e9 becomes INT32_MAX.
        int32_t r = int32_t(std::clamp(std::round(double(v)), double(INT32_MIN), double(INT32_MAX)));
        bool changed = *i != r;
        *i = r;
        return changed;
    }
    return false;
}

// The keyable sliders' values when the latest slider change was keyed, before AUTO LINK moved
// dependent settings: keyChangedSliders keys an untracked slider only when the link moved it.
std::vector<std::pair<int32_t, float>>& valuesBeforeLink() {
    static std::vector<std::pair<int32_t, float>> values;
    return values;
}

// Only keyable sliders that report a value enter the snapshot, in table order.
void rememberValuesBeforeLink() {
    std::vector<std::pair<int32_t, float>>& values = valuesBeforeLink();
    values.clear();
    for (const ControlRow& row : panelControlTable()) {
        float v = 0;
        if (row.kind == ControlKind::Slider && isKeyableControl(row.id) && currentValue(row.id, &v))
            values.emplace_back(row.id, v);
    }
}

// An id absent from the snapshot counts as not moved, so it gets no key.
bool movedSinceKeyed(int32_t id, float v) {
    for (const auto& [known, before] : valuesBeforeLink())
        if (known == id) return std::memcmp(&before, &v, sizeof v) != 0;
    return false;
}

// For v = 100 the threshold is 1.01e-4; for v = 0 it is 1e-6.
bool differs(float v, float e) {
    return std::fabs(double(v) - double(e)) > std::fabs(double(v)) * 1e-6 + 1e-6;
}

void showAnimText(HWND panel, const wchar_t* text) {
    if (panel) SetDlgItemTextW(panel, kAnimLabelId, text);
}

}  // namespace

const std::vector<SliderTrack>& sliderTracks() {
    return store();
}

bool isAnimatableControl(int32_t id) {
    // Ids without a slider row are rejected before the exclusion list is checked.
    if (!sliderRowOf(id)) return false;
    switch (id) {
        case ctl::Resolution:
        case ctl::DomX:
        case ctl::DomY:
        case ctl::DomZ:
        case ctl::MaxParticles:
        case ctl::FillHeight:
        case ctl::ReplicateCount:
        case ctl::ReplicateRadius:
        case ctl::ReplicateJitter:
        case ctl::WwMax:
        case ctl::SceneScale:
        case ctl::SeqFrom:
        case ctl::SeqTo:
        case ctl::RamCacheGB:
        case ctl::ParticlesPerVoxel:
        case ctl::OfflineFormat:
        case ctl::BandWidth:
        case ctl::GpuDevice:  // a key would write the card index without ever selecting the card
            return false;
        default:
            return true;
    }
}

// A keyable id needs both: allowed by isAnimatableControl and backed by a float or int slot.
bool isKeyableControl(int32_t id) {
    return isAnimatableControl(id) && (floatSlotOf(id) || intSlotOf(id));
}

bool evaluateTrackAt(const SliderTrack& track, int32_t t, float* value) {
    const std::vector<SliderKey>& k = track.keys;
    if (k.empty()) return false;
    // A single key, or a time at or before the first key, holds the first value. Outside its key
    // range a track is constant.
    if (k.size() == 1 || t <= k.front().time) {
        *value = k.front().value;
        return true;
    }
    if (t >= k.back().time) {
        *value = k.back().value;
        return true;
    }
    // The last key at or before t; the one after it exists because t is before the last key.
    auto next =
        std::upper_bound(k.begin(), k.end(), t, [](int32_t x, const SliderKey& key) { return x < key.time; });
    const SliderKey& a = *(next - 1);
    const SliderKey& b = *next;
    double span = double(b.time) - double(a.time);
    // With strictly increasing times the span is positive. The guard only yields a's value when
    // two keys share a time.
    double f = span > 0 ? (double(t) - double(a.time)) / span : 0.0;
    *value = float(double(a.value) + (double(b.value) - double(a.value)) * f);
    return true;
}

void setTrackKey(int32_t id, int32_t time, float value) {
    // Rejection happens before any track is created, so a refused value never leaves an empty
    // track behind.
    if (!std::isfinite(value) || !isKeyableControl(id)) return;
    SliderTrack* track = findTrack(id);
    if (!track) {
        store().push_back(SliderTrack{id, {}});
        // push_back may move every track, so the pointer is taken again from back().
        track = &store().back();
    }
    auto& k = track->keys;
    // lower_bound finds the first key at or after time. Replacing an equal time keeps the times
    // strictly increasing.
    auto at = std::lower_bound(k.begin(), k.end(), time,
                               [](const SliderKey& key, int32_t x) { return key.time < x; });
    if (at != k.end() && at->time == time)
        at->value = value;
    else
        k.insert(at, SliderKey{time, value});
    updateCounts();
}

void autoKeyControl(int32_t id) {
    if (!settingsBlock().animArmed || !isKeyableControl(id)) return;
    float v = 0;
    if (currentValue(id, &v)) setTrackKey(id, sceneTimeNow(), v);
    rememberValuesBeforeLink();
}

void keyChangedSliders() {
    if (!settingsBlock().animArmed) return;
    int32_t t = sceneTimeNow();
    for (const ControlRow& row : panelControlTable()) {
        if (row.kind != ControlKind::Slider || !isKeyableControl(row.id)) continue;
        float v = 0, e = 0;
        if (!currentValue(row.id, &v)) continue;
        const SliderTrack* track = findTrack(row.id);
        // Tracked sliders compare against their track; untracked ones compare against the snapshot
        // from autoKeyControl.
        bool key = track && evaluateTrackAt(*track, t, &e) ? differs(v, e) : movedSinceKeyed(row.id, v);
        if (key) setTrackKey(row.id, t, v);
    }
}

void evaluateTracks(TimeValue t) {
    bool changed = false;
    for (const SliderTrack& track : store()) {
        float v = 0;
        // storeValue is called before ||, so every track is written even after an earlier one
        // reported a change.
        if (evaluateTrackAt(track, int32_t(t), &v)) changed = storeValue(track.controlId, v) || changed;
    }
    // The counts are refreshed on every evaluation, because store() may have just dropped the
    // tracks after a generation change.
    updateCounts();
    if (changed) requestPanelRefresh();  // the sliders show the animated values
}

void PanelSide::evaluatePanelTracks(TimeValue t) {
    evaluateTracks(t);
}

// The layout is the track count, then for each track its id and key count, then for each key its
// time and the value's bits. Two tracks with 3 and 1 keys need 1 + 8 + 4 = 13 elements.
int32_t PanelSide::serialisePanelTracks(int32_t* buffer, int32_t capacity) {
    const std::vector<SliderTrack>& tracks = store();
    int64_t count = 1;
    for (const SliderTrack& t : tracks) count += 2 + 2 * int64_t(t.keys.size());
    if (count > INT32_MAX) return INT32_MAX;  // never written: a loader refuses far less
    // A null or short buffer gets nothing written but still receives the needed count, so callers
    // can ask for the size first.
    if (!buffer || capacity < count) return int32_t(count);
    int32_t* out = buffer;
    *out++ = int32_t(tracks.size());
    for (const SliderTrack& t : tracks) {
        *out++ = t.controlId;
        *out++ = int32_t(t.keys.size());
        for (const SliderKey& k : t.keys) {
            *out++ = k.time;
            // The float's bits are copied into the int32 element unchanged.
            std::memcpy(out++, &k.value, 4);
        }
    }
    return int32_t(count);
}

// Every loaded track replaces the current set. Non-keyable ids and repeats of an id are skipped,
// and the first occurrence wins; non-finite key values are dropped.
void PanelSide::replacePanelTracks(const std::vector<LoadedSliderTrack>& loaded) {
    std::vector<SliderTrack>& tracks = store();
    tracks.clear();
    std::unordered_set<int32_t> seen;
    for (const LoadedSliderTrack& in : loaded) {
        if (!isKeyableControl(in.controlId) || !seen.insert(in.controlId).second) continue;
        SliderTrack t{in.controlId, {}};
        for (const LoadedSliderKey& k : in.keys)
            if (std::isfinite(k.value)) t.keys.push_back(SliderKey{k.time, k.value});
        // Stable: among keys of one time the last stored ends last and is the one kept.
        std::stable_sort(t.keys.begin(), t.keys.end(),
                         [](const SliderKey& a, const SliderKey& b) { return a.time < b.time; });
        // Keys sharing a time collapse to the last one. For example, keys at 10 (1.0), 0 and 10
        // (2.0) sort to 0, 10 (1.0), 10 (2.0), and the 10 keeps 2.0.
        std::vector<SliderKey> unique;
        for (const SliderKey& k : t.keys) {
            if (!unique.empty() && unique.back().time == k.time)
                unique.back() = k;
            else
                unique.push_back(k);
        }
        t.keys = std::move(unique);
        // A track whose keys were all dropped is not stored, so every stored track has at least
        // one key.
        if (!t.keys.empty()) tracks.push_back(std::move(t));
    }
    updateCounts();
}

void PanelSide::clearPanelTracks() {
    // The generation stays as it is; only the keys go, and the counts follow.
    store().clear();
    updateCounts();
}

int keyEverythingAtThisFrame(HWND panel) {
    int32_t t = sceneTimeNow();
    int count = 0;
    for (const ControlRow& row : panelControlTable()) {
        if (row.kind != ControlKind::Slider || !isKeyableControl(row.id)) continue;
        float v = 0;
        // Values are read from the slots, and non-finite values are skipped without a key.
        if (!currentValue(row.id, &v) || !std::isfinite(v)) continue;
        setTrackKey(row.id, t, v);
        ++count;
    }
    wchar_t text[96];
    std::swprintf(text, 96, L"anim: keyed %d controls at frame %d", count, t / ticksPerFrameNow());
    showAnimText(panel, text);
    return count;
}

int deleteKeysAtThisFrame(HWND panel) {
    int32_t t = sceneTimeNow();
    int count = 0;
    std::vector<SliderTrack>& tracks = store();
    // Times within a track are strictly increasing, so at most one key per track matches t. The
    // count equals the keys removed.
    for (SliderTrack& track : tracks) {
        auto at = std::find_if(track.keys.begin(), track.keys.end(),
                               [t](const SliderKey& k) { return k.time == t; });
        if (at != track.keys.end()) {
            track.keys.erase(at);
            ++count;
        }
    }
    // Tracks emptied by the removal are dropped, so no stored track is ever left without keys.
    tracks.erase(
        std::remove_if(tracks.begin(), tracks.end(), [](const SliderTrack& s) { return s.keys.empty(); }),
        tracks.end());
    updateCounts();
    wchar_t text[96];
    std::swprintf(text, 96, L"anim: removed %d keys at frame %d", count, t / ticksPerFrameNow());
    showAnimText(panel, text);
    return count;
}

int clearAllKeys(HWND panel) {
    int answer = MessageBoxW(
        panel,
        L"Delete EVERY keyframe on every slider?\n\nThis cannot be undone. The current slider values stay "
        L"exactly as they are - only the animation is removed.",
        L"PellimarFX Vozova - clear all keys", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    // Any answer other than Yes returns 0 and leaves the tracks untouched.
    if (answer != IDYES) return 0;
    clearPanelTracks();
    showAnimText(panel, L"anim: no keys");
    return 1;
}

bool handleSliderTrackCommand(HWND panel, int id, WORD code, HWND control) {
    switch (id) {
        case kAnimateId: {
            if (code != BN_CLICKED) return true;
            // When a checkbox handle is given its check is read; otherwise the armed flag is
            // toggled.
            bool on = control ? SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED
                              : !settingsBlock().animArmed;
            settingsBlock().animArmed = on ? 1 : 0;
            if (panel) InvalidateRect(panel, nullptr, TRUE);  // the animation controls change colour
            notifyFluidObjectsAndRedraw();
            return true;
        }
        case kKeyEverythingId:
            // The three buttons act only on BN_CLICKED but claim their ids for every code.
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
