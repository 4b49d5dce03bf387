// Moving colliders between substeps.
#include "fluid/colliders/collider_substeps.h"

#include <algorithm>

#include "fluid/colliders/collider_grids.h"
#include "fluid/colliders/voxelisers.h"
#include "platform/max/interface.h"

TimeValue colliderSubstepTime(const SubstepContext& c, int substep, int substepCount) {
    const int64_t length = int64_t(std::max(0.f, c.ticksPerStep));
    const int64_t n = std::max(1, c.stepCount);
    const int64_t k = std::clamp<int64_t>(c.stepIndex, 0, n - 1);
    const int64_t m = std::max(1, substepCount);
    const int64_t s = std::clamp<int64_t>(substep, 0, m - 1);
    const int64_t start = int64_t(c.t) - (n - k) * length;
    return TimeValue(start + (s + 1) * length / m);
}

void sampleColliders(ColliderGrids& colliders, const DomainView& domain, TimeValue t) {
    // Before the first sample, and when the time has not moved (a re-evaluation at the same
    // time, LIVE RUN), the voxeliser is told one frame passed, as between two frames.
    int elapsed = GetTicksPerFrame();
    if (colliders.colliderSampleValid && t != colliders.lastColliderSampleTime)
        elapsed = int(int64_t(t) - int64_t(colliders.lastColliderSampleTime));
    voxeliseColliders(colliders, domain, t, elapsed);
    colliders.lastColliderSampleTime = t;
    colliders.colliderSampleValid = true;
}

void restartColliderSamples(ColliderGrids& colliders) {
    colliders.colliderPrevTMs.clear();
    colliders.colliderSampleValid = false;
    colliders.lastColliderSampleTime = 0;
    colliders.lastColliderListVersion = -1;
    colliders.lastColliderHash = 0;
}

void colliderSubstepCallback(void* user, int substep, int substepCount, float) {
    auto* c = static_cast<SubstepContext*>(user);
    if (!c || !c->colliders || !c->domain || c->liveRun) return;
    // A substep at the time of the latest sample (one step of one substep samples the
    // evaluation's own time again) has nothing new to voxelise; sampling it would read as a
    // collider that stopped and zero the velocities the evaluation's sample just measured.
    const TimeValue time = colliderSubstepTime(*c, substep, substepCount);
    if (c->colliders->colliderSampleValid && time == c->colliders->lastColliderSampleTime) return;
    sampleColliders(*c->colliders, *c->domain, time);
}
