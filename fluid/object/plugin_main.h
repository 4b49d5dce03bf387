#pragma once
// The fluid plug-in's boundary with the host: the exported entry points, the two class
// descriptors of the fluid object, its one-parameter block, the scripting interface
// "PellimarFluidEngine" and the scene-notification handlers that keep the process-wide state
// (settings, node lists, panel, GPU engine) in step with scene reset, new scene and node
// deletion. Everything here runs on the host's main thread.
//
// The module's entry points are declared in platform/max/plugin_entry.h, the exports for the host
// program (pfxGetSettingByName, pfxPickSelected, the panel tracks ...) with the plug-in's others
// in fluid/plugin_exports.h.
#include "fluid/scene/fluid_class.h"  // class ids, isFluidNode, countFluidNodes
#include "fluid/plugin_exports.h"
#include "platform/max/fpinterface.h"
#include "platform/max/iparamb2.h"
#include "platform/max/notify.h"
#include "platform/max/object.h"
#include "platform/max/plugin_api.h"
#include "platform/max/plugin_entry.h"
#include "platform/win/win_types.h"

#define PFX_EXPORT __attribute__((visibility("default")))

// The scripting interface and its one function.
inline constexpr Interface_ID PFLUID_ENGINE_INTERFACE_ID(0x4b71c3a2, 0x1e58d604);
constexpr FunctionID PFLUID_WRITE_DIAG_FN = 6;
// Dialog of the object's rollup, and the parameter block.
constexpr int IDD_PELLIMARFLUID_ROLLUP = 3000;
constexpr BlockID PELLIMARFLUID_PARAMS_ID = 0;
constexpr ParamID PELLIMARFLUID_MAX_PARTICLES = 0;

// The public descriptor (shown in the create panel).
class PellimarFluidClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const MCHAR* ClassName() override { return L"PellimarFluid"; }
    const MCHAR* NonLocalizedClassName() override { return L"PellimarFluid"; }
    const MCHAR* InternalName() override { return L"PellimarFluidObject"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return PELLIMARFLUID_CLASS_ID; }
    const MCHAR* Category() override { return L"PellimarFX"; }
    HINSTANCE HInstance() override;
};

// The hidden descriptor through which scenes saved with the legacy class id load; it creates
// the same object, which saves back under the public id.
class PellimarFluidLegacyDesc : public ClassDesc2 {
public:
    int IsPublic() override { return 0; }
    void* Create(BOOL loading = FALSE) override;
    const MCHAR* ClassName() override { return L"PellimarFluid"; }
    const MCHAR* NonLocalizedClassName() override { return L"PellimarFluid"; }
    const MCHAR* InternalName() override { return L"PellimarFluidObjectLegacy"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return PELLIMARFLUID_LEGACY_CLASS_ID; }
    const MCHAR* Category() override { return L"PellimarFX"; }
    HINSTANCE HInstance() override;
};

// The static descriptors, the parameter block description and the scripting interface.
ClassDesc2* GetPellimarFluidDesc();
ClassDesc2* GetPellimarFluidLegacyDesc();
ParamBlockDesc2* GetPellimarFluidParams();
FPInterface* GetPellimarFluidEngineInterface();

// The plug-in's module handle (stored by DllMain at process attach; null before).
HINSTANCE pluginModuleHandle();

// Both descriptors' Create: the factory defaults (unless a scene is loading), then a new
// PellimarFluidObject; null when it cannot be allocated. The object is returned as Animatable*.
void* createPellimarFluidObject(BOOL loading);

// Scene notifications.
void onSceneReset(void* param, NotifyInfo* info);    // system pre-reset (5) and pre-new (7)
void onNodesDeleted(void* param, NotifyInfo* info);  // nodes deleted (71)

// Asks hybrid-graphics laptops to run the process on the NVIDIA card.
extern "C" PFX_EXPORT DWORD NvOptimusEnablementCuda;
