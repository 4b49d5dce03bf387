#pragma once
// The slider keyframe tracks' data: one track of keys per keyed slider, keyed by control id. While
// ANIMATE is armed every slider change lays a key at the current scene time (the panel's side,
// fluid/panel/slider_track_commands.h); every frame evaluation sets each keyed slider from its
// track by linear interpolation. The tracks live for the process (not in FluidSettings) and travel
// with the scene in chunk 0x1001 (settings_chunks.h holds the serial form).
//
// Tracks follow the settings they animate: they are dropped at scene reset and new scene, when
// the factory defaults are applied (FACTORY RESET), and when a scene without tracks is loaded, so
// that old keys never override a new scene.
#include <cstdint>
#include <vector>

#include "fluid/settings/settings_chunks.h"
#include "platform/max/max_types.h"

struct SliderKey {
    int32_t time;  // scene time in ticks
    float value;   // the setting's value (int settings as float)
};

struct SliderTrack {
    int32_t controlId;            // the slider's ControlRow.id
    std::vector<SliderKey> keys;  // strictly increasing time
};

// The process-wide tracks in creation order, at most one per control id.
const std::vector<SliderTrack>& sliderTracks();

// The track of `controlId`, or nullptr.
const SliderTrack* findSliderTrack(int32_t controlId);

// Sliders whose value may be keyed: every slider except those that size the solver or pick
// outside resources (resolution, domain, particle ceiling, fill height, pool, gravity scale,
// sequence range, RAM budget, particles per voxel, point replication, offline format, band width,
// GPU device). Sliders without a settings slot have nothing to key.
bool isAnimatableControl(int32_t controlId);
// Animatable and bound to a float or int setting.
bool isKeyableControl(int32_t controlId);

// The setting of slider `controlId` as a float (int settings converted); false without a slot.
bool currentSliderValue(int32_t controlId, float* value);

// The value of `track` at time t: the first key's value at or before it, the last key's after
// it, linear in between. False for a track without keys.
bool evaluateTrackAt(const SliderTrack& track, int32_t t, float* value);

// Creates the track (appended) when the id has none, then replaces the key at exactly `time` or
// inserts one in order. Non-finite values and non-keyable ids are ignored.
void setTrackKey(int32_t controlId, int32_t time, float value);

// Removes every key at exactly `time` and the tracks left without keys; the count removed.
int deleteTrackKeysAt(int32_t time);

// Sets every keyed slider's setting from its track at t (float slots directly, int slots rounded
// half away from zero and limited to int32); updates animControls and animKeys. True when a
// setting changed.
bool evaluateSliderTracks(TimeValue t);

// The serial form of the tracks (element 0 the track count, then per track its control id, its
// key count and the keys as time and the bit pattern of the value): the element count, written
// into `buffer` only when `capacity` holds it all. INT32_MAX when the form would not fit an int32.
int32_t serialiseSliderTracks(int32_t* buffer, int32_t capacity);

// Replaces every track with the loaded ones: non-keyable and repeated ids are dropped, non-finite
// keys skipped, keys sorted by time (the last stored of one time kept), empty tracks dropped.
void replaceSliderTracks(const std::vector<LoadedSliderTrack>& tracks);

// Drops every track.
void clearSliderTracks();
