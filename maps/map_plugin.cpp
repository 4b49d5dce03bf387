#include "maps/map_plugin.h"

#include "maps/fluid_map.h"
#include "maps/ocean_map.h"

// Defined with C linkage, so a definition that differs from its declaration does not compile.
extern "C" {

const MCHAR* LibDescription() {
    return L"PellimarFX Maps v2.29 - Fluid Map + Ocean (vector waves, whitecaps)";
}

int LibNumberClasses() {
    return 4;
}

ClassDesc* LibClassDesc(int i) {
    switch (i) {
        case 0:
            return GetPFXFluidMapDesc();
        case 1:
            return GetPFXOceanMapDesc();
        case 2:
            return GetPFXFluidMapLegacyDesc();
        case 3:
            return GetPFXOceanMapLegacyDesc();
        default:
            return nullptr;
    }
}

ULONG LibVersion() {
    return kMapSdkVersionWord;
}

int LibInitialize() {
    return 1;
}

int LibShutdown() {
    return 1;
}

}  // extern "C"
