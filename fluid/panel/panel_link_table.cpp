// Registers the panel's side of the object's calls when the plug-in loads.
#include "fluid/panel/panel_link_table.h"

namespace {

struct Registration {
    Registration() {
        registerPanelLink(PanelLink{
            &PanelSide::openPanel,
            &PanelSide::destroyPanel,
            &PanelSide::closePanel,
            &PanelSide::requestPanelRefresh,
            &PanelSide::openAboutWindow,
        });
    }
} const kRegistered;

}  // namespace
