#pragma once
// A spy on the panel window calls, installed through the panel's test observer
// (setPanelCallObserver in fluid/object/panel_link.h): counts opens, destroys and closes.
#include "fluid/object/panel_link.h"

struct PanelSpyRecord {
    int opens = 0;
    int destroys = 0;
    int closes = 0;
    bool open = false;  // openPanel was called and neither destroyPanel nor closePanel since
};

namespace panel_spy_detail {
inline PanelSpyRecord& record() {
    static PanelSpyRecord r;
    return r;
}
inline void observe(PanelCall call) {
    PanelSpyRecord& r = record();
    switch (call) {
        case PanelCall::Open:
            ++r.opens;
            r.open = true;
            break;
        case PanelCall::Destroy:
            ++r.destroys;
            r.open = false;
            break;
        case PanelCall::Close:
            ++r.closes;
            r.open = false;
            break;
    }
}
}  // namespace panel_spy_detail

// The calls seen since the last resetPanelSpy.
inline PanelSpyRecord panelSpyRecord() {
    return panel_spy_detail::record();
}
// Clears the record and installs the spy.
inline void resetPanelSpy() {
    panel_spy_detail::record() = PanelSpyRecord{};
    setPanelCallObserver(&panel_spy_detail::observe);
}
