// StepParams: the per-step record that the frame evaluation fills from the settings and
// stepFrame consumes (592 bytes). Callers zero it, then fill it; it is passed by const
// reference and not kept after the call. "Flag" fields are 32-bit integers read as true when
// non-zero; fireActive is a single byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fluid/kernels/engine_records.h"

// OpenSide (the bits of StepParams.openSides) is declared in engine_records.h.

// Called at the start of every substep of a step that takes more than one substep:
// (user, substep index 0..n-1, substep count n, index / n).
using SubstepCallback = void (*)(void* user, int substep, int substepCount, float fraction);

struct StepParams {
    SubstepCallback substepCallback;  // null = none
    void* callbackUser;               // first argument of the callback
    float frameDt;         // seconds; time of one step; also stored into SolverConfig.frameDt at every call
    float settleSpeedCap;  // units/s; particle speed cap after a reset; 0 = off
    float sleepSpeed;      // units/s; particles slower than this may fall asleep; 0 = sleeping off
    float wakeSpeed;       // units/s; grid speed that wakes a sleeping particle
    int32_t foamSpawn;  // foam birth boost: multiplies the birth chance by (1 + 0.06 * foamSpawn) and raises
                        // the births-cap rate bound
    float foamSpawnSpread;       // spread of foam births
    float wwEmitSpeedWeight;     // birth criterion weight
    float wwEmitChurnWeight;     // birth criterion weight
    float wwEmitConvergeWeight;  // birth criterion weight
    float wwEmitEdgeWeight;      // birth criterion weight
    int32_t mistSpawn;           // mist per impact
    int32_t carryDefGrad;        // keep a DeformationRecord per particle
    int32_t apic;                // keep an affine matrix per particle (APIC transfer)
    float compactionHardening;   // granular friction growth with packing
    float internalFrictionM;     // degrees; granular internal friction angle
    float foamClimb;             // foam climbing the lace
    float mistAirTurb;           // mist air turbulence
    float mistDrag;              // mist drag
    float mistLife;              // s; mist life
    int32_t sandBed;             // run the sand bed pass
    int32_t deepBubbles;  // enables the impact test (air within 6 cells above a fast, compressed particle) of
                          // the birth criteria
    int32_t foamField;    // run the foam-lace field
    float laceSharpen;    // lace sharpening
    float laceFade;       // 1/s; lace fade
    float laceTear;       // foam filament tear factor
    float coldClustering;              // cold particles cling harder
    uint8_t fireActive;                // fire is on (fire and temperature both enabled)
    uint8_t pad0[3];                   // zero
    float fireTempThreshold;           // 0..1; ignition temperature
    float emberLife;                   // s; ember life
    float smokeLife;                   // s; smoke life
    float burnRate;                    // fuel/s; burn rate
    float heatRelease;                 // temperature gained per fuel unit
    int32_t bisectNoWarmStart;         // clear the pressure at every substep
    int32_t bisectNoAirScrub;          // skip zeroing the pressure of air and solid cells
    int32_t bisectNoRestCalm;          // skip the rest calming of slow particles
    int32_t bisectLegacyViscosity;     // old viscosity iteration rule
    int32_t bisectNoVolumeCorrection;  // volume gain 0
    int32_t bisectNoSeparation;        // skip particle separation
    float foamErosion;                 // shear erosion of foam
    float foamBind;                    // whitewater foam binding strength
    float sprayAirTurb;                // spray air turbulence
    int32_t ww2Preview;                // foam classes of the liquid particles
    int32_t gridOnly;                  // rebuild the grid from the particles only (one transfer, no motion)
    float foamBindRadius;              // cells; foam bin radius
    int32_t narrowBand;                // narrow band on
    int32_t bandWidth;                 // cells; band width, used clamped to 2..6
    int32_t substeps;                  // minimum substeps
    int32_t maxSubsteps;               // maximum substeps
    float cfl;                         // cells per substep; adaptive substeps when above 0.001
    float gravity;                     // units/s²; scalar gravity (negative is down)
    float gravityVec[3];               // gravity in the domain frame
    float frameAccel[3];               // linear acceleration of the domain frame, added to gravity
    float frameOmega[3];               // rad/s; angular velocity of the domain frame
    float frameAlpha[3];               // rad/s²; angular acceleration of the domain frame
    float rotationCentre[3];           // centre of the frame rotation
    float flipRatio;                   // 0..1; FLIP share of the transfer blend per cell flow time
    int32_t pressureIters;             // most pressure-solve iterations, at least 1 used
    int32_t rk2;                       // midpoint advection
    float viscosity;                   // kinematic viscosity; pass runs above 0.001
    int32_t viscIters;                 // viscosity iteration base
    float damping;                     // 1/s; velocity damping
    int32_t wwEnable;                  // whitewater on
    int32_t foamOn;                    // foam births
    int32_t splashOn;                  // spray births
    int32_t bubbleOn;                  // bubbles
    int32_t mistOn;                    // mist births
    float wwRate;                      // whitewater birth rate
    float wwThresh;                    // units/s; speed threshold when the automatic reference is off
    int32_t splashSpawn;               // droplets per splash event
    float colliderMaxSpeed;            // units/s; fastest collider sample of the evaluation
    uint32_t openSides;                // open domain sides
    float foamLife;                    // s; foam life
    float sprayLife;                   // s; spray life
    float bubbleLife;                  // s; bubble life
    float buoyancy;                    // whitewater and bubble-class buoyancy
    float airDrag;                     // whitewater air drag
    float frothGravity;                // whitewater gravity factor
    float foamClumping;                // foam clumping
    float foamCohesion;                // liquid-particle foam cohesion; pass runs above 0.001
    int32_t foamBindSurfaceOnly;       // bin only surface foam
    float foamBand;                    // foam class thresholds scale
    int32_t foamDepth;                 // cells; foam depth
    float foamPerParticle;             // whitewater budget per liquid particle
    float foamPattern;                 // foam pattern strength
    float foamPatternRadius;           // foam pattern radius
    float foamPatternSpeed;            // foam pattern speed
    float foamPatternVar;              // foam pattern size variation
    float foamStringy;                 // filaments between foam cells
    float foamSurfaceLock;             // foam riding the water
    int32_t wetMapOn;                  // wet map on
    float wetRate;                     // 1/s; wetting rate
    float dryRate;                     // 1/s; drying rate
    float foamStreakSpacing;           // foam streak spacing
    float foamStreakLength;            // foam streak length
    float colFriction;                 // 0..1; collider friction
    float colBounce;                   // 0..1; collider and wall bounce
    float volumeStiff;                 // volume correction strength
    float sepStrength;                 // particle separation
    float cohesion;                    // particle cohesion
    int32_t thermalOn;                 // temperature simulation on
    float viscYield;                   // cells; viscosity yield threshold
    float meltPoint;                   // 0..1; normalised melt temperature
    float meltRange;                   // normalised melt width
    int32_t seaDetail;                 // swell octaves
    float smallWaveStrength;           // amplitude ratio between swell octaves
    float waveDirSpread;               // swell direction spread
    float waveCrestSharp;              // crest sharpening
    float gustAmount;                  // gust strength
    float gustPatchSize;               // units; gust patch size
    int32_t crustAllFaces;             // cooling exposure on all six faces
    float surfaceCooling;              // 1/s; cooling at exposed faces
    float coreCooling;                 // 1/s; cooling inside
    float heatConduction;              // 1/s; particle-to-cell heat exchange
    float coldRigidity;                // cold thickening
    float strandStretch;               // strand stretchiness
    float strandTear;                  // strand tear threshold
    int32_t granular;                  // granular friction
    float grainYield;                  // granular base yield
    float grainCohesion;               // grain cohesion
    float audioPulse;                  // audio bass pulse
    float audioRadius;                 // units; audio pulse radius
    float audioFocus;                  // 0..1; audio surface focus
    float waveDir;                     // degrees; wave direction around z
    int32_t waveMode;                  // 0..5; wave pattern
    float waveAmp;                     // wave amplitude
    float waveSpacing;                 // units; wavelength
    float waveFreq;                    // Hz; wave frequency
    float windX;                       // units/s²; wind along x
    float windY;                       // units/s²; wind along y
    float vortex;                      // whirlpool strength
    float turbulence;                  // turbulence strength
    float simTime;  // s; simulated time at the end of this step (the frame evaluation adds the step's time
                    // before it fills the record)
    uint32_t frameSeed;  // seed supplied by the caller; the step does not read it (it derives its own seed)
    uint32_t pad1;       // zero (tail of the 8-byte aligned record)
};

static_assert(sizeof(StepParams) == 592, "StepParams is 592 bytes");
static_assert(offsetof(StepParams, callbackUser) == 8 && offsetof(StepParams, frameDt) == 16,
              "StepParams opens with the callback and its user pointer");
static_assert(offsetof(StepParams, fireActive) == 120 && offsetof(StepParams, fireTempThreshold) == 124,
              "StepParams: fireActive is one byte padded to four");
static_assert(offsetof(StepParams, gravityVec) == 216 && offsetof(StepParams, rotationCentre) == 264,
              "StepParams: frame vectors");
static_assert(offsetof(StepParams, openSides) == 336, "StepParams: openSides");
static_assert(offsetof(StepParams, simTime) == 580 && offsetof(StepParams, frameSeed) == 584,
              "StepParams: the record ends with the time and the caller's seed");
