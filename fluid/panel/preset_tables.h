#pragma once
// The read-only tables behind the panel's presets: the preset base and the built-in presets'
// values (by settings field name), the 11 foam looks, the 52-entry material library, the four
// avalanche presets and the three dynamic-container presets.
#include <cstdint>
#include <span>

#include "fluid/settings/fluid_settings.h"

// One value of a preset: a settings field name ("channelRampMax[1]" for an array element) and its
// value as stored (bools 0 or 1).
struct PresetValue {
    const char* field;
    double value;
};

// Writes `value` into the named field of `s` by the field's type: floats as they are, int32
// rounded half away from zero and held inside int32, bool8 1 when not 0. False when the name is
// not a float, int32 or bool8 field (or the element is out of range); `s` is then unchanged.
bool writePresetValue(FluidSettings& s, const char* field, double value);
// Writes every value of a list; the count written.
int writePresetValues(FluidSettings& s, std::span<const PresetValue> values);

// The 163 values of the preset base.
std::span<const PresetValue> presetBaseValues();
// The built-in preset ids in display order (13).
std::span<const int32_t> builtInPresetIds();
// The values a built-in preset writes over the base; empty for an id that is not a preset.
std::span<const PresetValue> builtInPresetValues(int32_t id);

// Foam looks: each a name and the whitewater settings it writes, named as the settings fields.
constexpr int kFoamPresetCount = 11;
struct FoamPreset {
    const wchar_t* name;
    float wwRate, foamPerParticle, wwThresh, foamLife, foamBind, foamBindRadius, foamCohesion, foamClumping,
        foamPattern, foamStringy, foamSurfaceLock, laceFade, laceSharpen, laceTear, wwEmitSpeedWeight,
        wwEmitChurnWeight, wwEmitConvergeWeight, wwEmitEdgeWeight;
    int32_t foamSpawn, splashOn, bubbleOn, mistSpawn;
    float sprayAirTurb, mistLife, foamBand;
    int32_t foamDepth;
};
// The float values of a look and the settings field each writes (through writePresetValue).
struct FoamPresetFloat {
    const char* field;
    float FoamPreset::*member;
};
constexpr int kFoamPresetFloatCount = 21;
extern const FoamPresetFloat kFoamPresetFloats[kFoamPresetFloatCount];
std::span<const FoamPreset> foamPresets();

// The material library.
constexpr int kMaterialLibraryCount = 52;
struct MaterialLibraryEntry {
    const wchar_t* name;  // category padded to seven characters, then the material
    int32_t basePreset;   // index into materialBasePresetIds (other values count as 0)
    float viscosity, viscYield, cohesion, sepStrength, damping;
    int32_t granular;
    float grainYield, grainCohesion, internalFrictionM, compactionHardening;  // used when granular
    int32_t thermal, whitewater;
    float ior;
    int32_t red, green, blue;
    float absorption, glossiness;
    int32_t glow;
};
std::span<const MaterialLibraryEntry> materialLibrary();
// The built-in preset each library base index stands for (8 entries).
std::span<const int32_t> materialBasePresetIds();

// Avalanche presets: per field the values of the four presets (PRESET: SNOW SITS STILL ON THE
// PEAK, SLAB AVALANCHE, POWDER AVALANCHE, WET SNOW, in that order); NaN where the preset
// keeps the previous value.
struct AvalancheRow {
    const char* field;
    double values[4];
};
std::span<const AvalancheRow> avalanchePresetTable();

// Dynamic-container presets, one per DYN PRESET button: dynMass, dynBounce, dynFriction, dynTumble.
struct ContainerPreset {
    int32_t id;
    float mass, bounce, friction, tumble;
};
std::span<const ContainerPreset> containerPresets();
