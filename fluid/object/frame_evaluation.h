#pragma once
// The frame evaluation: what the fluid object does whenever the host evaluates it at a time t.
//
// In this order: cache playback (which may end the evaluation); the gate (device probe and
// domain grid setup; a failure leaves the placeholder cube and a "blocked" status); the container
// and the floating bodies put back where the last stepped frame left them (a replay may have
// shown them elsewhere); the domain transform; the VRAM and thermal holds; FILL & RESET; the
// colliders; FILL FROM OBJECT; the domain motion; the per-step record and the emitter context;
// the scheduling and the steps themselves; the floating bodies, moved for the steps just taken
// (or, on a replayed frame, shown where they stood then); the per-frame hand-offs and
// statistics; the readback; and the geometry. Every way out sets the object's validity to the
// single instant [t, t].
//
// Only a step changes the simulation. The colliders are sampled (and the particles inside them
// ejected) only by an evaluation that steps, at its own time, so the previous place of a collider
// is its place at the last stepped frame; a replayed, held or skipped frame leaves the particle
// pool, the solids and the collider records as they were. A reset puts every body back at its
// start (the floaters off the collider list, as at load) and samples the colliders again from
// rest before it fills, as a fresh run's first evaluation does.
//
// Scheduling: LIVE RUN takes at most one step per evaluation and at least 15 ms (GetTickCount64)
// apart, whatever the scene time. On the timeline, stepping is forward only: a frame after the
// last stepped one takes up to 4 steps and lands on it; going back with AUTO RESET ON REWIND on
// resets in the same evaluation (rewindToStart) and takes the new run's first step there, as the
// first evaluation of a fresh scene does, so a rewind to the start plays on as a fresh run (with
// the RAM cache on, only going back before the run's first frame resets: later frames replay from
// the cache). A
// hold (free VRAM below the reserve, a GPU at 91 C or more), a scrub inside simulated frames
// (which replays RAM-cached frames) and a blocked gate take no step. A timeline frame that shows
// the state of another frame (a rewind that does not reset, a frame the RAM cache does not hold,
// a frame STRICT +1 STEP skips) is held: the hold text ("FRAME HOLD: frame F shows frame G - why")
// and the event log name it. So is a frame whose state trails its own, stepped to or replayed:
// a run a rewind started after the timeline's start shows at each frame the state a fresh run has
// as many frames earlier ("... - the run started at frame R"), and a jump of more frames than
// steps leaves the frames from it on behind ("... - the jump to frame F took 4 steps for N
// frames"), until a reset or a fill starts a new run (PellimarFluidObject::frameLags). Every reset and every
// FILL FROM OBJECT starts a new run and empties the RAM cache, so no frame of an earlier run replays; a frame
// after the last stepped one is simulated, never replayed. The object reports the steps each evaluation took
// (PellimarFluidObject::lastEvaluationSteps), so nothing downstream mistakes such an evaluation
// for a stepped frame.
//
// One engine and one settings record per process: two fluid objects both step the same
// simulation, each on its own evaluations, with its own evaluation state.
#include <cstdint>

#include "platform/max/max_types.h"

class PellimarFluidObject;

// BuildMesh: the frame evaluation under the BuildMesh guard (a nested call from a redraw only
// sets the validity, except while rendering), then the ripple pass and the ocean ring.
void buildFluidMesh(PellimarFluidObject& object, TimeValue t);

// One evaluation at t. A nested call (a redraw during an evaluation) only sets the validity.
void evaluateFrame(PellimarFluidObject& object, TimeValue t);

// A rewind: the simulation starts again at the next evaluation (a reset request, no stepped
// frame, the clock at 0). With `refillFromObjects`, a run that started from a FILL FROM OBJECT
// fills from the objects again at the frame it did (or at the first evaluation after it), not
// only from the reset's box; without it, whoever rewinds makes that fill again itself. A fresh
// run starts at the timeline's start: the new run trails it by the frames between that start (or
// the refill's frame) and its own first step.
void rewindToStart(PellimarFluidObject& object, bool refillFromObjects);

// How many frames the state the object's current run holds at `frame` (a frame it stepped to or
// cached) trails that frame: 0 when it is the frame's own state.
int32_t frameLagAt(const PellimarFluidObject& object, int32_t frame);

// Scene seconds at t, as the texture maps read the host's clock (t / (ticks per frame x frame
// rate), 30 frames per second when the rate is 1 or less): the clock of the ocean ring and the
// detail waves, so that they and the Ocean map show one sea at every frame and TIME SCALE.
float waveSeconds(TimeValue t);

// The least time between two LIVE RUN steps, in milliseconds.
constexpr uint64_t kLiveRunStepMs = 15;
// The most solver steps one timeline evaluation takes.
constexpr int kMaxTimelineSteps = 4;

// Returns the process-wide evaluation state (guards, thermal hold, the collider voxeliser's
// settings snapshot) to its load values. For tests; the plug-in never calls it.
void resetFrameEvaluationProcessState();
