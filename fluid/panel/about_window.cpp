// The about and help window; nothing opens yet.
#include "fluid/panel/about_window.h"

void openAboutWindow() {}
