#pragma once
// The scene object's calls into the editor panel. The panel sits above the scene object (it reads
// and writes the settings record and notifies the fluid objects), so the object cannot call it:
// the object declares here what it asks of the panel, defines each call as a forward through the
// PanelLink table (panel_link.cpp), and fluid/panel registers the table when the plug-in loads
// (panel_link_table.cpp). Until a panel registers, the calls do nothing. The slider tracks are
// settings data: the object evaluates, saves, loads and clears them through
// fluid/settings/slider_tracks.h. Host main thread.
#include "platform/max/max_types.h"
#include "platform/win/win_types.h"

// Opens the panel window, or shows it and brings it to the front when it exists.
void openPanel(HINSTANCE instance, HWND parent);
// Destroys the panel window (the last fluid object went away); the engine is left as it is.
void destroyPanel();
// Destroys the panel window and shuts the GPU engine down (scene reset, new scene, shutdown).
void closePanel();

// Asks the panel to bring its controls in line with the settings at its next status tick, after a
// setting was changed from outside the panel (scene settings, the host's --set).
void requestPanelRefresh();

// Test seam: an observer told of every call above before it runs (none by default). Tests
// install a spy through it (tests/object/panel_spy.h) to see which calls the plug-in makes; the
// plug-in never sets it. Null removes the observer.
enum class PanelCall { Open, Destroy, Close };
using PanelCallObserver = void (*)(PanelCall call);
void setPanelCallObserver(PanelCallObserver observer);

// Opens the about and help window (or brings it to the front).
void openAboutWindow();

// The panel's side of the calls above, one entry each; every entry set.
struct PanelLink {
    void (*openPanel)(HINSTANCE instance, HWND parent);
    void (*destroyPanel)();
    void (*closePanel)();
    void (*requestPanelRefresh)();
    void (*openAboutWindow)();
};

// Installs the panel's table (copied).
void registerPanelLink(const PanelLink& link);
