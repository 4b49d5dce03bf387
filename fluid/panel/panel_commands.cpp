// The panel's command handlers. The slider-track and preset commands have their own handlers;
// every other command takes its default.
#include "fluid/panel/panel_commands.h"

#include "fluid/panel/panel_presets.h"
#include "fluid/panel/slider_tracks.h"

bool handlePanelCommand(HWND panel, int id, WORD code, HWND control) {
    return handleSliderTrackCommand(panel, id, code, control) ||
           handlePresetCommand(panel, id, code, control);
}
