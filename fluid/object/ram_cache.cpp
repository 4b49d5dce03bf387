// The RAM frame cache; it keeps nothing yet, so every lookup misses.
#include "fluid/object/ram_cache.h"

void clearRamCache() {}
RamCacheFrame* findCachedFrame(int) {
    return nullptr;
}
bool cachedFrameHasMesh(const RamCacheFrame*) {
    return false;
}
void cacheFrameParticles(int, int64_t, int, int) {}
void cacheFrameMesh(int, int64_t, const Mesh&) {}
void ramCacheStats(FluidSettings&) {}
int cachedFrameParticles(const RamCacheFrame*, const StagedParticle** particles) {
    if (particles) *particles = nullptr;
    return 0;
}
