// Default bodies until the preset commands are built: no preset command is taken and no library
// row is known.
#include "fluid/panel/panel_presets_link.h"

bool handlePresetCommand(int) {
    return false;
}

bool libraryMaterialLook(int, LibraryMaterialLook*) {
    return false;
}
