// The panel's command handlers are not built yet: every command takes its default.
#include "fluid/panel/panel_commands.h"

bool handlePanelCommand(HWND, int, WORD, HWND) {
    return false;
}
