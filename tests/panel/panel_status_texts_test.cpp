// The status texts: every label's text for each of its conditions, from a fixture of settings and
// engine readings; the count formatter; the texts through the status timer (the GPU temperature,
// one-shot notices, labels the timer leaves alone).
#include <cmath>
#include <cstring>
#include <functional>

#include "fluid/panel/panel_status.h"
#include "fluid/panel/panel_status_texts.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"
#include "panel_test_helper.h"

using namespace panel_test;

namespace {

using StatusSetup = std::function<void(FluidSettings&, PanelEngineReadings&)>;

// Each case builds a fresh Fixture, so one case's setup never leaks into the next. Fields a case
// does not set keep their factory values or the readings below. With nothing changed, the GPU
// label reads "gpu: 45 C   load 10%   vram 1.2 / 8.0 GB", where the 1.25 GB used prints as 1.2.
struct Fixture {
    FluidSettings s;
    PanelEngineReadings e;
    Fixture() {
        // Factory defaults come first, so every branch whose case leaves a field alone is checked
        // against that field's factory value.
        writeFactoryDefaults(s);
        // Telemetry must be on for the GPU label to show numbers; the case that turns it off
        // expects "gpu: --".
        e.telemetry = true;
        e.tempC = 45;
        e.loadPercent = 10;
        e.vramUsedGB = 1.25;
        e.vramTotalGB = 8.0;
    }
};

// The text of label `id`, or "<keeps>" when the label keeps its text this tick.
std::wstring textFor(const FluidSettings& s, const PanelEngineReadings& e, int id) {
    // composeStatusTexts returns only the labels it rewrites this tick, and the first entry with a
    // matching id is taken.
    for (const StatusLine& l : composeStatusTexts(s, e))
        if (l.id == id) return l.text;
    // A label missing from the composed list gets this sentinel, which the expectations use to
    // assert that the composer leaves the label alone, as for the export label with no notice
    // pending.
    return L"<keeps>";
}

// The capacity is the buffer's element count, which copyToUtf16Buffer takes as its limit.
void setText(char16_t* buffer, size_t capacity, const wchar_t* text) {
    copyToUtf16Buffer(text, buffer, capacity);
}
// std::size only compiles for a real array, so SET_TEXT works only on fixed char16_t array fields
// of the settings block, never on a pointer.
#define SET_TEXT(field, text) setText(field, std::size(field), text)

// Builds one device entry as the GPU list label reads it. Sizes are in GB, and the free amount is
// printed with one decimal.
CudaDeviceInfo card(int index, const char* name, double total, double freeGB) {
    // Value-initialising zero-fills the name. Because strncpy copies at most size minus one bytes,
    // the last byte stays zero, so over-long names such as the 120-character ones below are cut
    // but still terminated.
    CudaDeviceInfo d{};
    std::strncpy(d.name, name, sizeof d.name - 1);
    d.index = index;
    d.totalGB = total;
    d.freeGB = freeGB;
    return d;
}

// Below 1000 a count prints as a plain integer. From 1000 to 999999 it prints in K with one
// decimal: 46666 gives 46.7 K, and 999999 gives 1000.0 K instead of rolling over to M. From
// 1000000 it prints in M with two decimals, so 123456789 gives 123.46 M.
TEST(PanelStatusTexts, CountFormatter) {
    struct Case {
        long long n;
        const wchar_t* text;
    } cases[] = {{0, L"0"},
                 {999, L"999"},
                 {1000, L"1.0 K"},
                 {46666, L"46.7 K"},
                 {999999, L"1000.0 K"},
                 {1000000, L"1.00 M"},
                 {123456789, L"123.46 M"}};
    // Streaming the input names the failing count in the failure message.
    for (const Case& c : cases) EXPECT_EQ(formatCount(c.n), c.text) << c.n;
}

// This test is table-driven. Each case names a label id, a setup that edits the settings and
// readings, and the exact text expected, or "<keeps>". The cases for one label walk its branches
// from off, through misconfigured, to working.
TEST(PanelStatusTexts, EveryLabelEveryBranch) {
    struct Case {
        int id;
        StatusSetup setup;
        const wchar_t* text;
    };
    // Each setup receives both blocks and leaves unused parameters unnamed. Many setups chain
    // assignments with the comma operator, which runs them left to right as one statement.
    const Case cases[] = {
        // 2127 export line
        {2127, [](FluidSettings&, PanelEngineReadings&) {}, L"<keeps>"},
        {2127, [](FluidSettings& s, PanelEngineReadings&) { SET_TEXT(s.noticeText, L"export: OK - 12 particles"); },
         L"export: OK - 12 particles"},
        {2127, [](FluidSettings& s, PanelEngineReadings&) { s.particleCount = 150000000; },
         L"100M+ particles: use RUN OFFLINE SIM (or export)"},
        // 2249 GPU line
        {2249, [](FluidSettings&, PanelEngineReadings&) {}, L"gpu: 45 C   load 10%   vram 1.2 / 8.0 GB"},
        {2249, [](FluidSettings&, PanelEngineReadings& e) { e.tempC = 0; }, L"gpu: vram 1.2 / 8.0 GB"},
        {2249, [](FluidSettings&, PanelEngineReadings& e) { e.telemetry = false; }, L"gpu: --"},
        {2249, [](FluidSettings&, PanelEngineReadings& e) { e.vramTotalGB = 0; }, L"gpu: --"},
        // 2450 channel line
        {2450, [](FluidSettings& s, PanelEngineReadings&) { s.rampChannel = 7; },
         L"channel 0 speed: not measured yet - play a frame"},
        {2450,
         [](FluidSettings& s, PanelEngineReadings&) {
             // The per-channel measured flag at the ramp channel's index must be set, or the label
             // falls back to "not measured yet". Channel 1 with ramp 1 prints as "temperature
             // [heat]", and the data range 0.1..0.9 lies inside the ramp range 0..1, so no warning
             // follows.
             s.rampChannel = 1;
             s.channelMeasured[1] = 1;
             s.channelRamp = 1;
             s.channelDataMin[1] = 0.1f;
             s.channelDataMax[1] = 0.9f;
             s.rampMin = 0;
             s.rampMax = 1;
         },
         L"channel 1 temperature [heat]: data 0.10..0.90 | ramp 0.00..1.00"},
        {2450,
         [](FluidSettings& s, PanelEngineReadings&) {
             // The data range 0..500 runs far past the ramp range 0..100, so the MISMATCH suffix
             // with the FIT hint is appended.
             s.rampChannel = 0;
             s.channelMeasured[0] = 1;
             s.channelRamp = 0;
             s.channelDataMin[0] = 0;
             s.channelDataMax[0] = 500;
             s.rampMin = 0;
             s.rampMax = 100;
         },
         L"channel 0 speed [material]: data 0.00..500.00 | ramp 0.00..100.00  <-- MISMATCH, press FIT"},
        // 2293 mesh line
        {2293, [](FluidSettings& s, PanelEngineReadings&) { s.surfaceMesh = 0; }, L"mesh: off (particles shown)"},
        {2293,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A used detail of 0.5 below the asked 1.0 adds the "reduced to fit VRAM" note. The
             // 250000 triangles go through formatCount and print as 250.0 K.
             s.surfaceMesh = 1;
             s.meshTriangles = 250000;
             s.meshDetail = 1.0f;
             s.meshDetailUsed = 0.5f;
         },
         L"mesh: 250.0 K tris   detail x0.50  (reduced to fit VRAM)"},
        {2293, [](FluidSettings& s, PanelEngineReadings&) { s.surfaceMesh = 1, s.meshTriangles = 0; },
         L"mesh: 0 tris - lower Surface level or raise Kernel radius"},
        // 2240 RAM cache
        {2240, [](FluidSettings& s, PanelEngineReadings&) { s.ramCache = 0; }, L"ram cache: off"},
        {2240,
         [](FluidSettings& s, PanelEngineReadings&) {
             // 1.5 of 4 GB shows only frames and usage. The next case, at 3.95 of 4, adds BUDGET
             // FULL, so the full threshold lies between these two fractions.
             s.ramCache = 1, s.ramCacheFrames = 12, s.ramCacheUsedGB = 1.5f, s.ramCacheGB = 4, s.ramCacheNoMesh = 0;
         },
         L"ram cache: 12 frames   1.50 / 4 GB"},
        {2240,
         [](FluidSettings& s, PanelEngineReadings&) {
             s.ramCache = 1, s.ramCacheFrames = 12, s.ramCacheUsedGB = 3.95f, s.ramCacheGB = 4, s.ramCacheNoMesh = 0;
         },
         L"ram cache: 12 frames   3.95 / 4 GB   BUDGET FULL - raise it or press RESET"},
        {2240,
         [](FluidSettings& s, PanelEngineReadings&) {
             // Usage is the same 3.95 of 4 as the BUDGET FULL case, yet with ramCacheNoMesh set
             // the expected text shows only the mesh note, so that note is chosen over the budget
             // warning.
             s.ramCache = 1, s.ramCacheFrames = 2, s.ramCacheUsedGB = 3.95f, s.ramCacheGB = 4, s.ramCacheNoMesh = 1;
         },
         L"ram cache: 2 frames   3.95 / 4 GB   (surface mesh mode is not cached yet)"},
        {2240, [](FluidSettings& s, PanelEngineReadings&) { s.ramCache = 1, s.ramCacheFrames = 0; },
         L"ram cache: empty - play forward to fill it"},
        // 2226 clusters
        {2226, [](FluidSettings& s, PanelEngineReadings&) { s.clusterCells = 0; }, L"clusters: off"},
        {2226,
         [](FluidSettings& s, PanelEngineReadings&) {
             // The built count of 60 and the asked 64 are both printed; clusterShow adds the "VIEW
             // ON" legend.
             s.clusterCells = 64, s.clusterCount = 60, s.clusterBroken = 3, s.clusterShow = 1;
         },
         L"clusters: 60 cells (asked 64) | broken 3   VIEW ON: red = boundary"},
        {2226, [](FluidSettings& s, PanelEngineReadings&) { s.clusterCells = 4, s.clusterCount = 0; },
         L"clusters: too few cells - raise to 8 or more"},
        // 2190 solid grid
        {2190, [](FluidSettings& s, PanelEngineReadings&) { s.colSubUsed = 1; }, L"solid grid: 1x (same as the fluid grid)"},
        {2190,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A used subdivision of 2 below the asked 4 adds the "reduced to fit the cell budget"
             // note, and the opened count follows it.
             s.colSubUsed = 2, s.colSub = 4, s.solidGridMB = 12, s.gridFillOpened = 5;
         },
         L"solid grid: 2x  12 MB  (asked 4x - reduced to fit the cell budget) | opened 5 cells"},
        {2190,
         [](FluidSettings& s, PanelEngineReadings&) {
             // With fill set, 0 cells opened and SOLID INTERIORS on, the label adds the
             // narrow-gaps hint. The next case opens 9 cells and gets no hint.
             s.colSubUsed = 4, s.colSub = 4, s.solidGridMB = 12, s.colGridFill = 30, s.gridFillOpened = 0,
             s.solidInteriors = 1;
         },
         L"solid grid: 4x  12 MB | fill % opened 0 cells - turn SOLID INTERIORS off for narrow gaps"},
        {2190,
         [](FluidSettings& s, PanelEngineReadings&) {
             s.colSubUsed = 4, s.colSub = 4, s.solidGridMB = 12, s.colGridFill = 30, s.gridFillOpened = 9;
         },
         L"solid grid: 4x  12 MB | fill % opened 9 cells"},
        // 2194 grid
        {2194,
         [](FluidSettings& s, PanelEngineReadings&) {
             // Worked example: the longest side, 100, split into 64 cells gives 1.5625 units per
             // cell, printed as 1.562. Then 60 / 1.5625 = 38.4 gives 38, and 50 / 1.5625 = 32. The
             // total, 64 * 38 * 32 = 77824 cells, shows as 0.1 M.
             s.domX = 100, s.domY = 60, s.domZ = 50, s.resolutionUsed = 64, s.gridByCell = 0;
         },
         L"grid: 64x38x32 cells @ 1.562 units per cell  |  0.1 M cells"},
        {2194,
         [](FluidSettings& s, PanelEngineReadings&) {
             // Asking for 1-unit cells on a 2048-wide domain would need 2048 cells on X. The
             // ceiling of 1024 makes each cell 2048 / 1024 = 2.0 units, and 100 / 2 = 50 cells on
             // Y and Z.
             s.domX = 2048, s.domY = 100, s.domZ = 100, s.resolutionUsed = 1024, s.gridByCell = 1, s.cellSize = 1;
         },
         L"grid: 1024x50x50 @ 2.000 units  (asked 1.000 - 1024 cells/axis is the ceiling)"},
        // 2204 detail waves
        {2204, [](FluidSettings& s, PanelEngineReadings&) { s.meshRipple = 0; }, L"detail waves: off"},
        {2204, [](FluidSettings& s, PanelEngineReadings&) { s.meshRipple = 1, s.surfaceMesh = 0; },
         L"detail waves: ON but there is no surface mesh - tick BUILD SURFACE MESH"},
        {2204,
         [](FluidSettings& s, PanelEngineReadings&) {
             // The expected finest detail of 2.000 units equals the size of 8 halved twice over
             // the 3 octaves. It is printed beside the 1.5-unit gizmo cell for comparison.
             s.meshRipple = 1, s.surfaceMesh = 1, s.rippleSize = 8, s.rippleOctaves = 3, s.rippleVerts = 900,
             s.gizmoCellSize = 1.5f;
         },
         L"detail waves: 900 verts | finest 2.000 units vs cell 1.500"},
        // 2206 pool
        {2206, [](FluidSettings& s, PanelEngineReadings&) { s.poolAllocated = 0; }, L"pool: not set up yet"},
        {2206,
         [](FluidSettings& s, PanelEngineReadings&) {
             // The allocated count is picked so that both pool forms report 1.00 GB. With GROW
             // POOL on, the label lists allocated, alive and ceiling.
             s.poolAllocated = 13421773, s.poolGrow = 1, s.particleCount = 5, s.maxParticles = 20000000;
         },
         L"pool: 1.00 GB for 13421773 allocated | alive 5 | ceiling 20000000"},
        {2206,
         [](FluidSettings& s, PanelEngineReadings&) { s.poolAllocated = 13421773, s.poolGrow = 0, s.particleCount = 5; },
         L"pool: 1.00 GB reserved for 13421773 - alive 5. Tick GROW POOL to claim only what exists"},
        // 2395 avalanche
        {2395, [](FluidSettings& s, PanelEngineReadings&) { s.avOn = 0; }, L"avalanche: off"},
        {2395,
         [](FluidSettings& s, PanelEngineReadings&) {
             // No moving cells and no pack volume together read as "NO TERRAIN". Every avalanche
             // case here zeroes clusterCells and granular and sets avDomainSnow explicitly, so the
             // expected text depends on the avalanche fields alone.
             s.avOn = 1, s.avMovingCells = 0, s.avPackVolume = 0, s.avDomainSnow = 0, s.clusterCells = 0, s.granular = 0;
         },
         L"avalanche: on, NO TERRAIN - add the mountain to the COLLISION list, then BUILD SNOWPACK"},
        {2395,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A pack is laid but no step has run, so the label explains that it steps once per
             // frame.
             s.avOn = 1, s.avPackVolume = 1234, s.avSteps = 0, s.avDomainSnow = 0, s.clusterCells = 0, s.granular = 0;
         },
         L"avalanche: pack laid, 1234 on the mountain | it steps ONCE PER FRAME - play, scrub, or tick LIVE RUN"},
        {2395,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A steepest margin of -1e30 is read as "no cell tested yet", even though steps have
             // run.
             s.avOn = 1, s.avPackVolume = 1, s.avSteps = 3, s.avSlabRelease = 1, s.avCellsFailing = 0,
             s.avFlowVolume = 0, s.avSteepestMargin = -1e30f, s.avDomainSnow = 0, s.clusterCells = 0, s.granular = 0;
         },
         L"avalanche: pack laid, but no cell has been tested yet - step a frame"},
        {2395,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A steepest margin of 0.25 with no failing cell and no flow prints as "80% of the
             // way to failing", followed by the hint of which settings move it.
             s.avOn = 1, s.avPackVolume = 1, s.avSteps = 3, s.avSlabRelease = 1, s.avCellsFailing = 0,
             s.avFlowVolume = 0, s.avSteepestMargin = 0.25f, s.avDomainSnow = 0, s.clusterCells = 0, s.granular = 0;
         },
         L"avalanche: NOTHING RELEASES. Steepest cell is 80% of the way to failing - lower Weak-layer friction or "
         L"cohesion, or raise Snow depth"},
        {2395,
         [](FluidSettings& s, PanelEngineReadings&) {
             // With slab release off and 40 moving cells, the label takes the moving form. A mass
             // error of 0.02 prints as 2.000% and brings the CFL hint.
             s.avOn = 1, s.avPackVolume = 10, s.avSteps = 3, s.avSlabRelease = 0, s.avMovingCells = 40,
             s.avMassError = 0.02f, s.avDomainSnow = 0, s.clusterCells = 0, s.granular = 0;
         },
         L"avalanche: 40 cells moving | MASS ERROR 2.000% - lower Avalanche CFL"},
        {2395,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A mass error of 0.0001 prints as 0.0100% with no hint. A snow domain with 77 grains
             // appends the POOL IS SNOW part.
             s.avOn = 1, s.avPackVolume = 10, s.avSteps = 3, s.avSlabRelease = 0, s.avMovingCells = 40,
             s.avFlowVolume = 5, s.avMassError = 0.0001f, s.avDomainSnow = 1, s.snowGrains = 77, s.clusterCells = 0,
             s.granular = 0;
         },
         L"avalanche: 40 cells moving | 5 in flow, 10 on the mountain | mass err 0.0100% | POOL IS SNOW: 77 grains"},
        // 2407 physics
        {2407, [](FluidSettings& s, PanelEngineReadings&) { s.avOn = 0; }, L"physics: -"},
        {2407,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A weak-layer friction of 0.55 gives atan(0.55), about 28.8 degrees, which prints as
             // 29 in the low-cohesion case. Cohesion 90000 raises the release angle to 36. The
             // cohesion share scales with cohesion: 1000 gives 0.3% and 90000 gives 26.7%. The
             // speed stays at ~35 units/s because only cohesion differs between the two cases.
             s.avOn = 1, s.gravity = -981, s.sceneScale = 1, s.avSnowDepth = 2.5f, s.avSnowDensity = 250,
             s.avWeakFriction = 0.55f, s.avWeakCohesion = 90000, s.avVoellmyXi = 4000;
         },
         L"physics: releases above 36 deg  |  runs at ~35 units/s on a 35 deg slope  |  cohesion is 26.7% of friction"},
        {2407,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A cohesion share this small adds "(so it does nothing)".
             s.avOn = 1, s.gravity = -981, s.sceneScale = 1, s.avSnowDepth = 2.5f, s.avSnowDensity = 250,
             s.avWeakFriction = 0.55f, s.avWeakCohesion = 1000, s.avVoellmyXi = 4000;
         },
         L"physics: releases above 29 deg  |  runs at ~35 units/s on a 35 deg slope  |  cohesion is 0.3% of friction  "
         L"(so it does nothing)"},
        {2407,
         [](FluidSettings& s, PanelEngineReadings&) {
             // With friction 2 and cohesion 1e6, no slope can fail. That message replaces the
             // whole breakdown, even with gravity in different units.
             s.avOn = 1, s.gravity = -9.81f, s.sceneScale = 1, s.avSnowDepth = 1, s.avSnowDensity = 1,
             s.avWeakFriction = 2, s.avWeakCohesion = 1e6f, s.avVoellmyXi = 4000;
         },
         L"physics: NOTHING can release - weak layer is stronger than any slope"},
        // 2412 material sources
        {2412, [](FluidSettings& s, PanelEngineReadings&) { s.sourceCount = 0; },
         L"material sources: none - the domain is one substance"},
        {2412,
         [](FluidSettings& s, PanelEngineReadings&) {
             // As the expected text shows, substance 1 prints as LAVA. A full pool adds the Max
             // particles hint after the birth count.
             s.sourceCount = 2, s.sourcePour = 1, s.sourceSubstance = 1, s.sourceBorn = 30, s.sourcePoolFull = 1;
         },
         L"material sources: 2 POURING LAVA | 30 born this frame  |  POOL FULL - raise Max particles"},
        {2412,
         [](FluidSettings& s, PanelEngineReadings&) {
             // Pouring with nothing born gives the outside-the-domain or mesh-hole hint.
             s.sourceCount = 2, s.sourcePour = 1, s.sourceBorn = 0, s.sourcePoolFull = 0;
         },
         L"material sources: 2 POURING but nothing was born - the object may be outside the domain, or its mesh has a "
         L"hole"},
        {2412,
         [](FluidSettings& s, PanelEngineReadings&) {
             // As the expected text shows, substance 99 prints as WATER. With Separation 0, the
             // relabelled particles are noted as not sorting.
             s.sourceCount = 1, s.sourcePour = 0, s.sourceSubstance = 99, s.sourceRelabelled = 500,
             s.densitySeparation = 0;
         },
         L"material sources: 1 | 500 particles are now WATER  (Separation is 0 - they will not sort)"},
        {2412,
         [](FluidSettings& s, PanelEngineReadings&) {
             // With separation on and heat exchange on but THERMAL MATERIAL off, the thermal note
             // is shown instead of the separation note.
             s.sourceCount = 1, s.sourcePour = 0, s.sourceSubstance = 2, s.sourceRelabelled = 500,
             s.densitySeparation = 1, s.heatExchange = 1, s.thermalOn = 0;
         },
         L"material sources: 1 | 500 particles are now SAND  (Heat exchange needs THERMAL MATERIAL on)"},
        {2412,
         [](FluidSettings& s, PanelEngineReadings&) { s.sourceCount = 1, s.sourcePour = 0, s.sourceRelabelled = 0; },
         L"material sources: 1 registered but NOTHING was labelled - the object holds no particles. Is it above the "
         L"water? Tick POUR IT IN"},
        // 2346 deformation gradient
        {2346, [](FluidSettings& s, PanelEngineReadings&) { s.carryDefGrad = 0; }, L"F: off - material models need this on"},
        {2346, [](FluidSettings& s, PanelEngineReadings&) { s.carryDefGrad = 1, s.fCarried = 0; },
         L"F: on, no particle carries one yet - RESET"},
        {2346,
         [](FluidSettings& s, PanelEngineReadings&) {
             // Determinant statistics print the mean with 4 decimals and min and max with 3. The
             // next case shows that any non-finite count replaces them with a CFL or substeps
             // hint.
             s.carryDefGrad = 1, s.fCarried = 9, s.fNonFinite = 0, s.fDetMean = 1, s.fDetMin = 0.5f, s.fDetMax = 2;
         },
         L"F: 9 carried | det mean 1.0000  min 0.500  max 2.000"},
        {2346, [](FluidSettings& s, PanelEngineReadings&) { s.carryDefGrad = 1, s.fCarried = 9, s.fNonFinite = 2; },
         L"F: 9 carried | 2 NON-FINITE - lower CFL or raise Min substeps"},
        // 2370 crushing
        {2370, [](FluidSettings& s, PanelEngineReadings&) { s.crushRate = 0; }, L"crush: off - grains never break"},
        {2370, [](FluidSettings& s, PanelEngineReadings&) { s.crushRate = 1, s.carryDefGrad = 0; },
         L"crush: needs CARRY DEFORMATION GRADIENT F on"},
        {2370,
         [](FluidSettings& s, PanelEngineReadings&) { s.crushRate = 1, s.carryDefGrad = 1, s.crushLost = 3, s.crushFragments = 8; },
         L"crush: 8 fragments | 3 LOST - the pool is full, raise Max particles"},
        {2370, [](FluidSettings& s, PanelEngineReadings&) { s.crushRate = 1, s.carryDefGrad = 1, s.crushLost = 0, s.crushFragments = 0; },
         L"crush: armed, nothing has broken yet"},
        {2370, [](FluidSettings& s, PanelEngineReadings&) { s.crushRate = 1, s.carryDefGrad = 1, s.crushLost = 0, s.crushFragments = 8; },
         L"crush: 8 fragments this frame"},
        // 2401 hand motion
        {2401, [](FluidSettings& s, PanelEngineReadings&) { s.handMotion = 0; }, L"hand: off"},
        {2401, [](FluidSettings& s, PanelEngineReadings&) { s.handMotion = 1, s.dynDomain = 1; },
         L"hand: OVERRIDDEN - DOMAIN IS DYNAMIC drives the box itself, untick it to steer by hand"},
        {2401, [](FluidSettings& s, PanelEngineReadings&) { s.handMotion = 1, s.dynDomain = 0, s.liveRun = 0; },
         L"hand: armed - tick LIVE RUN, then drag or rotate the box"},
        {2401,
         [](FluidSettings& s, PanelEngineReadings&) { s.handMotion = 1, s.dynDomain = 0, s.liveRun = 1, s.handSpeed = 0, s.handSpin = 0; },
         L"hand: live, box is still - move it"},
        {2401,
         [](FluidSettings& s, PanelEngineReadings&) { s.handMotion = 1, s.dynDomain = 0, s.liveRun = 1, s.handSpeed = 12.5f, s.handSpin = 0.25f; },
         L"hand: 12.5 units/s  |  0.25 rad/s"},
        // 2223 whitewater
        {2223, [](FluidSettings& s, PanelEngineReadings&) { s.wwEnable = 0; }, L"whitewater: off"},
        {2223, [](FluidSettings& s, PanelEngineReadings& e) { s.wwEnable = 1, e.wwPoolSize = 0; },
         L"whitewater: on, but no pool yet - RESET to build it"},
        {2223,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // Only 100 drawn against 500 alive brings the "raise 'drawn / rendered'" hint.
             s.wwEnable = 1, s.wwDrawn = 100, e.wwPoolSize = 1000, e.wwAlive = 500, e.wwBirths = 20, e.wwRoom = 600;
         },
         L"whitewater: 500 alive | 20 born | 100 drawn | room 600  <- raise 'drawn / rendered'"},
        {2223,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // The pool is at wwMax and the room of 540 sits just above the 500 alive, so the
             // label reports that room is growing. The next case, with room 4096, has no suffix.
             s.wwEnable = 1, s.wwDrawn = 8000000, s.wwMax = 800000, e.wwPoolSize = 800000, e.wwAlive = 500,
             e.wwBirths = 20, e.wwRoom = 540;
         },
         L"whitewater: 500 alive | 20 born | 8000000 drawn | room 540  <- filling up, room is growing"},
        {2223,
         [](FluidSettings& s, PanelEngineReadings& e) {
             s.wwEnable = 1, s.wwDrawn = 8000000, s.wwMax = 800000, e.wwPoolSize = 800000, e.wwAlive = 500,
             e.wwBirths = 20, e.wwRoom = 4096;
         },
         L"whitewater: 500 alive | 20 born | 8000000 drawn | room 4096"},
        // 2163 wet map
        {2163, [](FluidSettings& s, PanelEngineReadings&) { s.wetMapOn = 0; }, L"wet map: off - tick ENABLE WET MAP"},
        {2163,
         [](FluidSettings& s, PanelEngineReadings&) {
             // wetMapShow adds "painting the viewport". Averages and the wettest value print with
             // 2 decimals.
             s.wetMapOn = 1, s.wetCells = 40, s.wetAverage = 0.25f, s.wettest = 1, s.wetMapShow = 1;
         },
         L"wet map: 40 cells | avg 0.25 | wettest 1.00 | painting the viewport"},
        {2163, [](FluidSettings& s, PanelEngineReadings&) { s.wetMapOn = 1, s.wetCells = 0; },
         L"wet map: on, 0 cells wet - water has not touched a collider yet"},
        // 2221 foam bins
        {2221, [](FluidSettings& s, PanelEngineReadings&) { s.foamCohesion = 0; },
         L"foam bins: cohesion is 0 - pass not running"},
        {2221, [](FluidSettings& s, PanelEngineReadings&) { s.foamCohesion = 1, s.ww2Preview = 0; },
         L"foam bins: WW2 classification is off - nothing is ever tagged as foam"},
        {2221, [](FluidSettings& s, PanelEngineReadings&) { s.foamCohesion = 1, s.ww2Preview = 1, s.foamBinned = 0; },
         L"foam bins: 0 binned - no particle is tagged foam yet (check Foam band / threshold)"},
        {2221,
         [](FluidSettings& s, PanelEngineReadings&) {
             // foamBindSurfaceOnly picks between "surface only" and "WHOLE COLUMN".
             s.foamCohesion = 1, s.ww2Preview = 1, s.foamBinned = 70, s.foamBinsOver = 0, s.foamBindSurfaceOnly = 1;
         },
         L"foam bins: 70 binned | no bin overflowed | surface only"},
        {2221,
         [](FluidSettings& s, PanelEngineReadings&) {
             s.foamCohesion = 1, s.ww2Preview = 1, s.foamBinned = 70, s.foamBinsOver = 0, s.foamBindSurfaceOnly = 0;
         },
         L"foam bins: 70 binned | no bin overflowed | WHOLE COLUMN"},
        {2221,
         [](FluidSettings& s, PanelEngineReadings&) { s.foamCohesion = 1, s.ww2Preview = 1, s.foamBinned = 700, s.foamBinsOver = 3; },
         L"foam bins: 700 binned | 3 bins got more than 128 - the foam beyond that is dropped from binding"},
        // 2210 buoyancy torque
        {2210, [](FluidSettings& s, PanelEngineReadings&) { s.rigidHydroTorque = 0; },
         L"buoyancy torque: off - bodies cannot tip. Tick REAL BUOYANCY TORQUE"},
        {2210, [](FluidSettings& s, PanelEngineReadings&) { s.rigidHydroTorque = 1, s.rigidRighting = 0.75f, s.buoyancyLever = 0.125f; },
         L"buoyancy torque: ON, lever 0.125 - but Self-righting 0.75 is still holding bodies upright. Lower it toward 0"},
        {2210, [](FluidSettings& s, PanelEngineReadings&) { s.rigidHydroTorque = 1, s.rigidRighting = 0.1f, s.buoyancyLever = 0.125f; },
         L"buoyancy torque: ON | lever (CoB-CoM) 0.125 units"},
        // 2418 GPU list
        {2418, [](FluidSettings&, PanelEngineReadings& e) { e.devices.clear(); }, L"gpu: no CUDA device found"},
        {2418,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // The chosen device index 1 puts the SIMULATING HERE marker after that card. 20.25 GB
             // free prints as 20.2 with one decimal.
             s.gpuDevice = 1;
             e.devices = {card(0, "Card A", 8, 7.5), card(1, "Card B", 24, 20.25)};
         },
         L"gpu:  [0] Card A  8 GB (7.5 free)  [1] Card B  24 GB (20.2 free)  <-- SIMULATING HERE"},
        {2418,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // A device of -1 means automatic, and the label names device 0 as the one CUDA picks.
             s.gpuDevice = -1;
             e.devices = {card(0, "Card A", 8, 7.5)};
         },
         L"gpu:  [0] Card A  8 GB (7.5 free)   (automatic: CUDA picks device 0)"},
        // 2216 VRAM
        {2216, [](FluidSettings& s, PanelEngineReadings&) { s.vramFreeMB = -1; },
         L"vram: cannot be read - the device may be lost"},
        {2216, [](FluidSettings& s, PanelEngineReadings&) { s.vramFreeMB = 300, s.vramHold = 1, s.vramReserveMB = 512; },
         L"vram: STOPPED - 300 MB free, under the 512 MB reserve. Lower Resolution or Max particles"},
        {2216, [](FluidSettings& s, PanelEngineReadings&) { s.vramFreeMB = 3000, s.vramHold = 0, s.vramGuard = 0; },
         L"vram: 3000 MB free | GUARD OFF - an allocation failure can take Max down with it"},
        {2216,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // Worked example: grid 1 GiB plus mesher 0.5 GiB show together as grid 1.5, the
             // pool's 1 GiB as particles 1.0, and whitewater's 0.25 GiB as foam 0.2. The 2.75
             // total prints as ~2.8, and 4096 MB free as 4.0 GB. The total fits, so there is no
             // warning.
             s.vramFreeMB = 4096, s.vramHold = 0, s.vramGuard = 1;
             e.vramNeed.grid = 1ull << 30;
             e.vramNeed.mesher = 1ull << 29;
             e.vramNeed.pool = 1ull << 30;
             e.vramNeed.whitewater = 1ull << 28;
         },
         L"vram: 4.0 GB free | these settings need ~2.8 GB (grid 1.5 + particles 1.0 + foam 0.2)"},
        {2216,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // A need of exactly 2 GiB against 2048 MB free already draws WILL NOT FIT.
             s.vramFreeMB = 2048, s.vramHold = 0, s.vramGuard = 1;
             e.vramNeed.pool = 2ull << 30;
         },
         L"vram: 2.0 GB free | these settings need ~2.0 GB (grid 0.0 + particles 2.0 + foam 0.0)  <-- WILL NOT FIT"},
        // 2218 resim
        {2218, [](FluidSettings& s, PanelEngineReadings&) { s.resimWW = 0; }, L"resim: off"},
        {2218, [](FluidSettings& s, PanelEngineReadings&) { s.resimWW = 1, s.playFromCache = 0; },
         L"resim: ON but CACHE PLAYBACK is off - there is no cached fluid to make foam from"},
        {2218, [](FluidSettings& s, PanelEngineReadings&) { s.resimWW = 1, s.playFromCache = 1, s.cacheStem[0] = 0; },
         L"resim: ON but no cache stem picked"},
        {2218,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A non-empty cache stem is needed to get past the stem check, so that the whitewater
             // check is the one reported.
             s.resimWW = 1, s.playFromCache = 1, s.wwEnable = 0;
             SET_TEXT(s.cacheStem, L"/tmp/shot");
         },
         L"resim: ON but ENABLE WHITEWATER is off - there is nothing for it to generate"},
        {2218,
         [](FluidSettings& s, PanelEngineReadings&) {
             // A positive resimCount gives the conversion text. Zero, in the next case, gives the
             // waiting text.
             s.resimWW = 1, s.playFromCache = 1, s.wwEnable = 1, s.resimCount = 42;
             SET_TEXT(s.cacheStem, L"/tmp/shot");
         },
         L"resim: 42 cached particles -> whitewater (the fluid is NOT being simulated)"},
        {2218,
         [](FluidSettings& s, PanelEngineReadings&) {
             s.resimWW = 1, s.playFromCache = 1, s.wwEnable = 1, s.resimCount = 0;
             SET_TEXT(s.cacheStem, L"/tmp/shot");
         },
         L"resim: ON - waiting for a cached frame that loads"},
        // 2237 cache line
        {2237, [](FluidSettings& s, PanelEngineReadings&) { s.playFromCache = 0; }, L"<keeps>"},
        {2237,
         [](FluidSettings& s, PanelEngineReadings&) {
             // The mismatch text prints the baked grid and cell size from the cache fields against
             // the live grid and gizmoCellSize.
             s.playFromCache = 1, s.cacheGridMismatch = 1, s.cacheGridNx = 10, s.cacheGridNy = 11, s.cacheGridNz = 12,
             s.cacheCellSize = 0.5f, s.liveGridNx = 20, s.liveGridNy = 21, s.liveGridNz = 22, s.gizmoCellSize = 0.25f;
         },
         L"cache: WRONG DOMAIN - baked for 10x11x12 @ 0.500, this domain is 20x21x22 @ 0.250. The particles are "
         L"outside the box. Match the domain or re-bake."},
        {2237,
         [](FluidSettings& s, PanelEngineReadings&) {
             // With the grids matching, cacheText is shown as it stands. When it is empty, the
             // next case expects the label to be left alone.
             s.playFromCache = 1, s.cacheGridMismatch = 0;
             SET_TEXT(s.cacheText, L"cache: frame 12 loaded");
         },
         L"cache: frame 12 loaded"},
        {2237, [](FluidSettings& s, PanelEngineReadings&) { s.playFromCache = 1, s.cacheGridMismatch = 0, s.cacheText[0] = 0; },
         L"<keeps>"},
        // 2167 cell size
        {2167, [](FluidSettings& s, PanelEngineReadings&) { s.gizmoTicks = 0; }, L"cell size: -"},
        {2167, [](FluidSettings& s, PanelEngineReadings&) { s.gizmoTicks = 1, s.gizmoCellSize = 1.5f, s.gizmoCellsPerTick = 1; },
         L"cell size: 1.500 units | 1 tick = 1 cell"},
        {2167, [](FluidSettings& s, PanelEngineReadings&) { s.gizmoTicks = 1, s.gizmoCellSize = 1.5f, s.gizmoCellsPerTick = 4; },
         L"cell size: 1.500 units | 1 tick = 4 cells"},
        // 2183 ocean
        {2183, [](FluidSettings& s, PanelEngineReadings&) { s.oceanOn = 0, s.oceanLevel = 2.5f; },
         L"ocean: off - tick INFINITE OCEAN. Water level (2.50) does NOTHING until then"},
        {2183, [](FluidSettings& s, PanelEngineReadings&) { s.oceanOn = 1, s.oceanFollowFill = 1, s.oceanLevel = 2.5f, s.oceanLevelUsed = 7.25f; },
         L"ocean: ON at z 7.25 (MEASURED) | Water level (2.50) is ignored - untick FOLLOW FILL LEVEL"},
        {2183, [](FluidSettings& s, PanelEngineReadings&) { s.oceanOn = 1, s.oceanFollowFill = 0, s.oceanLevel = 2.5f, s.oceanTriangles = 0; },
         L"ocean: ON at z 2.50 - nothing built yet"},
        {2183, [](FluidSettings& s, PanelEngineReadings&) { s.oceanOn = 1, s.oceanFollowFill = 0, s.oceanLevel = 2.5f, s.oceanTriangles = 800; },
         L"ocean: ON at z 2.50 | 800 triangles"},
        // 2478 animation
        {2478, [](FluidSettings& s, PanelEngineReadings&) { s.animKeys = 6, s.animControls = 2, s.animArmed = 1; },
         L"anim: 6 keys on 2 controls   [ARMED]"},
        {2478, [](FluidSettings& s, PanelEngineReadings&) { s.animKeys = 6, s.animControls = 2, s.animArmed = 0; },
         L"anim: 6 keys on 2 controls   (playing)"},
        {2478, [](FluidSettings& s, PanelEngineReadings&) { s.animKeys = 0, s.animArmed = 1; },
         L"anim: ARMED - move any slider to lay a key"},
        {2478, [](FluidSettings& s, PanelEngineReadings&) { s.animKeys = 0, s.animArmed = 0; }, L"anim: no keys"},
        // 2290 fill shape
        {2290, [](FluidSettings& s, PanelEngineReadings&) { s.fillShapeEmpty = 0; }, L"<keeps>"},
        {2290, [](FluidSettings& s, PanelEngineReadings&) { s.fillShapeEmpty = 1; },
         L"fill shape: EMPTY - object isn't a closed/watertight mesh (check Extrude Cap Start/End, or holes)"},
        // 2066 particles line
        {2066, [](FluidSettings& s, PanelEngineReadings&) { SET_TEXT(s.holdText, L"VRAM HOLD: 100 MB free"); },
         L"VRAM HOLD: 100 MB free"},
        {2066,
         [](FluidSettings& s, PanelEngineReadings&) {
             // 46666 particles print as 46.7 K through formatCount, and a drawn count of -3 shows
             // as 0. A step of 12.345 ms prints as 12.35, and a reference speed of 98.76 as 98.8.
             // The bits 0b1010 set bits 1 and 3, giving col[s0 t1 p0 c1] when s, t, p, c are read
             // from bit 0 upward. holdText is emptied so the normal line is built, not the hold
             // text.
             s.holdText[0] = 0, s.particleCount = 46666, s.drawnCount = -3, s.gridNx = 64, s.gridNy = 38, s.gridNz = 32,
             s.substepsUsed = 3, s.stepMs = 12.345f, s.displayPathBits = 0b1010, s.sharedRefSpeed = 98.76f;
         },
         L"particles: 46.7 K   shown: 0   grid: 64x38x32   sub: 3   step: 12.35 ms   col[s0 t1 p0 c1] ref=98.8"},
        // ... with the pressure solve of the last step: converged (after the line), budget spent
        // and stalled (ahead of it, where a narrow panel still shows them)
        {2066,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // With no misses, the pressure summary follows the line, and the 0.00042 residual
             // prints in exponent form as 4.2e-04.
             s.holdText[0] = 0, s.particleCount = 5, s.gridNx = s.gridNy = s.gridNz = 8, s.substepsUsed = 2;
             e.pressure.iterations = 4, e.pressure.residual = 0.00042f, e.pressure.misses = 0;
         },
         L"particles: 5   shown: 0   grid: 8x8x8   sub: 2   step: 0.00 ms   col[s0 t0 p0 c0] ref=0.0"
         L"   solve: 4 it  res 4.2e-04"},
        {2066,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // Any miss moves the summary ahead of the line as SOLVE MISSED, with the Pressure
             // iterations hint.
             s.holdText[0] = 0, s.particleCount = 5, s.gridNx = s.gridNy = s.gridNz = 8, s.substepsUsed = 2;
             e.pressure.iterations = 20, e.pressure.residual = 0.031f, e.pressure.misses = 1;
         },
         L"SOLVE MISSED: 20 it  res 3.1e-02 - raise Pressure iterations   "
         L"particles: 5   shown: 0   grid: 8x8x8   sub: 2   step: 0.00 ms   col[s0 t0 p0 c0] ref=0.0"},
        {2066,
         [](FluidSettings& s, PanelEngineReadings& e) {
             // A stalled solve swaps the hint for raising Min substeps.
             s.holdText[0] = 0, s.particleCount = 5, s.gridNx = s.gridNy = s.gridNz = 8, s.substepsUsed = 2;
             e.pressure.iterations = 9, e.pressure.residual = 0.2f, e.pressure.misses = 2, e.pressure.stalled = true;
         },
         L"SOLVE MISSED: 9 it  res 2.0e-01 - stalled, raise Min substeps   "
         L"particles: 5   shown: 0   grid: 8x8x8   sub: 2   step: 0.00 ms   col[s0 t0 p0 c0] ref=0.0"},
        // 2067 vent
        {2067, [](FluidSettings& s, PanelEngineReadings&) { s.ventText[0] = 0; }, L"vent: quiet"},
        {2067, [](FluidSettings& s, PanelEngineReadings&) { SET_TEXT(s.ventText, L"vent: up=3.0 WALL"); }, L"vent: up=3.0 WALL"},
    };
    // An index loop lets the failure message name the case number.
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A fresh Fixture per case keeps each expectation independent of the cases run before it.
        Fixture f;
        cases[i].setup(f.s, f.e);
        EXPECT_EQ(textFor(f.s, f.e, cases[i].id), cases[i].text) << "case " << i << " label " << cases[i].id;
    }
}

// Checks that over-long texts are cut to a fixed length while keeping their start and the key
// parts.
TEST(PanelStatusTexts, LongTextsAreCut) {
    Fixture f;
    FluidSettings& s = f.s;
    // Granular on with no snow grains makes the avalanche text long enough to be cut and adds the
    // "none seeded" form of the snow part.
    s.avOn = 1, s.avPackVolume = 10, s.avSteps = 3, s.avSlabRelease = 0, s.avMovingCells = 40,
    s.avFlowVolume = 5, s.avMassError = 0.0001f, s.avDomainSnow = 1, s.snowGrains = 0, s.granular = 1;
    std::wstring av = textFor(s, f.e, 2395);
    // 239 is the length this text is cut to. rfind at position 0 is a prefix test, so the start of
    // the text must survive the cut.
    EXPECT_EQ(av.size(), 239u);
    EXPECT_EQ(av.rfind(L"avalanche: 40 cells moving | 5 in flow", 0), 0u)
        << std::string(av.begin(), av.end());
    EXPECT_NE(av.find(L"POOL IS SNOW: none seeded"), std::wstring::npos);
    // Device 3 is the fourth card, so the chosen card is among those still listed.
    s.gpuDevice = 3;
    f.e.devices.clear();
    // Six cards with 120-character names of A to F give a list far longer than the label allows.
    // card truncates each name to its buffer.
    for (int i = 0; i < 6; ++i) f.e.devices.push_back(card(i, std::string(120, char('A' + i)).c_str(), 8, 4));
    std::wstring gpus = textFor(s, f.e, 2418);
    // 511 is the length the device list is cut to.
    EXPECT_EQ(gpus.size(), 511u);
    // Only cards 0 to 3 appear, so the fourth card's name, starting with D, must be present and
    // [4] absent.
    EXPECT_EQ(gpus.find(L"[4]"), std::wstring::npos) << "only the first four cards are listed";
    EXPECT_NE(gpus.find(L"[3] DDDD"), std::wstring::npos);
}

// Through the timer: the temperature the thermal hold reads, and the labels it writes.
class PanelStatusTimer : public PanelTest {
protected:
    // The tick-count override is cleared before the base teardown, so the next test starts from
    // the real tick source.
    void TearDown() override {
        pfxWinClearTickCount();
        PanelTest::TearDown();
    }
    // A fixed starting time, shared by every tick, so tests can set it before the panel opens.
    uint64_t now_ = 5000000;
    // The tick count is moved forward before the timers run, so code that reads the tick count
    // inside a timer sees the same time.
    void tick() {
        now_ += 34;  // one period of the 33-ms status timer
        pfxWinSetTickCount(now_);
        pfxWinRunTimers(now_);
    }
};

// Checks that the temperature reading follows the card while telemetry answers, and drops to 0
// when it stops or the panel goes away.
TEST_F(PanelStatusTimer, TemperatureIsReadWhileTheCardAnswers) {
    // The default config is assumed to hold a first card, which is indexed directly here.
    PfxSimConfig cfg;
    cfg.cards[0].temperatureC = 93;
    pfxSimConfigure(cfg);
    // The clock is set before the panel opens, so its timers start counting from now_.
    pfxWinSetTickCount(now_);
    HWND p = open();
    ASSERT_NE(p, nullptr);
    tick();
    // The timer copies the card's temperature into the settings block, and the GPU label starts
    // with the same value.
    EXPECT_EQ(settingsBlock().gpuTempC, 93);
    EXPECT_EQ(textOf(item(2249)).rfind(L"gpu: 93 C", 0), 0u);
    // Telemetry stops answering: the hot reading must not hold stepping for good.
    cfg.failNvmlInit = true;
    cfg.cards[0].temperatureC = 0;
    pfxSimConfigure(cfg);
    tick();
    EXPECT_EQ(settingsBlock().gpuTempC, 0);
    // Restoring telemetry brings the reading back on the next tick.
    cfg.cards[0].temperatureC = 93;
    cfg.failNvmlInit = false;
    pfxSimConfigure(cfg);
    tick();
    EXPECT_EQ(settingsBlock().gpuTempC, 93);
    // Destroying the panel must also clear the reading, as the expectation's message states.
    destroyPanel();
    EXPECT_EQ(settingsBlock().gpuTempC, 0) << "without its only writer the reading is dropped";
}

// Checks that with no cards configured both GPU labels show their none state and the temperature
// reads 0.
TEST_F(PanelStatusTimer, NoCardReadsAsNotRead) {
    PfxSimConfig cfg;
    cfg.cards.clear();
    pfxSimConfigure(cfg);
    pfxWinSetTickCount(now_);
    HWND p = open();
    ASSERT_NE(p, nullptr);
    tick();
    EXPECT_EQ(textOf(item(2249)), L"gpu: --");
    EXPECT_EQ(textOf(item(2418)), L"gpu: no CUDA device found");
    EXPECT_EQ(settingsBlock().gpuTempC, 0);
}

// Checks that with two cards the chosen one carries the marker.
TEST_F(PanelStatusTimer, TwoCardsMarkTheChosenOne) {
    PfxSimConfig cfg;
    cfg.cards = {PfxSimCard{}, PfxSimCard{}};
    cfg.cards[1].name = "Second card";
    pfxSimConfigure(cfg);
    // The device choice is set before the panel opens, so the first tick already marks card 1.
    settingsBlock().gpuDevice = 1;
    pfxWinSetTickCount(now_);
    ASSERT_NE(open(), nullptr);
    tick();
    std::wstring list = textOf(item(2418));
    // The expected "8 GB" is what a default PfxSimCard reports here.
    EXPECT_NE(list.find(L"[1] Second card  8 GB"), std::wstring::npos)
        << std::string(list.begin(), list.end());
    EXPECT_NE(list.find(L"<-- SIMULATING HERE"), std::wstring::npos);
    // The marker must come after the [1] entry, not after card 0.
    EXPECT_GT(list.find(L"<-- SIMULATING HERE"), list.find(L"[1]"));
}

// Checks that a notice is shown once, that a command's result stays until the timer's text
// changes, and that unchanged texts are not rewritten.
TEST_F(PanelStatusTimer, NoticesShowOnceAndCommandResultsStayReadable) {
    pfxWinSetTickCount(now_);
    ASSERT_NE(open(), nullptr);
    tick();
    // This is the same block the panel reads, so writes here take effect on the next tick.
    FluidSettings& s = settingsBlock();
    copyToUtf16Buffer(L"export: OK - 5 particles", s.noticeText, std::size(s.noticeText));
    tick();
    EXPECT_EQ(textOf(item(2127)), L"export: OK - 5 particles");
    // After showing a notice, the timer empties noticeText.
    EXPECT_EQ(s.noticeText[0], 0) << "a notice is shown once";
    tick();
    // With noticeText empty, the composer leaves label 2127 alone, so the notice text remains.
    EXPECT_EQ(textOf(item(2127)), L"export: OK - 5 particles") << "it stays until another arrives";
    // A command writes its result into a label the timer also writes: it stays until the
    // timer's own text changes.
    setStatusText(2218, L"bake: whitewater written into 3 frame(s). Scrub the timeline to see it.");
    // The timer's own text for 2218 is the same as on the previous tick, so it does not overwrite
    // the command result.
    tick();
    EXPECT_EQ(textOf(item(2218)), L"bake: whitewater written into 3 frame(s). Scrub the timeline to see it.");
    // Turning resim on with playback off changes the timer's text, and the new text replaces the
    // command result.
    s.resimWW = 1;
    s.playFromCache = 0;
    tick();
    EXPECT_EQ(textOf(item(2218)),
              L"resim: ON but CACHE PLAYBACK is off - there is no cached fluid to make foam from");
    // An unchanged text sends no WM_SETTEXT.
    int before = pfxWinSetTextCount(item(2066)), mesh = pfxWinSetTextCount(item(2293));
    tick();
    tick();
    // Two ticks with nothing changed send no text to either label.
    EXPECT_EQ(pfxWinSetTextCount(item(2066)), before);
    EXPECT_EQ(pfxWinSetTextCount(item(2293)), mesh);
    // Changing only the particle count rewrites only label 2066, and only once.
    s.particleCount = 1234;
    tick();
    EXPECT_EQ(pfxWinSetTextCount(item(2066)), before + 1);
    EXPECT_EQ(pfxWinSetTextCount(item(2293)), mesh);
}

// Checks that the device list is refreshed at most every two seconds.
TEST_F(PanelStatusTimer, DeviceListIsTakenAtMostEveryTwoSeconds) {
    PfxSimConfig cfg;
    pfxSimConfigure(cfg);
    pfxWinSetTickCount(now_);
    ASSERT_NE(open(), nullptr);
    tick();
    std::wstring first = textOf(item(2418));
    cfg.cards.push_back(PfxSimCard{});
    cfg.cards[1].name = "Hot-plugged";
    pfxSimConfigure(cfg);
    // 50 ticks of 34 ms make 1700 ms, under two seconds since the first read, so the hot-plugged
    // card is not listed yet.
    for (int i = 0; i < 50; ++i) tick();  // 1.7 s
    EXPECT_EQ(textOf(item(2418)), first);
    // 10 more ticks bring the total to 2040 ms, past two seconds, so the list is taken again and
    // shows the new card.
    for (int i = 0; i < 10; ++i) tick();
    EXPECT_NE(textOf(item(2418)).find(L"[1] Hot-plugged"), std::wstring::npos);
}

}  // namespace
