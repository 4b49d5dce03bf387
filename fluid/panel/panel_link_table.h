// The panel's side of the scene object's calls into the panel (fluid/object/panel_link.h says
// what each does). Everyone else calls them by their names in panel_link.h, which forward here
// through the table panel_link_table.cpp registers.
#pragma once

#include "fluid/object/panel_link.h"

namespace PanelSide {
void openPanel(HINSTANCE instance, HWND parent);
void destroyPanel();
void closePanel();
void requestPanelRefresh();
void openAboutWindow();
}  // namespace PanelSide
