// The object's calls into the panel, forwarded through the table the panel registers.
#include "fluid/object/panel_link.h"

namespace {
PanelLink g_panel{};
}  // namespace

void registerPanelLink(const PanelLink& link) {
    g_panel = link;
}

void openPanel(HINSTANCE instance, HWND parent) {
    if (g_panel.openPanel) g_panel.openPanel(instance, parent);
}

void destroyPanel() {
    if (g_panel.destroyPanel) g_panel.destroyPanel();
}

void closePanel() {
    if (g_panel.closePanel) g_panel.closePanel();
}

void requestPanelRefresh() {
    if (g_panel.requestPanelRefresh) g_panel.requestPanelRefresh();
}

void evaluatePanelTracks(TimeValue t) {
    if (g_panel.evaluatePanelTracks) g_panel.evaluatePanelTracks(t);
}

int32_t serialisePanelTracks(int32_t* buffer, int32_t capacity) {
    return g_panel.serialisePanelTracks ? g_panel.serialisePanelTracks(buffer, capacity) : 0;
}

void replacePanelTracks(const std::vector<LoadedSliderTrack>& tracks) {
    if (g_panel.replacePanelTracks) g_panel.replacePanelTracks(tracks);
}

void clearPanelTracks() {
    if (g_panel.clearPanelTracks) g_panel.clearPanelTracks();
}

void openAboutWindow() {
    if (g_panel.openAboutWindow) g_panel.openAboutWindow();
}
