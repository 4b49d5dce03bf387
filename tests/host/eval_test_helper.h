#pragma once
// Shared fixture of the frame-evaluation tests that run through the host program's library: the
// fluid plug-in loaded by a HostSession, a scene built from scene-file text, settings read and
// written by name through the plug-in, and time moved as the host moves it.
//
// The plug-in module stays mapped for the whole process (it holds unique symbols), so its
// process-wide state outlives a session: every test starts from a scene reset (which returns the
// settings and node lists to their factory state and shuts the engine down), a default simulated
// card and a free-running tick clock.
//
// The fluid object is read through its class layout (fluid_object.h: public data members and
// inline accessors only; nothing of the plug-in is linked into the test). The class's type
// information lives in the plug-in, so the few functions that read the object's own members
// skip UndefinedBehaviorSanitizer's dynamic-type check (which would need it at link time); the
// mesh is read through the host SDK's SimpleObject2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fluid/object/fluid_object.h"
#include "host/host_session.h"
#include "host/scene_file.h"
#include "host_test_helper.h"
#include "platform/cuda/pfx_cuda.h"
#include "platform/cuda/sim_device.h"
#include "platform/win/message_box.h"
#include "platform/win/sysinfo.h"

namespace eval_test {

// A 40 x 40 x 20 domain at resolution 16 (16 x 16 x 8 cells of 2.5 units) without whitewater:
// the reset fills 3 layers of cells, 6,144 particles.
inline const char* kSmallScene = R"({
  "frames": [0, 40],
  "fluid": { "name": "Water",
             "settings": { "domX": 40, "domY": 40, "domZ": 20, "resolution": 16,
                           "maxParticles": 40000, "wwEnable": false } }
})";

class EvalSession : public host_test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        pfxSimReset();
        pfxWinClearTickCount();
        clearMessageBoxes();
        session = std::make_unique<HostSession>();
        std::string error;
        ASSERT_TRUE(session->loadPlugin(defaultPluginDir() + "/PellimarFluid.dlo", error)) << error;
        session->scene().ResetScene();
    }
    void TearDown() override {
        if (session) {
            session->scene().ResetScene();
            session.reset();
        }
        pfxSimReset();
        pfxWinClearTickCount();
        clearMessageBoxes();
        HostFixture::TearDown();
    }

    // Builds the scene of the scene-file text; the test fails when it does not build.
    void build(const std::string& text) {
        SceneDescription desc;
        std::string error;
        ASSERT_TRUE(parseSceneText(text, "eval.json", dir_.string(), desc, error)) << error;
        ASSERT_TRUE(session->buildScene(desc, error)) << error;
        ASSERT_NE(session->fluidNode(), nullptr);
    }

    std::string get(const char* name) {
        using GetFn = int (*)(const char*, char*, int);
        auto fn = reinterpret_cast<GetFn>(session->pluginSymbol("pfxGetSettingByName"));
        char buf[1024];
        EXPECT_TRUE(fn && fn(name, buf, int(sizeof buf))) << name;
        return fn ? std::string(buf) : std::string();
    }
    int getInt(const char* name) { return std::atoi(get(name).c_str()); }
    void set(const char* name, const std::string& value) {
        using SetFn = int (*)(const char*, const char*);
        auto fn = reinterpret_cast<SetFn>(session->pluginSymbol("pfxSetSettingByName"));
        ASSERT_TRUE(fn && fn(name, value.c_str())) << name << " = " << value;
    }

#define PFX_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
    PFX_NO_VPTR_CHECK PellimarFluidObject* fluidObject() {
        return static_cast<PellimarFluidObject*>(session->fluidNode()->GetObjectRef());
    }
    // Solver steps of the last evaluation, last stepped frame, simulated time.
    PFX_NO_VPTR_CHECK int steps() {
        return fluidObject()->lastEvalSteps;
    }
    PFX_NO_VPTR_CHECK int lastSteppedFrame() {
        return fluidObject()->lastSteppedFrame;
    }
    PFX_NO_VPTR_CHECK float simTime() {
        return fluidObject()->simTime;
    }
    // The particles staged for display.
    PFX_NO_VPTR_CHECK std::vector<StagedParticle> displayed() {
        PellimarFluidObject* o = fluidObject();
        if (!o->display.displayParticles || o->display.displayCount < 1) return {};
        return std::vector<StagedParticle>(o->display.displayParticles,
                                           o->display.displayParticles + o->display.displayCount);
    }
#undef PFX_NO_VPTR_CHECK
    // The object's mesh and validity.
    SimpleObject2& simpleObject() {
        return *static_cast<SimpleObject2*>(session->fluidNode()->GetObjectRef());
    }
    Mesh& mesh() {
        return simpleObject().mesh;
    }
    // Sends the change message a panel edit sends.
    void notifyChange() {
        simpleObject().NotifyDependents(FOREVER, PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
    }

    // Moves the time slider to frame f (the views redraw, which evaluates the fluid).
    void frame(int f) {
        session->scene().SetTime(f * GetTicksPerFrame(), TRUE);
    }
    // Evaluates again at the current time, as after a panel change.
    void reevaluate() {
        notifyChange();
        session->scene().RedrawViews(session->scene().GetTime());
    }

    // The plug-in's event ring as text, oldest first.
    std::string eventHistory() {
        using HistoryFn = int (*)(char*, int);
        auto fn = reinterpret_cast<HistoryFn>(session->pluginSymbol("_Z18formatEventHistoryPci"));
        if (!fn) return std::string();
        std::string text(1 << 20, '\0');
        text.resize(size_t(fn(text.data(), int(text.size()))));
        return text;
    }

    // Makes the simulated card report `freeMB` MiB free (plus half a MiB, so truncation gives
    // exactly freeMB).
    void setFreeVram(int freeMB) {
        PfxSimConfig c = pfxSimConfig();
        uint64_t want = (uint64_t(freeMB) << 20) + (1u << 19);
        uint64_t ours = pfxSimBytesInUse(0);
        c.reservedBytes = c.cards[0].totalMem - ours - want;
        pfxSimConfigure(c);
    }

    std::unique_ptr<HostSession> session;
};

// An evaluation session on one kernel worker: the sums then come in one order, so a run repeats
// bit for bit and can be compared with a fresh run's.
class OneWorkerEvalSession : public EvalSession {
protected:
    void SetUp() override {
        EvalSession::SetUp();
        workersBefore_ = pfxWorkerCount();
        pfxSetWorkerCount(1);
    }
    void TearDown() override {
        pfxSetWorkerCount(workersBefore_);
        EvalSession::TearDown();
    }

private:
    int workersBefore_ = 1;
};

}  // namespace eval_test
