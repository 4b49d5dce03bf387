// The panel's slider tracks; no slider is keyed yet.
#include "fluid/panel/slider_tracks.h"

#include "fluid/object/panel_link.h"

void evaluatePanelTracks(TimeValue) {}

namespace pending {
void autoKeyControl(int32_t) {}
void keyChangedSliders() {}
}  // namespace pending
