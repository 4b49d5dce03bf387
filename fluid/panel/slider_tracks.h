#pragma once
// The panel's own keyframe tracks. While ANIMATE is armed every slider change lays a key at the
// current scene time; every frame evaluation sets each keyed slider from its track by linear
// interpolation. The tracks live for the process (not in FluidSettings) and travel with the scene
// in chunk 0x1001 (fluid/object/settings_chunks.h holds the serial form).
//
// Tracks follow the settings they animate: they are dropped at scene reset and new scene, when
// the factory defaults are applied (FACTORY RESET), and when a scene without tracks is loaded, so
// that old keys never override a new scene.
#include <cstdint>
#include <vector>

#include "fluid/object/panel_link.h"
#include "platform/max/max_types.h"
#include "platform/win/win_types.h"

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

// Sliders whose value may be keyed: every slider except those that size the solver or pick
// outside resources (resolution, domain, particle ceiling, fill height, pool, gravity scale,
// sequence range, RAM budget, particles per voxel, point replication, offline format, band width,
// GPU device). Sliders without a settings slot have nothing to key.
bool isAnimatableControl(int32_t controlId);
// Animatable and bound to a float or int setting.
bool isKeyableControl(int32_t controlId);

// The value of `track` at time t: the first key's value at or before it, the last key's after
// it, linear in between. False for a track without keys.
bool evaluateTrackAt(const SliderTrack& track, int32_t t, float* value);

// Creates the track (appended) when the id has none, then replaces the key at exactly `time` or
// inserts one in order. Non-finite values and non-keyable ids are ignored.
void setTrackKey(int32_t controlId, int32_t time, float value);

// Keys the setting of `controlId` at the current scene time when ANIMATE is armed and the id is
// keyable.
void autoKeyControl(int32_t controlId);
// When ANIMATE is armed, after AUTO LINK moved dependent settings: keys every keyable slider
// (table order) whose value differs from its track at the current time by more than
// |v| x 1e-6 + 1e-6, and every slider without keys whose value the link moved since the latest
// autoKeyControl. Sliders the link did not touch get no track: keying all of them would freeze
// every slider of the panel to its track.
void keyChangedSliders();

// Sets every keyed slider's setting from its track at t (float slots directly, int slots rounded
// half away from zero and limited to int32); updates animControls and animKeys.
void evaluateTracks(TimeValue t);

// serialisePanelTracks, replacePanelTracks, clearPanelTracks and evaluatePanelTracks are the
// object's calls (fluid/object/panel_link.h).

// Commands of the RUN section: ANIMATE (ctl::AnimArmed), CLEAR ALL KEYS, DELETE KEYS AT THIS
// FRAME and KEY EVERYTHING AT THIS FRAME. True when the id was one of them.
bool handleSliderTrackCommand(HWND panel, int id, WORD code, HWND control);

// The command bodies (the panel may be null: no label, no repaint). Each returns the count it
// reports (keys laid, keys removed; CLEAR ALL KEYS 1 when the user confirmed).
int keyEverythingAtThisFrame(HWND panel);
int deleteKeysAtThisFrame(HWND panel);
int clearAllKeys(HWND panel);
