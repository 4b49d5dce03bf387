#pragma once
// The render look of a material-library row, for the command handlers' BUILD ITS MATERIAL
// (defined with the library in panel_presets.cpp).
#include <string>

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
