// The about and help window; nothing opens yet.
#include "fluid/object/panel_link.h"

void openAboutWindow() {}
