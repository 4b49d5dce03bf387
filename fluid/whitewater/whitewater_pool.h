#pragma once
// The whitewater pool (foam, spray, bubbles, mist, embers, smoke) as the rest of the plug-in
// reaches it: its setters, where it lives, and the reads of its particles. Not built yet: the
// default bodies in whitewater_pool.cpp answer as an empty pool does (no whitewater block in a
// cache frame, no whitewater PRT file, no white points in the viewport). Host main thread.
#include <cstdint>

#include "fluid/kernels/engine_records.h"

// setWhitewaterInSystemRam: where the next solver setup puts the pool.
void pushWhitewaterInSystemRam(bool on);
// setWhitewaterEnabled.
void pushWhitewaterEnabled(bool on);
// setWhitewaterAutoThreshold, then the speed reference in use.
float pushWhitewaterAutoThreshold(float threshold);
// getWhitewaterResidence: where the pool lives.
int getWhitewaterResidence();
// stageWhitewater: up to max live whitewater particles as (x, y, z, class code) into out;
// returns the count.
int stageWhitewater(float4* out, int max);
// The working set (slots in use so far) and the pool size; 0 when not set up.
int32_t getWhitewaterRoom();
int32_t getWhitewaterPoolSize();
// Copies the first n slots, free slots included: n = max when 0 < max < pool size, else the pool
// size. Returns n, 0 on any failure.
int32_t readWhitewaterParticles(float4* pos, float4* vel, int32_t max);
