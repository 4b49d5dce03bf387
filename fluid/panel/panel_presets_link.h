#pragma once
// The command handlers' calls into the preset commands (built-in presets, preset files, foam,
// material-library, avalanche and container presets, slider-track commands). The preset code
// defines them; the defaults in panel_presets_link.cpp take nothing.
#include <string>

// Runs preset command `id`; true when it was a preset command and was handled.
bool handlePresetCommand(int id);

// The render look of material-library row `index` (0..51), for BUILD ITS MATERIAL. False when
// there is no such row.
struct LibraryMaterialLook {
    std::wstring name;
    float ior = 1.33f;
    int red = 255, green = 255, blue = 255;
    float absorption = 0.f;
    float glossiness = 1.f;
    bool glow = false;
};
bool libraryMaterialLook(int index, LibraryMaterialLook* look);
