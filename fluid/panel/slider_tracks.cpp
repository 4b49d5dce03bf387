// The panel's slider tracks; no slider is keyed yet.
#include "fluid/object/panel_link.h"

void evaluatePanelTracks(TimeValue) {}
