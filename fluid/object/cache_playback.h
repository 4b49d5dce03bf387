#pragma once
// Cache playback: with PLAY FROM CACHE on, an evaluation shows the particle cache frame of its
// time instead of simulating. Not built yet: the default body in cache_playback.cpp plays
// nothing. Host main thread, inside an evaluation.
#include "platform/max/max_types.h"

class PellimarFluidObject;

// Plays the cache frame of t; true when it ended the evaluation.
bool cachePlayback(PellimarFluidObject& object, TimeValue t);
