#pragma once
// The panel's side of the slider keyframe tracks (the tracks themselves: fluid/settings/
// slider_tracks.h): keying while ANIMATE is armed and the RUN section's animation commands.
#include <cstdint>

#include "fluid/object/panel_link.h"
#include "fluid/settings/slider_tracks.h"
#include "platform/max/max_types.h"
#include "platform/win/win_types.h"

// Keys the setting of `controlId` at the current scene time when ANIMATE is armed and the id is
// keyable.
void autoKeyControl(int32_t controlId);
// When ANIMATE is armed, after AUTO LINK moved dependent settings: keys every keyable slider
// (table order) whose value differs from its track at the current time by more than
// |v| x 1e-6 + 1e-6, and every slider without keys whose value the link moved since the latest
// autoKeyControl. Sliders the link did not touch get no track: keying all of them would freeze
// every slider of the panel to its track.
void keyChangedSliders();

// Commands of the RUN section: ANIMATE (ctl::AnimArmed), CLEAR ALL KEYS, DELETE KEYS AT THIS
// FRAME and KEY EVERYTHING AT THIS FRAME. True when the id was one of them.
bool handleSliderTrackCommand(HWND panel, int id, WORD code, HWND control);

// The command bodies (the panel may be null: no label, no repaint). Each returns the count it
// reports (keys laid, keys removed; CLEAR ALL KEYS 1 when the user confirmed).
int keyEverythingAtThisFrame(HWND panel);
int deleteKeysAtThisFrame(HWND panel);
int clearAllKeys(HWND panel);
