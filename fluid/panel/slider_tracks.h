#pragma once
// The panel's own slider keyframe tracks: animated slider values written into the settings at
// each evaluated time. Not built yet: the default body in slider_tracks.cpp writes nothing.
// Host main thread, at the start of an evaluation.
#include "platform/max/max_types.h"

// Writes the value of every keyed slider at t into the settings.
void evaluatePanelTracks(TimeValue t);
