// The host-side rules of the whitewater pass: how many birth events a frame may start (the
// births cap) and how the room (the working set of slots the pass scans, updates and stages)
// grows and shrinks. Pure functions of their inputs, so tests pin them with tables.
#pragma once

#include <cstdint>

#include "fluid/engine/step_params.h"
#include "fluid/kernels/engine_records.h"
#include "fluid/whitewater/whitewater_buffers.h"  // kWhitewaterInitialRoom: the room never shrinks below it

// The births cap of a frame: the number of birth events (each may make several particles) that
// keeps the pool from filling faster than its particles die, limited by a rate bound from the
// liquid particle count. params: frameDt, foamPerParticle, foamLife, sprayLife, bubbleLife,
// wwRate, foamSpawn and splashSpawn are read. Returns at least 1.
int32_t whitewaterBirthsCap(const StepParams& params, int32_t liquidCount, int32_t poolSize);

// The room of the next frame from the counters of the last frame's scan and births. Grows to
// min(W, 2 room) when more than three quarters of the room are in use (live slots of the scan
// plus the births claimed since, min(cursor, freeFound)); otherwise falls back to 1.5 times the
// highest live slot, never below kWhitewaterInitialRoom, when the live slots fit in the lower
// half. A frame that grows does not shrink.
int32_t nextWhitewaterRoom(int32_t room, int32_t poolSize, const WhitewaterCounters& counters);

// The calm speed of the births (units/s): liquid slower than this never emits whitewater. It is
// the speed water gains falling for 12 ms under the step's gravity (about 12 cm/s in a
// centimetre scene at 981), so it follows the scene's scale and unit like the other speeds of
// the step, and does not change with the grid or the frame rate.
float whitewaterCalmSpeed(float gravity);

// The births of the last frame: the free-list entries actually claimed, min(cursor, freeFound).
int32_t whitewaterBirths(const WhitewaterCounters& counters);
