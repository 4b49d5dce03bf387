// Values of the presets. The built-in presets write their telling values over the base; each also
// chooses APIC transfer to suit its material (thick and granular media keep their rotation with
// it), except OCEAN 100M, which keeps the previous choice with the previous granular state.
#include "fluid/panel/preset_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "fluid/object/settings_fields.h"

namespace {

// Marks a value the preset leaves alone. writePresetValue refuses NaN before touching the
// settings, so a kKept cell leaves the field as it was, and writePresetValues does not count it.
// In the avalanche table, avFractureDecay is {kKept, 0.02, 0.015, 0.06}, so the first preset keeps
// whatever decay was set before and the other three overwrite it.
constexpr double kKept = std::numeric_limits<double>::quiet_NaN();

// The base every built-in preset starts from: 163 fields (arrays by element).
constexpr PresetValue kPresetBase[] = {
    {"domX", 150}, {"domY", 150}, {"domZ", 120}, {"resolution", 96}, {"maxParticles", 4000000},
    {"fillHeight", 0.3}, {"gravity", -981}, {"flipRatio", 0.94}, {"substeps", 3}, {"maxSubsteps", 12},
    {"cfl", 1}, {"rk2", 1}, {"viscosity", 0}, {"viscIters", 2}, {"damping", 0.02}, {"pressureIters", 80},
    {"timeScale", 1}, {"wwEnable", 1}, {"wwRate", 2}, {"wwThresh", 55}, {"wwMax", 300000}, {"foamLife", 3},
    {"sprayLife", 1}, {"bubbleLife", 2}, {"foamStreakSpacing", 2.5}, {"foamStreakLength", 2},
    {"buoyancy", 350}, {"airDrag", 1.2}, {"volumeStiff", 0.7}, {"sepStrength", 0.25}, {"emitRate", 25},
    {"emitSpeed", 150}, {"windX", 0}, {"windY", 0}, {"vortex", 0}, {"turbulence", 0}, {"cohesion", 0.35},
    {"waveMode", 0}, {"waveAmp", 0}, {"waveDir", 0}, {"waveSpacing", 200}, {"waveFreq", 0.6},
    {"thermalOn", 0}, {"surfaceCooling", 0.06}, {"coreCooling", 0.006}, {"heatConduction", 2},
    {"coldRigidity", 0.85}, {"strandStretch", 0.5}, {"strandTear", 0.1}, {"granular", 0}, {"grainYield", 8},
    {"grainCohesion", 0.6}, {"splashSpawn", 2}, {"foamSpawn", 8}, {"foamSpawnSpread", 0.12},
    {"wwEmitSpeedWeight", 0.5}, {"wwEmitChurnWeight", 1.2}, {"wwEmitConvergeWeight", 1.3},
    {"wwEmitEdgeWeight", 0.9}, {"mistSpawn", 4}, {"mistLife", 1}, {"sandBed", 0}, {"sandDepth", 22},
    {"meshShowPoints", 0}, {"deepBubbles", 1}, {"dotShape", 0}, {"wwDotShape", 0}, {"foamField", 1},
    {"laceSharpen", 0.4}, {"fireOn", 0}, {"fireTempThreshold", 0.8}, {"emberLife", 1.2}, {"smokeLife", 5},
    {"fireReserved1", 90}, {"fireReserved2", 0.9}, {"fireReserved3", 3}, {"bisectNoWarmStart", 0},
    {"bisectNoAirScrub", 0}, {"bisectNoRestCalm", 0}, {"bisectLegacyViscosity", 0}, {"bisectNoSettleRamp", 0},
    {"bisectNoVolumeCorrection", 0}, {"bisectNoSeparation", 0}, {"colorByTemp", 0}, {"pointDisplay", 0},
    {"debugChannel", 0}, {"particlesPerVoxel", 8}, {"openNegX", 0}, {"openPosX", 0}, {"openNegY", 0},
    {"openPosY", 0}, {"openNegZ", 0}, {"openPosZ", 0}, {"colFriction", 0.15}, {"colBounce", 0},
    {"sceneScale", 1}, {"displayMax", 300000}, {"cloudCeiling", 0}, {"particleSize", 0.55}, {"wwSize", 0.35},
    {"colorBySpeed", 1}, {"showWW", 1}, {"meshInViewport", 0}, {"surfaceMesh", 1}, {"meshIsoLevel", 1},
    {"meshSplatRadius", 2.8}, {"meshMode", 1}, {"meshDetail", 1.25}, {"meshSmooth", 6}, {"meshWeld", 1},
    {"meshColorMode", 2}, {"meshFoamLayer", 0}, {"meshFoamIso", 0.45}, {"meshFoamRadius", 1.3},
    {"meshFoamDetail", 2}, {"meshMicroAmp", 0.25}, {"meshMicroScale", 6}, {"meshAnisotropy", 0.8},
    {"meshCapWave", 0}, {"foamErosion", 0.45}, {"narrowBand", 0}, {"bandWidth", 3},
    {"ramCacheClearRequest", 1}, {"resetRequest", 1}, {"sleepThreshold", 0}, {"wakeTolerance", 8},
    {"burnRate", 0.15}, {"heatRelease", 0.6}, {"laceFade", 0.9}, {"laceTear", 6}, {"rampWhitePoint", 0.92},
    {"rampBias", 0.6}, {"rampManual", 1}, {"rampMin", 0}, {"rampMax", 200}, {"rampJitter", 0.08},
    {"channelRampMin[0]", 0}, {"channelRampMin[1]", 0}, {"channelRampMax[0]", 260}, {"channelRampMax[1]", 1},
    {"rankColour", 0}, {"meshThinSheet", 0.4}, {"coldClustering", 0}, {"channelRamp", 0}, {"renderMax", 0},
    {"flatMode", 0}, {"dotCloud", 0}, {"emitterOnly", 0}, {"foamBind", 0.6}, {"foamBindRadius", 2.5},
    {"ww2Preview", 1}, {"sprayAirTurb", 0.7}, {"psRenderMult", 1}, {"psFoamSize", 1}, {"psSpraySize", 0.7},
    {"psBubbleSize", 1.3}, {"psMistSize", 0.45}, {"psFoamShape", 3}, {"psSprayShape", 3},
    {"psBubbleShape", 2}, {"psMistShape", 3}, {"psSizeVar", 0.35}, {"psSizeAge", 0},
};

// 2099 "WATER (tank / pour)"
constexpr PresetValue kPreset2099[] = {
    {"internalFrictionM", 0}, {"compactionHardening", 0}, {"carryDefGrad", 0}, {"apic", 0},
};
// 2108 "GLASS OF WATER (small, high-res)"
constexpr PresetValue kPreset2108[] = {
    {"domX", 24}, {"domY", 24}, {"domZ", 32}, {"resolution", 112}, {"fillHeight", 0.5}, {"flipRatio", 0.92},
    {"maxSubsteps", 24}, {"damping", 0.06}, {"cohesion", 0.55}, {"volumeStiff", 0.85},
    {"internalFrictionM", 0}, {"compactionHardening", 0}, {"carryDefGrad", 0}, {"waveSpacing", 20},
    {"waveFreq", 1.2}, {"wwMax", 200000}, {"wwRate", 0.5}, {"wwThresh", 85}, {"foamLife", 1.2},
    {"rampMax", 120}, {"emitRate", 20}, {"emitSpeed", 60}, {"apic", 0},
};
// 2100 "OCEAN (lacy foam rafts)"
constexpr PresetValue kPreset2100[] = {
    {"domX", 1200}, {"domY", 1200}, {"domZ", 400}, {"resolution", 128}, {"fillHeight", 0.55},
    {"maxSubsteps", 10}, {"cfl", 0.55}, {"pressureIters", 260}, {"damping", 0.03}, {"volumeStiff", 0.75},
    {"internalFrictionM", 0}, {"compactionHardening", 0}, {"carryDefGrad", 0}, {"narrowBand", 1},
    {"bandWidth", 5}, {"waveMode", 5}, {"waveAmp", 130}, {"waveSpacing", 420}, {"waveFreq", 0.5},
    {"turbulence", 35}, {"wwMax", 60000000}, {"wwThresh", 0.35}, {"foamLife", 22}, {"surfaceMesh", 0},
    {"rampMax", 260}, {"apic", 0},
};
// 2106 "OCEAN 100M  (100M water + 100M foam, fits 24 GB)"
constexpr PresetValue kPreset2106[] = {
    {"domX", 6000}, {"domY", 6000}, {"domZ", 1500}, {"resolution", 672}, {"fillHeight", 0.167},
    {"maxParticles", 110000000}, {"poolGrow", 1}, {"flipRatio", 0.95}, {"substeps", 2}, {"maxSubsteps", 10},
    {"cfl", 0.55}, {"pressureIters", 260}, {"volumeStiff", 0.75}, {"bandWidth", 5}, {"waveMode", 5},
    {"waveAmp", 90}, {"waveSpacing", 2200}, {"waveFreq", 0.45}, {"seaDetail", 8}, {"wwMax", 100000000},
    {"wwThresh", 0.35}, {"foamLife", 22}, {"surfaceMesh", 0}, {"dotCloud", 1},
};
// 2107 "TSUNAMI (huge, fast, violent)"
constexpr PresetValue kPreset2107[] = {
    {"domX", 2400}, {"domY", 1000}, {"domZ", 900}, {"resolution", 224}, {"fillHeight", 0.22},
    {"maxParticles", 8000000}, {"flipRatio", 0.96}, {"substeps", 6}, {"maxSubsteps", 16}, {"cfl", 0.6},
    {"pressureIters", 140}, {"cohesion", 0.25}, {"sepStrength", 0.3}, {"volumeStiff", 0.9},
    {"internalFrictionM", 0}, {"compactionHardening", 0}, {"carryDefGrad", 0}, {"narrowBand", 1},
    {"bandWidth", 4}, {"waveAmp", 200}, {"waveSpacing", 2000}, {"waveFreq", 0.22}, {"turbulence", 22},
    {"wwMax", 1400000}, {"wwRate", 3}, {"wwThresh", 85}, {"foamLife", 6}, {"rampMax", 450}, {"apic", 0},
};
// 2113 "BEER (thick persistent head)"
constexpr PresetValue kPreset2113[] = {
    {"domX", 20}, {"domY", 20}, {"domZ", 30}, {"fillHeight", 0.45}, {"maxParticles", 2000000},
    {"flipRatio", 0.93}, {"substeps", 4}, {"maxSubsteps", 20}, {"pressureIters", 120}, {"viscosity", 2},
    {"damping", 0.03}, {"cohesion", 0.3}, {"sepStrength", 0.22}, {"volumeStiff", 0.8},
    {"internalFrictionM", 0}, {"compactionHardening", 0}, {"carryDefGrad", 0}, {"turbulence", 2},
    {"wwMax", 500000}, {"wwRate", 4}, {"wwThresh", 12}, {"foamLife", 8}, {"rampMax", 50}, {"emitRate", 26},
    {"emitSpeed", 120}, {"apic", 0},
};
// 2101 "HONEY (coiling ropes)"
constexpr PresetValue kPreset2101[] = {
    {"domX", 40}, {"domY", 40}, {"domZ", 64}, {"resolution", 128}, {"fillHeight", 0.12},
    {"maxParticles", 3000000}, {"flipRatio", 0.35}, {"substeps", 4}, {"maxSubsteps", 14},
    {"pressureIters", 90}, {"viscosity", 900}, {"viscIters", 4}, {"damping", 0.05}, {"cohesion", 0.92},
    {"sepStrength", 0.12}, {"volumeStiff", 1}, {"thermalOn", 1}, {"coreCooling", 0.5}, {"heatConduction", 1},
    {"internalFrictionM", 0}, {"compactionHardening", 0}, {"carryDefGrad", 0}, {"wwEnable", 0},
    {"wwRate", 0.35}, {"wwThresh", 260}, {"foamLife", 6}, {"rampMax", 150}, {"emitRate", 7},
    {"emitSpeed", 60}, {"apic", 1},
};
// 2109 "CHOCOLATE / SAUCE (coating)"
constexpr PresetValue kPreset2109[] = {
    {"domX", 30}, {"domY", 30}, {"domZ", 24}, {"resolution", 128}, {"fillHeight", 0.1},
    {"maxParticles", 3000000}, {"flipRatio", 0.55}, {"maxSubsteps", 20}, {"cfl", 1.5}, {"viscosity", 18},
    {"viscIters", 5}, {"damping", 0.22}, {"cohesion", 0.72}, {"sepStrength", 0.14}, {"volumeStiff", 0.9},
    {"thermalOn", 1}, {"surfaceCooling", 0.02}, {"coreCooling", 0.002}, {"coldRigidity", 0.45},
    {"internalFrictionM", 0}, {"compactionHardening", 0}, {"carryDefGrad", 0}, {"wwEnable", 0},
    {"wwMax", 200000}, {"wwRate", 0.6}, {"wwThresh", 70}, {"foamLife", 1.2}, {"rampMax", 140},
    {"emitRate", 20}, {"emitSpeed", 60}, {"apic", 1},
};
// 2102 "LAVA (thermal crust)"
constexpr PresetValue kPreset2102[] = {
    {"domX", 600}, {"domY", 400}, {"domZ", 200}, {"resolution", 160}, {"fillHeight", 0.18},
    {"maxParticles", 2000000}, {"flipRatio", 0.15}, {"substeps", 4}, {"maxSubsteps", 10},
    {"pressureIters", 90}, {"viscosity", 4000}, {"viscIters", 4}, {"damping", 0.4}, {"cohesion", 0.95},
    {"sepStrength", 0.1}, {"volumeStiff", 1}, {"thermalOn", 1}, {"surfaceCooling", 0.18},
    {"coldRigidity", 1.45}, {"crustAllFaces", 1}, {"heatConduction", 1.5}, {"internalFrictionM", 0},
    {"compactionHardening", 0}, {"carryDefGrad", 0}, {"wwEnable", 0}, {"wwRate", 0.8}, {"wwThresh", 45},
    {"foamLife", 8}, {"meshColorMode", 1}, {"colorBySpeed", 0}, {"colorByTemp", 1}, {"debugChannel", 1},
    {"rampMax", 80}, {"emitRate", 30}, {"emitSpeed", 60}, {"apic", 1},
};
// 2110 "WATER + LAVA (quench)"
constexpr PresetValue kPreset2110[] = {
    {"domX", 480}, {"domY", 320}, {"domZ", 320}, {"resolution", 128}, {"flipRatio", 0.88},
    {"pressureIters", 90}, {"viscosity", 90}, {"viscIters", 3}, {"damping", 0.06}, {"cohesion", 0.55},
    {"sepStrength", 0.18}, {"volumeStiff", 0.85}, {"thermalOn", 1}, {"surfaceCooling", 0.16},
    {"coldRigidity", 0.95}, {"heatConduction", 3.5}, {"internalFrictionM", 0}, {"compactionHardening", 0},
    {"carryDefGrad", 0}, {"fireOn", 1}, {"waveMode", 3}, {"waveAmp", 45}, {"waveSpacing", 85},
    {"waveFreq", 1.2}, {"turbulence", 20}, {"wwMax", 700000}, {"wwRate", 3.5}, {"wwThresh", 30},
    {"meshColorMode", 1}, {"colorBySpeed", 0}, {"colorByTemp", 1}, {"debugChannel", 1}, {"rampMax", 260},
    {"emitRate", 35}, {"emitSpeed", 240}, {"apic", 0},
};
// 2111 "SAND (granular)"
constexpr PresetValue kPreset2111[] = {
    {"domX", 200}, {"domY", 200}, {"domZ", 100}, {"resolution", 128}, {"maxParticles", 3000000},
    {"flipRatio", 0.25}, {"cfl", 0.9}, {"viscosity", 6}, {"viscIters", 3}, {"damping", 0.25},
    {"cohesion", 0.15}, {"sepStrength", 0.5}, {"volumeStiff", 1}, {"granular", 1}, {"grainYield", 18},
    {"grainCohesion", 0.35}, {"internalFrictionM", 33}, {"compactionHardening", 0.9}, {"carryDefGrad", 1},
    {"wwMax", 200000}, {"wwRate", 0.9}, {"wwThresh", 85}, {"foamLife", 1.2}, {"surfaceMesh", 0},
    {"dotCloud", 1}, {"rampMax", 180}, {"apic", 1},
};
// 2112 "WATER + SAND (sediment)"
constexpr PresetValue kPreset2112[] = {
    {"domX", 600}, {"domY", 300}, {"domZ", 180}, {"resolution", 144}, {"fillHeight", 0.35},
    {"maxParticles", 2500000}, {"flipRatio", 0.9}, {"cfl", 0.9}, {"viscosity", 8}, {"damping", 0.03},
    {"cohesion", 0.42}, {"volumeStiff", 0.75}, {"grainYield", 5}, {"grainCohesion", 1.4},
    {"internalFrictionM", 25}, {"compactionHardening", 1.3}, {"carryDefGrad", 1}, {"sandBed", 1},
    {"waveAmp", 110}, {"waveSpacing", 300}, {"waveFreq", 0.4}, {"turbulence", 12}, {"wwMax", 250000},
    {"wwRate", 1.4}, {"wwThresh", 40}, {"foamLife", 3.2}, {"surfaceMesh", 0}, {"apic", 1},
};
// 2103 "SNOW (cohesive granular)"
constexpr PresetValue kPreset2103[] = {
    {"domX", 300}, {"domY", 300}, {"domZ", 200}, {"resolution", 120}, {"fillHeight", 0.25},
    {"maxParticles", 3000000}, {"gravity", -800}, {"flipRatio", 0.2}, {"maxSubsteps", 8}, {"viscosity", 18},
    {"viscIters", 3}, {"damping", 0.3}, {"cohesion", 0.85}, {"sepStrength", 0.55}, {"volumeStiff", 0.95},
    {"thermalOn", 1}, {"surfaceCooling", 2}, {"coreCooling", 1.2}, {"coldRigidity", 1.2}, {"granular", 1},
    {"grainYield", 15}, {"grainCohesion", 1}, {"internalFrictionM", 43}, {"compactionHardening", 1.5},
    {"carryDefGrad", 1}, {"wwMax", 400000}, {"wwRate", 1.2}, {"wwThresh", 70}, {"meshMode", 0},
    {"rampMax", 150}, {"apic", 1},
};

// Pairs a built-in preset id with the values that preset writes over the base.
struct BuiltIn {
    // Id looked up by builtInPresetValues and listed for display in kBuiltInIds.
    int32_t id;
    // A view of one of the constexpr kPresetNNNN arrays above. Those arrays have static storage,
    // so the span stays valid for the whole run.
    std::span<const PresetValue> values;
};
// Lookup table for builtInPresetValues. It is searched by id, so its order does not matter. Every
// id in kBuiltInIds needs an entry here, or that preset yields an empty span and writes nothing
// over the base.
constexpr BuiltIn kBuiltIns[] = {
    {2099, kPreset2099}, {2108, kPreset2108}, {2100, kPreset2100}, {2106, kPreset2106}, {2107, kPreset2107},
    {2113, kPreset2113}, {2101, kPreset2101}, {2109, kPreset2109}, {2102, kPreset2102}, {2110, kPreset2110},
    {2111, kPreset2111}, {2112, kPreset2112}, {2103, kPreset2103},
};
// The order the ids are handed out in by builtInPresetIds. It is kept apart from kBuiltIns so that
// the display order can change without touching the lookup. It holds the same 13 ids as kBuiltIns.
constexpr int32_t kBuiltInIds[] = {2099, 2108, 2100, 2106, 2107, 2113, 2101, 2109, 2102, 2110, 2111, 2112, 2103};

// Positional aggregate initialisation in FoamPreset's member order: the name, then the 18 floats
// from wwRate to wwEmitEdgeWeight, then foamSpawn, splashOn, bubbleOn and mistSpawn, then
// sprayAirTurb, mistLife and foamBand, then foamDepth. For THIN LACE that gives wwRate 55,
// foamSpawn 11, mistSpawn 1, foamBand 0.35 and foamDepth 3. The size is fixed by kFoamPresetCount,
// so a missing entry would be zero-filled with a null name.
constexpr FoamPreset kFoamPresets[kFoamPresetCount] = {
    {L"THIN LACE  (delicate film, small cells)",
     {55.f, 1.6f, 70.f, 34.f, 1.4f, 2.6f, 1.f, 0.6f, 8.f, 2.6f, 0.9f, 0.18f, 0.95f, 6.f, 0.5f, 1.2f, 2.f, 2.6f},
     {11, 0, 1, 1},
     {0.45f, 5.f, 0.35f},
     3},
    {L"OCEAN SURF  (lace that lingers)",
     {40.f, 2.6f, 90.f, 26.f, 3.2f, 9.f, 2.4f, 5.f, 7.f, 1.6f, 0.85f, 0.35f, 0.7f, 4.f, 0.6f, 1.5f, 1.8f, 2.2f},
     {9, 1, 1, 2},
     {0.55f, 6.f, 0.55f},
     0},
    {L"STORM SEA  (big, torn, gusty)",
     {120.f, 3.4f, 150.f, 18.f, 2.4f, 8.f, 1.8f, 3.5f, 9.f, 2.4f, 0.55f, 0.85f, 0.85f, 2.2f, 1.4f, 2.f, 1.6f, 2.6f},
     {12, 1, 1, 5},
     {1.3f, 5.f, 0.7f},
     0},
    {L"WATERFALL  (curtain + heavy mist)",
     {260.f, 3.f, 60.f, 11.f, 0.8f, 5.f, 0.6f, 1.2f, 2.f, 0.5f, 0.2f, 1.6f, 0.35f, 1.4f, 2.6f, 2.4f, 0.8f, 0.6f},
     {10, 1, 1, 14},
     {1.6f, 14.f, 0.85f},
     0},
    {L"RIVER RAPIDS  (streaky, fast)",
     {150.f, 1.9f, 75.f, 13.f, 1.6f, 6.f, 1.2f, 2.4f, 4.5f, 2.8f, 0.45f, 1.1f, 0.6f, 3.f, 2.f, 2.4f, 1.2f, 1.f},
     {8, 1, 1, 4},
     {0.9f, 4.f, 0.6f},
     0},
    {L"SPLASH / IMPACT  (short and violent)",
     {320.f, 1.2f, 110.f, 5.5f, 0.5f, 4.f, 0.4f, 0.8f, 1.f, 0.3f, 0.1f, 2.4f, 0.25f, 1.2f, 2.8f, 1.2f, 2.6f, 0.5f},
     {6, 1, 1, 10},
     {1.9f, 7.f, 0.9f},
     0},
    {L"CARBONATED  (champagne, bubbles up)",
     {70.f, 1.4f, 25.f, 9.f, 0.6f, 3.5f, 0.5f, 1.f, 1.5f, 0.4f, 0.3f, 1.3f, 0.3f, 1.2f, 0.4f, 0.6f, 2.8f, 0.3f},
     {4, 0, 1, 0},
     {0.2f, 3.f, 1.4f},
     0},
    {L"BATH FOAM  (dense, sticky, slow)",
     {55.f, 4.2f, 18.f, 48.f, 5.f, 11.f, 4.f, 8.f, 11.f, 1.2f, 0.95f, 0.12f, 0.9f, 6.f, 0.3f, 1.2f, 1.4f, 1.f},
     {14, 0, 1, 0},
     {0.15f, 3.f, 0.45f},
     0},
    {L"SPINDRIFT  (wind-blown mist only)",
     {180.f, 0.8f, 180.f, 16.f, 0.2f, 3.f, 0.2f, 0.4f, 0.6f, 0.2f, 0.05f, 2.f, 0.2f, 1.1f, 3.f, 1.f, 0.6f, 2.f},
     {2, 1, 0, 16},
     {2.6f, 18.f, 0.95f},
     0},
    {L"WATERLINE FROTH  (thin film, quiet)",
     {22.f, 1.1f, 45.f, 22.f, 2.f, 7.f, 1.6f, 3.f, 5.f, 1.f, 0.95f, 0.45f, 0.55f, 3.2f, 0.4f, 1.f, 1.4f, 1.8f},
     {5, 0, 0, 0},
     {0.1f, 3.f, 0.35f},
     3},
    {L"MILK / CREAM  (fine, opaque, tight)",
     {60.f, 3.f, 30.f, 34.f, 4.2f, 10.f, 3.2f, 6.5f, 9.f, 0.8f, 0.9f, 0.2f, 0.95f, 5.f, 0.5f, 1.4f, 1.6f, 1.2f},
     {12, 0, 1, 0},
     {0.2f, 3.f, 0.5f},
     0},
};

// Positional rows in MaterialLibraryEntry order. Dry sand reads basePreset 5, viscosity 3,
// viscYield 0, cohesion 0.3, sepStrength 1, damping 0.1, granular 1, grainYield 15, grainCohesion
// 0.6, internalFrictionM 33, compactionHardening 0.9, thermal 0, whitewater 0, ior 1.5, colour
// 205/180/130, absorption 5, glossiness 0.25, glow 0. Rows with granular 0 carry zeros in the four
// grain columns.
constexpr MaterialLibraryEntry kMaterialLibrary[kMaterialLibraryCount] = {
    {L"WATER  Fresh water", 0, 0.6f, 0.f, 0.15f, 1.f, 0.02f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.33f, 180, 220, 240, 0.15f, 1.f, 0},
    {L"WATER  Sea water", 7, 0.7f, 0.f, 0.18f, 1.f, 0.03f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.34f, 120, 190, 200, 0.35f, 1.f, 0},
    {L"WATER  Muddy river", 0, 2.5f, 0.f, 0.3f, 1.f, 0.05f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.35f, 110, 85, 55, 1.6f, 0.7f, 0},
    {L"WATER  Pool (chlorinated)", 1, 0.6f, 0.f, 0.15f, 1.f, 0.02f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.33f, 140, 225, 235, 0.2f, 1.f, 0},
    {L"WATER  Rain / thin spray", 0, 0.3f, 0.f, 0.08f, 1.f, 0.01f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.33f, 200, 230, 245, 0.06f, 1.f, 0},
    {L"DRINK  Beer", 0, 1.1f, 0.f, 0.22f, 1.f, 0.03f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.34f, 235, 175, 60, 0.85f, 0.95f, 0},
    {L"DRINK  Red wine", 1, 0.9f, 0.f, 0.2f, 1.f, 0.03f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.35f, 120, 15, 30, 2.2f, 0.98f, 0},
    {L"DRINK  Milk", 1, 1.3f, 0.f, 0.28f, 1.f, 0.04f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.35f, 250, 248, 242, 3.2f, 0.85f, 0},
    {L"DRINK  Coffee", 1, 0.8f, 0.f, 0.2f, 1.f, 0.03f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.34f, 70, 40, 25, 2.4f, 0.95f, 0},
    {L"DRINK  Orange juice", 1, 1.4f, 0.f, 0.26f, 1.f, 0.04f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.35f, 240, 140, 30, 1.9f, 0.88f, 0},
    {L"DRINK  Cola (carbonated)", 1, 0.8f, 0.f, 0.2f, 1.f, 0.03f, 0, 0.f, 0.f, 0.f, 0.f, 0, 1, 1.35f, 60, 30, 20, 2.6f, 0.96f, 0},
    {L"BODY   Blood", 1, 3.5f, 0.f, 0.4f, 1.f, 0.06f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.38f, 110, 10, 12, 3.f, 0.8f, 0},
    {L"TECH   Engine oil", 2, 12.f, 0.f, 0.35f, 1.f, 0.05f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.47f, 60, 45, 20, 2.f, 0.9f, 0},
    {L"TECH   Olive oil", 2, 8.f, 0.f, 0.3f, 1.f, 0.05f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.47f, 180, 175, 60, 1.4f, 0.92f, 0},
    {L"TECH   Vozova nitrogen", 0, 0.2f, 0.f, 0.06f, 1.f, 0.01f, 0, 0.f, 0.f, 0.f, 0.f, 1, 1, 1.2f, 230, 240, 255, 0.1f, 1.f, 0},
    {L"THICK  Honey", 2, 45.f, 0.f, 0.55f, 1.f, 0.08f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.45f, 240, 170, 40, 1.2f, 0.9f, 0},
    {L"THICK  Maple syrup", 2, 28.f, 0.f, 0.5f, 1.f, 0.07f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.46f, 190, 110, 35, 1.6f, 0.92f, 0},
    {L"THICK  Molasses", 2, 90.f, 0.f, 0.6f, 1.f, 0.1f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.48f, 55, 30, 15, 3.2f, 0.8f, 0},
    {L"THICK  Caramel", 2, 70.f, 0.f, 0.58f, 1.f, 0.09f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.47f, 200, 120, 45, 2.2f, 0.86f, 0},
    {L"THICK  Chocolate sauce", 3, 40.f, 0.f, 0.55f, 1.f, 0.08f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.46f, 70, 38, 22, 3.4f, 0.78f, 0},
    {L"THICK  Cream", 3, 14.f, 0.f, 0.45f, 1.f, 0.06f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.38f, 250, 246, 235, 3.6f, 0.7f, 0},
    {L"THICK  Yoghurt", 3, 25.f, 3.f, 0.6f, 1.f, 0.09f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.38f, 250, 248, 240, 3.8f, 0.55f, 0},
    {L"THICK  Melted cheese", 3, 55.f, 2.f, 0.62f, 1.f, 0.1f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.45f, 245, 205, 110, 3.f, 0.7f, 0},
    {L"PASTE  Ketchup", 3, 30.f, 8.f, 0.6f, 1.f, 0.1f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.4f, 150, 20, 15, 4.f, 0.6f, 0},
    {L"PASTE  Mayonnaise", 3, 45.f, 12.f, 0.65f, 1.f, 0.12f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.42f, 252, 246, 220, 4.2f, 0.45f, 0},
    {L"PASTE  Toothpaste", 3, 60.f, 22.f, 0.7f, 1.f, 0.14f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.4f, 250, 250, 250, 4.5f, 0.5f, 0},
    {L"PASTE  Peanut butter", 3, 85.f, 26.f, 0.72f, 1.f, 0.15f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.45f, 170, 110, 50, 4.6f, 0.4f, 0},
    {L"PASTE  Wet concrete", 3, 70.f, 18.f, 0.68f, 1.f, 0.16f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.45f, 150, 148, 142, 4.8f, 0.3f, 0},
    {L"PASTE  Clay slip", 3, 55.f, 14.f, 0.66f, 1.f, 0.14f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.44f, 140, 110, 90, 4.4f, 0.35f, 0},
    {L"PASTE  Shampoo / gel", 2, 35.f, 4.f, 0.52f, 1.f, 0.08f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.4f, 120, 200, 220, 1.8f, 0.94f, 0},
    {L"PASTE  Latex paint", 3, 40.f, 9.f, 0.62f, 1.f, 0.11f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.5f, 240, 240, 240, 4.5f, 0.55f, 0},
    {L"PASTE  Slime", 2, 38.f, 5.f, 0.58f, 1.f, 0.09f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.42f, 90, 210, 90, 2.6f, 0.88f, 0},
    {L"PASTE  Epoxy / resin", 2, 50.f, 0.f, 0.5f, 1.f, 0.08f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.55f, 235, 225, 190, 1.2f, 0.96f, 0},
    {L"PASTE  Tar / bitumen", 2, 140.f, 30.f, 0.75f, 1.f, 0.18f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.5f, 18, 16, 14, 5.f, 0.65f, 0},
    {L"PASTE  Custard", 3, 32.f, 10.f, 0.6f, 1.f, 0.11f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.4f, 250, 225, 150, 4.f, 0.5f, 0},
    {L"HOT    Basaltic lava", 4, 25.f, 0.f, 0.5f, 1.f, 0.08f, 0, 0.f, 0.f, 0.f, 0.f, 1, 0, 1.5f, 30, 14, 8, 5.f, 0.3f, 1},
    {L"HOT    Rhyolitic lava", 4, 90.f, 14.f, 0.68f, 1.f, 0.16f, 0, 0.f, 0.f, 0.f, 0.f, 1, 0, 1.5f, 26, 12, 8, 5.f, 0.2f, 1},
    {L"HOT    Molten steel", 4, 12.f, 0.f, 0.42f, 1.f, 0.06f, 0, 0.f, 0.f, 0.f, 0.f, 1, 0, 1.6f, 255, 190, 90, 5.f, 0.85f, 1},
    {L"HOT    Molten glass", 4, 65.f, 6.f, 0.58f, 1.f, 0.12f, 0, 0.f, 0.f, 0.f, 0.f, 1, 0, 1.52f, 255, 210, 150, 2.2f, 0.95f, 1},
    {L"HOT    Molten wax", 2, 20.f, 0.f, 0.45f, 1.f, 0.07f, 0, 0.f, 0.f, 0.f, 0.f, 1, 0, 1.44f, 250, 244, 225, 2.4f, 0.8f, 0},
    {L"GRAIN  Dry sand", 5, 3.f, 0.f, 0.3f, 1.f, 0.1f, 1, 15.f, 0.6f, 33.f, 0.9f, 0, 0, 1.5f, 205, 180, 130, 5.f, 0.25f, 0},
    {L"GRAIN  Wet sand", 5, 6.f, 0.f, 0.45f, 1.f, 0.14f, 1, 18.f, 1.f, 25.f, 1.3f, 0, 1, 1.5f, 140, 115, 80, 5.f, 0.35f, 0},
    {L"GRAIN  Gravel", 5, 2.f, 0.f, 0.2f, 1.f, 0.08f, 1, 22.f, 0.3f, 45.f, 0.5f, 0, 0, 1.5f, 130, 125, 118, 5.f, 0.2f, 0},
    {L"GRAIN  Soil / dirt", 5, 5.f, 0.f, 0.5f, 1.f, 0.14f, 1, 20.f, 1.2f, 35.f, 1.1f, 0, 0, 1.5f, 95, 72, 50, 5.f, 0.2f, 0},
    {L"GRAIN  Mud", 3, 30.f, 10.f, 0.66f, 1.f, 0.16f, 0, 0.f, 0.f, 0.f, 0.f, 0, 0, 1.42f, 80, 62, 42, 4.8f, 0.3f, 0},
    {L"GRAIN  Powder snow", 6, 2.f, 0.f, 0.35f, 1.f, 0.1f, 1, 10.f, 0.7f, 43.f, 1.5f, 0, 0, 1.31f, 252, 252, 255, 4.f, 0.15f, 0},
    {L"GRAIN  Wet / packed snow", 6, 5.f, 0.f, 0.55f, 1.f, 0.14f, 1, 16.f, 1.3f, 38.f, 2.f, 0, 0, 1.31f, 240, 244, 250, 4.2f, 0.3f, 0},
    {L"GRAIN  Volcanic ash", 5, 2.5f, 0.f, 0.32f, 1.f, 0.11f, 1, 12.f, 0.55f, 38.f, 0.8f, 0, 0, 1.5f, 70, 66, 62, 5.f, 0.1f, 0},
    {L"GRAIN  Flour", 5, 2.f, 0.f, 0.4f, 1.f, 0.12f, 1, 11.f, 0.85f, 40.f, 1.f, 0, 0, 1.5f, 248, 244, 232, 5.f, 0.1f, 0},
    {L"GRAIN  Sugar", 5, 1.8f, 0.f, 0.22f, 1.f, 0.09f, 1, 13.f, 0.35f, 34.f, 0.6f, 0, 0, 1.5f, 252, 250, 246, 4.5f, 0.55f, 0},
    {L"GRAIN  Rice / grain", 5, 1.5f, 0.f, 0.18f, 1.f, 0.08f, 1, 14.f, 0.25f, 36.f, 0.4f, 0, 0, 1.5f, 240, 232, 205, 4.5f, 0.4f, 0},
    {L"GRAIN  Cement powder", 5, 2.2f, 0.f, 0.42f, 1.f, 0.12f, 1, 12.f, 0.9f, 41.f, 1.2f, 0, 0, 1.5f, 175, 172, 165, 5.f, 0.12f, 0},
};

// One row per settings field, with a column per avalanche preset in the order the header gives. A
// 0 or 1 in a toggle row such as avPowder turns that feature off or on for the preset.
// avPowderFromSpeed is written only by the third column (0.05); the other three keep the earlier
// value.
constexpr AvalancheRow kAvalancheTable[] = {
    {"avSlabRelease", {0, 1, 1, 1}},
    {"avSnowDepth", {3, 2.5, 2, 3.5}},
    {"avSnowDensity", {300, 250, 150, 450}},
    {"avWeakCohesion", {900000, 90000, 30000, 260000}},
    {"avWeakFriction", {0.9, 0.55, 0.4, 0.45}},
    {"avVoellmyMu", {0.6, 0.26, 0.18, 0.45}},
    {"avVoellmyXi", {400, 4000, 9000, 900}},
    {"avReleaseFraction", {0, 0.85, 0.9, 0.7}},
    {"avFractureDecay", {kKept, 0.02, 0.015, 0.06}},
    {"avFractureReach", {kKept, 24, 32, 12}},
    {"avErosion", {0, 1, 1, 1}},
    {"avErosionRate", {kKept, 0.03, 0.06, 0.015}},
    {"avDepositionRate", {kKept, 0.5, 0.3, 1.4}},
    {"avDepositionSpeed", {kKept, 2, 1.2, 6}},
    {"avMinErosionSlope", {kKept, 22, 15, 26}},
    {"avPowder", {0, 0, 1, 0}},
    {"avPowderFromSpeed", {kKept, kKept, 0.05, kKept}},
    {"avPowderFromImpact", {kKept, kKept, 0.01, kKept}},
    {"avPowderSettle", {kKept, kKept, 0.2, kKept}},
    {"avPowderLift", {0, 0, 400, 0}},
    {"avGrainScatter", {0, 0.12, 0.35, 0.06}},
    {"avShowPack", {0.6, 0.35, 0.25, 0.45}},
    {"avCfl", {kKept, 0.4, 0.35, 0.4}},
};
// Resolves MaterialLibraryEntry::basePreset by position. Index 0 gives 2099, index 5 gives 2111
// (used by the dry-grain rows), index 6 gives 2103 (the snow rows) and index 7 gives 2100 (sea
// water). Reordering this array changes which preset every library row starts from.
constexpr int32_t kMaterialBases[] = {2099, 2108, 2101, 2109, 2102, 2111, 2103, 2100};

// Three rows of id, mass, bounce, friction and tumble in ContainerPreset order. For example, the
// 2284 row writes mass 0.25 and tumble 2.
constexpr ContainerPreset kContainers[] = {
    {2283, 1.2f, 0.05f, 0.75f, 0.35f},
    {2284, 0.25f, 0.3f, 0.45f, 2.f},
    {2285, 3.f, 0.1f, 0.85f, 0.6f},
};

}  // namespace

// Settings field names for FoamPreset's 18 leading float members, listed in the same order as the
// struct declares them, so name i matches float i. These 18 plus the three tail names below make
// the 21 of kFoamPresetFloatCount.
const char* const kFoamFloatFields[18] = {
    "wwRate",      "foamPerParticle", "wwThresh",          "foamLife",          "foamBind",
    "foamBindRadius", "foamCohesion", "foamClumping",      "foamPattern",       "foamStringy",
    "foamSurfaceLock", "laceFade",    "laceSharpen",       "laceTear",          "wwEmitSpeedWeight",
    "wwEmitChurnWeight", "wwEmitConvergeWeight", "wwEmitEdgeWeight"};
// Field names for the three floats that come after the int32 block in FoamPreset, in their
// declared order.
const char* const kFoamTailFields[3] = {"sprayAirTurb", "mistLife", "foamBand"};

// Resolves the field by name through findSettingField, then writes into the raw bytes of `s` at
// the field's offset. Every check runs before any byte is written, so a false return leaves `s`
// untouched.
bool writePresetValue(FluidSettings& s, const char* field, double value) {
    // A copy of the name, so it can be cut at '[' without changing the caller's string.
    std::string name(field);
    uint32_t element = 0;
    // Splits an element suffix off the name. "channelRampMax[1]" becomes the name "channelRampMax"
    // with element 1, and strtoul stops at the ']'. A name without '[' keeps element 0, which also
    // selects a scalar field.
    if (size_t open = name.find('['); open != std::string::npos) {
        element = uint32_t(std::strtoul(name.c_str() + open + 1, nullptr, 10));
        name.resize(open);
    }
    const SettingField* f = findSettingField(name);
    // Rejects an unknown name, an element past the field's count (for example [2] on a two-element
    // array) and a NaN value. NaN is how kKept cells skip a field.
    if (!f || element >= f->count || std::isnan(value)) return false;
    // Byte address of the element: the base of the struct, plus the field's offset, plus the index
    // times the size of one element.
    uint8_t* at = reinterpret_cast<uint8_t*>(&s) + f->offset + element * f->elementSize();
    switch (f->type) {
        case SettingFieldType::Float32: {
            float v = float(value);
            // memcpy instead of a typed store, so the write does not depend on the alignment or
            // type of the bytes at `at`.
            std::memcpy(at, &v, 4);
            return true;
        }
        case SettingFieldType::Int32: {
            // std::round rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Clamping
            // in double before the cast keeps out-of-range input defined: 1e12 becomes INT32_MAX
            // rather than an undefined conversion.
            double r = std::clamp(std::round(value), double(INT32_MIN), double(INT32_MAX));
            int32_t v = int32_t(r);
            std::memcpy(at, &v, 4);
            return true;
        }
        case SettingFieldType::Bool8:
            *at = value != 0.0 ? 1 : 0;
            return true;
        default:
            // A field type other than the three handled here writes nothing and reports failure.
            return false;
    }
}

// Applies the list in order, so a field named twice ends with its last value. An entry that fails
// is skipped and the rest are still written. Comparing the count with values.size() shows how many
// names were unknown, out of range or NaN.
int writePresetValues(FluidSettings& s, std::span<const PresetValue> values) {
    int n = 0;
    // A bool converts to 1 or 0. The ternary spells that out, so n counts only the successful
    // writes.
    for (const PresetValue& v : values) n += writePresetValue(s, v.field, v.value) ? 1 : 0;
    return n;
}

// The layer written first. A built-in preset's values then go over it, so the glass-of-water
// preset turns domX 150 into 24 and resolution 96 into 112, while fields it does not name keep
// their base values.
std::span<const PresetValue> presetBaseValues() {
    // The array decays to a span of all its entries. The array has static storage, so the view
    // never dangles.
    return kPresetBase;
}

// Returns the display-ordered id list, not the lookup table, so callers see kBuiltInIds' order.
std::span<const int32_t> builtInPresetIds() {
    return kBuiltInIds;
}

// Linear search over the 13 built-ins; the first entry with a matching id wins.
std::span<const PresetValue> builtInPresetValues(int32_t id) {
    for (const BuiltIn& b : kBuiltIns)
        if (b.id == id) return b.values;
    // Unknown id: an empty span, which writePresetValues turns into zero writes.
    return {};
}

// All kFoamPresetCount looks, in table order, so a list index is also an index into kFoamPresets.
std::span<const FoamPreset> foamPresets() {
    return kFoamPresets;
}

// All kMaterialLibraryCount entries in table order. The category prefix is part of each name, so
// entries with the same category sit next to each other in the list.
std::span<const MaterialLibraryEntry> materialLibrary() {
    return kMaterialLibrary;
}

// The table that MaterialLibraryEntry::basePreset indexes into.
std::span<const int32_t> materialBasePresetIds() {
    return kMaterialBases;
}

// Rows in table order. The column index picks the avalanche preset, and NaN cells are left for
// writePresetValue to refuse.
std::span<const AvalancheRow> avalanchePresetTable() {
    return kAvalancheTable;
}

// The container presets in table order. A caller matches a row to its button by the row's id
// field.
std::span<const ContainerPreset> containerPresets() {
    return kContainers;
}
