// Cache playback; nothing is played yet.
#include "fluid/object/cache_playback.h"

bool cachePlayback(PellimarFluidObject&, TimeValue) {
    return false;
}
