#pragma once
// Whether a time change really stepped the simulation to the frame a bake is about to write.
//
// The bakes move the host's time one frame and let the ordinary frame evaluation step the
// simulation. An evaluation that held (low video memory, a hot card), rewound, replayed a
// RAM-cache frame, scrubbed inside simulated frames, or caught up a jump in fewer steps than
// frames must not give a file labelled with a frame the simulation does not stand at. The fluid
// objects report the steps of their last evaluation (PellimarFluidObject::lastEvaluationSteps)
// and the frame they last stepped to (lastSteppedFrame); a bake snapshots both, with the steps
// since the run started and the reset counters of the settings, before and after each time
// change. The steps of a time change are all its evaluations' (a host may evaluate while it
// answers the time change, as pfx-host does when it works a frame's panel inputs again), not only
// the last one's.
#include <cstdint>
#include <vector>

struct EvaluationSnapshot {
    struct ObjectState {
        const void* object = nullptr;  // identifies a live fluid object
        int32_t lastSteppedFrame = -1;
        int32_t lastEvaluationSteps = 0;
        int32_t freshStartFrame = -1;  // where its run started, and the steps since
        int64_t stepsSinceStart = 0;
    };
    std::vector<ObjectState> objects;
    int32_t resetCount = 0;             // FluidSettings.resetCount
    uint8_t fillFromObjectRequest = 0;  // FluidSettings.fillFromObjectRequest
};

// The state of every live fluid object and the settings' reset markers.
EvaluationSnapshot takeEvaluationSnapshot();

// Follows, across the frames of one bake, which frame the simulation really stands at. An
// evaluation labels its state with the frame it was asked for even when it took fewer steps than
// frames (a capped jump), so the tracker keeps the difference between the real frame and that
// label, and trusts a frame only while the difference is 0. A fresh start (a reset, a fill from
// an object, a first evaluation) stands just before the frame it is first stepped to.
class SimulationFrameTracker {
public:
    // True when, between the snapshots, exactly one fluid object's evaluation stepped the
    // simulation, it now stands exactly at `frame`, and every frame before it was accounted for.
    bool standsAt(const EvaluationSnapshot& before, const EvaluationSnapshot& after, int32_t frame);

private:
    int64_t drift_ = 0;  // real frame minus the evaluation's label
    bool known_ = true;  // false after steps whose starting frame cannot be known
};
