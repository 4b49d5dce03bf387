// Placeholder for the panel window: records the calls and opens nothing. The panel replaces
// this file.
#include "fluid/panel/panel_window.h"
#include "fluid/panel/panel_window_stub.h"

namespace {
PanelStubRecord g_panel;
}

void openPanel(HINSTANCE, HWND) {
    ++g_panel.opens;
    g_panel.open = true;
}

void destroyPanel() {
    ++g_panel.destroys;
    g_panel.open = false;
}

void closePanel() {
    ++g_panel.closes;
    g_panel.open = false;
}

PanelStubRecord panelStubRecord() {
    return g_panel;
}
void resetPanelStubRecord() {
    g_panel = PanelStubRecord{};
}
