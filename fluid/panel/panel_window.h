#pragma once
// The editor panel window: opening, destroying and closing it.
//
// At most one panel window exists per process. openPanel creates it (or shows it again),
// destroyPanel destroys the window when the last fluid object goes away, closePanel destroys it
// and also shuts the GPU engine down (scene reset, new scene, plug-in shutdown).
//
// Until the panel itself is built, panel_window_stub.cpp implements these calls as placeholders
// that only record them (see panel_window_stub.h); the panel replaces that file.
#include "platform/win/win_types.h"

void openPanel(HINSTANCE instance, HWND parent);
void destroyPanel();
void closePanel();
