// The control table as data: row counts, ids, slider ranges and the binding of every control to
// the settings field it edits, checked against an independent list of (id, field, kind) taken from
// the panel's design and against the settings field table's offsets and types.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_fields.h"
#include "fluid/settings/panel_control_table.h"
#include "fluid/substances/substance_presets.h"

namespace {

// How the independent list expects a control to be bound: Float and Int through floatSlotOf and
// intSlotOf into a field of that type, Check through checkSlotOf into a Bool8 or Int32 field, None
// to no slot at all.
enum class Bind { Float, Int, Check, None };
// One entry of the independent list; several ids may name the same field, as 2449 and 2255 both
// name debugChannel.
struct Expected {
    // The control id passed to floatSlotOf, intSlotOf and checkSlotOf.
    int id;
    // Looked up by name with findSettingField; for None entries the name is not checked against
    // the field table.
    const char* field;
    // How the id must be bound; Check also allows the AUTO LINK flag, which lives outside the
    // settings block.
    Bind bind;
};

// Every control that edits a field, with the field and how it is bound.
const Expected kExpected[] = {
    {2477, "animArmed", Bind::Check},
    {2063, "simWithTimeline", Bind::Check},
    {2233, "autoResetOnRewind", Bind::Check},
    {2234, "strictStep", Bind::Check},
    {2064, "liveRun", Bind::Check},
    {2402, "simWhileDragging", Bind::Check},
    {2289, "particlesPerVoxel", Bind::Int},
    {2004, "maxParticles", Bind::Int},
    {2205, "poolGrow", Bind::Check},
    {2417, "gpuDevice", Bind::Int},
    {2214, "vramGuard", Bind::Check},
    {2215, "vramReserveMB", Bind::Int},
    {2005, "fillHeight", Bind::Float},
    {2213, "quickFrames", Bind::Int},
    {2212, "showTips", Bind::Check},
    {2000, "resolution", Bind::Int},
    {2192, "gridByCell", Bind::Check},
    {2193, "cellSize", Bind::Float},
    {2001, "domX", Bind::Float},
    {2002, "domY", Bind::Float},
    {2003, "domZ", Bind::Float},
    {2091, "sceneScale", Bind::Float},
    {2114, "waveMode", Bind::Int},
    {2095, "waveAmp", Bind::Float},
    {2115, "waveSpacing", Bind::Float},
    {2251, "waveDir", Bind::Float},
    {2097, "waveFreq", Bind::Float},
    {2494, "seaDetail", Bind::Int},
    {2495, "smallWaveStrength", Bind::Float},
    {2496, "waveDirSpread", Bind::Float},
    {2497, "waveCrestSharp", Bind::Float},
    {2498, "gustAmount", Bind::Float},
    {2499, "gustPatchSize", Bind::Float},
    {2006, "gravity", Bind::Float},
    {2007, "flipRatio", Bind::Float},
    {2355, "hideSlowerThan", Bind::Float},
    {2344, "apic", Bind::Check},
    {2345, "carryDefGrad", Bind::Check},
    {2356, "dpPlasticFlow", Bind::Float},
    {2357, "youngsModulus", Bind::Float},
    {2358, "poissonRatio", Bind::Float},
    {2359, "hardeningH1", Bind::Float},
    {2360, "hardeningH2", Bind::Float},
    {2361, "hardeningH3", Bind::Float},
    {2362, "crushRate", Bind::Float},
    {2363, "grainStrength", Bind::Float},
    {2364, "weibullM", Bind::Float},
    {2365, "crushSizeEffect", Bind::Float},
    {2366, "fragmentsPerOverstress", Bind::Float},
    {2367, "maxPiecesPerBreak", Bind::Int},
    {2368, "minCrushSize", Bind::Float},
    {2369, "fragmentScatter", Bind::Float},
    {2008, "substeps", Bind::Int},
    {2013, "maxSubsteps", Bind::Int},
    {2014, "cfl", Bind::Float},
    {2018, "rk2", Bind::Check},
    {2015, "viscosity", Bind::Float},
    {2016, "viscIters", Bind::Int},
    {2485, "viscYield", Bind::Float},
    {2017, "damping", Bind::Float},
    {2009, "pressureIters", Bind::Int},
    {2010, "timeScale", Bind::Float},
    {2011, "volumeStiff", Bind::Float},
    {2012, "sepStrength", Bind::Float},
    {2094, "cohesion", Bind::Float},
    {2241, "thermalOn", Bind::Check},
    {2486, "ambientTempC", Bind::Float},
    {2487, "moltenTempC", Bind::Float},
    {2488, "meltPointC", Bind::Float},
    {2489, "meltRangeC", Bind::Float},
    {2490, "heatColorMode", Bind::Int},
    {2491, "heatHueRotate", Bind::Float},
    {2492, "heatSaturation", Bind::Float},
    {2493, "whiteHotPoint", Bind::Float},
    {2242, "surfaceCooling", Bind::Float},
    {2482, "crustAllFaces", Bind::Check},
    {2243, "coreCooling", Bind::Float},
    {2244, "heatConduction", Bind::Float},
    {2245, "coldRigidity", Bind::Float},
    {2246, "strandStretch", Bind::Float},
    {2247, "strandTear", Bind::Float},
    {2265, "granular", Bind::Check},
    {2266, "grainYield", Bind::Float},
    {2342, "compactionHardening", Bind::Float},
    {2343, "internalFrictionM", Bind::Float},
    {2267, "grainCohesion", Bind::Float},
    {2464, "coldClustering", Bind::Float},
    {2312, "sleepThreshold", Bind::Float},
    {2313, "wakeTolerance", Bind::Float},
    {2331, "narrowBand", Bind::Check},
    {2332, "bandWidth", Bind::Int},
    {2177, "oceanOn", Bind::Check},
    {2178, "oceanHorizon", Bind::Float},
    {2179, "oceanJoinBlend", Bind::Float},
    {2180, "oceanJoinOverlap", Bind::Float},
    {2181, "oceanRings", Bind::Int},
    {2185, "oceanFollowFill", Bind::Check},
    {2182, "oceanLevel", Bind::Float},
    {2184, "oceanSegments", Bind::Int},
    {2187, "oceanWaveScale", Bind::Float},
    {2186, "oceanFalloff", Bind::Float},
    {2160, "wetMapOn", Bind::Check},
    {2161, "wetRate", Bind::Float},
    {2162, "dryRate", Bind::Float},
    {2222, "wetMapShow", Bind::Check},
    {2371, "avOn", Bind::Check},
    {2404, "avDomainSnow", Bind::Check},
    {2405, "avPowderLift", Bind::Float},
    {2406, "avGrainScatter", Bind::Float},
    {2403, "avShowPack", Bind::Float},
    {2372, "avTerrainRes", Bind::Int},
    {2373, "avSnowDepth", Bind::Float},
    {2396, "avSnowOnTerrainOnly", Bind::Check},
    {2397, "avSettledDepth", Bind::Float},
    {2374, "avSnowDensity", Bind::Float},
    {2375, "avWeakCohesion", Bind::Float},
    {2376, "avWeakFriction", Bind::Float},
    {2377, "avSlabRelease", Bind::Check},
    {2378, "avReleaseFraction", Bind::Float},
    {2379, "avFractureThreshold", Bind::Float},
    {2380, "avFractureDecay", Bind::Float},
    {2381, "avFractureReach", Bind::Int},
    {2382, "avCfl", Bind::Float},
    {2383, "avVoellmyMu", Bind::Float},
    {2384, "avVoellmyXi", Bind::Float},
    {2385, "avErosion", Bind::Check},
    {2386, "avErosionRate", Bind::Float},
    {2387, "avDepositionRate", Bind::Float},
    {2388, "avDepositionSpeed", Bind::Float},
    {2389, "avMinErosionSlope", Bind::Float},
    {2390, "avPowder", Bind::Check},
    {2391, "avPowderFromSpeed", Bind::Float},
    {2392, "avPowderFromImpact", Bind::Float},
    {2393, "avPowderSettle", Bind::Float},
    {2394, "avDrawMax", Bind::Int},
    {2120, "audioOn", Bind::Check},
    {2121, "audioMode", Bind::Int},
    {2122, "audioGain", Bind::Float},
    {2123, "audioRadius", Bind::Float},
    {2124, "audioFocus", Bind::Float},
    {2410, "sourceSubstance", Bind::Int},
    {2415, "meshPerSubstance", Bind::Check},
    {2413, "sourcePour", Bind::Check},
    {2414, "pourRate", Bind::Float},
    {2420, "pourSpeed", Bind::Float},
    {2421, "heatExchange", Bind::Float},
    {2411, "densitySeparation", Bind::Float},
    {2077, "emitterOnly", Bind::Check},
    {2082, "emitRate", Bind::Float},
    {2083, "emitSpeed", Bind::Float},
    {2084, "windX", Bind::Float},
    {2085, "windY", Bind::Float},
    {2086, "vortex", Bind::Float},
    {2087, "turbulence", Bind::Float},
    {2088, "expRadius", Bind::Float},
    {2089, "expPower", Bind::Float},
    {2305, "replicateCount", Bind::Int},
    {2306, "replicateRadius", Bind::Float},
    {2307, "replicateJitter", Bind::Float},
    {2309, "offlineFormat", Bind::Int},
    {2324, "fireOn", Bind::Check},
    {2325, "fireTempThreshold", Bind::Float},
    {2326, "emberLife", Bind::Float},
    {2327, "smokeLife", Bind::Float},
    {2328, "burnRate", Bind::Float},
    {2329, "heatRelease", Bind::Float},
    {2316, "bisectNoWarmStart", Bind::Check},
    {2317, "bisectNoAirScrub", Bind::Check},
    {2318, "bisectNoRestCalm", Bind::Check},
    {2319, "bisectLegacyViscosity", Bind::Check},
    {2320, "bisectNoSettleRamp", Bind::Check},
    {2321, "bisectNoVolumeCorrection", Bind::Check},
    {2322, "bisectNoSeparation", Bind::Check},
    {2020, "surfaceMesh", Bind::Check},
    {2432, "meshShowPoints", Bind::Check},
    {2023, "meshMode", Bind::Int},
    {2024, "meshDetail", Bind::Float},
    {2021, "meshIsoLevel", Bind::Float},
    {2022, "meshSplatRadius", Bind::Float},
    {2455, "meshThinSheet", Bind::Float},
    {2456, "meshFeature", Bind::Float},
    {2025, "meshSmooth", Bind::Float},
    {2291, "meshWeld", Bind::Check},
    {2303, "meshAnisotropy", Bind::Float},
    {2304, "meshCapWave", Bind::Check},
    {2301, "meshMicroAmp", Bind::Float},
    {2302, "meshMicroScale", Bind::Float},
    {2026, "meshColorMode", Bind::Int},
    {2292, "meshFoamLayer", Bind::Check},
    {2195, "meshRipple", Bind::Check},
    {2196, "rippleHeight", Bind::Float},
    {2197, "rippleSize", Bind::Float},
    {2198, "rippleOctaves", Bind::Int},
    {2199, "rippleDecay", Bind::Float},
    {2200, "rippleSharp", Bind::Float},
    {2201, "rippleSpeed", Bind::Float},
    {2202, "rippleSpread", Bind::Float},
    {2203, "rippleAngle", Bind::Float},
    {2027, "meshFoamIso", Bind::Float},
    {2028, "meshFoamRadius", Bind::Float},
    {2029, "meshFoamDetail", Bind::Float},
    {2176, "presetKeepDomain", Bind::Check},
    {2429, "matLibIndex", Bind::None},
    {2137, "shaderRenderer", Bind::Int},
    {2269, "dynDomain", Bind::Check},
    {2280, "dynFloor", Bind::Check},
    {2270, "dynMass", Bind::Float},
    {2271, "dynBounce", Bind::Float},
    {2272, "dynFriction", Bind::Float},
    {2279, "dynTumble", Bind::Float},
    {2399, "handMotion", Bind::Check},
    {2400, "handStrength", Bind::Float},
    {2261, "rigidOn", Bind::Check},
    {2483, "rigidVsRigid", Bind::Check},
    {2168, "rigidGrip", Bind::Float},
    {2262, "rigidDensity", Bind::Float},
    {2263, "rigidDrag", Bind::Float},
    {2264, "rigidSpin", Bind::Float},
    {2311, "rigidJetLift", Bind::Float},
    {2142, "seqFrom", Bind::Int},
    {2143, "seqTo", Bind::Int},
    {2146, "stableIds", Bind::Check},
    {2238, "ramCache", Bind::Check},
    {2239, "ramCacheGB", Bind::Int},
    {2217, "resimWW", Bind::Check},
    {2236, "playFromCache", Bind::Check},
    {2224, "clusterCells", Bind::Int},
    {2169, "iceHardness", Bind::Float},
    {2230, "clusterStiffness", Bind::Float},
    {2231, "clusterResist", Bind::Float},
    {2232, "clusterBreakForce", Bind::Float},
    {2227, "clusterNoise", Bind::Float},
    {2228, "clusterNoiseSize", Bind::Float},
    {2229, "clusterBoundary", Bind::Float},
    {2170, "clusterRefracture", Bind::Check},
    {2171, "clusterSubdiv", Bind::Int},
    {2225, "clusterShow", Bind::Check},
    {2172, "clusterWorldCells", Bind::Check},
    {2060, "wwEnable", Bind::Check},
    {2423, "foamPresetIndex", Bind::None},
    {2147, "frothGravity", Bind::Float},
    {2030, "wwRate", Bind::Float},
    {2152, "foamPerParticle", Bind::Float},
    {2151, "wwAutoThresh", Bind::Float},
    {2031, "wwThresh", Bind::Float},
    {2032, "wwMax", Bind::Int},
    {2175, "renderAsParticles", Bind::Check},
    {2164, "wwDrawMax", Bind::Int},
    {2165, "wwPoolInRam", Bind::Check},
    {2037, "ww2Preview", Bind::Check},
    {2038, "sprayAirTurb", Bind::Float},
    {2035, "foamBind", Bind::Float},
    {2036, "foamBindRadius", Bind::Float},
    {2148, "foamClumping", Bind::Float},
    {2154, "foamPattern", Bind::Float},
    {2155, "foamPatternRadius", Bind::Float},
    {2156, "foamPatternSpeed", Bind::Float},
    {2157, "foamPatternVar", Bind::Float},
    {2158, "foamStringy", Bind::Float},
    {2159, "foamSurfaceLock", Bind::Float},
    {2153, "foamDepth", Bind::Int},
    {2150, "foamBand", Bind::Float},
    {2149, "foamCohesion", Bind::Float},
    {2220, "foamBindSurfaceOnly", Bind::Check},
    {2268, "splashSpawn", Bind::Int},
    {2457, "gridShow", Bind::Check},
    {2166, "gizmoTicks", Bind::Check},
    {2173, "showMark", Bind::Check},
    {2174, "markSize", Bind::Float},
    {2458, "gridAxis", Bind::Int},
    {2459, "gridSlice", Bind::Float},
    {2460, "foamOn", Bind::Check},
    {2461, "splashOn", Bind::Check},
    {2462, "bubbleOn", Bind::Check},
    {2463, "mistOn", Bind::Check},
    {2314, "foamSpawn", Bind::Int},
    {2315, "foamSpawnSpread", Bind::Float},
    {2333, "wwEmitSpeedWeight", Bind::Float},
    {2334, "wwEmitChurnWeight", Bind::Float},
    {2335, "wwEmitConvergeWeight", Bind::Float},
    {2336, "wwEmitEdgeWeight", Bind::Float},
    {2337, "mistSpawn", Bind::Int},
    {2338, "mistLife", Bind::Float},
    {2339, "mistAirTurb", Bind::Float},
    {2340, "mistDrag", Bind::Float},
    {2433, "deepBubbles", Bind::Check},
    {2437, "foamField", Bind::Check},
    {2341, "foamClimb", Bind::Float},
    {2438, "laceSharpen", Bind::Float},
    {2439, "laceFade", Bind::Float},
    {2440, "laceTear", Bind::Float},
    {2347, "sandBed", Bind::Check},
    {2349, "sandBedDrag", Bind::Float},
    {2350, "sandWetRate", Bind::Float},
    {2351, "sandDryRate", Bind::Float},
    {2352, "sandWetGrip", Bind::Float},
    {2353, "sandWetDarken", Bind::Float},
    {2354, "sandTint", Bind::Float},
    {2348, "sandDepth", Bind::Int},
    {2308, "foamErosion", Bind::Float},
    {2039, "foamLife", Bind::Float},
    {2033, "foamStreakSpacing", Bind::Float},
    {2034, "foamStreakLength", Bind::Float},
    {2040, "sprayLife", Bind::Float},
    {2041, "bubbleLife", Bind::Float},
    {2042, "buoyancy", Bind::Float},
    {2043, "airDrag", Bind::Float},
    {2044, "displayMax", Bind::Int},
    {2049, "cloudCeiling", Bind::Int},
    {2045, "renderMax", Bind::Int},
    {2046, "flatMode", Bind::Check},
    {2047, "particleSize", Bind::Float},
    {2048, "wwSize", Bind::Float},
    {2466, "psRenderMult", Bind::Float},
    {2434, "dotShape", Bind::Int},
    {2435, "wwDotShape", Bind::Int},
    {2467, "psFoamSize", Bind::Float},
    {2471, "psFoamShape", Bind::Int},
    {2468, "psSpraySize", Bind::Float},
    {2472, "psSprayShape", Bind::Int},
    {2469, "psBubbleSize", Bind::Float},
    {2473, "psBubbleShape", Bind::Int},
    {2470, "psMistSize", Bind::Float},
    {2474, "psMistShape", Bind::Int},
    {2475, "psSizeVar", Bind::Float},
    {2476, "psSizeAge", Bind::Float},
    {2449, "debugChannel", Bind::Int},
    {2447, "autoLink", Bind::Check},
    {2062, "colorBySpeed", Bind::Check},
    {2441, "rampWhitePoint", Bind::Float},
    {2442, "rampBias", Bind::Float},
    {2452, "rankColour", Bind::Check},
    {2453, "channelRamp", Bind::Check},
    {2443, "rampManual", Bind::Check},
    {2444, "rampMin", Bind::Float},
    {2445, "rampMax", Bind::Float},
    {2446, "rampJitter", Bind::Float},
    {2061, "showWW", Bind::Check},
    {2019, "meshInViewport", Bind::Check},
    {2248, "colorByTemp", Bind::Check},
    {2256, "pointDisplay", Bind::Check},
    {2465, "dotCloud", Bind::Check},
    {2255, "debugChannel", Bind::Int},
    {2273, "openNegX", Bind::Check},
    {2274, "openPosX", Bind::Check},
    {2275, "openNegY", Bind::Check},
    {2276, "openPosY", Bind::Check},
    {2277, "openNegZ", Bind::Check},
    {2278, "openPosZ", Bind::Check},
    {2092, "colFriction", Bind::Float},
    {2093, "colBounce", Bind::Float},
    {2252, "collisionOn", Bind::Check},
    {2484, "colSubstepMotion", Bind::Check},
    {2253, "colPurge", Bind::Check},
    {2436, "colQuality", Bind::Int},
    {2282, "colProxy", Bind::Int},
    {2098, "solidInteriors", Bind::Check},
    {2116, "colOffset", Bind::Int},
    {2188, "colSub", Bind::Int},
    {2191, "rigidVsCollider", Bind::Check},
    {2208, "rigidHydroTorque", Bind::Check},
    {2209, "rigidRighting", Bind::Float},
    {2189, "colGridFill", Bind::Int},
};

// The settings block as raw bytes, so a slot pointer can be compared with the block's address plus
// a field offset from the field table.
uint8_t* base() {
    return reinterpret_cast<uint8_t*>(&settingsBlock());
}

// Counts rows by kind and checks the section rows, which carry id 0 and a caption of their own.
TEST(PanelControlTable, RowCountsByKindAndSections) {
    auto rows = panelControlTable();
    // 36 sections, 265 sliders, 96 checkboxes, 79 buttons, 35 labels and 4 combos add up to these
    // 515 rows, so no row has any other kind.
    ASSERT_EQ(rows.size(), 515u);
    std::map<ControlKind, int> kinds;
    // operator[] starts each kind at 0 before counting.
    for (const ControlRow& r : rows) ++kinds[r.kind];
    EXPECT_EQ(kinds[ControlKind::Section], 36);
    EXPECT_EQ(kinds[ControlKind::Slider], 265);
    EXPECT_EQ(kinds[ControlKind::Checkbox], 96);
    EXPECT_EQ(kinds[ControlKind::Button], 79);
    EXPECT_EQ(kinds[ControlKind::Label], 35);
    EXPECT_EQ(kinds[ControlKind::Combo], 4);
    // The table opens with a section, and every section row has id 0 and a caption.
    EXPECT_EQ(rows[0].kind, ControlKind::Section);
    EXPECT_EQ(std::wstring(rows[0].caption), L"RUN");
    // k numbers the sections for failure messages, where each caption must be longer than two
    // characters; it is reset and reused below.
    int k = 0;
    for (const ControlRow& r : rows) {
        if (r.kind != ControlKind::Section) continue;
        EXPECT_EQ(r.id, 0);
        ASSERT_NE(r.caption, nullptr);
        EXPECT_GT(std::wstring(r.caption).size(), 2u) << "section " << k;
        ++k;
    }
    // Finds the fifth section, counting from 0, to check its caption; sec4 stays null if there are
    // fewer than five sections.
    const ControlRow* sec4 = nullptr;
    k = 0;
    for (const ControlRow& r : rows)
        if (r.kind == ControlKind::Section && k++ == 4) sec4 = &r;
    ASSERT_NE(sec4, nullptr);
    EXPECT_EQ(std::wstring(sec4->caption), L"DOMAIN  &  GRID");
}

// Every control that is not a section needs a distinct id in 2000..2500 and a caption; a repeated
// id makes insert fail and the message names it.
TEST(PanelControlTable, IdsAreUniqueAndInRange) {
    std::set<int> seen;
    for (const ControlRow& r : panelControlTable()) {
        // Sections are skipped because they all share id 0.
        if (r.kind == ControlKind::Section) continue;
        EXPECT_TRUE(seen.insert(r.id).second) << "duplicate id " << r.id;
        EXPECT_GE(r.id, 2000);
        EXPECT_LE(r.id, 2500);
        ASSERT_NE(r.caption, nullptr) << r.id;
    }
    // 479 distinct ids is the 515 rows less the 36 sections, so every other row has an id of its
    // own.
    EXPECT_EQ(seen.size(), 479u);
}

// Only sliders carry a position range, a non-zero scale and, for three of them, an offset.
TEST(PanelControlTable, SliderRangesScalesAndOffsets) {
    for (const ControlRow& r : panelControlTable()) {
        // Rows other than sliders carry no range, scale or offset: all four stay zero.
        if (r.kind != ControlKind::Slider) {
            EXPECT_EQ(r.minPos, 0);
            EXPECT_EQ(r.maxPos, 0);
            EXPECT_EQ(r.scale, 0.0f);
            EXPECT_EQ(r.offset, 0.0f);
            continue;
        }
        EXPECT_LT(r.minPos, r.maxPos) << r.id;
        EXPECT_NE(r.scale, 0.0f) << r.id;
        // 2084, 2085 and 2086 are windX, windY and vortex in the binding list; only they have an
        // offset, -500, and the range test finds windX and vortex at -500..500.
        bool wind = r.id == 2084 || r.id == 2085 || r.id == 2086;
        EXPECT_EQ(r.offset, wind ? -500.0f : 0.0f) << r.id;
    }
    // Known sliders with their exact ends, scale and value format; the ends times the scale match
    // the field ranges checked later, as 2..100 at 0.01 gives 0.02..1 for fillHeight and 0..3000
    // at -1 gives -3000..0 for gravity.
    struct Case {
        int id, minPos, maxPos;
        float scale;
        ValueFormat format;
    } cases[] = {
        {2006, 0, 3000, -1.0f, ValueFormat::Negated},
        {2004, 100, 1000000, 1000.0f, ValueFormat::Thousands},
        {2005, 2, 100, 0.01f, ValueFormat::Percent},
        {2182, -100000, 100000, 0.01f, ValueFormat::PlainFine},
        {2394, 10000, 20000000, 10000.0f, ValueFormat::Plain},
        {2392, 0, 200, 0.0005f, ValueFormat::PlainFine},
        {2417, -1, 7, 1.0f, ValueFormat::Plain},
        {2203, 0, 360, 1.0f, ValueFormat::PlainCoarse},
    };
    for (const Case& c : cases) {
        // sliderRowOf finds the slider row for an id, or null, which fails the case.
        const ControlRow* r = sliderRowOf(c.id);
        ASSERT_NE(r, nullptr) << c.id;
        EXPECT_EQ(r->minPos, c.minPos) << c.id;
        EXPECT_EQ(r->maxPos, c.maxPos) << c.id;
        // FLOAT_EQ accepts a few units of rounding, so a scale such as 0.0005 need not match bit
        // for bit.
        EXPECT_FLOAT_EQ(r->scale, c.scale) << c.id;
        EXPECT_EQ(r->format, c.format) << c.id;
    }
}

// Checks each entry of the independent list against the slot functions and the field table, then
// scans every id for bindings the list does not name.
TEST(PanelControlTable, EveryBindingIsTheNamedFieldWithItsTypeAndWidth) {
    // Collects the listed ids for the scan further down.
    std::set<int> expectedIds;
    for (const Expected& e : kExpected) {
        expectedIds.insert(e.id);
        const SettingField* f = findSettingField(e.field);
        // All three lookups run for each id, so the case below can demand the right slot and the
        // checks around it that the other slots are empty.
        float* fs = floatSlotOf(e.id);
        int32_t* is = intSlotOf(e.id);
        CheckSlot cs = checkSlotOf(e.id);
        switch (e.bind) {
            case Bind::Float:
                ASSERT_NE(f, nullptr) << e.field;
                EXPECT_EQ(f->type, SettingFieldType::Float32) << e.field;
                // Equal addresses prove the float slot is the named field inside settingsBlock,
                // not just some float of the right type.
                EXPECT_EQ(reinterpret_cast<uint8_t*>(fs), base() + f->offset) << e.id;
                EXPECT_EQ(is, nullptr) << e.id;
                break;
            case Bind::Int:
                ASSERT_NE(f, nullptr) << e.field;
                EXPECT_EQ(f->type, SettingFieldType::Int32) << e.field;
                // The same address check for an int control, whose field must be Int32.
                EXPECT_EQ(reinterpret_cast<uint8_t*>(is), base() + f->offset) << e.id;
                EXPECT_EQ(fs, nullptr) << e.id;
                break;
            case Bind::Check:
                // A CheckSlot converts to true when the id is bound to a checkbox target.
                ASSERT_TRUE(cs) << e.id;
                // AUTO LINK (2447) is bound to autoLinkFlag() outside the settings block, so it is
                // checked against that byte instead of the field table.
                if (e.id == 2447) {
                    EXPECT_EQ(cs.byte, &autoLinkFlag());
                    break;
                }
                ASSERT_NE(f, nullptr) << e.field;
                // A check slot writes either a Bool8 field through byte or an Int32 field through
                // word, whichever type the field table gives.
                if (f->type == SettingFieldType::Bool8) {
                    EXPECT_EQ(cs.byte, base() + f->offset) << e.id;
                } else {
                    EXPECT_EQ(f->type, SettingFieldType::Int32) << e.field;
                    EXPECT_EQ(reinterpret_cast<uint8_t*>(cs.word), base() + f->offset) << e.id;
                }
                break;
            // The two None entries, matLibIndex and foamPresetIndex, have neither a float nor an
            // int slot, and the check below rules out a check slot too.
            case Bind::None:
                EXPECT_EQ(fs, nullptr);
                EXPECT_EQ(is, nullptr);
                break;
        }
        // Runs for Float, Int and None entries alike, so together with the null checks above no
        // control is bound two ways at once.
        if (e.bind != Bind::Check) {
            EXPECT_FALSE(cs) << e.id;
        }
    }
    // Nothing else is bound, and the counts come out as designed.
    int floats = 0, ints = 0, checks = 0;
    // Scanning every id up to 30000, far past the 2000..2500 the ids use, catches any binding the
    // list does not name.
    for (int id = 0; id <= 30000; ++id) {
        bool any = floatSlotOf(id) || intSlotOf(id) || checkSlotOf(id);
        if (any) {
            EXPECT_TRUE(expectedIds.count(id)) << "unexpected binding " << id;
        }
        // Each bool adds 0 or 1 to its count.
        floats += floatSlotOf(id) != nullptr;
        ints += intSlotOf(id) != nullptr;
        checks += bool(checkSlotOf(id));
    }
    // 208 float and 57 int slots make 265, the slider count, and the 96 check slots match the 96
    // checkboxes.
    EXPECT_EQ(floats, 208);
    EXPECT_EQ(ints, 57);
    EXPECT_EQ(checks, 96);
    // 2078 and 2079 are ids the list does not contain, spot checked for having no slot.
    EXPECT_EQ(floatSlotOf(2078), nullptr);
    EXPECT_EQ(intSlotOf(2079), nullptr);
    // Two ids on one field share one slot pointer, so an edit through either is seen through the
    // other.
    EXPECT_EQ(intSlotOf(2255), intSlotOf(2449));  // both edit debugChannel
}

// Writes through a check slot and reads the field back to see that true and false land as 1 and 0;
// the test leaves apic at 0.
TEST(PanelControlTable, CheckSlotsWriteZeroOrOne) {
    // 2344 is bound to the settings field apic.
    CheckSlot apic = checkSlotOf(2344);
    ASSERT_TRUE(apic);
    apic.set(true);
    EXPECT_TRUE(apic.get());
    EXPECT_EQ(settingsBlock().apic, 1);
    apic.set(false);
    EXPECT_EQ(settingsBlock().apic, 0);
    EXPECT_EQ(autoLinkFlag(), 1);  // AUTO LINK is on at load
}

// isMajorToggle marks a set of controls by id; every row it marks must be a checkbox.
TEST(PanelControlTable, MajorToggles) {
    int n = 0;
    for (const ControlRow& r : panelControlTable()) {
        if (!isMajorToggle(r.id)) continue;
        ++n;
        EXPECT_EQ(r.kind, ControlKind::Checkbox) << r.id;
    }
    // 32 of the 96 checkboxes are major toggles.
    EXPECT_EQ(n, 32);
    // 2463 (mistOn, a checkbox) is a major toggle; 2464 (coldClustering, bound as a float) is not.
    EXPECT_TRUE(isMajorToggle(2463));
    EXPECT_FALSE(isMajorToggle(2464));
}

// A slider's field takes its valid range from the slider's ends (the panel registers them), unless
// the range table states a row for it; the values are the ones a scene file's refusal quotes.
TEST(PanelControlTable, SliderFieldsTakeTheirRangeFromTheSlider) {
    // A field and the valid range findSettingRange must give it, compared exactly; rows stated in
    // the range table take precedence over the slider's ends.
    struct Case {
        const char* field;
        double min, max;
    } cases[] = {
        {"domX", 20, 6000},
        {"gravity", -3000, 0},
        {"fillHeight", 0.02, 1},
        {"cfl", 0.005, 20},
        {"sceneScale", 0.05, 5},
        {"windX", -500, 500},
        {"vortex", -500, 500},
        {"timeScale", 0.1, 3},
        {"gpuDevice", -1, 7},
        {"wwMax", 50000, 300000000},
        // Stated rows win over the slider.
        {"resolution", 16, 1024},
        {"maxParticles", 1000, 1000000000},
        {"rampMax", 0.01, 300},
        {"cloudCeiling", 0, 300000000},
        {"avDrawMax", 2000000, 2100000000},
    };
    for (const Case& c : cases) {
        // findSettingRange looks a range up by field name; a null result fails the case and names
        // the field.
        const SettingRange* r = findSettingRange(c.field);
        ASSERT_NE(r, nullptr) << c.field;
        EXPECT_EQ(r->min, c.min) << c.field;
        EXPECT_EQ(r->max, c.max) << c.field;
    }
    // Every slider with a setting gives its field a range.
    for (const ControlRow& row : panelControlTable()) {
        // A slider whose setting is null edits no field and needs no range.
        if (row.kind == ControlKind::Slider && row.setting) {
            EXPECT_NE(findSettingRange(row.setting), nullptr) << row.setting;
        }
    }
    std::string error;
    // The refusal is tried on a copy of the block.
    FluidSettings s = settingsBlock();
    // "6" is read as a number and refused because sceneScale's range, taken from its slider, is
    // 0.05 .. 5; the error quotes the name, the value and both ends.
    EXPECT_FALSE(setSettingFromOutside(s, "sceneScale", "6", &error));
    EXPECT_EQ(error, "\"sceneScale\" = 6 is outside 0.05 .. 5");
}

// The substance presets table: names by index and some values of single presets.
TEST(SubstancePresets, NamesDensitiesInOrder) {
    const wchar_t* names[] = {L"WATER", L"LAVA",    L"SAND",   L"EARTH", L"OIL",
                              L"HONEY", L"SNOW",    L"SLURRY", L"MUD",   L"CONCRETE",
                              L"BLOOD", L"MERCURY", L"MILK",   L"TAR",   L"GRAVEL"};
    // Names must match in index order for every preset, so the indexes used below keep their
    // meaning.
    for (size_t i = 0; i < kSubstancePresetCount; ++i)
        EXPECT_EQ(std::wstring(substancePresets[i].name), names[i]);
    // Index 11 is MERCURY and index 6 is SNOW in the names above.
    EXPECT_FLOAT_EQ(substancePresets[11].density, 13.55f);
    EXPECT_FLOAT_EQ(substancePresets[6].density, 0.3f);
    EXPECT_EQ(substancePresets[13].granular, 0);  // tar holds a yield stress but is not granular
    // Index 1 is LAVA, whose hot value is 1.
    EXPECT_FLOAT_EQ(substancePresets[1].hot, 1.0f);
}

}  // namespace
