/*
 * Holds the host-wide state behind free functions: the installed interface pointer, the frame rate
 * and the system unit. Each lives in a file-scope variable that has a default value, and unit
 * conversions go through metres per unit.
 */
#include "platform/max/interface.h"

#include <cmath>

namespace {
Interface* g_core = nullptr;
int g_frameRate = 30;
int g_unitType = UNITS_CENTIMETERS;
double g_unitScale = 1.0;

// Metres in one unit of each type, or 0 for an unknown type.
double metresPerUnit(int type) {
    switch (type) {
        case UNITS_INCHES:
            return 0.0254;
        case UNITS_FEET:
            return 0.3048;
        case UNITS_MILES:
            return 1609.344;
        case UNITS_MILLIMETERS:
            return 0.001;
        case UNITS_CENTIMETERS:
            return 0.01;
        case UNITS_METERS:
            return 1.0;
        case UNITS_KILOMETERS:
            return 1000.0;
        default:
            return 0.0;
    }
}
}  // namespace

Interface* GetCOREInterface() {
    return g_core;
}
void SetCOREInterface(Interface* ip) {
    g_core = ip;
}

int GetFrameRate() {
    return g_frameRate;
}
void SetFrameRate(int rate) {
    // Clamps the rate, so 0 becomes 1 and 6000 becomes 4800. This keeps the divisor in
    // GetTicksPerFrame nonzero and the result at least 1.
    g_frameRate = rate < 1 ? 1 : rate > TIME_TICKSPERSEC ? TIME_TICKSPERSEC : rate;
}
int GetTicksPerFrame() {
    // At 30 fps this gives 160 ticks; at 7 fps it gives 685, because integer division drops the
    // remainder.
    return TIME_TICKSPERSEC / g_frameRate;
}

double GetMasterScale(int type) {
    const double to = metresPerUnit(type);
    // In a one-centimetre scene asked for metres: 1 × 0.01 / 1 = 0.01. An unknown target type
    // gives 1.
    return to > 0.0 ? g_unitScale * metresPerUnit(g_unitType) / to : 1.0;
}
void SetMasterUnitInfo(int type, double scale) {
    // The test !(scale > 0.0) also rejects NaN. On a rejected call neither the type nor the scale
    // changes.
    if (metresPerUnit(type) <= 0.0 || !(scale > 0.0) || !std::isfinite(scale)) return;
    g_unitType = type;
    g_unitScale = scale;
}
void GetMasterUnitInfo(int* type, double* scale) {
    if (type) *type = g_unitType;
    if (scale) *scale = g_unitScale;
}
