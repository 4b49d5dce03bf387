#pragma once
// FluidSettings: the one process-wide settings record of the fluid plug-in.
//
// The record holds every panel setting, the one-shot requests that the panel and the object pass
// to the next frame evaluation, the status numbers the evaluation writes back, and nine status
// texts. There is no per-object copy: every fluid object reads and writes this record, and it is
// saved raw into the scene (chunk 0x1000, settings_chunks.h). Its byte layout is therefore a file
// format: 5,388 bytes, little-endian, natural alignment, padding bytes kept and saved. Every field
// offset is pinned by a static_assert in fluid_settings.cpp, so a moved field cannot build.
//
// Types: float (IEEE single), int32_t, uint8_t for the one-byte switches (never C++ bool: a scene
// may store 2 and it must come back as 2), char16_t[N] for UTF-16 texts (zero-terminated; empty
// means the first unit is 0, the rest of the buffer is left as it was).
//
// Everything outside this file reaches the record through settingsBlock(), which applies the
// factory defaults the first time it is called. Only the host's main thread touches it; no lock.
#include <cstddef>
#include <cstdint>

struct FluidSettings {
    // 0: Domain X; control 2001; preset key
    float domX;
    // 4: Domain Y; control 2002; preset key
    float domY;
    // 8: Domain Z; control 2003; preset key
    float domZ;
    // 12: Resolution (longest axis); longest-axis cells; the grid setup clamps it to 16..1024; control 2000;
    // preset key
    int32_t resolution;
    // 16: Max particles: ceiling of the particle pool; clamped to 1,000..100,000,000 when the solver is set
    // up; control 2004; preset key
    int32_t maxParticles;
    // 20: Fill height; control 2005; preset key
    float fillHeight;
    // 24: Gravity; control 2006; preset key
    float gravity;
    // 28: FLIP ratio (0 calm - 1 splashy); control 2007; preset key
    float flipRatio;
    // 32: Min substeps; control 2008; preset key
    int32_t substeps;
    // 36: Max substeps (production); control 2013; preset key
    int32_t maxSubsteps;
    // 40: CFL (cells / substep); control 2014; preset key
    float cfl;
    // 44: RK2 ADVECTION (accurate); control 2018; preset key
    uint8_t rk2;
    uint8_t pad45_[3];  // 45: alignment padding (kept, saved)
    // 48: Viscosity (5000 = stiff lava); control 2015; preset key
    float viscosity;
    // 52: Viscosity iterations; control 2016; preset key
    int32_t viscIters;
    // 56: Velocity damping; control 2017; preset key
    float damping;
    // 60: Pressure iterations; control 2009; preset key
    int32_t pressureIters;
    // 64: Time scale; dt = timeScale / frame rate; control 2010; preset key
    float timeScale;
    // 68: substeps taken by the last simulated frame
    int32_t substepsUsed;
    // 72: UTF-16 text, zero-terminated. headline that replaces the particle-count status line while not empty
    // (VRAM hold, thermal hold, blocked solver); written by the frame evaluation
    char16_t holdText[128];
    // 328: reference speed of the last viewport colouring (-1 = none); written by the legacy viewport drawing
    float sharedRefSpeed;
    // 332: last GPU temperature in degrees Celsius, read by the panel's status timer; drives the thermal hold
    // (91 or more holds, 1..84 releases)
    int32_t gpuTempC;
    // 336: bit set of the display paths the last draw took: bit 0 speed markers, 1 temperature markers, 2
    // point display, 3 cache, 4 staged, 5 dot mesh, 6 tets, 7 surface, 8 legacy drawing entered, 9 graphics
    // window obtained, 10 fluid markers drawn
    int32_t displayPathBits;
    // 340: UTF-16 text, zero-terminated. fountain and vent diagnostic line shown by status label 2067 (empty:
    // the panel shows a quiet state)
    char16_t ventText[160];
    // 660: set when FILL FROM OBJECT produced no solid cell; the panel shows its empty-shape message once and
    // clears it
    uint8_t fillShapeEmpty;
    // 661: ENABLE WHITEWATER; control 2060; preset key
    uint8_t wwEnable;
    // 662: FOAM system; control 2460; preset key
    uint8_t foamOn;
    // 663: SPLASH system; control 2461; preset key
    uint8_t splashOn;
    // 664: BUBBLE system; control 2462; preset key
    uint8_t bubbleOn;
    // 665: MIST system; control 2463; preset key
    uint8_t mistOn;
    uint8_t pad666_[2];  // 666: alignment padding (kept, saved)
    // 668: on/off switch (0/1). SHOW VOXEL GRID (solver's own cells); control 2457; preset key
    int32_t gridShow;
    // 672: Voxel view axis (0 side X/1 side Y/2 top Z); control 2458; preset key
    int32_t gridAxis;
    // 676: Voxel view slice; control 2459; preset key
    float gridSlice;
    // 680: reserved; factory value 0; nothing reads it
    int32_t fsReserved1;
    // 684: reserved; factory value 0; nothing reads it
    int32_t fsReserved2;
    // 688: Emission rate; control 2030; preset key
    float wwRate;
    // 692: Speed threshold; control 2031; preset key
    float wwThresh;
    // 696: Whitewater particles; whitewater pool size; grid setup clamps 0..300,000,000 (65,536 when
    // whitewater is off); control 2032; preset key
    int32_t wwMax;
    // 700: Foam life (s); control 2039; preset key
    float foamLife;
    // 704: Spray life (s); control 2040; preset key
    float sprayLife;
    // 708: Bubble life (s); control 2041; preset key
    float bubbleLife;
    // 712: Foam streak spacing; control 2033
    float foamStreakSpacing;
    // 716: Foam streak length (along flow); control 2034
    float foamStreakLength;
    // 720: Bubble buoyancy; control 2042; preset key
    float buoyancy;
    // 724: Air drag (spray); control 2043; preset key
    float airDrag;
    // 728: Volume conserve (anti-flatten); control 2011; preset key
    float volumeStiff;
    // 732: Particle separation; control 2012; preset key
    float sepStrength;
    // 736: Emission rate (x1000 / s); control 2082; preset key
    float emitRate;
    // 740: Emission speed; control 2083; preset key
    float emitSpeed;
    // 744: Wind X; control 2084; preset key
    float windX;
    // 748: Wind Y; control 2085; preset key
    float windY;
    // 752: Vortex (whirlpool); control 2086; preset key
    float vortex;
    // 756: Turbulence; control 2087; preset key
    float turbulence;
    // 760: Cohesion (body form); control 2094; preset key
    float cohesion;
    // 764: Mode: 0 pad 1 ringIN 2 ringOUT 3 pulse 4 XY 5 SWELL; control 2114; preset key
    int32_t waveMode;
    // 768: Wave amplitude; control 2095; preset key
    float waveAmp;
    // 772: Wave direction (deg around Z); control 2251
    float waveDir;
    // 776: Wave spacing (wavelength); control 2115; preset key
    float waveSpacing;
    // 780: Wave frequency (Hz); control 2097; preset key
    float waveFreq;
    // 784: TEMPERATURE ENABLED; control 2241
    uint8_t thermalOn;
    uint8_t pad785_[3];  // 785: alignment padding (kept, saved)
    // 788: Surface cooling (crust speed /s); control 2242
    float surfaceCooling;
    // 792: Core cooling (/s); control 2243
    float coreCooling;
    // 796: Heat conduction; control 2244
    float heatConduction;
    // 800: Cold rigidity (snow pack); control 2245
    float coldRigidity;
    // 804: Strand stretchiness; control 2246
    float strandStretch;
    // 808: Strand tear threshold; control 2247
    float strandTear;
    // 812: GRANULAR (snow / sand); control 2265
    uint8_t granular;
    uint8_t pad813_[3];  // 813: alignment padding (kept, saved)
    // 816: Yield stress (slip tolerance); control 2266
    float grainYield;
    // 820: Grain cohesion (packing); control 2267
    float grainCohesion;
    // 824: Splash spawn (droplets per event); control 2268
    int32_t splashSpawn;
    // 828: Foam spawn (surface density); control 2314
    int32_t foamSpawn;
    // 832: Foam spawn spread; control 2315
    float foamSpawnSpread;
    // 836: Emit: speed weight; control 2333
    float wwEmitSpeedWeight;
    // 840: Emit: churn weight; control 2334
    float wwEmitChurnWeight;
    // 844: Emit: converge weight; control 2335
    float wwEmitConvergeWeight;
    // 848: Emit: wave-edge weight; control 2336
    float wwEmitEdgeWeight;
    // 852: Mist spawn (impact powder); control 2337
    int32_t mistSpawn;
    // 856: Mist lifetime (s); control 2338
    float mistLife;
    // 860: on/off switch (0/1). SAND BED (river floor, own pool); control 2347
    int32_t sandBed;
    // 864: Sand depth (% of fill); control 2348
    int32_t sandDepth;
    // 868: on/off switch (0/1). SHOW FLUID POINTS (with mesh); control 2432
    int32_t meshShowPoints;
    // 872: on/off switch (0/1). DEEP BUBBLES (trapped air); control 2433
    int32_t deepBubbles;
    // 876: Fluid dot shape (0tet 1oct 2sph); control 2434
    int32_t dotShape;
    // 880: WW dot shape - master (0tet 1oct 2sph); control 2435
    int32_t wwDotShape;
    // 884: Collider quality (1-3); control 2436
    int32_t colQuality;
    // 888: on/off switch (0/1). OCEAN FOAM FIELD (lace patterns); control 2437
    int32_t foamField;
    // 892: Foam lace sharpen (0-1); control 2438
    float laceSharpen;
    // 896: FIRE ENABLE (embers + smoke from hot fluid); control 2324
    uint8_t fireOn;
    uint8_t pad897_[3];  // 897: alignment padding (kept, saved)
    // 900: Temperature threshold; control 2325
    float fireTempThreshold;
    // 904: Ember life (s); control 2326
    float emberLife;
    // 908: Smoke life (s); control 2327
    float smokeLife;
    // 912: fire-group value; factory value 120, also written by presets; nothing reads it
    float fireReserved1;
    // 916: fire-group value; factory value 0.55, also written by presets; nothing reads it
    float fireReserved2;
    // 920: fire-group value; factory value 1.4, also written by presets; nothing reads it
    float fireReserved3;
    // 924: A: no pressure warm start; control 2316
    uint8_t bisectNoWarmStart;
    // 925: B: no air scrub; control 2317
    uint8_t bisectNoAirScrub;
    // 926: C: no rest calm; control 2318
    uint8_t bisectNoRestCalm;
    // 927: D: legacy viscosity path; control 2319
    uint8_t bisectLegacyViscosity;
    // 928: E: no settle ramp; control 2320
    uint8_t bisectNoSettleRamp;
    // 929: F: NO volume correction (decisive); control 2321
    uint8_t bisectNoVolumeCorrection;
    // 930: G: NO particle separation (decisive); control 2322
    uint8_t bisectNoSeparation;
    // 931: COLOR BY TEMPERATURE (lava ramp); control 2248
    uint8_t colorByTemp;
    // 932: POINT DISPLAY (flat, vertex-style, fastest); control 2256
    uint8_t pointDisplay;
    uint8_t pad933_[3];  // 933: alignment padding (kept, saved)
    // 936: Engine: 0 V-Ray  1 Corona; control 2137
    int32_t shaderRenderer;
    // 940: inspected channel 0 speed, 1 temperature, 2 vorticity, 3 density, 4 tear; shared by the Channel
    // combo 2449 (whose first row leaves it and sets displayChannel to -1) and the Debug slider 2255; copied
    // into displayChannel clamped to 0..4
    int32_t debugChannel;
    // 944: one-shot request of the FILL FROM OBJECT button (2288): the next evaluation voxelises the fill
    // shapes, fills them and clears it
    uint8_t fillFromObjectRequest;
    uint8_t pad945_[3];  // 945: alignment padding (kept, saved)
    // 948: Particles per voxel; particles per filled cell at FILL & RESET and FILL FROM OBJECT; control 2289
    int32_t particlesPerVoxel;
    // 952: DOMAIN IS DYNAMIC (it falls / tumbles); control 2269
    uint8_t dynDomain;
    uint8_t pad953_[3];  // 953: alignment padding (kept, saved)
    // 956: Container mass vs water; control 2270
    float dynMass;
    // 960: Container bounce; control 2271
    float dynBounce;
    // 964: Container friction; control 2272
    float dynFriction;
    // 968: Container tumble (spin freedom); control 2279
    float dynTumble;
    // 972: COLLIDE WITH WORLD FLOOR (Z=0); control 2280
    uint8_t dynFloor;
    // 973: FLOATING BODIES ENABLED; control 2261
    uint8_t rigidOn;
    uint8_t pad974_[2];  // 974: alignment padding (kept, saved)
    // 976: Body density (1 = neutral); control 2262
    float rigidDensity;
    // 980: Flow drag on body; control 2263
    float rigidDrag;
    // 984: Rocking / spin response; control 2264
    float rigidSpin;
    // 988: COLLISION ENABLED; control 2252
    uint8_t collisionOn;
    // 989: PURGE INSIDE SOLIDS (full interior); control 2253
    uint8_t colPurge;
    uint8_t pad990_[2];  // 990: alignment padding (kept, saved)
    // 992: Proxy: 0 concave 1 convex 2 box; control 2282
    int32_t colProxy;
    // 996: Open -X; control 2273
    uint8_t openNegX;
    // 997: Open +X; control 2274
    uint8_t openPosX;
    // 998: Open -Y; control 2275
    uint8_t openNegY;
    // 999: Open +Y; control 2276
    uint8_t openPosY;
    // 1000: Open -Z (floor); control 2277
    uint8_t openNegZ;
    // 1001: Open +Z (ceiling); control 2278
    uint8_t openPosZ;
    uint8_t pad1002_[2];  // 1002: alignment padding (kept, saved)
    // 1004: Collider friction; control 2092; preset key
    float colFriction;
    // 1008: Collider bounce; control 2093; preset key
    float colBounce;
    // 1012: SOLID INTERIORS (off = shell); control 2098; preset key
    uint8_t solidInteriors;
    uint8_t pad1013_[3];  // 1013: alignment padding (kept, saved)
    // 1016: Collision offset (cells); control 2116; preset key
    int32_t colOffset;
    // 1020: Gravity scale (it multiplies gravity only); control 2091; preset key
    float sceneScale;
    // 1024: AUDIO DRIVES THE WATER; control 2120
    uint8_t audioOn;
    uint8_t pad1025_[3];  // 1025: alignment padding (kept, saved)
    // 1028: Mode: 0 bass-pulse 1 waves 2 churn; control 2121
    int32_t audioMode;
    // 1032: Audio gain; control 2122
    float audioGain;
    // 1036: Audio radius (horizontal); control 2123
    float audioRadius;
    // 1040: Audio surface focus; control 2124
    float audioFocus;
    // 1044: Explosion radius; control 2088; preset key
    float expRadius;
    // 1048: Explosion power; control 2089; preset key
    float expPower;
    // 1052: one-shot request of the EXPLODE button (2090): the next evaluation applies the explosion
    // (expRadius, expPower x sceneScale) and clears it
    uint8_t explodeRequest;
    uint8_t pad1053_[3];  // 1053: alignment padding (kept, saved)
    // 1056: Viewport particles (0 = none, max = all); control 2044; preset key
    int32_t displayMax;
    // 1060: Dot cloud ceiling (verts in the host mesh); control 2049; preset key
    int32_t cloudCeiling;
    // 1064: Fluid dot size; control 2047; preset key
    float particleSize;
    // 1068: Whitewater dot size (master); control 2048; preset key
    float wwSize;
    // 1072: COLOR BY SPEED; control 2062; preset key
    uint8_t colorBySpeed;
    // 1073: SHOW WHITEWATER; control 2061; preset key
    uint8_t showWW;
    // 1074: MESH DOTS IN VIEWPORT (heavy); control 2019; preset key
    uint8_t meshInViewport;
    // 1075: BUILD SURFACE MESH; control 2020; preset key
    uint8_t surfaceMesh;
    // 1076: Surface level (lower = fatter); control 2021; preset key
    float meshIsoLevel;
    // 1080: Kernel radius (SIM cells); control 2022; preset key
    float meshSplatRadius;
    // 1084: Method: 0 blobby  1 smooth (ocean/lava); control 2023; preset key
    int32_t meshMode;
    // 1088: Mesh detail (x solver grid); control 2024; preset key
    float meshDetail;
    // 1092: Surface smoothing (passes); control 2025; preset key
    float meshSmooth;
    // 1096: WELD VERTICES (smooth normals); control 2291; preset key
    uint8_t meshWeld;
    uint8_t pad1097_[3];  // 1097: alignment padding (kept, saved)
    // 1100: Vertex color: 0 off 1 heat 2 speed; control 2026; preset key
    int32_t meshColorMode;
    // 1104: FOAM SHELL (off = foam stays PARTICLES); control 2292; preset key
    uint8_t meshFoamLayer;
    uint8_t pad1105_[3];  // 1105: alignment padding (kept, saved)
    // 1108: Foam surface level; control 2027; preset key
    float meshFoamIso;
    // 1112: Foam kernel radius (SIM cells); control 2028; preset key
    float meshFoamRadius;
    // 1116: Foam detail (x surface detail); control 2029; preset key
    float meshFoamDetail;
    // 1120: Micro waves amount (0 = off); control 2301; preset key
    float meshMicroAmp;
    // 1124: Micro waves wavelength; control 2302; preset key
    float meshMicroScale;
    // 1128: Surface anisotropy (0=balls 1=sheets); control 2303
    float meshAnisotropy;
    // 1132: CAP WAVE (close volume; off = surface only); control 2304
    uint8_t meshCapWave;
    uint8_t pad1133_[3];  // 1133: alignment padding (kept, saved)
    // 1136: Replicate x (0 = off); control 2305
    int32_t replicateCount;
    // 1140: Replicate radius (scene units); control 2306
    float replicateRadius;
    // 1144: Replicate velocity jitter; control 2307
    float replicateJitter;
    // 1148: Foam erosion (shear tears foam); control 2308
    float foamErosion;
    uint8_t reserved1152_[8];  // 1152: reserved, written as zero, ignored when read
    // 1160: on/off switch (0/1). NARROW BAND (deep-water saver); control 2331
    int32_t narrowBand;
    // 1164: Band width (cells); control 2332
    int32_t bandWidth;
    // 1168: RAM CACHE (play once, then scrub free); control 2238
    uint8_t ramCache;
    // 1169: set by FILL & RESET, by unticking RAM CACHE and by the preset base; on reset the RAM cache is
    // cleared when set or when RAM CACHE is off, then cleared
    uint8_t ramCacheClearRequest;
    // 1170: set while a cached frame is shown that holds no surface mesh although meshing is on (the panel
    // adds a note to its cache status)
    uint8_t ramCacheNoMesh;
    uint8_t pad1171_[1];  // 1171: alignment padding (kept, saved)
    // 1172: RAM cache budget (GB); budget = GB x 2^30 bytes (minimum 1 GB); control 2239
    int32_t ramCacheGB;
    // 1176: frames held in the RAM cache
    int32_t ramCacheFrames;
    // 1180: RAM cache bytes used / 2^30
    float ramCacheUsedGB;
    // 1184: first floating body: voxels under water
    int32_t probeSubmerged;
    // 1188: first floating body: voxel count
    int32_t probeVoxels;
    // 1192: first floating body: submerged fraction
    float probeFraction;
    // 1196: first floating body: waterline cell (-1 = none)
    int32_t probeWaterline;
    // 1200: triangles in the last surface mesh
    int32_t meshTriangles;
    // 1204: mesh detail actually used (lower than meshDetail when reduced to fit VRAM)
    float meshDetailUsed;
    // 1208: LIVE RUN (ignore timeline); Load clears it; control 2064
    uint8_t liveRun;
    // 1209: SIM WITH TIMELINE; control 2063
    uint8_t simWithTimeline;
    // 1210: one-shot FILL & RESET request: set by 2065, by the RAM CACHE toggle, by the preset base, by a
    // grid re-allocation and after Load; the next evaluation resets and clears it
    uint8_t resetRequest;
    // 1211: AUTO RESET ON REWIND; control 2233
    uint8_t autoResetOnRewind;
    // 1212: STRICT +1 STEP (no scrub fast-fwd); control 2234
    uint8_t strictStep;
    uint8_t pad1213_[3];  // 1213: alignment padding (kept, saved)
    // 1216: Sequence from frame; control 2142
    int32_t seqFrom;
    // 1220: Sequence to frame; control 2143
    int32_t seqTo;
    // 1224: PLAY FROM CACHE (scrub any way); control 2236
    uint8_t playFromCache;
    uint8_t pad1225_[1];  // 1225: alignment padding (kept, saved)
    // 1226: UTF-16 text, zero-terminated. stem of the particle cache sequence to play, chosen by LOAD .PEL
    // SEQUENCE; empty = none
    char16_t cacheStem[260];
    uint8_t pad1746_[2];  // 1746: alignment padding (kept, saved)
    // 1748: one-shot OBJ export request: 1 water surface (2294), 2 foam shell (2295); cleared after the
    // export
    int32_t objExportRequest;
    // 1752: true while OFFLINE SIM runs (set and restored by the offline bake)
    uint8_t offlineRunning;
    uint8_t pad1753_[3];  // 1753: alignment padding (kept, saved)
    // 1756: files written by the offline simulation: 0 pel, 1 prt, 2 both; control 2309
    int32_t offlineFormat;
    // 1760: Jet lift (vertical fluid push); control 2311
    float rigidJetLift;
    // 1764: Sleep threshold (cells/s, 0=off); control 2312
    float sleepThreshold;
    // 1768: Wake tolerance (cells/s); control 2313
    float wakeTolerance;
    // 1772: UTF-16 text, zero-terminated. path chosen for the pending OBJ export; cleared after the export
    char16_t objExportPath[260];
    // 2292: UTF-16 text, zero-terminated. one-shot notice (export results); the panel timer shows it in label
    // 2127 once and clears it
    char16_t noticeText[160];
    // 2612: live fluid particles after the last evaluation
    int32_t particleCount;
    // 2616: particles drawn by the viewport last evaluation
    int32_t drawnCount;
    // 2620: lowest drawn count since the last reset (2,000,000,000 after a reset)
    int32_t minDrawnCount;
    // 2624: number of fill/resets done
    int32_t resetCount;
    // 2628: count of re-oriented faces printed by the diagnostic log; nothing but the factory defaults writes
    // it, so it stays 0
    int32_t facesReoriented;
    // 2632: wall time of the last simulated frame in ms
    float stepMs;
    // 2636: grid cells along X of the allocated solver grid
    int32_t gridNx;
    // 2640: grid cells along Y
    int32_t gridNy;
    // 2644: grid cells along Z
    int32_t gridNz;
    // 2648: Burn rate (fuel/s); control 2328
    float burnRate;
    // 2652: Heat release (temp/fuel unit); control 2329
    float heatRelease;
    // 2656: Foam lace fade /s (low=lingers); control 2439
    float laceFade;
    // 2660: Foam filament tear (x stretch, 1=off); control 2440
    float laceTear;
    // 2664: Ramp white point (percentile); control 2441
    float rampWhitePoint;
    // 2668: Ramp bias (<1 whiter, >1 bluer); control 2442
    float rampBias;
    // 2672: on/off switch (0/1). RAMP MANUAL (fixed velocity window); control 2443
    int32_t rampManual;
    // 2676: Ramp min velocity (dark blue); control 2444
    float rampMin;
    // 2680: Ramp max velocity (white); control 2445
    float rampMax;
    // 2684: Ramp jitter (0 = exact velocity); control 2446
    float rampJitter;
    // 2688: UTF-16 text, zero-terminated. colour statistics line of the last read-back (speed range, median,
    // colour window), printed by the diagnostic log
    char16_t colorText[200];
    // 3088: lowest value of the displayed channel on the last read-back (FIT COLOUR WINDOW)
    float measuredMin;
    // 3092: highest value of the displayed channel on the last read-back
    float measuredMax;
    // 3096: 95th percentile of the displayed channel on the last read-back
    float measuredP95;
    // 3100: inspector channel (0..4) whose colour window rampMin/rampMax hold; display and meshing read it as
    // the active channel; switching stores the window into channelRampMin/Max and loads the new one
    int32_t rampChannel;
    // 3104: stored colour-window minimum per channel (speed, temperature, vorticity, density, tear)
    float channelRampMin[5];
    // 3124: stored colour-window maximum per channel
    float channelRampMax[5];
    // 3144: measured minimum per channel on the last read-back
    float channelDataMin[5];
    // 3164: measured maximum per channel on the last read-back
    float channelDataMax[5];
    // 3184: per channel: 1 once it has been measured
    int32_t channelMeasured[5];
    // 3204: on/off switch (0/1). RANK COLOUR (slowest->fastest, full ramp); control 2452
    int32_t rankColour;
    // 3208: Thin-sheet radius (1 = uniform); control 2455
    float meshThinSheet;
    // 3212: Smooth keeps features (0 = old blur); control 2456; preset key
    float meshFeature;
    // 3216: Clustering (cold clings harder); control 2464
    float coldClustering;
    // 3220: channel the viewport colours by: -1 = follow the colour mode checkboxes, 0..4 = debugChannel
    // clamped
    int32_t displayChannel;
    // 3224: on/off switch (0/1). CHANNEL RAMP (each channel its own colors); control 2453
    int32_t channelRamp;
    // 3228: Render particles (0 = ALL simulated); control 2045; preset key
    int32_t renderMax;
    // 3232: surface mesh build time of the last frame, ms
    float surfaceMs;
    // 3236: time spent on the surface velocity channel in the last frame, ms
    float surfaceVelMs;
    // 3240: on/off switch (0/1). FLAT MODE (sim only, zero display cost); control 2046; preset key
    int32_t flatMode;
    // 3244: on/off switch (0/1). DOT CLOUD (ALL particles, faceless dots); control 2465; preset key
    int32_t dotCloud;
    // 3248: on/off switch (0/1). EMITTERS ONLY (empty start - no domain fill); control 2077; preset key
    int32_t emitterOnly;
    // 3252: vertices in the viewport dot cloud (-1 = none yet)
    int32_t cloudVerts;
    // 3256: state of a host node display flag that the bounding-box query switches off and reads back;
    // printed by the diagnostic log; -1 = never queried
    int32_t nodeTicksState;
    // 3260: emitter particles wanted this step (emitRate x 1000 x dt); -2 = no emitter nodes; -1 = never run
    int32_t emitWanted;
    // 3264: particles actually born by the emitters this step (-1 = never run)
    int32_t emitMade;
    // 3268: Foam bind (lace strength, 0=off); control 2035; preset key
    float foamBind;
    // 3272: Foam bind radius (sim cells); control 2036; preset key
    float foamBindRadius;
    // 3276: on/off switch (0/1). WW 2.0 CLASSES (domain paints spray/foam); control 2037; preset key
    int32_t ww2Preview;
    // 3280: Spray air turbulence; control 2038; preset key
    float sprayAirTurb;
    // 3284: UTF-16 text, zero-terminated. status line of cache playback and bakes, shown by status label 2237
    char16_t cacheText[200];
    // 3684: RENDER dot size x (viewport unchanged); control 2466; preset key
    float psRenderMult;
    // 3688: Foam size x; control 2467; preset key
    float psFoamSize;
    // 3692: Spray size x; control 2468; preset key
    float psSpraySize;
    // 3696: Bubble size x; control 2469; preset key
    float psBubbleSize;
    // 3700: Mist size x; control 2470; preset key
    float psMistSize;
    // 3704: Foam shape (3 = follow master); control 2471; preset key
    int32_t psFoamShape;
    // 3708: Spray shape (3 = follow master); control 2472; preset key
    int32_t psSprayShape;
    // 3712: Bubble shape (3 = follow master); control 2473; preset key
    int32_t psBubbleShape;
    // 3716: Mist shape (3 = follow master); control 2474; preset key
    int32_t psMistShape;
    // 3720: Size variation (0 = all identical); control 2475; preset key
    float psSizeVar;
    // 3724: Hold size to death (0 = fade out); control 2476; preset key
    float psSizeAge;
    // 3728: on/off switch (0/1). ANIMATE armed: every slider change is keyed at the current time; control
    // 2477
    int32_t animArmed;
    // 3732: controls that carry keyframe tracks
    int32_t animControls;
    // 3736: keys over all tracks
    int32_t animKeys;
    // 3740: on/off switch (0/1). CRUST ON ALL FACES (front + sides, not just top); control 2482
    int32_t crustAllFaces;
    // 3744: 4800 / frame rate, written every evaluation (160 when the rate is below 1); used by the panel to
    // turn times into frames
    int32_t ticksPerFrame;
    // 3748: on/off switch (0/1). BODIES COLLIDE WITH EACH OTHER; control 2483
    int32_t rigidVsRigid;
    // 3752: on/off switch (0/1). MOVE COLLIDERS BETWEEN SUBSTEPS (fast objects); control 2484
    int32_t colSubstepMotion;
    // 3756: Yield: 0 flows (honey) - high holds (toothpaste); control 2485
    float viscYield;
    // 3760: Ambient temperature (deg C at cold); control 2486
    float ambientTempC;
    // 3764: Molten temperature (deg C at hot); control 2487
    float moltenTempC;
    // 3768: Melt point (deg C - below = solid); control 2488
    float meltPointC;
    // 3772: Melt range (deg C, 0 = old smooth); control 2489
    float meltRangeC;
    // 3776: Heat color: 0 classic 1 hue 2 custom; control 2490
    int32_t heatColorMode;
    // 3780: Heat hue rotate (purple/green lava); control 2491
    float heatHueRotate;
    // 3784: Heat saturation (0 = grey heat); control 2492
    float heatSaturation;
    // 3788: White-hot point (lower = glows sooner); control 2493
    float whiteHotPoint;
    // 3792: RGB of the cold end of the custom heat ramp (heat colour mode 2); no control
    float heatCustomCold[3];
    // 3804: RGB of the hot end of the custom heat ramp; no control
    float heatCustomHot[3];
    // 3816: Sea detail (scales: 1 = one train); control 2494
    int32_t seaDetail;
    // 3820: Small-wave strength (low = smooth swell); control 2495
    float smallWaveStrength;
    // 3824: Wave direction spread (confused sea); control 2496
    float waveDirSpread;
    // 3828: Crest sharpness (Stokes chop); control 2497
    float waveCrestSharp;
    // 3832: Gust: calm vs rough patches; control 2498
    float gustAmount;
    // 3836: Gust patch size (scene units); control 2499
    float gustPatchSize;
    // 3840: estimated size of the render mesh in GB
    float renderMeshGB;
    // 3844: UTF-16 text, zero-terminated. note of the last render-geometry build (particle mode, channels
    // dropped to fit memory)
    char16_t renderText[160];
    // 4164: STABLE PARTICLE ID (+8 B/particle VRAM); control 2146
    uint8_t stableIds;
    uint8_t pad4165_[3];  // 4165: alignment padding (kept, saved)
    // 4168: Froth gravity (1 = same as water); control 2147
    float frothGravity;
    // 4172: Foam clumping (lace vs even spread); control 2148
    float foamClumping;
    // 4176: Cluster cells (0 = off; needs stiffness above 0); control 2224
    int32_t clusterCells;
    // 4180: SHOW CLUSTERS (red = boundary); control 2225
    uint8_t clusterShow;
    uint8_t pad4181_[3];  // 4181: alignment padding (kept, saved)
    // 4184: clusters actually made
    int32_t clusterCount;
    // 4188: Cluster noise (ragged vs machined); control 2227
    float clusterNoise;
    // 4192: Cluster noise size (cells); control 2228
    float clusterNoiseSize;
    // 4196: Boundary thickness; control 2229
    float clusterBoundary;
    // 4200: Cluster stiffness (0 = CLUSTERS DO NOTHING); control 2230
    float clusterStiffness;
    // 4204: Resist range (cells before it pulls); control 2231
    float clusterResist;
    // 4208: Break force (0 = never breaks); control 2232
    float clusterBreakForce;
    // 4212: cluster breaks so far
    int32_t clusterBroken;
    // 4216: Surface foam cohesion (on the water); control 2149
    float foamCohesion;
    // 4220: Foam band (how much water is foam); control 2150
    float foamBand;
    // 4224: Foam depth (cells below surface, 0=all); control 2153
    int32_t foamDepth;
    // 4228: Foam per liquid particle (sea: 2 - 4); control 2152
    float foamPerParticle;
    // 4232: Foam pattern (holes and strings); control 2154
    float foamPattern;
    // 4236: Pattern radius (scene units); control 2155
    float foamPatternRadius;
    // 4240: Pattern formation speed; control 2156
    float foamPatternSpeed;
    // 4244: Pattern size variation; control 2157
    float foamPatternVar;
    // 4248: Stringy (filaments between cells); control 2158
    float foamStringy;
    // 4252: Surface lock (foam rides the water); control 2159
    float foamSurfaceLock;
    // 4256: ENABLE WET MAP; control 2160
    uint8_t wetMapOn;
    uint8_t pad4257_[3];  // 4257: alignment padding (kept, saved)
    // 4260: Wetting rate (per second); control 2161
    float wetRate;
    // 4264: Drying rate (per second); control 2162
    float dryRate;
    // 4268: mean wetness of the wet cells (-1 = not measured)
    float wetAverage;
    // 4272: AUTO threshold (fraction of fastest water); control 2151
    float wwAutoThresh;
    // 4276: absolute whitewater speed threshold that the AUTO fraction produced; written every evaluation;
    // nothing reads it
    float wwAutoThreshUsed;
    // 4280: Whitewater drawn / rendered; control 2164
    int32_t wwDrawMax;
    // 4284: whitewater particles staged for display
    int32_t wwDrawn;
    // 4288: WHITEWATER POOL IN SYSTEM RAM (slower, huge); control 2165
    uint8_t wwPoolInRam;
    uint8_t pad4289_[3];  // 4289: alignment padding (kept, saved)
    // 4292: where the whitewater pool lives: 1 pinned system RAM, -1 system RAM asked but fell back to VRAM,
    // 0 VRAM
    int32_t wwPoolPlace;
    // 4296: DOMAIN GIZMO TICKS (1 tick = 1 cell); also the rollup checkbox 3004; control 2166
    uint8_t gizmoTicks;
    uint8_t pad4297_[3];  // 4297: alignment padding (kept, saved)
    // 4300: cell size drawn by the domain gizmo ticks (max domain side / resolution); 0 = not drawn
    float gizmoCellSize;
    // 4304: cells per gizmo tick (1, or grown until at most 64 ticks per side)
    int32_t gizmoCellsPerTick;
    // 4308: Surface grip (cargo sticks to deck); control 2168
    float rigidGrip;
    // 4312: Ice hardness (holds its own shape); control 2169
    float iceHardness;
    // 4316: BREAKING MAKES SMALLER CLUSTERS; control 2170
    uint8_t clusterRefracture;
    uint8_t pad4317_[3];  // 4317: alignment padding (kept, saved)
    // 4320: Break subdivision (2 = halve); control 2171
    int32_t clusterSubdiv;
    // 4324: CELLS CUT IN WORLD (off = on the ice); control 2172
    uint8_t clusterWorldCells;
    // 4325: SHOW PellimarFX MARK IN VIEWPORT; also the rollup checkbox 3001; control 2173
    uint8_t showMark;
    uint8_t pad4326_[2];  // 4326: alignment padding (kept, saved)
    // 4328: Mark size; also the rollup trackbar 3002 (5..500 = size x 100); clamped 0.05..20 when drawn;
    // control 2174
    float markSize;
    // 4332: RENDER AS PARTICLES (V-Ray / Corona, no mesh); control 2175
    uint8_t renderAsParticles;
    // 4333: PRESETS KEEP MY DOMAIN + RESOLUTION; control 2176
    uint8_t presetKeepDomain;
    // 4334: INFINITE OCEAN AT RENDER TIME; control 2177
    uint8_t oceanOn;
    uint8_t pad4335_[1];  // 4335: alignment padding (kept, saved)
    // 4336: Horizon distance (domain widths); control 2178
    float oceanHorizon;
    // 4340: Join blend (domain widths); control 2179
    float oceanJoinBlend;
    // 4344: Join overlap (sim cells under the mesh); control 2180
    float oceanJoinOverlap;
    // 4348: Rings (detail near camera); control 2181
    int32_t oceanRings;
    // 4352: Segments around (0 = 2x rings); control 2184
    int32_t oceanSegments;
    // 4356: WATER LEVEL FOLLOWS THE FILL; control 2185
    uint8_t oceanFollowFill;
    uint8_t pad4357_[3];  // 4357: alignment padding (kept, saved)
    // 4360: Detail falloff (higher = fewer far faces); control 2186
    float oceanFalloff;
    // 4364: Water level (may be negative); control 2182
    float oceanLevel;
    // 4368: triangles in the last infinite-ocean ring
    int32_t oceanTriangles;
    // 4372: ocean height used (measured when oceanFollowFill, else oceanLevel)
    float oceanLevelUsed;
    // 4376: Wave height scale (0.001 - 1); control 2187
    float oceanWaveScale;
    // 4380: Solid detail (1 = fluid grid, 4 = 4x finer); control 2188; preset key
    int32_t colSub;
    // 4384: Grid wall at fill % (0 = any touch); control 2189; preset key
    int32_t colGridFill;
    // 4388: solid detail actually used (colSub lowered to fit the fine-cell budget)
    int32_t colSubUsed;
    // 4392: memory of the fine solid grid in MB
    int32_t solidGridMB;
    // 4396: cells opened by the grid-wall fill % test
    int32_t gridFillOpened;
    // 4400: FLOATING BODIES COLLIDE WITH COLLIDERS; control 2191; preset key
    uint8_t rigidVsCollider;
    uint8_t pad4401_[3];  // 4401: alignment padding (kept, saved)
    // 4404: floating bodies touching a collider this frame
    int32_t bodiesInContact;
    // 4408: GRID BY CELL SIZE (domain grows = more cells); control 2192; preset key
    uint8_t gridByCell;
    uint8_t pad4409_[3];  // 4409: alignment padding (kept, saved)
    // 4412: Cell size (units per cell); control 2193; preset key
    float cellSize;
    // 4416: longest-axis cell count the grid was built with (from cellSize when gridByCell, clamped 16..1024)
    int32_t resolutionUsed;
    // 4420: SURFACE DETAIL WAVES (ripples on the mesh); control 2195; preset key
    uint8_t meshRipple;
    uint8_t pad4421_[3];  // 4421: alignment padding (kept, saved)
    // 4424: Ripple height (units); control 2196; preset key
    float rippleHeight;
    // 4428: Ripple size - wavelength (units); control 2197; preset key
    float rippleSize;
    // 4432: Ripple detail (1 swell - 8 chop); control 2198; preset key
    int32_t rippleOctaves;
    // 4436: Ripple falloff per octave; control 2199; preset key
    float rippleDecay;
    // 4440: Crest sharpness (0 wide - 1 thin); control 2200; preset key
    float rippleSharp;
    // 4444: Ripple speed; control 2201; preset key
    float rippleSpeed;
    // 4448: Ripple spread (direction fan); control 2202; preset key
    float rippleSpread;
    // 4452: Ripple direction (degrees); control 2203; preset key
    float rippleAngle;
    // 4456: vertices displaced by the surface detail waves
    int32_t rippleVerts;
    // 4460: GROW POOL AS NEEDED (off = reserve it all); control 2205; preset key
    uint8_t poolGrow;
    uint8_t pad4461_[3];  // 4461: alignment padding (kept, saved)
    // 4464: particle slots allocated in the pool
    int32_t poolAllocated;
    // 4468: REAL BUOYANCY TORQUE (bodies tip and roll); control 2208; preset key
    uint8_t rigidHydroTorque;
    uint8_t pad4469_[3];  // 4469: alignment padding (kept, saved)
    // 4472: Self-righting (0 = none, 2.5 = old); control 2209; preset key
    float rigidRighting;
    // 4476: lever between centre of buoyancy and centre of mass of the first floating body, scene units
    float buoyancyLever;
    // 4480: SHOW HELP TIPS (hover any control); control 2212; preset key
    uint8_t showTips;
    uint8_t pad4481_[3];  // 4481: alignment padding (kept, saved)
    // 4484: Frame range QUICK START sets; control 2213; preset key
    int32_t quickFrames;
    // 4488: VRAM GUARD (stop before the card fills); control 2214; preset key
    uint8_t vramGuard;
    uint8_t pad4489_[3];  // 4489: alignment padding (kept, saved)
    // 4492: Keep free (MB); clamped 64..8192 when used; control 2215; preset key
    int32_t vramReserveMB;
    // 4496: free VRAM in MB at the last evaluation (-1 = cannot be read)
    int32_t vramFreeMB;
    // 4500: VRAM HOLD active (free below the reserve); released above 1.5 x reserve or when VRAM GUARD is
    // unticked
    uint8_t vramHold;
    // 4501: RESIM: preview whitewater from the cache; control 2217; preset key
    uint8_t resimWW;
    uint8_t pad4502_[2];  // 4502: alignment padding (kept, saved)
    // 4504: cached particles fed to the whitewater resim this frame
    int32_t resimCount;
    // 4508: the played cache frame was baked for another grid (WRONG DOMAIN message)
    uint8_t cacheGridMismatch;
    uint8_t pad4509_[3];  // 4509: alignment padding (kept, saved)
    // 4512: this domain's grid X cells, copied for the WRONG DOMAIN message
    int32_t liveGridNx;
    // 4516: this domain's grid Y cells
    int32_t liveGridNy;
    // 4520: this domain's grid Z cells
    int32_t liveGridNz;
    // 4524: LIVE RUN was switched on by PLAY FROM CACHE or RESIM
    uint8_t autoLiveRun;
    // 4525: LIVE RUN was off before PLAY FROM CACHE switched it on (restore on untick)
    uint8_t liveRunWasOff;
    // 4526: RESIM switched other options on and will restore them
    uint8_t resimAutoSet;
    // 4527: ENABLE WHITEWATER was off before RESIM
    uint8_t wwWasOff;
    // 4528: WW 2.0 CLASSES was off before RESIM
    uint8_t ww2WasOff;
    // 4529: PLAY FROM CACHE was off before RESIM
    uint8_t playCacheWasOff;
    uint8_t pad4530_[2];  // 4530: alignment padding (kept, saved)
    // 4532: grid X cells recorded in the played cache file
    int32_t cacheGridNx;
    // 4536: grid Y cells recorded in the cache file
    int32_t cacheGridNy;
    // 4540: grid Z cells recorded in the cache file
    int32_t cacheGridNz;
    // 4544: cell size recorded in the cache file
    float cacheCellSize;
    // 4548: SHOW WET MAP IN VIEWPORT COLOUR; control 2222
    uint8_t wetMapShow;
    uint8_t pad4549_[3];  // 4549: alignment padding (kept, saved)
    // 4552: wet cells
    int32_t wetCells;
    // 4556: highest wetness
    float wettest;
    // 4560: time of the substep loop in the last frame, ms (-1 = not measured)
    float substepLoopMs;
    // 4564: whitewater time in the last frame, ms (-1 = not measured)
    float wwMs;
    // 4568: foam cohesion time in the last frame, ms (-1 = not measured)
    float foamCohesionMs;
    // 4572: intermediate collider positions swept this frame
    int32_t sweepPositions;
    // 4576: swept positions a collider needed when more than the cap of 96 (0 = within the cap)
    int32_t sweepOverflow;
    // 4580: selected row of the material library combo (0..51)
    int32_t matLibIndex;
    // 4584: Bed drag on the water (0 = bed is invisible to it); control 2349
    float sandBedDrag;
    // 4588: Grain wetting rate (per second); control 2350
    float sandWetRate;
    // 4592: Grain drying rate (per second); control 2351
    float sandDryRate;
    // 4596: Wet sand grips - peaks at 40% wet (0 = off); control 2352
    float sandWetGrip;
    // 4600: Wet sand darkens (0 = looks like dry); control 2353
    float sandWetDarken;
    // 4604: Sand earthy tint (0 = takes the water ramp); control 2354
    float sandTint;
    // 4608: Hide particles slower than (0 = show all); control 2355
    float hideSlowerThan;
    // 4612: Drucker-Prager plastic flow (0 = off); control 2356
    float dpPlasticFlow;
    // 4616: Young's modulus E (stiffness); control 2357
    float youngsModulus;
    // 4620: Poisson ratio (0.30 sand, 0.20 snow); control 2358
    float poissonRatio;
    // 4624: Friction hardening h1 (0 = off, paper uses 9); control 2359
    float hardeningH1;
    // 4628: Hardening decay h2 (paper uses 0.20); control 2360
    float hardeningH2;
    // 4632: Fresh-sand softening h3 (paper uses 10); control 2361
    float hardeningH3;
    // 4636: ENABLE AVALANCHE SOLVER; control 2371
    uint8_t avOn;
    uint8_t pad4637_[3];  // 4637: alignment padding (kept, saved)
    // 4640: Terrain resolution (cells, long axis); control 2372
    int32_t avTerrainRes;
    // 4644: Snow depth on the mountain (units); control 2373
    float avSnowDepth;
    // 4648: Snow density (kg/m3: 100 fresh, 400 packed); control 2374
    float avSnowDensity;
    // 4652: Weak-layer cohesion (holds the slab); control 2375
    float avWeakCohesion;
    // 4656: Weak-layer friction; control 2376
    float avWeakFriction;
    // 4660: SLAB RELEASE (let it fail on its own); control 2377
    uint8_t avSlabRelease;
    uint8_t pad4661_[3];  // 4661: alignment padding (kept, saved)
    // 4664: Release fraction per frame; control 2378
    float avReleaseFraction;
    // 4668: Fracture threshold; control 2379
    float avFractureThreshold;
    // 4672: Fracture decay with distance; control 2380
    float avFractureDecay;
    // 4676: Fracture reach (cells per frame); control 2381
    int32_t avFractureReach;
    // 4680: Avalanche CFL (0.3 - 0.5); control 2382
    float avCfl;
    // 4684: Voellmy mu (basal friction, stops it); control 2383
    float avVoellmyMu;
    // 4688: Voellmy xi (turbulence, limits speed); control 2384
    float avVoellmyXi;
    // 4692: EROSION + DEPOSITION (it grows as it runs); control 2385
    uint8_t avErosion;
    uint8_t pad4693_[3];  // 4693: alignment padding (kept, saved)
    // 4696: Erosion rate; control 2386
    float avErosionRate;
    // 4700: Deposition rate; control 2387
    float avDepositionRate;
    // 4704: Deposition speed (settles below this); control 2388
    float avDepositionSpeed;
    // 4708: No erosion below slope (deg); control 2389
    float avMinErosionSlope;
    // 4712: POWDER CLOUD; control 2390
    uint8_t avPowder;
    uint8_t pad4713_[3];  // 4713: alignment padding (kept, saved)
    // 4716: Powder from speed; control 2391
    float avPowderFromSpeed;
    // 4720: Powder from impact; control 2392
    float avPowderFromImpact;
    // 4724: Powder settling rate; control 2393
    float avPowderSettle;
    // 4728: Avalanche particles drawn; control 2394
    int32_t avDrawMax;
    // 4732: avalanche: snow in flow
    float avFlowVolume;
    // 4736: avalanche: snow on the mountain
    float avPackVolume;
    // 4740: avalanche: relative mass error of the last step
    float avMassError;
    // 4744: avalanche: cells moving
    int32_t avMovingCells;
    // 4748: CARRY DEFORMATION GRADIENT F (for material models); control 2345
    uint8_t carryDefGrad;
    uint8_t pad4749_[3];  // 4749: alignment padding (kept, saved)
    // 4752: particles carrying a deformation gradient
    int32_t fCarried;
    // 4756: particles with a non-finite deformation gradient
    int32_t fNonFinite;
    // 4760: mean det F
    float fDetMean;
    // 4764: minimum det F
    float fDetMin;
    // 4768: maximum det F
    float fDetMax;
    // 4772: APIC  (affine transfer - keeps the swirls); control 2344
    uint8_t apic;
    uint8_t pad4773_[3];  // 4773: alignment padding (kept, saved)
    // 4776: Compaction hardening (snow packs, 0 = off); control 2342
    float compactionHardening;
    // 4780: Internal friction M (repose angle, 0 = off); control 2343
    float internalFrictionM;
    // 4784: Foam climbs the lace (0 = off); control 2341
    float foamClimb;
    // 4788: Mist air turbulence (0 = follow Spray); control 2339
    float mistAirTurb;
    // 4792: Mist drag (0 = follow Air drag); control 2340
    float mistDrag;
    // 4796: KEEP SIMULATING WHILE I DRAG; control 2402
    uint8_t simWhileDragging;
    // 4797: LIVE HAND MOTION (you move it, the water feels it); control 2399
    uint8_t handMotion;
    uint8_t pad4798_[2];  // 4798: alignment padding (kept, saved)
    // 4800: Hand motion strength; control 2400
    float handStrength;
    // 4804: LIVE HAND MOTION: box speed in units/s
    float handSpeed;
    // 4808: LIVE HAND MOTION: box angular speed in rad/s
    float handSpin;
    // 4812: one-shot request to rebuild the avalanche terrain and lay the snowpack (avalanche buttons and
    // presets, reset); cleared when consumed
    uint8_t snowpackRequest;
    // 4813: POUR IT IN (off = re-label what is inside); control 2413
    uint8_t sourcePour;
    uint8_t pad4814_[2];  // 4814: alignment padding (kept, saved)
    // 4816: Pour rate (particles per voxel per frame); control 2414
    float pourRate;
    // 4820: Pour speed (aimed down the object's own Z); control 2420
    float pourSpeed;
    // 4824: Heat exchange (lava quenches in water); control 2421
    float heatExchange;
    // 4828: selected row of the foam preset combo (0..10)
    int32_t foamPresetIndex;
    // 4832: particles born by POUR IT IN this frame
    int32_t sourceBorn;
    // 4836: non-zero when pouring hit the particle pool limit
    int32_t sourcePoolFull;
    // 4840: Separation (heavy sinks, light rises); control 2411
    float densitySeparation;
    // 4844: set when the colour window was refitted to the data
    int32_t rampRefitted;
    // 4848: surface faces per material ID 1..18 of the last mesh (IDs 1..16 = substances, used for the per-
    // substance OBJ export)
    int32_t facesById[18];
    // 4920: the per-cell substance grid was downloaded for the last mesh
    int32_t substanceGridOk;
    // 4924: MESH EACH SUBSTANCE SEPARATELY; control 2415
    uint8_t meshPerSubstance;
    uint8_t pad4925_[3];  // 4925: alignment padding (kept, saved)
    // 4928: mesher passes run for substances in the last mesh
    int32_t substancePasses;
    // 4932: the mesh was built from a played cache while per-substance meshing is on (the cache carries no
    // material channel)
    int32_t cacheSubstanceWarn;
    uint8_t reserved4936_[4];  // 4936: reserved, written as zero, ignored when read
    // 4940: UTF-16 text, zero-terminated. report of the last FILL FROM OBJECT voxelisation
    char16_t fillText[160];
    // 5260: the render dot cloud draws a strided sample, not every particle
    int32_t cloudStrided;
    // 5264: the render particle count was reduced to fit free RAM
    int32_t cloudReduced;
    // 5268: GB of host mesh that the render particles ask for
    float renderMeshAskGB;
    // 5272: GPU device choice (-1 = let CUDA choose); control 2417
    int32_t gpuDevice;
    // 5276: refitted colour window minimum
    float rampRefitMin;
    // 5280: refitted colour window maximum
    float rampRefitMax;
    // 5284: Substance; control 2410
    int32_t sourceSubstance;
    // 5288: material sources registered
    int32_t sourceCount;
    // 5292: particles relabelled to the source substance this frame
    int32_t sourceRelabelled;
    // 5296: Show the snow ON the mountain (0 = flow only); control 2403
    float avShowPack;
    // 5300: SNOW ONLY WHERE THE TERRAIN IS; control 2396
    uint8_t avSnowOnTerrainOnly;
    uint8_t pad5301_[3];  // 5301: alignment padding (kept, saved)
    // 5304: Settled layer depth (0 = fill the whole pack); control 2397
    float avSettledDepth;
    // 5308: USE THE DOMAIN PARTICLES AS SNOW; control 2404
    uint8_t avDomainSnow;
    uint8_t pad5309_[3];  // 5309: alignment padding (kept, saved)
    // 5312: Powder lift (grains thrown up); control 2405
    float avPowderLift;
    // 5316: Grain scatter (fraction of its own speed); control 2406
    float avGrainScatter;
    // 5320: domain particles laid as snow grains (POOL IS SNOW)
    int32_t snowGrains;
    // 5324: avalanche: failure margin of the steepest cell (-1e30 = no cell tested yet)
    float avSteepestMargin;
    // 5328: avalanche: cells over the fracture threshold in the last release test
    int32_t avCellsFailing;
    // 5332: avalanche frames stepped since the pack was laid
    int32_t avSteps;
    // 5336: FOAM BIND: SURFACE ONLY (faster - changes the foam look); control 2220
    uint8_t foamBindSurfaceOnly;
    uint8_t pad5337_[3];  // 5337: alignment padding (kept, saved)
    // 5340: foam particles binned by the foam cohesion pass
    int32_t foamBinned;
    // 5344: foam bins that received more than their 128 entries
    int32_t foamBinsOver;
    // 5348: GRAIN CRUSHING rate (0 = grains never break); control 2362
    float crushRate;
    // 5352: Grain strength (lower = crushes sooner); control 2363
    float grainStrength;
    // 5356: Weibull modulus m (low scatters, high snaps); control 2364
    float weibullM;
    // 5360: Size effect k (big grains weaker); control 2365
    float crushSizeEffect;
    // 5364: Fragments per unit overstress; control 2366
    float fragmentsPerOverstress;
    // 5368: Max pieces from one break; control 2367
    int32_t maxPiecesPerBreak;
    // 5372: Stop crushing below grain size; control 2368
    float minCrushSize;
    // 5376: Fragment scatter speed; control 2369
    float fragmentScatter;
    // 5380: grain-crushing fragments made this frame
    int32_t crushFragments;
    // 5384: fragments lost because the pool was full
    int32_t crushLost;
};

// Size of the record in bytes, as stored in the scene.
constexpr uint32_t kFluidSettingsSize = 5388;

// The record, after the factory defaults when this is the first access in the process (the lazy
// path sets a guard and calls applyFactoryDefaults once). Never null.
FluidSettings& settingsBlock();

// Bumps settingsGeneration, then writes the factory default of every field except surfaceMs,
// surfaceVelMs, cloudReduced and renderMeshAskGB, which keep their values. Texts become empty
// (first unit 0), reserved bytes 0; padding is not touched. Does not touch the lazy guard.
void applyFactoryDefaults();

// Writes the factory defaults into `s` exactly as applyFactoryDefaults does to the process record,
// without touching settingsGeneration (used to look up a field's default).
void writeFactoryDefaults(FluidSettings& s);

// Count of applyFactoryDefaults calls in this process (starts at 0). The panel compares it with
// its own copy to notice that the defaults were applied and refreshes every control.
int32_t settingsGeneration();

// Returns the record, the lazy guard and settingsGeneration to their state at plug-in load (all
// zero). For tests that need a fresh process state; the plug-in never calls it.
void resetSettingsProcessState();
