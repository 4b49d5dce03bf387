/*
 * Holds a hand-written picture of the 5,388-byte settings record and helpers for raw byte work.
 * expectedFields() lists each field's name, offset, type, element count and factory text, and
 * expectedFactoryBytes() parses those texts into a little-endian golden image of a freshly
 * defaulted record. Tests compare that image, or single offsets written with putLE32, against
 * recordBytes() snapshots of a real record. The chunk helpers write and split the scene stream
 * format (16-bit id, 32-bit length, payload), and settingsPayload, int32Payload and floatBits
 * build payloads for those chunks, including malformed ones.
 */
#pragma once
// Shared fixtures of the settings tests: the expected layout and factory values of the settings
// record, written out independently of the FluidSettings declaration, and helpers that build and
// walk raw scene chunks by hand.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fluid/settings/fluid_settings.h"

namespace settings_test {

// Element sizes follow elementSize(): F32 and I32 take 4 bytes, B8 takes 1 and U16 takes 2.
enum FieldType { F32, I32, B8, U16 };

// `offset` is the byte offset from the start of the record. `count` is the number of elements, and
// for a text it is the number of UTF-16 units, so holdText's 128 units span 256 bytes.
struct ExpectedField {
    const char* name;
    uint32_t offset;
    FieldType type;
    uint32_t count;
    const char* defaults;  // blank-separated values; "" for an empty text; null: kept by the defaults
};

// Marks the four fields whose values the defaults leave as they are: surfaceMs, surfaceVelMs,
// cloudReduced and renderMeshAskGB.
constexpr const char* kKept = nullptr;

// Every field of the 5,388-byte record: name, offset, type, element count and factory value.
inline const std::vector<ExpectedField>& expectedFields() {
    // Built once on first call and kept for the life of the program. Rows run in offset order.
    // Gaps are either padding, such as 45..47 after the one-byte rk2, or reserved blocks
    // (1152..1159 and 4936..4939). For example, cacheStem starts at 1226 (2-aligned), and its 260
    // units end at 1746, so 1746..1747 is padding before objExportRequest at 1748.
    static const std::vector<ExpectedField> rows = {
        {"domX", 0, F32, 1, "200"},
        {"domY", 4, F32, 1, "200"},
        {"domZ", 8, F32, 1, "150"},
        {"resolution", 12, I32, 1, "96"},
        {"maxParticles", 16, I32, 1, "2000000"},
        {"fillHeight", 20, F32, 1, "0.35"},
        {"gravity", 24, F32, 1, "-981"},
        {"flipRatio", 28, F32, 1, "0.95"},
        {"substeps", 32, I32, 1, "2"},
        {"maxSubsteps", 36, I32, 1, "8"},
        {"cfl", 40, F32, 1, "1.5"},
        {"rk2", 44, B8, 1, "1"},
        {"viscosity", 48, F32, 1, "0"},
        {"viscIters", 52, I32, 1, "2"},
        {"damping", 56, F32, 1, "0.02"},
        {"pressureIters", 60, I32, 1, "60"},
        {"timeScale", 64, F32, 1, "1"},
        {"substepsUsed", 68, I32, 1, "1"},
        {"holdText", 72, U16, 128, ""},
        {"sharedRefSpeed", 328, F32, 1, "0"},
        {"gpuTempC", 332, I32, 1, "0"},
        {"displayPathBits", 336, I32, 1, "0"},
        {"ventText", 340, U16, 160, ""},
        {"fillShapeEmpty", 660, B8, 1, "0"},
        {"wwEnable", 661, B8, 1, "1"},
        {"foamOn", 662, B8, 1, "1"},
        {"splashOn", 663, B8, 1, "1"},
        {"bubbleOn", 664, B8, 1, "1"},
        {"mistOn", 665, B8, 1, "1"},
        {"gridShow", 668, I32, 1, "0"},
        {"gridAxis", 672, I32, 1, "2"},
        {"gridSlice", 676, F32, 1, "0.5"},
        {"fsReserved1", 680, I32, 1, "0"},
        {"fsReserved2", 684, I32, 1, "0"},
        {"wwRate", 688, F32, 1, "1.5"},
        {"wwThresh", 692, F32, 1, "120"},
        {"wwMax", 696, I32, 1, "800000"},
        {"foamLife", 700, F32, 1, "2.5"},
        {"sprayLife", 704, F32, 1, "1.2"},
        {"bubbleLife", 708, F32, 1, "1.6"},
        {"foamStreakSpacing", 712, F32, 1, "6"},
        {"foamStreakLength", 716, F32, 1, "5"},
        {"buoyancy", 720, F32, 1, "350"},
        {"airDrag", 724, F32, 1, "1.2"},
        {"volumeStiff", 728, F32, 1, "0.7"},
        {"sepStrength", 732, F32, 1, "0.25"},
        {"emitRate", 736, F32, 1, "50"},
        {"emitSpeed", 740, F32, 1, "200"},
        {"windX", 744, F32, 1, "0"},
        {"windY", 748, F32, 1, "0"},
        {"vortex", 752, F32, 1, "0"},
        {"turbulence", 756, F32, 1, "0"},
        {"cohesion", 760, F32, 1, "0.35"},
        {"waveMode", 764, I32, 1, "0"},
        {"waveAmp", 768, F32, 1, "0"},
        {"waveDir", 772, F32, 1, "0"},
        {"waveSpacing", 776, F32, 1, "200"},
        {"waveFreq", 780, F32, 1, "0.6"},
        {"thermalOn", 784, B8, 1, "0"},
        {"surfaceCooling", 788, F32, 1, "0.06"},
        {"coreCooling", 792, F32, 1, "0.006"},
        {"heatConduction", 796, F32, 1, "2"},
        {"coldRigidity", 800, F32, 1, "0.85"},
        {"strandStretch", 804, F32, 1, "0.5"},
        {"strandTear", 808, F32, 1, "0.1"},
        {"granular", 812, B8, 1, "0"},
        {"grainYield", 816, F32, 1, "8"},
        {"grainCohesion", 820, F32, 1, "0.6"},
        {"splashSpawn", 824, I32, 1, "0"},
        {"foamSpawn", 828, I32, 1, "0"},
        {"foamSpawnSpread", 832, F32, 1, "0.12"},
        {"wwEmitSpeedWeight", 836, F32, 1, "0.4"},
        {"wwEmitChurnWeight", 840, F32, 1, "1.2"},
        {"wwEmitConvergeWeight", 844, F32, 1, "1"},
        {"wwEmitEdgeWeight", 848, F32, 1, "1"},
        {"mistSpawn", 852, I32, 1, "5"},
        {"mistLife", 856, F32, 1, "1.2"},
        {"sandBed", 860, I32, 1, "0"},
        {"sandDepth", 864, I32, 1, "10"},
        {"meshShowPoints", 868, I32, 1, "1"},
        {"deepBubbles", 872, I32, 1, "1"},
        {"dotShape", 876, I32, 1, "0"},
        {"wwDotShape", 880, I32, 1, "0"},
        {"colQuality", 884, I32, 1, "1"},
        {"foamField", 888, I32, 1, "1"},
        {"laceSharpen", 892, F32, 1, "0.35"},
        {"fireOn", 896, B8, 1, "0"},
        {"fireTempThreshold", 900, F32, 1, "0.55"},
        {"emberLife", 904, F32, 1, "1.8"},
        {"smokeLife", 908, F32, 1, "4.5"},
        {"fireReserved1", 912, F32, 1, "120"},
        {"fireReserved2", 916, F32, 1, "0.55"},
        {"fireReserved3", 920, F32, 1, "1.4"},
        {"bisectNoWarmStart", 924, B8, 1, "0"},
        {"bisectNoAirScrub", 925, B8, 1, "0"},
        {"bisectNoRestCalm", 926, B8, 1, "0"},
        {"bisectLegacyViscosity", 927, B8, 1, "0"},
        {"bisectNoSettleRamp", 928, B8, 1, "0"},
        {"bisectNoVolumeCorrection", 929, B8, 1, "0"},
        {"bisectNoSeparation", 930, B8, 1, "0"},
        {"colorByTemp", 931, B8, 1, "0"},
        {"pointDisplay", 932, B8, 1, "0"},
        {"shaderRenderer", 936, I32, 1, "0"},
        {"debugChannel", 940, I32, 1, "0"},
        {"fillFromObjectRequest", 944, B8, 1, "0"},
        {"particlesPerVoxel", 948, I32, 1, "8"},
        {"dynDomain", 952, B8, 1, "0"},
        {"dynMass", 956, F32, 1, "0.3"},
        {"dynBounce", 960, F32, 1, "0.25"},
        {"dynFriction", 964, F32, 1, "0.35"},
        {"dynTumble", 968, F32, 1, "1"},
        {"dynFloor", 972, B8, 1, "1"},
        {"rigidOn", 973, B8, 1, "0"},
        {"rigidDensity", 976, F32, 1, "0.6"},
        {"rigidDrag", 980, F32, 1, "1"},
        {"rigidSpin", 984, F32, 1, "0.5"},
        {"collisionOn", 988, B8, 1, "1"},
        {"colPurge", 989, B8, 1, "1"},
        {"colProxy", 992, I32, 1, "0"},
        {"openNegX", 996, B8, 1, "0"},
        {"openPosX", 997, B8, 1, "0"},
        {"openNegY", 998, B8, 1, "0"},
        {"openPosY", 999, B8, 1, "0"},
        {"openNegZ", 1000, B8, 1, "0"},
        {"openPosZ", 1001, B8, 1, "0"},
        {"colFriction", 1004, F32, 1, "0.2"},
        {"colBounce", 1008, F32, 1, "0"},
        {"solidInteriors", 1012, B8, 1, "1"},
        {"colOffset", 1016, I32, 1, "0"},
        {"sceneScale", 1020, F32, 1, "1"},
        {"audioOn", 1024, B8, 1, "0"},
        {"audioMode", 1028, I32, 1, "0"},
        {"audioGain", 1032, F32, 1, "300"},
        {"audioRadius", 1036, F32, 1, "150"},
        {"audioFocus", 1040, F32, 1, "0.7"},
        {"expRadius", 1044, F32, 1, "120"},
        {"expPower", 1048, F32, 1, "900"},
        {"explodeRequest", 1052, B8, 1, "0"},
        {"displayMax", 1056, I32, 1, "150000"},
        {"cloudCeiling", 1060, I32, 1, "0"},
        {"particleSize", 1064, F32, 1, "0.7"},
        {"wwSize", 1068, F32, 1, "0.45"},
        {"colorBySpeed", 1072, B8, 1, "1"},
        {"showWW", 1073, B8, 1, "1"},
        {"meshInViewport", 1074, B8, 1, "0"},
        {"surfaceMesh", 1075, B8, 1, "0"},
        {"meshIsoLevel", 1076, F32, 1, "1"},
        {"meshSplatRadius", 1080, F32, 1, "2.8"},
        {"meshMode", 1084, I32, 1, "1"},
        {"meshDetail", 1088, F32, 1, "1.5"},
        {"meshSmooth", 1092, F32, 1, "8"},
        {"meshWeld", 1096, B8, 1, "1"},
        {"meshColorMode", 1100, I32, 1, "0"},
        {"meshFoamLayer", 1104, B8, 1, "0"},
        {"meshFoamIso", 1108, F32, 1, "0.45"},
        {"meshFoamRadius", 1112, F32, 1, "1.3"},
        {"meshFoamDetail", 1116, F32, 1, "2"},
        {"meshMicroAmp", 1120, F32, 1, "0"},
        {"meshMicroScale", 1124, F32, 1, "12"},
        {"meshAnisotropy", 1128, F32, 1, "0.75"},
        {"meshCapWave", 1132, B8, 1, "0"},
        {"replicateCount", 1136, I32, 1, "0"},
        {"replicateRadius", 1140, F32, 1, "1.5"},
        {"replicateJitter", 1144, F32, 1, "0.15"},
        {"foamErosion", 1148, F32, 1, "0.45"},
        {"narrowBand", 1160, I32, 1, "0"},
        {"bandWidth", 1164, I32, 1, "3"},
        {"ramCache", 1168, B8, 1, "0"},
        {"ramCacheClearRequest", 1169, B8, 1, "1"},
        {"ramCacheNoMesh", 1170, B8, 1, "0"},
        {"ramCacheGB", 1172, I32, 1, "8"},
        {"ramCacheFrames", 1176, I32, 1, "0"},
        {"ramCacheUsedGB", 1180, F32, 1, "0"},
        {"probeSubmerged", 1184, I32, 1, "0"},
        {"probeVoxels", 1188, I32, 1, "0"},
        {"probeFraction", 1192, F32, 1, "0"},
        {"probeWaterline", 1196, I32, 1, "-1"},
        {"meshTriangles", 1200, I32, 1, "0"},
        {"meshDetailUsed", 1204, F32, 1, "1"},
        {"liveRun", 1208, B8, 1, "0"},
        {"simWithTimeline", 1209, B8, 1, "1"},
        {"resetRequest", 1210, B8, 1, "1"},
        {"autoResetOnRewind", 1211, B8, 1, "1"},
        {"strictStep", 1212, B8, 1, "0"},
        {"seqFrom", 1216, I32, 1, "0"},
        {"seqTo", 1220, I32, 1, "100"},
        {"playFromCache", 1224, B8, 1, "0"},
        {"cacheStem", 1226, U16, 260, ""},
        {"objExportRequest", 1748, I32, 1, "0"},
        {"offlineRunning", 1752, B8, 1, "0"},
        {"offlineFormat", 1756, I32, 1, "0"},
        {"rigidJetLift", 1760, F32, 1, "0"},
        {"sleepThreshold", 1764, F32, 1, "0"},
        {"wakeTolerance", 1768, F32, 1, "8"},
        {"objExportPath", 1772, U16, 260, ""},
        {"noticeText", 2292, U16, 160, ""},
        {"particleCount", 2612, I32, 1, "0"},
        {"drawnCount", 2616, I32, 1, "0"},
        {"minDrawnCount", 2620, I32, 1, "2000000000"},
        {"resetCount", 2624, I32, 1, "0"},
        {"facesReoriented", 2628, I32, 1, "0"},
        {"stepMs", 2632, F32, 1, "0"},
        {"gridNx", 2636, I32, 1, "0"},
        {"gridNy", 2640, I32, 1, "0"},
        {"gridNz", 2644, I32, 1, "0"},
        {"burnRate", 2648, F32, 1, "0.35"},
        {"heatRelease", 2652, F32, 1, "1.2"},
        {"laceFade", 2656, F32, 1, "0.55"},
        {"laceTear", 2660, F32, 1, "6"},
        {"rampWhitePoint", 2664, F32, 1, "0.92"},
        {"rampBias", 2668, F32, 1, "1"},
        {"rampManual", 2672, I32, 1, "1"},
        {"rampMin", 2676, F32, 1, "0"},
        {"rampMax", 2680, F32, 1, "300"},
        {"rampJitter", 2684, F32, 1, "0.22"},
        {"colorText", 2688, U16, 200, ""},
        {"measuredMin", 3088, F32, 1, "0"},
        {"measuredMax", 3092, F32, 1, "0"},
        {"measuredP95", 3096, F32, 1, "0"},
        {"rampChannel", 3100, I32, 1, "0"},
        {"channelRampMin", 3104, F32, 5, "0 0 0 0 0"},
        {"channelRampMax", 3124, F32, 5, "300 1 50 8 1"},
        {"channelDataMin", 3144, F32, 5, "0 0 0 0 0"},
        {"channelDataMax", 3164, F32, 5, "0 0 0 0 0"},
        {"channelMeasured", 3184, I32, 5, "0 0 0 0 0"},
        {"rankColour", 3204, I32, 1, "1"},
        {"meshThinSheet", 3208, F32, 1, "0.45"},
        {"meshFeature", 3212, F32, 1, "0.6"},
        {"coldClustering", 3216, F32, 1, "0"},
        {"displayChannel", 3220, I32, 1, "-1"},
        {"channelRamp", 3224, I32, 1, "0"},
        {"renderMax", 3228, I32, 1, "0"},
        {"surfaceMs", 3232, F32, 1, kKept},
        {"surfaceVelMs", 3236, F32, 1, kKept},
        {"flatMode", 3240, I32, 1, "0"},
        {"dotCloud", 3244, I32, 1, "0"},
        {"emitterOnly", 3248, I32, 1, "0"},
        {"cloudVerts", 3252, I32, 1, "-1"},
        {"nodeTicksState", 3256, I32, 1, "-1"},
        {"emitWanted", 3260, I32, 1, "-1"},
        {"emitMade", 3264, I32, 1, "-1"},
        {"foamBind", 3268, F32, 1, "0.45"},
        {"foamBindRadius", 3272, F32, 1, "2.5"},
        {"ww2Preview", 3276, I32, 1, "1"},
        {"sprayAirTurb", 3280, F32, 1, "0.6"},
        {"cacheText", 3284, U16, 200, ""},
        {"psRenderMult", 3684, F32, 1, "1"},
        {"psFoamSize", 3688, F32, 1, "1"},
        {"psSpraySize", 3692, F32, 1, "1"},
        {"psBubbleSize", 3696, F32, 1, "1"},
        {"psMistSize", 3700, F32, 1, "1"},
        {"psFoamShape", 3704, I32, 1, "3"},
        {"psSprayShape", 3708, I32, 1, "3"},
        {"psBubbleShape", 3712, I32, 1, "3"},
        {"psMistShape", 3716, I32, 1, "3"},
        {"psSizeVar", 3720, F32, 1, "0"},
        {"psSizeAge", 3724, F32, 1, "0"},
        {"animArmed", 3728, I32, 1, "0"},
        {"animControls", 3732, I32, 1, "0"},
        {"animKeys", 3736, I32, 1, "0"},
        {"crustAllFaces", 3740, I32, 1, "0"},
        {"ticksPerFrame", 3744, I32, 1, "160"},
        {"rigidVsRigid", 3748, I32, 1, "1"},
        {"colSubstepMotion", 3752, I32, 1, "0"},
        {"viscYield", 3756, F32, 1, "0"},
        {"ambientTempC", 3760, F32, 1, "20"},
        {"moltenTempC", 3764, F32, 1, "1150"},
        {"meltPointC", 3768, F32, 1, "900"},
        {"meltRangeC", 3772, F32, 1, "120"},
        {"heatColorMode", 3776, I32, 1, "0"},
        {"heatHueRotate", 3780, F32, 1, "0"},
        {"heatSaturation", 3784, F32, 1, "1"},
        {"whiteHotPoint", 3788, F32, 1, "1"},
        {"heatCustomCold", 3792, F32, 3, "0.05 0.045 0.045"},
        {"heatCustomHot", 3804, F32, 3, "1 0.96 0.72"},
        {"seaDetail", 3816, I32, 1, "4"},
        {"smallWaveStrength", 3820, F32, 1, "0.62"},
        {"waveDirSpread", 3824, F32, 1, "0.35"},
        {"waveCrestSharp", 3828, F32, 1, "0.3"},
        {"gustAmount", 3832, F32, 1, "0.35"},
        {"gustPatchSize", 3836, F32, 1, "120"},
        {"renderMeshGB", 3840, F32, 1, "0"},
        {"renderText", 3844, U16, 160, ""},
        {"stableIds", 4164, B8, 1, "0"},
        {"frothGravity", 4168, F32, 1, "1"},
        {"foamClumping", 4172, F32, 1, "0.6"},
        {"clusterCells", 4176, I32, 1, "0"},
        {"clusterShow", 4180, B8, 1, "0"},
        {"clusterCount", 4184, I32, 1, "0"},
        {"clusterNoise", 4188, F32, 1, "0.35"},
        {"clusterNoiseSize", 4192, F32, 1, "1.5"},
        {"clusterBoundary", 4196, F32, 1, "0.06"},
        {"clusterStiffness", 4200, F32, 1, "0"},
        {"clusterResist", 4204, F32, 1, "0.5"},
        {"clusterBreakForce", 4208, F32, 1, "0"},
        {"clusterBroken", 4212, I32, 1, "0"},
        {"foamCohesion", 4216, F32, 1, "0"},
        {"foamBand", 4220, F32, 1, "1"},
        {"foamDepth", 4224, I32, 1, "4"},
        {"foamPerParticle", 4228, F32, 1, "1.5"},
        {"foamPattern", 4232, F32, 1, "0.8"},
        {"foamPatternRadius", 4236, F32, 1, "6"},
        {"foamPatternSpeed", 4240, F32, 1, "0.15"},
        {"foamPatternVar", 4244, F32, 1, "0.5"},
        {"foamStringy", 4248, F32, 1, "1"},
        {"foamSurfaceLock", 4252, F32, 1, "0.5"},
        {"wetMapOn", 4256, B8, 1, "0"},
        {"wetRate", 4260, F32, 1, "6"},
        {"dryRate", 4264, F32, 1, "0.25"},
        {"wetAverage", 4268, F32, 1, "-1"},
        {"wwAutoThresh", 4272, F32, 1, "0.35"},
        {"wwAutoThreshUsed", 4276, F32, 1, "0"},
        {"wwDrawMax", 4280, I32, 1, "8000000"},
        {"wwDrawn", 4284, I32, 1, "0"},
        {"wwPoolInRam", 4288, B8, 1, "0"},
        {"wwPoolPlace", 4292, I32, 1, "0"},
        {"gizmoTicks", 4296, B8, 1, "1"},
        {"gizmoCellSize", 4300, F32, 1, "0"},
        {"gizmoCellsPerTick", 4304, I32, 1, "1"},
        {"rigidGrip", 4308, F32, 1, "0.75"},
        {"iceHardness", 4312, F32, 1, "0"},
        {"clusterRefracture", 4316, B8, 1, "1"},
        {"clusterSubdiv", 4320, I32, 1, "2"},
        {"clusterWorldCells", 4324, B8, 1, "1"},
        {"showMark", 4325, B8, 1, "1"},
        {"markSize", 4328, F32, 1, "1"},
        {"renderAsParticles", 4332, B8, 1, "0"},
        {"presetKeepDomain", 4333, B8, 1, "1"},
        {"oceanOn", 4334, B8, 1, "0"},
        {"oceanHorizon", 4336, F32, 1, "40"},
        {"oceanJoinBlend", 4340, F32, 1, "0.35"},
        {"oceanJoinOverlap", 4344, F32, 1, "4"},
        {"oceanRings", 4348, I32, 1, "96"},
        {"oceanSegments", 4352, I32, 1, "0"},
        {"oceanFollowFill", 4356, B8, 1, "1"},
        {"oceanFalloff", 4360, F32, 1, "1"},
        {"oceanLevel", 4364, F32, 1, "0"},
        {"oceanTriangles", 4368, I32, 1, "0"},
        {"oceanLevelUsed", 4372, F32, 1, "0"},
        {"oceanWaveScale", 4376, F32, 1, "1"},
        {"colSub", 4380, I32, 1, "1"},
        {"colGridFill", 4384, I32, 1, "0"},
        {"colSubUsed", 4388, I32, 1, "1"},
        {"solidGridMB", 4392, I32, 1, "0"},
        {"gridFillOpened", 4396, I32, 1, "0"},
        {"rigidVsCollider", 4400, B8, 1, "1"},
        {"bodiesInContact", 4404, I32, 1, "0"},
        {"gridByCell", 4408, B8, 1, "0"},
        {"cellSize", 4412, F32, 1, "1"},
        {"resolutionUsed", 4416, I32, 1, "0"},
        {"meshRipple", 4420, B8, 1, "0"},
        {"rippleHeight", 4424, F32, 1, "0.15"},
        {"rippleSize", 4428, F32, 1, "6"},
        {"rippleOctaves", 4432, I32, 1, "4"},
        {"rippleDecay", 4436, F32, 1, "0.55"},
        {"rippleSharp", 4440, F32, 1, "0.45"},
        {"rippleSpeed", 4444, F32, 1, "1"},
        {"rippleSpread", 4448, F32, 1, "0.6"},
        {"rippleAngle", 4452, F32, 1, "0"},
        {"rippleVerts", 4456, I32, 1, "0"},
        {"poolGrow", 4460, B8, 1, "0"},
        {"poolAllocated", 4464, I32, 1, "0"},
        {"rigidHydroTorque", 4468, B8, 1, "0"},
        {"rigidRighting", 4472, F32, 1, "2.5"},
        {"buoyancyLever", 4476, F32, 1, "0"},
        {"showTips", 4480, B8, 1, "1"},
        {"quickFrames", 4484, I32, 1, "10000"},
        {"vramGuard", 4488, B8, 1, "1"},
        {"vramReserveMB", 4492, I32, 1, "512"},
        {"vramFreeMB", 4496, I32, 1, "0"},
        {"vramHold", 4500, B8, 1, "0"},
        {"resimWW", 4501, B8, 1, "0"},
        {"resimCount", 4504, I32, 1, "0"},
        {"cacheGridMismatch", 4508, B8, 1, "0"},
        {"liveGridNx", 4512, I32, 1, "0"},
        {"liveGridNy", 4516, I32, 1, "0"},
        {"liveGridNz", 4520, I32, 1, "0"},
        {"autoLiveRun", 4524, B8, 1, "0"},
        {"liveRunWasOff", 4525, B8, 1, "0"},
        {"resimAutoSet", 4526, B8, 1, "0"},
        {"wwWasOff", 4527, B8, 1, "0"},
        {"ww2WasOff", 4528, B8, 1, "0"},
        {"playCacheWasOff", 4529, B8, 1, "0"},
        {"cacheGridNx", 4532, I32, 1, "0"},
        {"cacheGridNy", 4536, I32, 1, "0"},
        {"cacheGridNz", 4540, I32, 1, "0"},
        {"cacheCellSize", 4544, F32, 1, "0"},
        {"wetMapShow", 4548, B8, 1, "0"},
        {"wetCells", 4552, I32, 1, "0"},
        {"wettest", 4556, F32, 1, "0"},
        {"substepLoopMs", 4560, F32, 1, "-1"},
        {"wwMs", 4564, F32, 1, "-1"},
        {"foamCohesionMs", 4568, F32, 1, "-1"},
        {"sweepPositions", 4572, I32, 1, "0"},
        {"sweepOverflow", 4576, I32, 1, "0"},
        {"matLibIndex", 4580, I32, 1, "0"},
        {"sandBedDrag", 4584, F32, 1, "0"},
        {"sandWetRate", 4588, F32, 1, "3"},
        {"sandDryRate", 4592, F32, 1, "0.4"},
        {"sandWetGrip", 4596, F32, 1, "0"},
        {"sandWetDarken", 4600, F32, 1, "0"},
        {"sandTint", 4604, F32, 1, "0"},
        {"hideSlowerThan", 4608, F32, 1, "0"},
        {"dpPlasticFlow", 4612, F32, 1, "0"},
        {"youngsModulus", 4616, F32, 1, "35000"},
        {"poissonRatio", 4620, F32, 1, "0.3"},
        {"hardeningH1", 4624, F32, 1, "0"},
        {"hardeningH2", 4628, F32, 1, "0.2"},
        {"hardeningH3", 4632, F32, 1, "10"},
        {"avOn", 4636, B8, 1, "0"},
        {"avTerrainRes", 4640, I32, 1, "256"},
        {"avSnowDepth", 4644, F32, 1, "2"},
        {"avSnowDensity", 4648, F32, 1, "250"},
        {"avWeakCohesion", 4652, F32, 1, "300"},
        {"avWeakFriction", 4656, F32, 1, "0.55"},
        {"avSlabRelease", 4660, B8, 1, "1"},
        {"avReleaseFraction", 4664, F32, 1, "0.6"},
        {"avFractureThreshold", 4668, F32, 1, "0"},
        {"avFractureDecay", 4672, F32, 1, "0.05"},
        {"avFractureReach", 4676, I32, 1, "8"},
        {"avCfl", 4680, F32, 1, "0.4"},
        {"avVoellmyMu", 4684, F32, 1, "0.26"},
        {"avVoellmyXi", 4688, F32, 1, "1000"},
        {"avErosion", 4692, B8, 1, "1"},
        {"avErosionRate", 4696, F32, 1, "0.02"},
        {"avDepositionRate", 4700, F32, 1, "0.5"},
        {"avDepositionSpeed", 4704, F32, 1, "2"},
        {"avMinErosionSlope", 4708, F32, 1, "20"},
        {"avPowder", 4712, B8, 1, "1"},
        {"avPowderFromSpeed", 4716, F32, 1, "0.02"},
        {"avPowderFromImpact", 4720, F32, 1, "0.004"},
        {"avPowderSettle", 4724, F32, 1, "0.35"},
        {"avDrawMax", 4728, I32, 1, "2000000"},
        {"avFlowVolume", 4732, F32, 1, "0"},
        {"avPackVolume", 4736, F32, 1, "0"},
        {"avMassError", 4740, F32, 1, "0"},
        {"avMovingCells", 4744, I32, 1, "0"},
        {"carryDefGrad", 4748, B8, 1, "0"},
        {"fCarried", 4752, I32, 1, "0"},
        {"fNonFinite", 4756, I32, 1, "0"},
        {"fDetMean", 4760, F32, 1, "0"},
        {"fDetMin", 4764, F32, 1, "0"},
        {"fDetMax", 4768, F32, 1, "0"},
        {"apic", 4772, B8, 1, "0"},
        {"compactionHardening", 4776, F32, 1, "0"},
        {"internalFrictionM", 4780, F32, 1, "0"},
        {"foamClimb", 4784, F32, 1, "0"},
        {"mistAirTurb", 4788, F32, 1, "0"},
        {"mistDrag", 4792, F32, 1, "0"},
        {"simWhileDragging", 4796, B8, 1, "0"},
        {"handMotion", 4797, B8, 1, "0"},
        {"handStrength", 4800, F32, 1, "1"},
        {"handSpeed", 4804, F32, 1, "0"},
        {"handSpin", 4808, F32, 1, "0"},
        {"snowpackRequest", 4812, B8, 1, "0"},
        {"sourcePour", 4813, B8, 1, "0"},
        {"pourRate", 4816, F32, 1, "1"},
        {"pourSpeed", 4820, F32, 1, "0"},
        {"heatExchange", 4824, F32, 1, "0"},
        {"foamPresetIndex", 4828, I32, 1, "0"},
        {"sourceBorn", 4832, I32, 1, "0"},
        {"sourcePoolFull", 4836, I32, 1, "0"},
        {"densitySeparation", 4840, F32, 1, "0"},
        {"rampRefitted", 4844, I32, 1, "0"},
        {"facesById", 4848, I32, 18, "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"substanceGridOk", 4920, I32, 1, "0"},
        {"meshPerSubstance", 4924, B8, 1, "1"},
        {"substancePasses", 4928, I32, 1, "0"},
        {"cacheSubstanceWarn", 4932, I32, 1, "0"},
        {"fillText", 4940, U16, 160, ""},
        {"cloudStrided", 5260, I32, 1, "0"},
        {"cloudReduced", 5264, I32, 1, kKept},
        {"renderMeshAskGB", 5268, F32, 1, kKept},
        {"gpuDevice", 5272, I32, 1, "-1"},
        {"rampRefitMin", 5276, F32, 1, "0"},
        {"rampRefitMax", 5280, F32, 1, "0"},
        {"sourceSubstance", 5284, I32, 1, "1"},
        {"sourceCount", 5288, I32, 1, "0"},
        {"sourceRelabelled", 5292, I32, 1, "0"},
        {"avShowPack", 5296, F32, 1, "0.15"},
        {"avSnowOnTerrainOnly", 5300, B8, 1, "1"},
        {"avSettledDepth", 5304, F32, 1, "0.4"},
        {"avDomainSnow", 5308, B8, 1, "0"},
        {"avPowderLift", 5312, F32, 1, "60"},
        {"avGrainScatter", 5316, F32, 1, "0"},
        {"snowGrains", 5320, I32, 1, "0"},
        {"avSteepestMargin", 5324, F32, 1, "-1e+30"},
        {"avCellsFailing", 5328, I32, 1, "0"},
        {"avSteps", 5332, I32, 1, "0"},
        {"foamBindSurfaceOnly", 5336, B8, 1, "0"},
        {"foamBinned", 5340, I32, 1, "0"},
        {"foamBinsOver", 5344, I32, 1, "0"},
        {"crushRate", 5348, F32, 1, "0"},
        {"grainStrength", 5352, F32, 1, "5000"},
        {"weibullM", 5356, F32, 1, "5"},
        {"crushSizeEffect", 5360, F32, 1, "1.2"},
        {"fragmentsPerOverstress", 5364, F32, 1, "1.5"},
        {"maxPiecesPerBreak", 5368, I32, 1, "4"},
        {"minCrushSize", 5372, F32, 1, "0.15"},
        {"fragmentScatter", 5376, F32, 1, "0"},
        {"crushFragments", 5380, I32, 1, "0"},
        {"crushLost", 5384, I32, 1, "0"},
    };
    // A reference to the static vector; pointers into it, such as expectedField's result, stay
    // valid for the whole run.
    return rows;
}

inline uint32_t elementSize(FieldType t) {
    return t == B8 ? 1 : t == U16 ? 2 : 4;
}

// Writes the low byte first whatever the host's byte order. The caller must already have sized
// `out` to at least offset + 4. For example, 800000 = 0x000C3500 is written as 00 35 0C 00.
inline void putLE32(std::vector<uint8_t>& out, uint32_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(v >> (8 * i));
}

// The expected record after applyFactoryDefaults on a record that was all zero (a fresh process),
// built byte by byte from expectedFields().
inline std::vector<uint8_t> expectedFactoryBytes() {
    // Starts all zero, like a fresh process record, so padding, reserved blocks, kept fields and
    // empty texts need no writing.
    std::vector<uint8_t> bytes(5388, 0);
    for (const ExpectedField& f : expectedFields()) {
        if (!f.defaults || f.type == U16) continue;  // kept (still 0) or empty text (still 0)
        // `p` walks the blank-separated default text. Each strto* call skips leading blanks and
        // sets `end` just past its number, where the next element starts. For example, in "300 1
        // 50 8 1" at 3124, the third value 50 lands at 3132.
        const char* p = f.defaults;
        for (uint32_t i = 0; i < f.count; ++i) {
            char* end = nullptr;
            const uint32_t at = f.offset + i * elementSize(f.type);
            if (f.type == F32) {
                // strtof rounds the decimal text to the nearest float, so "0.35" gives the same
                // bits as a 0.35f literal, and "-1e+30" also parses.
                float v = std::strtof(p, &end);
                uint32_t u;
                std::memcpy(&u, &v, 4);
                putLE32(bytes, at, u);
            } else if (f.type == I32) {
                // Parses wide, then narrows to int32 and reinterprets as uint32, so "-1" is
                // written as FF FF FF FF and 2000000000 fits unchanged.
                putLE32(bytes, at, uint32_t(int32_t(std::strtoll(p, &end, 10))));
            } else {
                // Switch defaults are 0 or 1, stored as a single byte.
                bytes[at] = uint8_t(std::strtol(p, &end, 10));
            }
            p = end;
        }
    }
    return bytes;
}

// A linear, exact, case-sensitive search; it returns null when no row has the name.
inline const ExpectedField* expectedField(const std::string& name) {
    for (const ExpectedField& f : expectedFields())
        if (name == f.name) return &f;
    return nullptr;
}

// Copies every byte of the record, padding included, so comparisons also catch writes into gaps.
inline std::vector<uint8_t> recordBytes(const FluidSettings& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&s);
    return std::vector<uint8_t>(p, p + sizeof s);
}

// Raw scene chunks: id (uint16), payload length (uint32), payload; all little-endian.
struct Chunk {
    // `id` is the 16-bit chunk id, and `payload` holds the bytes after the 6-byte header.
    uint16_t id;
    std::vector<uint8_t> payload;
};

inline void appendLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Each chunk is written as id low byte, id high byte, 32-bit little-endian length, then the
// payload. For example, id 0x1000 with a 5396-byte payload (0x1514) starts 00 10 14 15 00 00.
inline std::vector<uint8_t> encodeChunks(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out;
    for (const Chunk& c : chunks) {
        out.push_back(uint8_t(c.id & 0xFF));
        out.push_back(uint8_t(c.id >> 8));
        appendLE32(out, uint32_t(c.payload.size()));
        out.insert(out.end(), c.payload.begin(), c.payload.end());
    }
    return out;
}

// Splits a top-level chunk stream; stops at the first malformed header.
inline std::vector<Chunk> decodeChunks(const std::vector<uint8_t>& bytes) {
    std::vector<Chunk> chunks;
    size_t at = 0;
    // A header needs 6 bytes; fewer trailing bytes end the loop and are ignored.
    while (at + 6 <= bytes.size()) {
        uint16_t id = uint16_t(bytes[at] | (bytes[at + 1] << 8));
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= uint32_t(bytes[at + 2 + i]) << (8 * i);
        // Compares the length against the bytes remaining rather than computing at + 6 + len,
        // which cannot wrap for a huge length. A chunk whose length runs past the end stops
        // decoding, and the chunks before it are kept.
        if (len > bytes.size() - at - 6) break;
        chunks.push_back({id, std::vector<uint8_t>(bytes.begin() + at + 6, bytes.begin() + at + 6 + len)});
        // Moves past the header and the payload to the next chunk.
        at += 6 + len;
    }
    return chunks;
}

// A settings chunk payload: version, byte size, then `record` (which may be shorter or longer
// than `size` says, to build malformed chunks).
inline std::vector<uint8_t> settingsPayload(int32_t version, int32_t size,
                                            const std::vector<uint8_t>& record) {
    // Writes the version and size fields as 4 little-endian bytes each, then appends the record
    // bytes exactly as given, whatever `size` claims.
    std::vector<uint8_t> p;
    appendLE32(p, uint32_t(version));
    appendLE32(p, uint32_t(size));
    p.insert(p.end(), record.begin(), record.end());
    return p;
}

// Each value becomes 4 little-endian bytes, with negative values written as their two's-complement
// bits.
inline std::vector<uint8_t> int32Payload(const std::vector<int32_t>& values) {
    std::vector<uint8_t> p;
    for (int32_t v : values) appendLE32(p, uint32_t(v));
    return p;
}

// Returns the float's IEEE bit pattern as an int32; for example, 1.0f gives 0x3F800000.
inline int32_t floatBits(float f) {
    int32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

}  // namespace settings_test
