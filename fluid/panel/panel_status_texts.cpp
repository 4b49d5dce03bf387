// The status texts are not written yet: the labels keep their initial texts.
#include "fluid/panel/panel_status.h"

void updateStatusTexts() {}
