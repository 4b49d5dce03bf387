// The panel window; no window is opened yet. Each call tells the test observer, if any.
#include "fluid/panel/panel_window.h"

namespace {
PanelCallObserver g_observer = nullptr;
void observe(PanelCall call) {
    if (g_observer) g_observer(call);
}
}  // namespace

void setPanelCallObserver(PanelCallObserver observer) {
    g_observer = observer;
}

void openPanel(HINSTANCE, HWND) {
    observe(PanelCall::Open);
}
void destroyPanel() {
    observe(PanelCall::Destroy);
}
void closePanel() {
    observe(PanelCall::Close);
}
