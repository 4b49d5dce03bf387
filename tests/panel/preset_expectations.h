// Expected preset values, typed from the design tables independently of the code's own tables.
#pragma once
#include <cstdint>

namespace preset_expect {

// One expected value, keyed by the setting's name as a string. Array elements are written as
// "channelRampMin[0]". A double holds every integer used here exactly (110000000 is far below
// 2^53) as well as the fractional values.
struct Value {
    const char* field;
    double value;
};

// Expected base values. Each Preset below counts the fields it writes beyond this list, and
// presets may also name fields absent here (poolGrow, seaDetail, crustAllFaces,
// internalFrictionM). Indexed entries like channelRampMax[0] and [1] are separate rows because
// each element is checked on its own.
inline constexpr Value kBase[] = {
    {"domX", 150},
    {"domY", 150},
    {"domZ", 120},
    {"resolution", 96},
    {"maxParticles", 4000000},
    {"fillHeight", 0.3},
    {"gravity", -981},
    {"flipRatio", 0.94},
    {"substeps", 3},
    {"maxSubsteps", 12},
    {"cfl", 1},
    {"rk2", 1},
    {"viscosity", 0},
    {"viscIters", 2},
    {"damping", 0.02},
    {"pressureIters", 80},
    {"timeScale", 1},
    {"wwEnable", 1},
    {"wwRate", 2},
    {"wwThresh", 55},
    {"wwMax", 300000},
    {"foamLife", 3},
    {"sprayLife", 1},
    {"bubbleLife", 2},
    {"foamStreakSpacing", 2.5},
    {"foamStreakLength", 2},
    {"buoyancy", 350},
    {"airDrag", 1.2},
    {"volumeStiff", 0.7},
    {"sepStrength", 0.25},
    {"emitRate", 25},
    {"emitSpeed", 150},
    {"windX", 0},
    {"windY", 0},
    {"vortex", 0},
    {"turbulence", 0},
    {"cohesion", 0.35},
    {"waveMode", 0},
    {"waveAmp", 0},
    {"waveDir", 0},
    {"waveSpacing", 200},
    {"waveFreq", 0.6},
    {"thermalOn", 0},
    {"surfaceCooling", 0.06},
    {"coreCooling", 0.006},
    {"heatConduction", 2},
    {"coldRigidity", 0.85},
    {"strandStretch", 0.5},
    {"strandTear", 0.1},
    {"granular", 0},
    {"grainYield", 8},
    {"grainCohesion", 0.6},
    {"splashSpawn", 2},
    {"foamSpawn", 8},
    {"foamSpawnSpread", 0.12},
    {"wwEmitSpeedWeight", 0.5},
    {"wwEmitChurnWeight", 1.2},
    {"wwEmitConvergeWeight", 1.3},
    {"wwEmitEdgeWeight", 0.9},
    {"mistSpawn", 4},
    {"mistLife", 1},
    {"sandBed", 0},
    {"sandDepth", 22},
    {"meshShowPoints", 0},
    {"deepBubbles", 1},
    {"dotShape", 0},
    {"wwDotShape", 0},
    {"foamField", 1},
    {"laceSharpen", 0.4},
    {"fireOn", 0},
    {"fireTempThreshold", 0.8},
    {"emberLife", 1.2},
    {"smokeLife", 5},
    {"fireReserved1", 90},
    {"fireReserved2", 0.9},
    {"fireReserved3", 3},
    {"bisectNoWarmStart", 0},
    {"bisectNoAirScrub", 0},
    {"bisectNoRestCalm", 0},
    {"bisectLegacyViscosity", 0},
    {"bisectNoSettleRamp", 0},
    {"bisectNoVolumeCorrection", 0},
    {"bisectNoSeparation", 0},
    {"colorByTemp", 0},
    {"pointDisplay", 0},
    {"debugChannel", 0},
    {"particlesPerVoxel", 8},
    {"openNegX", 0},
    {"openPosX", 0},
    {"openNegY", 0},
    {"openPosY", 0},
    {"openNegZ", 0},
    {"openPosZ", 0},
    {"colFriction", 0.15},
    {"colBounce", 0},
    {"sceneScale", 1},
    {"displayMax", 300000},
    {"cloudCeiling", 0},
    {"particleSize", 0.55},
    {"wwSize", 0.35},
    {"colorBySpeed", 1},
    {"showWW", 1},
    {"meshInViewport", 0},
    {"surfaceMesh", 1},
    {"meshIsoLevel", 1},
    {"meshSplatRadius", 2.8},
    {"meshMode", 1},
    {"meshDetail", 1.25},
    {"meshSmooth", 6},
    {"meshWeld", 1},
    {"meshColorMode", 2},
    {"meshFoamLayer", 0},
    {"meshFoamIso", 0.45},
    {"meshFoamRadius", 1.3},
    {"meshFoamDetail", 2},
    {"meshMicroAmp", 0.25},
    {"meshMicroScale", 6},
    {"meshAnisotropy", 0.8},
    {"meshCapWave", 0},
    {"foamErosion", 0.45},
    {"narrowBand", 0},
    {"bandWidth", 3},
    {"ramCacheClearRequest", 1},
    {"resetRequest", 1},
    {"sleepThreshold", 0},
    {"wakeTolerance", 8},
    {"burnRate", 0.15},
    {"heatRelease", 0.6},
    {"laceFade", 0.9},
    {"laceTear", 6},
    {"rampWhitePoint", 0.92},
    {"rampBias", 0.6},
    {"rampManual", 1},
    {"rampMin", 0},
    {"rampMax", 200},
    {"rampJitter", 0.08},
    {"channelRampMin[0]", 0},
    {"channelRampMin[1]", 0},
    {"channelRampMax[0]", 260},
    {"channelRampMax[1]", 1},
    {"rankColour", 0},
    {"meshThinSheet", 0.4},
    {"coldClustering", 0},
    {"channelRamp", 0},
    {"renderMax", 0},
    {"flatMode", 0},
    {"dotCloud", 0},
    {"emitterOnly", 0},
    {"foamBind", 0.6},
    {"foamBindRadius", 2.5},
    {"ww2Preview", 1},
    {"sprayAirTurb", 0.7},
    {"psRenderMult", 1},
    {"psFoamSize", 1},
    {"psSpraySize", 0.7},
    {"psBubbleSize", 1.3},
    {"psMistSize", 0.45},
    {"psFoamShape", 3},
    {"psSprayShape", 3},
    {"psBubbleShape", 2},
    {"psMistShape", 3},
    {"psSizeVar", 0.35},
    {"psSizeAge", 0},
};

// A built-in preset: its telling values, and how many fields it writes beyond the base in all
// (the telling values, its transfer choice and its whitewater, foam-lace, mesh and display tuning).
struct Preset {
    // Preset id, matching the ids in kPresets (2099..2113).
    int32_t id;
    // Points at one of the kNNNN arrays below; count is that array's length.
    const Value* values;
    // Filled with sizeof in kPresets, so adding a row to a preset array updates it with no hand
    // count.
    int count;
    // Always at least count. For example, 2099 lists 3 values but writes 17 fields beyond the
    // base, so the arrays hold only the values the tests single out.
    int fieldsBeyondBase;
};
// The three listed values are all zero. Most presets repeat this triple; the three granular
// presets (2111, 2112, 2103) set it non-zero with carryDefGrad 1, and 2100 keeps the zeros.
inline constexpr Value k2099[] = {
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
};
// Small domain (24 x 24 x 32) at resolution 112, with waves at spacing 20 and lower whitewater
// caps than the base (wwMax 200000, wwRate 0.5).
inline constexpr Value k2108[] = {
    {"domX", 24},
    {"domY", 24},
    {"domZ", 32},
    {"resolution", 112},
    {"fillHeight", 0.5},
    {"flipRatio", 0.92},
    {"maxSubsteps", 24},
    {"damping", 0.06},
    {"cohesion", 0.55},
    {"volumeStiff", 0.85},
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
    {"waveSpacing", 20},
    {"waveFreq", 1.2},
    {"wwMax", 200000},
    {"wwRate", 0.5},
    {"wwThresh", 85},
    {"foamLife", 1.2},
    {"rampMax", 120},
    {"emitRate", 20},
    {"emitSpeed", 60},
};
// Sets narrowBand 1 with bandWidth 5, waveMode 5 and surfaceMesh 0. wwThresh here is 0.35, against
// 55 in the base.
inline constexpr Value k2100[] = {
    {"domX", 1200},        {"domY", 1200},           {"domZ", 400},
    {"resolution", 128},   {"fillHeight", 0.55},     {"maxSubsteps", 10},
    {"cfl", 0.55},         {"pressureIters", 260},   {"damping", 0.03},
    {"volumeStiff", 0.75}, {"internalFrictionM", 0}, {"compactionHardening", 0},
    {"carryDefGrad", 0},   {"narrowBand", 1},        {"bandWidth", 5},
    {"waveMode", 5},       {"waveAmp", 130},         {"waveSpacing", 420},
    {"waveFreq", 0.5},     {"turbulence", 35},       {"wwMax", 60000000},
    {"wwThresh", 0.35},    {"foamLife", 22},         {"surfaceMesh", 0},
    {"rampMax", 260},
};
// The largest preset: resolution 672, maxParticles 110000000 and wwMax 100000000. It names
// poolGrow and seaDetail and does not list the zeroed grain triple. It switches to dotCloud 1 with
// surfaceMesh 0.
inline constexpr Value k2106[] = {
    {"domX", 6000},        {"domY", 6000},        {"domZ", 1500},
    {"resolution", 672},   {"fillHeight", 0.167}, {"maxParticles", 110000000},
    {"poolGrow", 1},       {"flipRatio", 0.95},   {"substeps", 2},
    {"maxSubsteps", 10},   {"cfl", 0.55},         {"pressureIters", 260},
    {"volumeStiff", 0.75}, {"bandWidth", 5},      {"waveMode", 5},
    {"waveAmp", 90},       {"waveSpacing", 2200}, {"waveFreq", 0.45},
    {"seaDetail", 8},      {"wwMax", 100000000},  {"wwThresh", 0.35},
    {"foamLife", 22},      {"surfaceMesh", 0},    {"dotCloud", 1},
};
// Narrow band of width 4, with long-spaced waves (spacing 2000, freq 0.22) and substeps raised to
// 6.
inline constexpr Value k2107[] = {
    {"domX", 2400},
    {"domY", 1000},
    {"domZ", 900},
    {"resolution", 224},
    {"fillHeight", 0.22},
    {"maxParticles", 8000000},
    {"flipRatio", 0.96},
    {"substeps", 6},
    {"maxSubsteps", 16},
    {"cfl", 0.6},
    {"pressureIters", 140},
    {"cohesion", 0.25},
    {"sepStrength", 0.3},
    {"volumeStiff", 0.9},
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
    {"narrowBand", 1},
    {"bandWidth", 4},
    {"waveAmp", 200},
    {"waveSpacing", 2000},
    {"waveFreq", 0.22},
    {"turbulence", 22},
    {"wwMax", 1400000},
    {"wwRate", 3},
    {"wwThresh", 85},
    {"foamLife", 6},
    {"rampMax", 450},
};
// Sets viscosity 2 and the lowest whitewater threshold among the preset tables (wwThresh 12), with
// rampMax 50.
inline constexpr Value k2113[] = {
    {"domX", 20},
    {"domY", 20},
    {"domZ", 30},
    {"fillHeight", 0.45},
    {"maxParticles", 2000000},
    {"flipRatio", 0.93},
    {"substeps", 4},
    {"maxSubsteps", 20},
    {"pressureIters", 120},
    {"viscosity", 2},
    {"damping", 0.03},
    {"cohesion", 0.3},
    {"sepStrength", 0.22},
    {"volumeStiff", 0.8},
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
    {"turbulence", 2},
    {"wwMax", 500000},
    {"wwRate", 4},
    {"wwThresh", 12},
    {"foamLife", 8},
    {"rampMax", 50},
    {"emitRate", 26},
    {"emitSpeed", 120},
};
// Thermal preset with viscosity 900 and flipRatio 0.35; whitewater is switched off (wwEnable 0)
// though its rate and threshold are still given.
inline constexpr Value k2101[] = {
    {"domX", 40},
    {"domY", 40},
    {"domZ", 64},
    {"resolution", 128},
    {"fillHeight", 0.12},
    {"maxParticles", 3000000},
    {"flipRatio", 0.35},
    {"substeps", 4},
    {"maxSubsteps", 14},
    {"pressureIters", 90},
    {"viscosity", 900},
    {"viscIters", 4},
    {"damping", 0.05},
    {"cohesion", 0.92},
    {"sepStrength", 0.12},
    {"volumeStiff", 1},
    {"thermalOn", 1},
    {"coreCooling", 0.5},
    {"heatConduction", 1},
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
    {"wwEnable", 0},
    {"wwRate", 0.35},
    {"wwThresh", 260},
    {"foamLife", 6},
    {"rampMax", 150},
    {"emitRate", 7},
    {"emitSpeed", 60},
};
// Thermal with whitewater off, cfl 1.5 and a low fill of 0.1. Its cooling rates are lower than the
// base (0.02 and 0.002).
inline constexpr Value k2109[] = {
    {"domX", 30},
    {"domY", 30},
    {"domZ", 24},
    {"resolution", 128},
    {"fillHeight", 0.1},
    {"maxParticles", 3000000},
    {"flipRatio", 0.55},
    {"maxSubsteps", 20},
    {"cfl", 1.5},
    {"viscosity", 18},
    {"viscIters", 5},
    {"damping", 0.22},
    {"cohesion", 0.72},
    {"sepStrength", 0.14},
    {"volumeStiff", 0.9},
    {"thermalOn", 1},
    {"surfaceCooling", 0.02},
    {"coreCooling", 0.002},
    {"coldRigidity", 0.45},
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
    {"wwEnable", 0},
    {"wwMax", 200000},
    {"wwRate", 0.6},
    {"wwThresh", 70},
    {"foamLife", 1.2},
    {"rampMax", 140},
    {"emitRate", 20},
    {"emitSpeed", 60},
};
// Highest viscosity of all (4000) and lowest flipRatio (0.15). It names crustAllFaces and turns
// colour by temperature and debugChannel on while colour by speed goes off.
inline constexpr Value k2102[] = {
    {"domX", 600},
    {"domY", 400},
    {"domZ", 200},
    {"resolution", 160},
    {"fillHeight", 0.18},
    {"maxParticles", 2000000},
    {"flipRatio", 0.15},
    {"substeps", 4},
    {"maxSubsteps", 10},
    {"pressureIters", 90},
    {"viscosity", 4000},
    {"viscIters", 4},
    {"damping", 0.4},
    {"cohesion", 0.95},
    {"sepStrength", 0.1},
    {"volumeStiff", 1},
    {"thermalOn", 1},
    {"surfaceCooling", 0.18},
    {"coldRigidity", 1.45},
    {"crustAllFaces", 1},
    {"heatConduction", 1.5},
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
    {"wwEnable", 0},
    {"wwRate", 0.8},
    {"wwThresh", 45},
    {"foamLife", 8},
    {"meshColorMode", 1},
    {"colorBySpeed", 0},
    {"colorByTemp", 1},
    {"debugChannel", 1},
    {"rampMax", 80},
    {"emitRate", 30},
    {"emitSpeed", 60},
};
// The only preset table with fireOn 1. It also sets thermalOn, waveMode 3 and colour by
// temperature.
inline constexpr Value k2110[] = {
    {"domX", 480},
    {"domY", 320},
    {"domZ", 320},
    {"resolution", 128},
    {"flipRatio", 0.88},
    {"pressureIters", 90},
    {"viscosity", 90},
    {"viscIters", 3},
    {"damping", 0.06},
    {"cohesion", 0.55},
    {"sepStrength", 0.18},
    {"volumeStiff", 0.85},
    {"thermalOn", 1},
    {"surfaceCooling", 0.16},
    {"coldRigidity", 0.95},
    {"heatConduction", 3.5},
    {"internalFrictionM", 0},
    {"compactionHardening", 0},
    {"carryDefGrad", 0},
    {"fireOn", 1},
    {"waveMode", 3},
    {"waveAmp", 45},
    {"waveSpacing", 85},
    {"waveFreq", 1.2},
    {"turbulence", 20},
    {"wwMax", 700000},
    {"wwRate", 3.5},
    {"wwThresh", 30},
    {"meshColorMode", 1},
    {"colorBySpeed", 0},
    {"colorByTemp", 1},
    {"debugChannel", 1},
    {"rampMax", 260},
    {"emitRate", 35},
    {"emitSpeed", 240},
};
// Granular (granular 1) with internalFrictionM 33, compactionHardening 0.9 and carryDefGrad 1,
// drawn as a dot cloud with the surface mesh off.
inline constexpr Value k2111[] = {
    {"domX", 200},
    {"domY", 200},
    {"domZ", 100},
    {"resolution", 128},
    {"maxParticles", 3000000},
    {"flipRatio", 0.25},
    {"cfl", 0.9},
    {"viscosity", 6},
    {"viscIters", 3},
    {"damping", 0.25},
    {"cohesion", 0.15},
    {"sepStrength", 0.5},
    {"volumeStiff", 1},
    {"granular", 1},
    {"grainYield", 18},
    {"grainCohesion", 0.35},
    {"internalFrictionM", 33},
    {"compactionHardening", 0.9},
    {"carryDefGrad", 1},
    {"wwMax", 200000},
    {"wwRate", 0.9},
    {"wwThresh", 85},
    {"foamLife", 1.2},
    {"surfaceMesh", 0},
    {"dotCloud", 1},
    {"rampMax", 180},
};
// Sets sandBed 1 and grain values with a non-zero triple, but does not list the granular switch,
// so that switch is left to the base.
inline constexpr Value k2112[] = {
    {"domX", 600},
    {"domY", 300},
    {"domZ", 180},
    {"resolution", 144},
    {"fillHeight", 0.35},
    {"maxParticles", 2500000},
    {"flipRatio", 0.9},
    {"cfl", 0.9},
    {"viscosity", 8},
    {"damping", 0.03},
    {"cohesion", 0.42},
    {"volumeStiff", 0.75},
    {"grainYield", 5},
    {"grainCohesion", 1.4},
    {"internalFrictionM", 25},
    {"compactionHardening", 1.3},
    {"carryDefGrad", 1},
    {"sandBed", 1},
    {"waveAmp", 110},
    {"waveSpacing", 300},
    {"waveFreq", 0.4},
    {"turbulence", 12},
    {"wwMax", 250000},
    {"wwRate", 1.4},
    {"wwThresh", 40},
    {"foamLife", 3.2},
    {"surfaceMesh", 0},
};
// The only preset that changes gravity (-800). It is both thermal and granular, has the highest
// internalFrictionM (43) and sets meshMode 0.
inline constexpr Value k2103[] = {
    {"domX", 300},
    {"domY", 300},
    {"domZ", 200},
    {"resolution", 120},
    {"fillHeight", 0.25},
    {"maxParticles", 3000000},
    {"gravity", -800},
    {"flipRatio", 0.2},
    {"maxSubsteps", 8},
    {"viscosity", 18},
    {"viscIters", 3},
    {"damping", 0.3},
    {"cohesion", 0.85},
    {"sepStrength", 0.55},
    {"volumeStiff", 0.95},
    {"thermalOn", 1},
    {"surfaceCooling", 2},
    {"coreCooling", 1.2},
    {"coldRigidity", 1.2},
    {"granular", 1},
    {"grainYield", 15},
    {"grainCohesion", 1},
    {"internalFrictionM", 43},
    {"compactionHardening", 1.5},
    {"carryDefGrad", 1},
    {"wwMax", 400000},
    {"wwRate", 1.2},
    {"wwThresh", 70},
    {"meshMode", 0},
    {"rampMax", 150},
};
// Thirteen presets, listed in the same order as kLibraryBases for the first entries, not in id
// order.
inline constexpr Preset kPresets[] = {
    {2099, k2099, int(sizeof k2099 / sizeof k2099[0]), 17},
    {2108, k2108, int(sizeof k2108 / sizeof k2108[0]), 72},
    {2100, k2100, int(sizeof k2100 / sizeof k2100[0]), 81},
    {2106, k2106, int(sizeof k2106 / sizeof k2106[0]), 62},
    {2107, k2107, int(sizeof k2107 / sizeof k2107[0]), 73},
    {2113, k2113, int(sizeof k2113 / sizeof k2113[0]), 73},
    {2101, k2101, int(sizeof k2101 / sizeof k2101[0]), 74},
    {2109, k2109, int(sizeof k2109 / sizeof k2109[0]), 77},
    {2102, k2102, int(sizeof k2102 / sizeof k2102[0]), 84},
    {2110, k2110, int(sizeof k2110 / sizeof k2110[0]), 90},
    {2111, k2111, int(sizeof k2111 / sizeof k2111[0]), 76},
    {2112, k2112, int(sizeof k2112 / sizeof k2112[0]), 63},
    {2103, k2103, int(sizeof k2103 / sizeof k2103[0]), 82},
};

// Foam looks: the row field (splashOn and bubbleOn hold the table's 0/1 switch), then the 11 columns.
struct FoamRow {
    // Setting name for this row. splashOn and bubbleOn carry 0/1 switches rather than amounts.
    const char* field;
    // One value per foam look, in column order 0..10. Eleven matches the entry count the window
    // test expects for list 2423.
    double values[11];
};
// Reading down column 0 gives the first look: wwRate 55, foamLife 34, splashOn 0, bubbleOn 1,
// foamDepth 3. foamDepth is non-zero only in columns 0 and 9.
inline constexpr FoamRow kFoam[] = {
    {"wwRate", {55, 40, 120, 260, 150, 320, 70, 55, 180, 22, 60}},
    {"foamPerParticle", {1.6, 2.6, 3.4, 3, 1.9, 1.2, 1.4, 4.2, 0.8, 1.1, 3}},
    {"wwThresh", {70, 90, 150, 60, 75, 110, 25, 18, 180, 45, 30}},
    {"foamLife", {34, 26, 18, 11, 13, 5.5, 9, 48, 16, 22, 34}},
    {"foamBind", {1.4, 3.2, 2.4, 0.8, 1.6, 0.5, 0.6, 5, 0.2, 2, 4.2}},
    {"foamBindRadius", {2.6, 9, 8, 5, 6, 4, 3.5, 11, 3, 7, 10}},
    {"foamCohesion", {1, 2.4, 1.8, 0.6, 1.2, 0.4, 0.5, 4, 0.2, 1.6, 3.2}},
    {"foamClumping", {0.6, 5, 3.5, 1.2, 2.4, 0.8, 1, 8, 0.4, 3, 6.5}},
    {"foamPattern", {8, 7, 9, 2, 4.5, 1, 1.5, 11, 0.6, 5, 9}},
    {"foamStringy", {2.6, 1.6, 2.4, 0.5, 2.8, 0.3, 0.4, 1.2, 0.2, 1, 0.8}},
    {"foamSurfaceLock", {0.9, 0.85, 0.55, 0.2, 0.45, 0.1, 0.3, 0.95, 0.05, 0.95, 0.9}},
    {"laceFade", {0.18, 0.35, 0.85, 1.6, 1.1, 2.4, 1.3, 0.12, 2, 0.45, 0.2}},
    {"laceSharpen", {0.95, 0.7, 0.85, 0.35, 0.6, 0.25, 0.3, 0.9, 0.2, 0.55, 0.95}},
    {"laceTear", {6, 4, 2.2, 1.4, 3, 1.2, 1.2, 6, 1.1, 3.2, 5}},
    {"wwEmitSpeedWeight", {0.5, 0.6, 1.4, 2.6, 2, 2.8, 0.4, 0.3, 3, 0.4, 0.5}},
    {"wwEmitChurnWeight", {1.2, 1.5, 2, 2.4, 2.4, 1.2, 0.6, 1.2, 1, 1, 1.4}},
    {"wwEmitConvergeWeight", {2, 1.8, 1.6, 0.8, 1.2, 2.6, 2.8, 1.4, 0.6, 1.4, 1.6}},
    {"wwEmitEdgeWeight", {2.6, 2.2, 2.6, 0.6, 1, 0.5, 0.3, 1, 2, 1.8, 1.2}},
    {"foamSpawn", {11, 9, 12, 10, 8, 6, 4, 14, 2, 5, 12}},
    {"splashOn", {0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0}},
    {"bubbleOn", {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1}},
    {"mistSpawn", {1, 2, 5, 14, 4, 10, 0, 0, 16, 0, 0}},
    {"sprayAirTurb", {0.45, 0.55, 1.3, 1.6, 0.9, 1.9, 0.2, 0.15, 2.6, 0.1, 0.2}},
    {"mistLife", {5, 6, 5, 14, 4, 7, 3, 3, 18, 3, 3}},
    {"foamBand", {0.35, 0.55, 0.7, 0.85, 0.6, 0.9, 1.4, 0.45, 0.95, 0.35, 0.5}},
    {"foamDepth", {3, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0}},
};

// One library material. The entry text is kept in the trailing comment of each row, in list order.
struct Material {
    // Index into kLibraryBases, from 0 to 7. For example, base 5 selects preset 2111 and base 7
    // (sea water) selects 2100.
    int base;
    // Per-material viscosity, yield, cohesion and damping. Yield is non-zero only for some thick,
    // paste and hot rows.
    double visc, yield, coh, damp;
    // Every row with granular true has a non-zero grain set, and every false row has all four
    // zeros, including "GRAIN  Mud".
    bool granular;
    double grain[4];
    // thermal is true on the nitrogen row and the HOT rows; whitewater is true on the water rows,
    // several drinks and wet sand.
    bool thermal, whitewater;
};
// 52 rows, the same count the window test expects in list 2429. Row 0 is that list's first entry,
// and index 51 (cement powder) is the last, as the checks-and-lists test selects.
inline constexpr Material kLibrary[] = {
    {0, 0.6, 0, 0.15, 0.02, false, {0, 0, 0, 0}, false, true},         // "WATER  Fresh water"
    {7, 0.7, 0, 0.18, 0.03, false, {0, 0, 0, 0}, false, true},         // "WATER  Sea water"
    {0, 2.5, 0, 0.3, 0.05, false, {0, 0, 0, 0}, false, true},          // "WATER  Muddy river"
    {1, 0.6, 0, 0.15, 0.02, false, {0, 0, 0, 0}, false, true},         // "WATER  Pool (chlorinated)"
    {0, 0.3, 0, 0.08, 0.01, false, {0, 0, 0, 0}, false, true},         // "WATER  Rain / thin spray"
    {0, 1.1, 0, 0.22, 0.03, false, {0, 0, 0, 0}, false, true},         // "DRINK  Beer"
    {1, 0.9, 0, 0.2, 0.03, false, {0, 0, 0, 0}, false, false},         // "DRINK  Red wine"
    {1, 1.3, 0, 0.28, 0.04, false, {0, 0, 0, 0}, false, false},        // "DRINK  Milk"
    {1, 0.8, 0, 0.2, 0.03, false, {0, 0, 0, 0}, false, true},          // "DRINK  Coffee"
    {1, 1.4, 0, 0.26, 0.04, false, {0, 0, 0, 0}, false, true},         // "DRINK  Orange juice"
    {1, 0.8, 0, 0.2, 0.03, false, {0, 0, 0, 0}, false, true},          // "DRINK  Cola (carbonated)"
    {1, 3.5, 0, 0.4, 0.06, false, {0, 0, 0, 0}, false, false},         // "BODY   Blood"
    {2, 12, 0, 0.35, 0.05, false, {0, 0, 0, 0}, false, false},         // "TECH   Engine oil"
    {2, 8, 0, 0.3, 0.05, false, {0, 0, 0, 0}, false, false},           // "TECH   Olive oil"
    {0, 0.2, 0, 0.06, 0.01, false, {0, 0, 0, 0}, true, true},          // "TECH   Vozova nitrogen"
    {2, 45, 0, 0.55, 0.08, false, {0, 0, 0, 0}, false, false},         // "THICK  Honey"
    {2, 28, 0, 0.5, 0.07, false, {0, 0, 0, 0}, false, false},          // "THICK  Maple syrup"
    {2, 90, 0, 0.6, 0.1, false, {0, 0, 0, 0}, false, false},           // "THICK  Molasses"
    {2, 70, 0, 0.58, 0.09, false, {0, 0, 0, 0}, false, false},         // "THICK  Caramel"
    {3, 40, 0, 0.55, 0.08, false, {0, 0, 0, 0}, false, false},         // "THICK  Chocolate sauce"
    {3, 14, 0, 0.45, 0.06, false, {0, 0, 0, 0}, false, false},         // "THICK  Cream"
    {3, 25, 3, 0.6, 0.09, false, {0, 0, 0, 0}, false, false},          // "THICK  Yoghurt"
    {3, 55, 2, 0.62, 0.1, false, {0, 0, 0, 0}, false, false},          // "THICK  Melted cheese"
    {3, 30, 8, 0.6, 0.1, false, {0, 0, 0, 0}, false, false},           // "PASTE  Ketchup"
    {3, 45, 12, 0.65, 0.12, false, {0, 0, 0, 0}, false, false},        // "PASTE  Mayonnaise"
    {3, 60, 22, 0.7, 0.14, false, {0, 0, 0, 0}, false, false},         // "PASTE  Toothpaste"
    {3, 85, 26, 0.72, 0.15, false, {0, 0, 0, 0}, false, false},        // "PASTE  Peanut butter"
    {3, 70, 18, 0.68, 0.16, false, {0, 0, 0, 0}, false, false},        // "PASTE  Wet concrete"
    {3, 55, 14, 0.66, 0.14, false, {0, 0, 0, 0}, false, false},        // "PASTE  Clay slip"
    {2, 35, 4, 0.52, 0.08, false, {0, 0, 0, 0}, false, false},         // "PASTE  Shampoo / gel"
    {3, 40, 9, 0.62, 0.11, false, {0, 0, 0, 0}, false, false},         // "PASTE  Latex paint"
    {2, 38, 5, 0.58, 0.09, false, {0, 0, 0, 0}, false, false},         // "PASTE  Slime"
    {2, 50, 0, 0.5, 0.08, false, {0, 0, 0, 0}, false, false},          // "PASTE  Epoxy / resin"
    {2, 140, 30, 0.75, 0.18, false, {0, 0, 0, 0}, false, false},       // "PASTE  Tar / bitumen"
    {3, 32, 10, 0.6, 0.11, false, {0, 0, 0, 0}, false, false},         // "PASTE  Custard"
    {4, 25, 0, 0.5, 0.08, false, {0, 0, 0, 0}, true, false},           // "HOT    Basaltic lava"
    {4, 90, 14, 0.68, 0.16, false, {0, 0, 0, 0}, true, false},         // "HOT    Rhyolitic lava"
    {4, 12, 0, 0.42, 0.06, false, {0, 0, 0, 0}, true, false},          // "HOT    Molten steel"
    {4, 65, 6, 0.58, 0.12, false, {0, 0, 0, 0}, true, false},          // "HOT    Molten glass"
    {2, 20, 0, 0.45, 0.07, false, {0, 0, 0, 0}, true, false},          // "HOT    Molten wax"
    {5, 3, 0, 0.3, 0.1, true, {15, 0.6, 33, 0.9}, false, false},       // "GRAIN  Dry sand"
    {5, 6, 0, 0.45, 0.14, true, {18, 1, 25, 1.3}, false, true},        // "GRAIN  Wet sand"
    {5, 2, 0, 0.2, 0.08, true, {22, 0.3, 45, 0.5}, false, false},      // "GRAIN  Gravel"
    {5, 5, 0, 0.5, 0.14, true, {20, 1.2, 35, 1.1}, false, false},      // "GRAIN  Soil / dirt"
    {3, 30, 10, 0.66, 0.16, false, {0, 0, 0, 0}, false, false},        // "GRAIN  Mud"
    {6, 2, 0, 0.35, 0.1, true, {10, 0.7, 43, 1.5}, false, false},      // "GRAIN  Powder snow"
    {6, 5, 0, 0.55, 0.14, true, {16, 1.3, 38, 2}, false, false},       // "GRAIN  Wet / packed snow"
    {5, 2.5, 0, 0.32, 0.11, true, {12, 0.55, 38, 0.8}, false, false},  // "GRAIN  Volcanic ash"
    {5, 2, 0, 0.4, 0.12, true, {11, 0.85, 40, 1}, false, false},       // "GRAIN  Flour"
    {5, 1.8, 0, 0.22, 0.09, true, {13, 0.35, 34, 0.6}, false, false},  // "GRAIN  Sugar"
    {5, 1.5, 0, 0.18, 0.08, true, {14, 0.25, 36, 0.4}, false, false},  // "GRAIN  Rice / grain"
    {5, 2.2, 0, 0.42, 0.12, true, {12, 0.9, 41, 1.2}, false, false},   // "GRAIN  Cement powder"
};

// Preset ids a material's base indexes, in base order: base 0 selects 2099, base 1 selects 2108,
// and so on.
inline constexpr int32_t kLibraryBases[] = {2099, 2108, 2101, 2109, 2102, 2111, 2103, 2100};

// Avalanche presets 2425..2428; -1 where the preset keeps the previous value.
struct AvalancheRow {
    // Setting written by the avalanche presets.
    const char* field;
    // Values for presets 2425, 2426, 2427 and 2428 in that order. A -1 means keep the previous
    // value, so no row can ask for a real -1.
    double values[4];
};
// Read column by column. For example, only 2427 turns avPowder on; it alone gives the powder rates
// and lift, while the others keep or zero them. 2425 releases no slab and has no release fraction.
inline constexpr AvalancheRow kAvalanche[] = {
    {"avSlabRelease", {0, 1, 1, 1}},
    {"avSnowDepth", {3, 2.5, 2, 3.5}},
    {"avSnowDensity", {300, 250, 150, 450}},
    {"avWeakCohesion", {900000, 90000, 30000, 260000}},
    {"avWeakFriction", {0.9, 0.55, 0.4, 0.45}},
    {"avVoellmyMu", {0.6, 0.26, 0.18, 0.45}},
    {"avVoellmyXi", {400, 4000, 9000, 900}},
    {"avReleaseFraction", {0, 0.85, 0.9, 0.7}},
    {"avFractureDecay", {-1, 0.02, 0.015, 0.06}},
    {"avFractureReach", {-1, 24, 32, 12}},
    {"avErosion", {0, 1, 1, 1}},
    {"avErosionRate", {-1, 0.03, 0.06, 0.015}},
    {"avDepositionRate", {-1, 0.5, 0.3, 1.4}},
    {"avDepositionSpeed", {-1, 2, 1.2, 6}},
    {"avMinErosionSlope", {-1, 22, 15, 26}},
    {"avPowder", {0, 0, 1, 0}},
    {"avPowderFromSpeed", {-1, -1, 0.05, -1}},
    {"avPowderFromImpact", {-1, -1, 0.01, -1}},
    {"avPowderSettle", {-1, -1, 0.2, -1}},
    {"avPowderLift", {0, 0, 400, 0}},
    {"avGrainScatter", {0, 0.12, 0.35, 0.06}},
    {"avShowPack", {0.6, 0.35, 0.25, 0.45}},
    {"avCfl", {-1, 0.4, 0.35, 0.4}},
};

}  // namespace preset_expect
