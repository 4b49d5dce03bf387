#pragma once
// The advice sections of the diagnostic log: DOCTOR (rules over the settings and the last step's
// measurements, each firing rule a paragraph in the user's words), ACTIVE SYSTEMS (which optional
// solver systems run and what each costs) and WHERE THE FRAME WENT (the last frame's time split).
// They only read: the settings record and the counts gathered in DoctorInputs.
#include <cstdint>

#include "fluid/diagnostics/diag_text.h"
#include "fluid/engine/engine_accessors.h"

struct FluidSettings;

// The engine and scene counts the sections read besides the settings.
struct DoctorInputs {
    int particleCount = 0;                              // live particles
    int64_t lastFillCount = 0;                          // particles the last fill made
    uint64_t ballast = 0;                               // narrow-band ballast, particle equivalents
    int32_t wwPoolSize = 0, wwAlive = 0, wwBirths = 0;  // whitewater pool of the last pass
    int colliders = 0;                                  // entries of the collider list
    int floaters = 0;                                   // entries of the floating-body list
    PressureSolveStats pressure;                        // the pressure solve of the last step
};

// The inputs of the running plug-in.
DoctorInputs gatherDoctorInputs();

// Each writes its section into `out`.
void writeDoctorSection(DiagText& out, const FluidSettings& s, const DoctorInputs& in);
// Returns the number of systems listed.
int writeActiveSystems(DiagText& out, const FluidSettings& s, const DoctorInputs& in);
void writeFrameCost(DiagText& out, const FluidSettings& s);
