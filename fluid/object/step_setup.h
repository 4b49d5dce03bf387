#pragma once
// The per-step record of an evaluation: StepParams filled from the settings and from the
// evaluation's own results, the engine settings pushed with it, the audio link and a pending
// EXPLODE.
//
// The frame evaluation fills the record once per evaluation that simulates and reuses it for
// every step of that evaluation (only StepParams.simTime changes). fillStepParams, the plain
// copy of same-named settings, is also used by cache playback and the whitewater bake.
#include "fluid/colliders/domain_motion.h"
#include "fluid/engine/step_params.h"
#include "platform/max/max_types.h"

class PellimarFluidObject;
struct FluidSettings;

// Copies every row marked StepCopy in settings_rows.def into the StepParams field of the same
// name, unchanged (the bisect switches widen from bytes to int32). Touches nothing else of the
// record.
void fillStepParams(StepParams& record, const FluidSettings& settings);

// Every field of the record that the settings alone decide: the straight copies, then the
// converted and scene-scaled fields (switches, foam, melt window, open sides, forcing) and every
// whitewater and fire field. What the frame, the clock, the colliders and the object add, and the
// engine setters, are not touched. The evaluation's fill starts from it, and the diagnostics judge
// a pass's record gate from it, so both read one record.
void fillSettingsStepParams(StepParams& record, const FluidSettings& settings);

// The record of one evaluation, filled in this order: callback cleared, frame
// time dt, the post-reset settle cap (which counts the object's settleCountdown down), sleep and
// wake speeds, the settings' fields (fillSettingsStepParams), the engine setters that go with
// them, and the domain-frame vectors `frame`. simTime is the
// object's, audioPulse 0.
void fillEvaluationStepParams(StepParams& record, PellimarFluidObject& object, FluidSettings& settings,
                              float dt, float colliderMaxSpeed, const DomainFrame& frame);

// The record of a grid-only step (cache playback's whitewater re-simulation, the whitewater
// bake): everything a simulating evaluation fills (whitewater switches, scaled buoyancy, sleep
// and wake speeds, the engine setters), with frame time 1 / fps (30 when fps < 1), the time
// simTime, gravity (0, 0, sceneScale x gravity), no domain motion, no collider speed, no settle
// cap (no object's countdown is consumed) and gridOnly 1.
void fillGridOnlyStepParams(StepParams& record, FluidSettings& settings, int fps, float simTime);

// The settle cap of a countdown value k (units/s): cellEstimate * (1.5 + (12 - k) * 2.5) /
// max(dt, 1e-5) for k > 0, but never below fallSpeed (the speed gravity alone can give in the
// domain); 0 for k <= 0.
float settleSpeedCap(float cellEstimate, int countdown, float dt, float fallSpeed);

// sqrt(2 |g| H): the largest speed a free fall over the domain height H = domZ reaches under
// the scene-scaled gravity (units/s).
float freeFallSpeed(const FluidSettings& settings);

// The nominal cell of the settings: max(domX, domY, domZ) / max(8, resolution).
float nominalCell(const FluidSettings& settings);

// The audio link: with AUDIO DRIVES THE WATER on and an envelope loaded, smooths the envelope
// into the object's audioSmoothed and drives the pulse, the waves or the turbulence of the
// record. `frame` is the evaluated frame, used instead of the simulated time on the timeline.
void applyAudioLink(StepParams& record, PellimarFluidObject& object, const FluidSettings& settings, float fps,
                    int frame);

// EXPLODE: when requested, clears the request and blasts the particles around the first
// emitter (domain space), or around (0, 0, 0.35 domZ) when there is no such node.
void applyPendingExplosion(PellimarFluidObject& object, FluidSettings& settings, TimeValue t);
