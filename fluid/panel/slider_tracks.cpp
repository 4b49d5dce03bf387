// The panel's slider tracks; no slider is keyed yet.
#include "fluid/panel/slider_tracks.h"

void evaluatePanelTracks(TimeValue) {}
