#pragma once
// Shared fixture of the fluid object's tests: a host scene installed as the host interface, a
// fresh simulated card, the engine, settings, node lists, grid-setup and evaluation state back at
// their load values, and settings for a small, fast domain.
// Include this header first: it brings GoogleTest in before the device-code qualifiers of
// platform/cuda, whose __noinline__ would otherwise reach the standard headers.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/engine_test_helper.h"
#include "fluid/files/audio_input.h"
#include "fluid/object/domain_grid.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/frame_evaluation.h"
#include "fluid/object/process_state.h"
#include "fluid/scene/node_lists.h"
#include "platform/cuda/sim_device.h"
#include "platform/max/primitive_mesh.h"
#include "platform/max/scene_host.h"
#include "platform/win/message_box.h"
#include "platform/win/sysinfo.h"

namespace object_test {

// Everything a test may have changed, back to its state at plug-in load.
inline void resetProcessState() {
    engine_test::resetEngine();
    pfxSimReset();
    pfxWinSetMemoryStatus(64 * engine_test::kGiB, 48 * engine_test::kGiB);
    pfxWinFailMemoryStatus(false);
    pfxWinClearTickCount();
    resetSettingsProcessState();
    resetNodeListsProcessState();
    resetDomainGridProcessState();
    resetFrameEvaluationProcessState();
    clearMessageBoxes();
    clearAudioInput();
    SetFrameRate(30);
}

// A 40 x 40 x 20 domain at resolution 16 (16 x 16 x 8 cells of 2.5 units), no whitewater pool.
inline void useSmallDomain(FluidSettings& s) {
    s.domX = 40.f;
    s.domY = 40.f;
    s.domZ = 20.f;
    s.resolution = 16;
    s.maxParticles = 40000;
    s.wwEnable = 0;
}

class ObjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        resetProcessState();
        SetCOREInterface(&scene);
        useSmallDomain(settingsBlock());
    }
    void TearDown() override {
        scene.ClearScene();
        SetCOREInterface(nullptr);
        resetProcessState();
    }

    // A new fluid object in a node at the origin.
    INode* addFluidNode(const wchar_t* name = L"Fluid") {
        return scene.CreateObjectNode(new PellimarFluidObject(), name);
    }
    static PellimarFluidObject& fluid(INode* node) {
        return *static_cast<PellimarFluidObject*>(node->GetObjectRef());
    }
    // A box mesh node (w x l x h, standing on its pivot) at `position`.
    INode* addBoxNode(const wchar_t* name, float w, float l, float h, Point3 position) {
        TriObject* tri = CreateNewTriObject();
        buildBoxMesh(tri->mesh, w, l, h);
        INode* n = scene.CreateObjectNode(tri, name);
        n->SetLocalTM(TransMatrix(position));
        return n;
    }
    // Evaluates the node's object at frame f (as a viewport or the time slider would).
    void evaluateAt(INode* node, int f) { node->EvalWorldState(f * GetTicksPerFrame(), TRUE); }

    SceneHost scene;
};

}  // namespace object_test
