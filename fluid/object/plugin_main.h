#pragma once
// The fluid plug-in's boundary with the host: the exported entry points, the two class
// descriptors of the fluid object, its one-parameter block, the scripting interface
// "PellimarFluidEngine" and the scene-notification handlers that keep the process-wide state
// (settings, node lists, panel, GPU engine) in step with scene reset, new scene and node
// deletion. Everything here runs on the host's main thread.
//
// Exports for the host program (not part of the host's plug-in protocol): pfxGetSettingByName
// reads a setting by field name and pfxSetSettingChecked writes one (pfxSetSettingByName, the
// unchecked writer, lives with the settings field table); pfxPickSelected puts the selected
// nodes into one of the node lists, as the panel's pick buttons do.
#include "fluid/scene/fluid_class.h"  // class ids, isFluidNode, countFluidNodes
#include "platform/max/fpinterface.h"
#include "platform/max/iparamb2.h"
#include "platform/max/notify.h"
#include "platform/max/object.h"
#include "platform/max/plugin_api.h"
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

extern "C" {
PFX_EXPORT const MCHAR* LibDescription();
PFX_EXPORT int LibNumberClasses();
PFX_EXPORT ClassDesc* LibClassDesc(int i);
PFX_EXPORT ULONG LibVersion();
PFX_EXPORT int LibInitialize();
PFX_EXPORT int LibShutdown();
PFX_EXPORT ULONG CanAutoDefer();
// The host program calls DllMain after loading the module (reason 1) and before unloading it
// (reason 0), as the Windows loader would.
PFX_EXPORT BOOL DllMain(HINSTANCE instance, ULONG reason, LPVOID reserved);
// Asks hybrid-graphics laptops to run the process on the NVIDIA card.
PFX_EXPORT extern DWORD NvOptimusEnablementCuda;

// Writes the setting `name` (a FluidSettings field name, optionally "name[i]") as text into
// `out` (`capacity` bytes): numbers in decimal ("%.9g" for floats), switches 0 or 1, texts as
// UTF-8, whole arrays as numbers separated by ", ". Returns 1, or 0 (and an empty text) for an
// unknown name, a bad index or a buffer too small.
PFX_EXPORT int pfxGetSettingByName(const char* name, char* out, int capacity);
// Sets a field of the process record by name through setSettingFromOutside (settings_fields.h)
// and asks the panel to show it; the reason of a refusal is copied (cut to fit, zero-terminated)
// into `reason` when it is not null. 1 or 0.
PFX_EXPORT int pfxSetSettingChecked(const char* name, const char* value, char* reason, int capacity);
// Puts the selected nodes into a node list, as the panel's pick buttons do. `role` is
// "colliders", "emitters", "floaters", "fill_shapes" or "material_sources". Returns the list's
// size afterwards, or -1 for an unknown role or without a host interface.
PFX_EXPORT int pfxPickSelected(const char* role);
// The panel's keyframe tracks in their serial form (serialisePanelTracks): the element count,
// written into `out` when it holds that many; -1 for bad arguments.
PFX_EXPORT int pfxSavePanelTracks(int32_t* out, int capacity);
// Replaces the tracks with those of `count` serial elements, cleaned as a loaded scene's; none (or
// no elements) drops every track.
PFX_EXPORT void pfxLoadPanelTracks(const int32_t* elements, int count);
// What the simulation holds after the last evaluation, solver by solver: bit 0 liquid particles
// (simulated, or played from a cache frame), bit 1 the avalanche has stepped since its pack was
// laid, bit 2 sand-bed grains. 0 when no solver holds anything (nothing emitted, filled, laid or
// played).
PFX_EXPORT int pfxSolverContent();
// The pressure solve of the last step: its substeps that ended above the tolerance (`misses` of
// `substeps`), the worst relative residual and the tolerance, whether that solve stalled (else its
// budget ran out), and the steps with such a substep since the last fill. Returns `missFrames`.
PFX_EXPORT long long pfxPressureSolveMisses(int* misses, int* substeps, float* residual, float* tolerance,
                                            int* stalled);
}
