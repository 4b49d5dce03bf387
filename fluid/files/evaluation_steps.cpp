#include "fluid/files/evaluation_steps.h"

#include "fluid/object/fluid_object.h"
#include "fluid/object/fluid_settings.h"

EvaluationSnapshot takeEvaluationSnapshot() {
    EvaluationSnapshot s;
    s.objects.reserve(liveFluidObjects.size());
    for (const PellimarFluidObject* o : liveFluidObjects)
        s.objects.push_back({o, o->lastSteppedFrame, o->lastEvaluationSteps()});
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
    const EvaluationSnapshot::ObjectState* stepper = nullptr;
    int32_t steppedFrom = -1;
    int steppers = 0;
    for (const EvaluationSnapshot::ObjectState& a : after.objects) {
        int32_t previous = -1;  // an object created during the time change starts fresh
        if (!resetBetween)
            for (const EvaluationSnapshot::ObjectState& b : before.objects)
                if (b.object == a.object) previous = b.lastSteppedFrame;
        if (a.lastSteppedFrame != frame || previous == frame || a.lastEvaluationSteps < 1) continue;
        ++steppers;
        stepper = &a;
        steppedFrom = previous;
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
        realBefore = int64_t(frame) - 1;
    } else {
        realBefore = int64_t(steppedFrom) + drift_;
    }
    drift_ = realBefore + stepper->lastEvaluationSteps - int64_t(frame);
    return known_ && drift_ == 0;
}
