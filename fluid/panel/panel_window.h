#pragma once
// The editor panel window: opening, destroying and closing it.
//
// At most one panel window exists per process. openPanel creates it (or shows it again),
// destroyPanel destroys the window when the last fluid object goes away, closePanel destroys it
// and also shuts the GPU engine down (scene reset, new scene, plug-in shutdown). The window is
// not built yet: the default bodies in panel_window.cpp open nothing.
#include "platform/win/win_types.h"

void openPanel(HINSTANCE instance, HWND parent);
void destroyPanel();
void closePanel();

// Test seam: an observer told of every call above before it runs (none by default). Tests
// install a spy through it (tests/object/panel_spy.h) to see which calls the plug-in makes; the
// plug-in never sets it. Null removes the observer.
enum class PanelCall { Open, Destroy, Close };
using PanelCallObserver = void (*)(PanelCall call);
void setPanelCallObserver(PanelCallObserver observer);
