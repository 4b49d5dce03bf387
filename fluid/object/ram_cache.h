#pragma once
// The RAM frame cache: staged particles and meshes of simulated frames kept in system memory,
// so that scrubbing back on the timeline shows them without simulating again. Not built yet: the
// default bodies in ram_cache.cpp keep nothing and find nothing. Host main thread.
#include <cstdint>

#include "fluid/kernels/engine_records.h"

class Mesh;
struct FluidSettings;
struct RamCacheFrame;

// Drops every cached frame.
void clearRamCache();
// The cached frame `frame`, or null when it is not cached.
RamCacheFrame* findCachedFrame(int frame);
// Whether a cached frame holds a mesh as well as particles.
bool cachedFrameHasMesh(const RamCacheFrame* frame);
// Stores the staged particles of `frame` (at most displayCap of them, with the value of
// `channel`), within budgetBytes for the whole cache.
void cacheFrameParticles(int frame, int64_t budgetBytes, int displayCap, int channel);
// Stores the mesh of `frame`, within budgetBytes for the whole cache.
void cacheFrameMesh(int frame, int64_t budgetBytes, const Mesh& mesh);
// Writes the cache's frame count and size into the settings' status fields.
void ramCacheStats(FluidSettings& settings);
// The staged particles of a cached frame: their count, with *particles pointing at them.
int cachedFrameParticles(const RamCacheFrame* frame, const StagedParticle** particles);
