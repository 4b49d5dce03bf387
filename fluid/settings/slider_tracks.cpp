// The slider keyframe tracks' data: the store, keying, evaluation and the serial form.
#include "fluid/settings/slider_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/panel_control_table.h"

namespace {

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
    if (s.generation != g) {
        s.tracks.clear();
        s.generation = g;
    }
    return s.tracks;
}

SliderTrack* findTrack(int32_t id) {
    for (SliderTrack& t : store())
        if (t.controlId == id) return &t;
    return nullptr;
}

void updateCounts() {
    FluidSettings& s = settingsBlock();
    const std::vector<SliderTrack>& tracks = store();
    int64_t keys = 0;
    for (const SliderTrack& t : tracks) keys += int64_t(t.keys.size());
    s.animControls = int32_t(tracks.size());
    s.animKeys = int32_t(std::min<int64_t>(keys, INT32_MAX));
}

// Writes a track value into the setting: float slots as they are, int slots rounded half away
// from zero and held inside int32 (no undefined conversion of large or non-finite values).
// True when the setting changed.
bool storeValue(int32_t id, float v) {
    if (!std::isfinite(v)) return false;
    if (float* f = floatSlotOf(id)) {
        bool changed = std::memcmp(f, &v, sizeof v) != 0;
        *f = v;
        return changed;
    }
    if (int32_t* i = intSlotOf(id)) {
        int32_t r = int32_t(std::clamp(std::round(double(v)), double(INT32_MIN), double(INT32_MAX)));
        bool changed = *i != r;
        *i = r;
        return changed;
    }
    return false;
}

}  // namespace

const std::vector<SliderTrack>& sliderTracks() {
    return store();
}

const SliderTrack* findSliderTrack(int32_t id) {
    return findTrack(id);
}

bool currentSliderValue(int32_t id, float* v) {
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

bool isAnimatableControl(int32_t id) {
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

bool isKeyableControl(int32_t id) {
    return isAnimatableControl(id) && (floatSlotOf(id) || intSlotOf(id));
}

bool evaluateTrackAt(const SliderTrack& track, int32_t t, float* value) {
    const std::vector<SliderKey>& k = track.keys;
    if (k.empty()) return false;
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
    double f = span > 0 ? (double(t) - double(a.time)) / span : 0.0;
    *value = float(double(a.value) + (double(b.value) - double(a.value)) * f);
    return true;
}

void setTrackKey(int32_t id, int32_t time, float value) {
    if (!std::isfinite(value) || !isKeyableControl(id)) return;
    SliderTrack* track = findTrack(id);
    if (!track) {
        store().push_back(SliderTrack{id, {}});
        track = &store().back();
    }
    auto& k = track->keys;
    auto at = std::lower_bound(k.begin(), k.end(), time,
                               [](const SliderKey& key, int32_t x) { return key.time < x; });
    if (at != k.end() && at->time == time)
        at->value = value;
    else
        k.insert(at, SliderKey{time, value});
    updateCounts();
}

int deleteTrackKeysAt(int32_t t) {
    int count = 0;
    std::vector<SliderTrack>& tracks = store();
    for (SliderTrack& track : tracks) {
        auto at = std::find_if(track.keys.begin(), track.keys.end(),
                               [t](const SliderKey& k) { return k.time == t; });
        if (at != track.keys.end()) {
            track.keys.erase(at);
            ++count;
        }
    }
    tracks.erase(
        std::remove_if(tracks.begin(), tracks.end(), [](const SliderTrack& s) { return s.keys.empty(); }),
        tracks.end());
    updateCounts();
    return count;
}

bool evaluateSliderTracks(TimeValue t) {
    bool changed = false;
    for (const SliderTrack& track : store()) {
        float v = 0;
        if (evaluateTrackAt(track, int32_t(t), &v)) changed = storeValue(track.controlId, v) || changed;
    }
    updateCounts();
    return changed;
}

int32_t serialiseSliderTracks(int32_t* buffer, int32_t capacity) {
    const std::vector<SliderTrack>& tracks = store();
    int64_t count = 1;
    for (const SliderTrack& t : tracks) count += 2 + 2 * int64_t(t.keys.size());
    if (count > INT32_MAX) return INT32_MAX;  // never written: a loader refuses far less
    if (!buffer || capacity < count) return int32_t(count);
    int32_t* out = buffer;
    *out++ = int32_t(tracks.size());
    for (const SliderTrack& t : tracks) {
        *out++ = t.controlId;
        *out++ = int32_t(t.keys.size());
        for (const SliderKey& k : t.keys) {
            *out++ = k.time;
            std::memcpy(out++, &k.value, 4);
        }
    }
    return int32_t(count);
}

void replaceSliderTracks(const std::vector<LoadedSliderTrack>& loaded) {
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
        std::vector<SliderKey> unique;
        for (const SliderKey& k : t.keys) {
            if (!unique.empty() && unique.back().time == k.time)
                unique.back() = k;
            else
                unique.push_back(k);
        }
        t.keys = std::move(unique);
        if (!t.keys.empty()) tracks.push_back(std::move(t));
    }
    updateCounts();
}

void clearSliderTracks() {
    store().clear();
    updateCounts();
}
