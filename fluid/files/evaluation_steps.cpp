#include "fluid/files/evaluation_steps.h"

#include <algorithm>

#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"

EvaluationSnapshot takeEvaluationSnapshot() {
    EvaluationSnapshot s;
    s.objects.reserve(liveFluidObjects.size());
    for (const PellimarFluidObject* o : liveFluidObjects)
        s.objects.push_back(
            {o, o->lastSteppedFrame, o->lastEvaluationSteps(), o->freshStartFrame, o->stepsSinceStart});
    const FluidSettings& settings = settingsBlock();
    s.resetCount = settings.resetCount;
    s.fillFromObjectRequest = settings.fillFromObjectRequest;
    return s;
}

bool SimulationFrameTracker::standsAt(const EvaluationSnapshot& before, const EvaluationSnapshot& after,
                                      int32_t frame) {
    // A reset or a fill from an object during the time change starts the simulation afresh; the
    // evaluation that did it then steps once from "just before" the frame.
    const bool resetBetween = after.resetCount != before.resetCount ||
                              (before.fillFromObjectRequest != 0 && after.fillFromObjectRequest == 0);
    // An evaluation that stepped lands on the frame it evaluated; one that did not leaves the
    // object's last stepped frame as it was.
    int64_t stepperSteps = 0;
    int32_t steppedFrom = -1;
    int64_t freshFrom = int64_t(frame) - 1;
    int steppers = 0;
    for (const EvaluationSnapshot::ObjectState& a : after.objects) {
        int32_t previous = -1;  // an object created during the time change starts fresh
        const EvaluationSnapshot::ObjectState* was = nullptr;
        for (const EvaluationSnapshot::ObjectState& b : before.objects)
            if (b.object == a.object) was = &b;
        if (was && !resetBetween) previous = was->lastSteppedFrame;
        // The steps of every evaluation of the time change, at least the last evaluation's: a
        // host may evaluate while it answers the time change (pfx-host works a frame's panel
        // inputs again inside a bake), so a fresh start may come before the evaluation at the
        // frame. Those of the same run since the snapshot before, or those since a fresh start in
        // between, which stands just before its first stepped frame.
        const bool sameRun = was && !resetBetween && was->freshStartFrame == a.freshStartFrame &&
                             was->stepsSinceStart <= a.stepsSinceStart;
        int64_t steps = a.lastEvaluationSteps;
        int64_t from = int64_t(frame) - 1;
        if (sameRun) {
            steps = std::max<int64_t>(steps, a.stepsSinceStart - was->stepsSinceStart);
        } else if (a.freshStartFrame >= 0 && a.stepsSinceStart > steps) {
            steps = a.stepsSinceStart;
            from = int64_t(a.freshStartFrame) - 1;
        }
        if (a.lastSteppedFrame != frame || previous == frame || steps < 1) continue;
        ++steppers;
        stepperSteps = steps;
        steppedFrom = previous;
        freshFrom = from;
    }
    if (steppers == 0) return false;  // held, rewound, replayed or scrubbed: the state is stale
    if (steppers > 1) {
        // Several evaluations stepped the one simulation: where it stands is unknown until the
        // next fresh start.
        known_ = false;
        return false;
    }
    int64_t realBefore;
    if (steppedFrom < 0) {
        known_ = true;
        realBefore = freshFrom;
    } else {
        realBefore = int64_t(steppedFrom) + drift_;
    }
    drift_ = realBefore + stepperSteps - int64_t(frame);
    return known_ && drift_ == 0;
}
