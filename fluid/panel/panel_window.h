#pragma once
// The editor panel window: a scrolling, multi-column sheet of controls built from the control
// table. One panel per process; it runs on the host's user-interface thread.
//
// openPanel (declared with the object's calls into the panel) creates the window (class
// "PellimarFluidEditorWnd", title "PellimarFluid"), lays out every control, sets up the tooltips
// and starts the 33-ms status timer; when the panel exists it is shown and brought to the front
// instead. The close box only hides the window. destroyPanel destroys it (the last fluid object
// went away); closePanel also resets the scroll offset and shuts the GPU engine down (scene reset,
// new scene, plug-in shutdown). A window that cannot be created leaves the plug-in without a panel.
#include "fluid/object/panel_link.h"
#include "platform/win/win_types.h"
#include "platform/win/window.h"

// The panel window, or null when none exists.
HWND panelWindow();

// Turns redraw off, destroys every child, lays the panel out again, refreshes the controls, sets
// the tooltips up again and repaints (section collapse, column change).
void rebuildPanel(HWND panel);

LRESULT CALLBACK panelWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
