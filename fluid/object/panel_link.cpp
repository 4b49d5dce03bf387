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

void openAboutWindow() {
    if (g_panel.openAboutWindow) g_panel.openAboutWindow();
}
