#pragma once
// Shared fixture of the entry-point and node-list tests: a host scene installed as the host
// interface, a private event-log folder (LOCALAPPDATA), the plug-in attached with a module
// handle of its own, and fresh node lists. The panel is observed through the spy
// installed on its test observer; only the functions below read it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fluid/object/fluid_object.h"
#include "local_app_data.h"
#include "fluid/object/plugin_main.h"
#include "fluid/object/process_state.h"
#include "fluid/scene/node_lists.h"
#include "object/panel_spy.h"
#include "platform/max/primitive_mesh.h"
#include "platform/max/scene_host.h"
#include "platform/win/module.h"

namespace plugin_test {

inline int panelCloses() {
    return panelSpyRecord().closes;
}
inline int panelDestroys() {
    return panelSpyRecord().destroys;
}

inline HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x7a000);

class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = localAppData_.enter("pfx_object_");
        resetNodeListsProcessState();
        resetPanelSpy();
        SetCOREInterface(&scene);
        DllMain(kModule, DLL_PROCESS_ATTACH, nullptr);
    }
    void TearDown() override {
        scene.ClearScene();
        DllMain(kModule, DLL_PROCESS_DETACH, nullptr);
        SetCOREInterface(nullptr);
        resetNodeListsProcessState();
        localAppData_.leave();
    }

    // A new fluid object through the public descriptor, in a node.
    INode* addFluidNode(const wchar_t* name, INode* parent = nullptr) {
        void* made = GetPellimarFluidDesc()->Create(FALSE);
        auto* obj = dynamic_cast<PellimarFluidObject*>(static_cast<Animatable*>(made));
        EXPECT_NE(obj, nullptr);
        return scene.CreateObjectNode(obj, name, parent);
    }
    // A box mesh node.
    INode* addBoxNode(const wchar_t* name, float x = 0.f) {
        TriObject* tri = CreateNewTriObject();
        buildBoxMesh(tri->mesh, 10, 10, 10);
        INode* n = scene.CreateObjectNode(tri, name);
        n->SetLocalTM(TransMatrix(Point3(x, 0.f, 0.f)));
        return n;
    }
    std::filesystem::path logFolder() const { return dir_ / "PellimarFX"; }

    SceneHost scene;
    std::filesystem::path dir_;

private:
    test_support::PrivateLocalAppData localAppData_;
};

}  // namespace plugin_test
