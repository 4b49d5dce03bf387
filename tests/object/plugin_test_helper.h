#pragma once
// Shared fixture of the entry-point and node-list tests: a host scene installed as the host
// interface, a private event-log folder (LOCALAPPDATA), the plug-in attached with a module
// handle of its own, and fresh node lists. The panel and the diagnostic log are observed through
// the records of their placeholders; only the functions below read them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fluid/diagnostics/diag_log_stub.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/node_lists.h"
#include "fluid/object/plugin_main.h"
#include "fluid/panel/panel_window_stub.h"
#include "platform/max/primitive_mesh.h"
#include "platform/max/scene_host.h"
#include "platform/win/module.h"

namespace plugin_test {

inline int panelCloses() {
    return panelStubRecord().closes;
}
inline int panelDestroys() {
    return panelStubRecord().destroys;
}
inline int diagLogCalls() {
    return diagLogStubRecord().calls;
}
inline std::wstring diagLogLastPath() {
    return diagLogStubRecord().lastPath;
}

inline HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x7a000);

class PluginFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("LOCALAPPDATA");
        hadLocal_ = old != nullptr;
        if (old) oldLocal_ = old;
        dir_ = std::filesystem::temp_directory_path() /
               ("pfx_object_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        setenv("LOCALAPPDATA", dir_.c_str(), 1);
        resetNodeListsProcessState();
        resetPanelStubRecord();
        resetDiagLogStubRecord();
        SetCOREInterface(&scene);
        DllMain(kModule, DLL_PROCESS_ATTACH, nullptr);
    }
    void TearDown() override {
        scene.ClearScene();
        DllMain(kModule, DLL_PROCESS_DETACH, nullptr);
        SetCOREInterface(nullptr);
        resetNodeListsProcessState();
        if (hadLocal_)
            setenv("LOCALAPPDATA", oldLocal_.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        std::filesystem::remove_all(dir_);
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
    bool hadLocal_ = false;
    std::string oldLocal_;
};

}  // namespace plugin_test
