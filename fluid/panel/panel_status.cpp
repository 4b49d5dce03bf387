#include "fluid/panel/panel_status.h"

#include "fluid/object/fluid_settings.h"
#include "fluid/panel/panel_control_table.h"
#include "fluid/panel/panel_values.h"
#include "platform/win/window.h"

void refreshAllControls(HWND panel) {
    FluidSettings& s = settingsBlock();
    // A channel's own colour window takes over while the shared window is still at its factory values.
    if (s.rampChannel >= 1 && s.rampChannel <= 4 && s.rampMin == 0.0f && s.rampMax == 300.0f) {
        s.rampMin = s.channelRampMin[s.rampChannel];
        s.rampMax = s.channelRampMax[s.rampChannel];
    }
    for (const ControlRow& r : panelControlTable()) {
        if (r.kind == ControlKind::Slider) {
            HWND track = GetDlgItem(panel, r.id);
            if (!track) continue;
            SendMessageW(track, TBM_SETPOS, TRUE, trackbarPosOf(r));
            refreshSliderText(panel, r);
        } else if (r.kind == ControlKind::Checkbox) {
            HWND box = GetDlgItem(panel, r.id);
            if (box) SendMessageW(box, BM_SETCHECK, checkSlotOf(r.id).get() ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}
