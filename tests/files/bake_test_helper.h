#pragma once
// Fixture of the bake driver tests: the scripted engine (cache_test_engine.h), a host scene
// installed as the host interface, and one fluid object whose evaluations the test scripts.
//
// The object is not placed in the scene, so a time change evaluates nothing by itself; the
// scene's redraw hook runs ScriptedEvaluation instead, which follows the frame evaluation's
// timeline rules (forward only, at most 4 steps per evaluation landing on the frame, a rewind
// resets and steps at once, a reset starts afresh) and reports through the object's lastSteppedFrame,
// lastEvaluationSteps, freshStartFrame and stepsSinceStart exactly as the real evaluation does.
// Each step adds 1 to every particle's x, so a written frame shows how many steps the simulation
// had taken.
#include <map>
#include <set>

#include "cache_test_engine.h"
#include "fluid/files/cache_frame.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/frame_evaluation.h"
#include "platform/max/scene_host.h"
#include "platform/win/message_box.h"

namespace bake_test {

struct ScriptedEvaluation {
    PellimarFluidObject* object = nullptr;
    std::set<int> holdFrames;  // evaluations at these frames take no step (a VRAM or thermal hold)
    int evaluations = 0;
    int stepsTaken = 0;

    void evaluate(TimeValue t) {
        FluidSettings& s = settingsBlock();
        PellimarFluidObject& o = *object;
        const int u = t / GetTicksPerFrame();
        ++evaluations;
        o.lastEvalSteps = 0;
        // A rewind resets in the same evaluation, which then steps as a fresh start does.
        if (!s.liveRun && s.simWithTimeline && s.autoResetOnRewind && o.lastSteppedFrame >= 0 &&
            u < o.lastSteppedFrame) {
            s.resetRequest = 1;
            o.lastSteppedFrame = -1;
        }
        if (s.resetRequest) {
            s.resetRequest = 0;
            ++s.resetCount;
            o.lastSteppedFrame = -1;
            for (float4& p : cache_test::scripted().pos) p.x = 0.0f;
        }
        if (holdFrames.count(u)) return;
        if (s.liveRun || !s.simWithTimeline) return;
        const bool advance = o.lastSteppedFrame < 0 ? u >= 0 : u > o.lastSteppedFrame;
        if (!advance) return;
        if (o.lastSteppedFrame < 0) {
            o.freshStartFrame = u;
            o.stepsSinceStart = 0;
        }
        const int last = o.lastSteppedFrame < 0 ? u - 1 : o.lastSteppedFrame;
        const int n = std::min(4, u - last);
        for (int k = 0; k < n; ++k) {
            for (float4& p : cache_test::scripted().pos) p.x += 1.0f;
            ++o.lastEvalSteps;
            ++o.stepsSinceStart;
            ++stepsTaken;
        }
        o.lastSteppedFrame = u;
    }
};

class BakeTest : public cache_test::CacheEngineTest {
protected:
    void SetUp() override {
        CacheEngineTest::SetUp();
        resetFrameEvaluationProcessState();
        clearMessageBoxes();
        SetFrameRate(30);
        SetCOREInterface(&scene);
        object = new PellimarFluidObject();
        evaluation.object = object;
        standAt(0);
        settingsBlock().resetRequest = 0;
        scene.onRedraw = [this](TimeValue t) { evaluation.evaluate(t); };
        cache_test::fillParticles(engine(), 4);
        for (float4& p : engine().pos) p.x = 0.0f;
    }
    void TearDown() override {
        scene.onRedraw = nullptr;
        scene.onProgress = nullptr;
        delete object;
        SetCOREInterface(nullptr);
        clearMessageBoxes();
        CacheEngineTest::TearDown();
    }

    // The simulation stands at frame f of a run that started at frame 0, step for step (a bake
    // goes on from there).
    void standAt(int f) {
        object->lastSteppedFrame = f;
        object->freshStartFrame = 0;
        object->stepsSinceStart = f + 1;
    }

    // The x of the first particle of a written cache frame: the steps the simulation had taken.
    float stepsIn(const std::string& name) {
        CacheFrameFile frame;
        if (!loadCacheFrame(wpath(name), frame)) return -1.0f;
        return frame.fluidPositions[0].x;
    }
    std::vector<std::wstring> progressTexts() const {
        std::vector<std::wstring> out;
        for (const SceneHost::ProgressEvent& e : scene.ProgressEvents()) out.push_back(e.title);
        return out;
    }

    SceneHost scene;
    PellimarFluidObject* object = nullptr;
    ScriptedEvaluation evaluation;
};

}  // namespace bake_test
