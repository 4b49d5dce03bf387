#pragma once
// The panel's command handlers: what each button, checkbox and list does beyond its default.
//
// panelWndProc dispatches a command here after its own steps (edit boxes commit on losing the
// focus, section headers collapse, lists act on selection changes only). A handler returns true
// when it took the command; otherwise the default applies: a checkbox stores its state in its
// bound field, a list its selection, and the fluid objects are notified. The handlers are not
// built yet; the default body takes no command (panel_commands.cpp).
#include "platform/win/win_types.h"

bool handlePanelCommand(HWND panel, int id, WORD code, HWND control);
