/*
 * Connects the fluid plug-in to the host program. DllMain stores the module handle, starts the
 * common controls once and registers the rollup dialog; LibInitialize then starts the event log
 * and hooks scene reset, new scene and node deletion, and LibShutdown undoes this in reverse
 * before closing the log. The two class descriptors both create the same object through
 * createPellimarFluidObject. The C exports read, write and format entries of the process-wide
 * settings block, add selected scene nodes to the pick lists, save and load the panel slider
 * tracks, and report solver content and pressure-solve statistics.
 */
#include "fluid/object/plugin_main.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/event_log.h"
#include "fluid/object/diagnostics_link.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/panel_link.h"
#include "fluid/object/process_state.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_chunks.h"
#include "fluid/settings/settings_fields.h"
#include "fluid/settings/slider_tracks.h"
#include "fluid/substances/sand_bed.h"
#include "platform/max/interface.h"
#include "platform/win/module.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

// The host SDK generation this build is for: 2024, 2025, 2026 or 2027. LibVersion returns that
// SDK's version word; nothing else differs between the builds.
#ifndef PFX_MAX_SDK_YEAR
#define PFX_MAX_SDK_YEAR 2027
#endif

namespace {

// Release number in the upper 16 bits, API number in bits 8-15, SDK revision 0 in the low byte.
constexpr ULONG sdkVersionWord(ULONG release, ULONG api) {
    // Example: sdkVersionWord(26000, 64) puts 26000 (0x6590) above bit 16 and 64 (0x40) at bits
    // 8-15, giving 0x65904000, the value the static_assert below checks.
    return (release << 16) | (api << 8);
}
// Any year other than 2024, 2025 or 2026 takes the last branch, so the static_assert below is what
// rejects years outside 2024..2027.
constexpr ULONG kLibVersion = PFX_MAX_SDK_YEAR == 2024   ? sdkVersionWord(26000, 64)
                              : PFX_MAX_SDK_YEAR == 2025 ? sdkVersionWord(27000, 66)
                              : PFX_MAX_SDK_YEAR == 2026 ? sdkVersionWord(28000, 68)
                                                         : sdkVersionWord(29000, 70);
static_assert(PFX_MAX_SDK_YEAR >= 2024 && PFX_MAX_SDK_YEAR <= 2027, "SDK year 2024..2027");
static_assert(sdkVersionWord(26000, 64) == 0x65904000 && sdkVersionWord(29000, 70) == 0x71484600,
              "version words");

// Set only by DllMain at process attach; both descriptors' HInstance and pluginModuleHandle return
// it, so they answer null before that.
HINSTANCE g_moduleHandle = nullptr;
// Keeps InitCommonControls to one call per process, even if DllMain sees a second attach.
bool g_commonControlsReady = false;

// LibClassDesc hands these out as class 0 and class 1, and GetPellimarFluidDesc and
// GetPellimarFluidLegacyDesc return the same two objects.
PellimarFluidClassDesc g_fluidDesc;
PellimarFluidLegacyDesc g_fluidLegacyDesc;

// The one-parameter block: every object owns parameter block reference 0, which Clone copies.
// Nothing reads the parameter (the solver's particle ceiling is the settings field).
ParamBlockDesc2 g_fluidParams(PELLIMARFLUID_PARAMS_ID, L"PellimarFluidParams", &g_fluidDesc, P_AUTO_CONSTRUCT,
                              0,
                              {ParamDef{PELLIMARFLUID_MAX_PARTICLES, L"maxParticles", TYPE_INT, 0,
                                        PB2Value::Int(1000000), true, PB2Value::Int(1000),
                                        PB2Value::Int(10000000), ParamUI{}}});

// The scripting interface "PellimarFluidEngine" with writeDiag (function 6).
class PFluidEngineIface : public FPStaticInterface {
public:
    // Describes one core function, writeDiag, under id PFLUID_WRITE_DIAG_FN, taking a single
    // string path and returning a bool.
    PFluidEngineIface()
        : FPStaticInterface(FPInterfaceDesc{
              PFLUID_ENGINE_INTERFACE_ID,
              L"PellimarFluidEngine",
              0,
              nullptr,
              FP_CORE,
              {FPFunctionDef{
                  PFLUID_WRITE_DIAG_FN, L"writeDiag", TYPE_BOOL, {FPParamDef{L"path", TYPE_STRING}}}}}) {}

protected:
    // Bad arguments (none, or not a string) return FPS_FAIL: nothing is thrown across the host
    // boundary and no file is written.
    FPStatus _dispatch_fn(FunctionID fid, TimeValue, FPValue& result, const FPParams* params) override {
        // Only writeDiag is dispatched; every other id is reported to the host as an unknown
        // function.
        if (fid != PFLUID_WRITE_DIAG_FN) return FPS_NO_SUCH_FUNCTION;
        const FPValue* path = params ? params->At(0) : nullptr;
        if (!path || path->type != TYPE_STRING) return FPS_FAIL;
        // A write that fails still returns FPS_OK; the failure reaches the script as false in the
        // result.
        bool ok = writeDiagnosticLog(path->s.c_str());
        result.Load(TYPE_BOOL, ok);
        return FPS_OK;
    }
};
PFluidEngineIface g_engineIface;

// Dialog 3000, the object's rollup (108 x 132 dialog units).
DialogTemplate rollupDialog() {
    // Items are given as id, class, text, style, then x, y, width and height in dialog units. The
    // group box 3009 (y 4..58) encloses the mark checkbox, the trackbar with its value label 3003
    // and the ticks checkbox, which ends at y 52.
    DialogTemplate d;
    d.width = 108;
    d.height = 132;
    d.items = {
        {3009, WC_BUTTONW, L"Viewport icon", WS_VISIBLE | BS_GROUPBOX, 4, 4, 100, 54},
        {3001, WC_BUTTONW, L"Show PellimarFX mark", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 14, 90,
         10},
        {3002, TRACKBAR_CLASSW, L"", WS_VISIBLE | WS_TABSTOP | TBS_HORZ, 8, 26, 70, 12},
        {3003, WC_STATICW, L"1.00", WS_VISIBLE | SS_LEFT, 80, 28, 22, 8},
        {3004, WC_BUTTONW, L"Domain gizmo ticks", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 42, 90, 10},
        {3005, WC_STATICW, L"", WS_VISIBLE | SS_LEFT, 4, 62, 100, 8},
        {3008, WC_STATICW, L"", WS_VISIBLE | SS_LEFT, 4, 74, 100, 8},
        {3006, WC_BUTTONW, L"OPEN PellimarFX PANEL", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 88, 100, 16},
        {3007, WC_BUTTONW, L"ABOUT / HELP", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 4, 110, 100, 16},
    };
    return d;
}

// The setting's value as text (see pfxGetSettingByName).
bool formatSetting(const FluidSettings& s, const SettingField& f, int index, std::string& out) {
    // f.offset is a byte offset into the settings block; values are read with memcpy, so the field
    // needs no particular alignment.
    const unsigned char* base = reinterpret_cast<const unsigned char*>(&s) + f.offset;
    // Float32 and Int32 elements are 4 bytes apart; any other type is read as one byte per element
    // and printed unsigned. %.9g prints enough digits for a float to read back to the same value.
    auto element = [&](uint32_t i) {
        char buf[64];
        if (f.type == SettingFieldType::Float32) {
            float v;
            std::memcpy(&v, base + 4 * i, 4);
            std::snprintf(buf, sizeof buf, "%.9g", double(v));
        } else if (f.type == SettingFieldType::Int32) {
            int32_t v;
            std::memcpy(&v, base + 4 * i, 4);
            std::snprintf(buf, sizeof buf, "%d", v);
        } else {
            std::snprintf(buf, sizeof buf, "%u", unsigned(base[i]));
        }
        return std::string(buf);
    };
    // Text fields are formatted only whole: any index fails. At most 1024 UTF-16 units are copied,
    // even when f.count is larger.
    if (f.type == SettingFieldType::Utf16) {
        if (index >= 0) return false;
        char16_t units[1024];
        uint32_t n = f.count < 1024 ? f.count : 1024;
        std::memcpy(units, base, n * 2);
        out = wideToUtf8(utf16BufferToWide(units, n));
        return true;
    }
    // An index must be below f.count; with a count of 3, index 3 fails and leaves out unchanged.
    if (index >= 0) {
        if (uint32_t(index) >= f.count) return false;
        out = element(uint32_t(index));
        return true;
    }
    // Without an index every element is joined by ", ", so three floats 1, 0.5 and 2 give "1, 0.5,
    // 2".
    out.clear();
    for (uint32_t i = 0; i < f.count; ++i) {
        if (i) out += ", ";
        out += element(i);
    }
    return true;
}

}  // namespace

// Exported with a nonzero value, so the driver of a hybrid-graphics system selects the NVIDIA GPU
// for the process.
DWORD NvOptimusEnablementCuda = 1;

HINSTANCE PellimarFluidClassDesc::HInstance() {
    return g_moduleHandle;
}
HINSTANCE PellimarFluidLegacyDesc::HInstance() {
    return g_moduleHandle;
}
void* PellimarFluidClassDesc::Create(BOOL loading) {
    return createPellimarFluidObject(loading);
}
void* PellimarFluidLegacyDesc::Create(BOOL loading) {
    return createPellimarFluidObject(loading);
}

ClassDesc2* GetPellimarFluidDesc() {
    return &g_fluidDesc;
}
ClassDesc2* GetPellimarFluidLegacyDesc() {
    return &g_fluidLegacyDesc;
}
ParamBlockDesc2* GetPellimarFluidParams() {
    return &g_fluidParams;
}
FPInterface* GetPellimarFluidEngineInterface() {
    return &g_engineIface;
}
HINSTANCE pluginModuleHandle() {
    return g_moduleHandle;
}

void* createPellimarFluidObject(BOOL loading) {
    // Factory defaults are applied only when the user creates an object, not while a scene is
    // loading.
    if (!loading) applyFactoryDefaults();
    PellimarFluidObject* obj = new (std::nothrow) PellimarFluidObject();
    // The cast goes through SimpleObject2, so the pointer handed to the host is the Animatable of
    // that base; failed allocation returns null instead of throwing.
    return obj ? static_cast<Animatable*>(static_cast<SimpleObject2*>(obj)) : nullptr;
}

void onSceneReset(void*, NotifyInfo*) {
    // The panel and engine, the settings, the node lists (the material sources survive) and
    // everything else the process keeps for a scene: the table of process_state.cpp.
    resetSceneState();
}

// Counts the fluid nodes left under the scene root after a deletion; the panel is destroyed only
// when none remain, and nothing happens without a core interface.
void onNodesDeleted(void*, NotifyInfo*) {
    Interface* ip = GetCOREInterface();
    if (!ip) return;
    int n = 0;
    countFluidNodes(ip->GetRootNode(), n);
    if (n == 0) destroyPanel();
}

extern "C" {

const MCHAR* LibDescription() {
    return L"PellimarFluid - GPU FLIP fluid simulation";
}

// Must match the cases of LibClassDesc below: index 0 is the public class, index 1 the legacy one.
int LibNumberClasses() {
    return 2;
}

// Any index other than 0 or 1 returns null.
ClassDesc* LibClassDesc(int i) {
    switch (i) {
        case 0:
            return &g_fluidDesc;
        case 1:
            return &g_fluidLegacyDesc;
        default:
            return nullptr;
    }
}

ULONG LibVersion() {
    return kLibVersion;
}

// The log is started before anything else so the boot line is recorded. The same reset handler
// serves both pre-reset and pre-new. Returning 1 reports a successful initialisation.
int LibInitialize() {
    startEventLog();
    logEvent(EventLevel::Info, "boot", "PellimarFX Vozova %s loading", "v3.90");
    RegisterNotification(onSceneReset, nullptr, NOTIFY_SYSTEM_PRE_RESET);
    RegisterNotification(onSceneReset, nullptr, NOTIFY_SYSTEM_PRE_NEW);
    RegisterNotification(onNodesDeleted, nullptr, NOTIFY_SEL_NODES_POST_DELETE);
    return 1;
}

// Removes exactly the three handler registrations made in LibInitialize, and closes the panel
// before the last log line and the log itself.
int LibShutdown() {
    UnRegisterNotification(onSceneReset, nullptr, NOTIFY_SYSTEM_PRE_RESET);
    UnRegisterNotification(onSceneReset, nullptr, NOTIFY_SYSTEM_PRE_NEW);
    UnRegisterNotification(onNodesDeleted, nullptr, NOTIFY_SEL_NODES_POST_DELETE);
    closePanel();
    logEvent(EventLevel::Info, "boot", "shutting down");
    // Footer line, marker deletion and "not started", when the log was started in this process.
    closeEventLog();
    return 1;
}

// Returning 1 tells the host it may defer loading this plug-in until one of its classes is needed.
ULONG CanAutoDefer() {
    return 1;
}

BOOL DllMain(HINSTANCE instance, ULONG reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_moduleHandle = instance;
        // The plug-in gets no per-thread attach or detach calls, so this function only runs for
        // process attach and detach.
        DisableThreadLibraryCalls(instance);
        if (!g_commonControlsReady) {
            InitCommonControls();
            g_commonControlsReady = true;
        }
        // The module's dialog resources.
        registerDialogResource(instance, IDD_PELLIMARFLUID_ROLLUP, rollupDialog());
    } else if (reason == DLL_PROCESS_DETACH) {
        unregisterModuleResources(instance);
    }
    return TRUE;
}

// A panel refresh is requested only when the value was accepted. The error text is copied even on
// success. When truncated, the cut moves back past UTF-8 continuation bytes: with capacity 5 and
// error "abcé" (5 bytes), n starts at 4, byte 4 is a continuation byte, so n becomes 3 and reason
// holds "abc".
int pfxSetSettingChecked(const char* name, const char* value, char* reason, int capacity) {
    std::string error;
    const bool ok = setSettingFromOutside(settingsBlock(), name, value, &error);
    if (ok) requestPanelRefresh();
    if (reason && capacity > 0) {
        size_t n = std::min(error.size(), size_t(capacity - 1));
        while (n > 0 && n < error.size() && (uint8_t(error[n]) & 0xC0) == 0x80) --n;  // whole characters
        std::memcpy(reason, error.data(), n);
        reason[n] = 0;
    }
    return ok ? 1 : 0;
}

// Accepts "name" or "name[digits]" with one to six digits. For "name[12]", open is 4, digits are
// "12", index is 12 and the field looked up is "name"; "name[]" and "name[1" fail. out is emptied
// first, so every failure leaves an empty string. Text that does not fit with its terminator fails
// instead of being truncated.
int pfxGetSettingByName(const char* name, char* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    out[0] = 0;
    if (!name) return 0;
    std::string_view full(name);
    int index = -1;
    std::string_view field = full;
    size_t open = full.find('[');
    if (open != std::string_view::npos) {
        if (full.back() != ']' || open + 2 > full.size() - 1) return 0;
        std::string_view digits = full.substr(open + 1, full.size() - open - 2);
        if (digits.empty() || digits.size() > 6) return 0;
        index = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return 0;
            index = index * 10 + (c - '0');
        }
        field = full.substr(0, open);
    }
    const SettingField* f = findSettingField(field);
    if (!f) return 0;
    std::string text;
    if (!formatSetting(settingsBlock(), *f, index, text)) return 0;
    if (text.size() + 1 > size_t(capacity)) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// Adds the host's current selection to the list named by role and returns that list's new count;
// an unknown role or a missing core interface returns -1.
int pfxPickSelected(const char* role) {
    Interface* ip = GetCOREInterface();
    if (!ip || !role) return -1;
    std::string_view r(role);
    if (r == "colliders") {
        for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
            INode* node = ip->GetSelNode(i);
            // Fluid nodes are never added as colliders.
            if (node && !isFluidNode(node)) addCollider(int32_t(node->GetHandle()));
        }
        return colliderCount();
    }
    if (r == "emitters") {
        bool added = false;
        for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
            INode* node = ip->GetSelNode(i);
            if (!node || isFluidNode(node)) continue;
            int32_t h = int32_t(node->GetHandle());
            bool listed = false;
            // Emitters are matched by node handle, so a node already listed is skipped and keeps
            // its record.
            for (int32_t e : scenePicks.emitterNodes) listed = listed || e == h;
            if (listed) continue;
            scenePicks.emitterNodes.push_back(h);
            scenePicks.emitterRecords.push_back(
                EmitterRecord{h, scenePicks.emitterDefaultShape, scenePicks.emitterDefaultTemperature, 0});
            added = true;
        }
        // The list version changes only when at least one emitter was added.
        if (added) bumpListVersion(scenePicks.emitterListVersion);
        return emitterCount();
    }
    if (r == "floaters") {
        addFloaters();
        return floaterCount();
    }
    if (r == "fill_shapes") {
        pickFillShape();
        return fillShapeCount();
    }
    if (r == "material_sources") {
        FluidSettings& s = settingsBlock();
        // A substance outside 0..14 falls back to 0.
        int32_t substance = s.sourceSubstance >= 0 && s.sourceSubstance <= 14 ? s.sourceSubstance : 0;
        bool any = false;
        // Unlike colliders and emitters, fluid nodes are not excluded here; a node already listed
        // gets the new substance instead of a second entry.
        for (int i = 0; i < ip->GetSelNodeCount(); ++i) {
            INode* node = ip->GetSelNode(i);
            if (!node) continue;
            any = true;
            int32_t h = int32_t(node->GetHandle());
            bool found = false;
            for (MaterialSource& m : scenePicks.materialSources) {
                if (m.node == h) {
                    m.substance = substance;
                    found = true;
                }
            }
            if (!found) scenePicks.materialSources.push_back(MaterialSource{h, substance});
        }
        // Any selected node, new or already listed, bumps the list version and requests a reset.
        if (any) {
            bumpListVersion(scenePicks.materialSourceVersion);
            s.resetRequest = 1;
        }
        return materialSourceCount();
    }
    return -1;
}

int pfxSavePanelTracks(int32_t* out, int capacity) {
    // A negative capacity, or a null out with a positive capacity, returns -1; a null out with
    // capacity 0 is passed on to serialiseSliderTracks.
    if (capacity < 0 || (!out && capacity > 0)) return -1;
    return serialiseSliderTracks(out, capacity);
}

void pfxLoadPanelTracks(const int32_t* elements, int count) {
    // A null or empty element list clears all tracks instead of replacing them.
    if (!elements || count < 1) {
        clearSliderTracks();
        return;
    }
    replaceSliderTracks(decodeSliderTrackElements(std::span<const int32_t>(elements, size_t(count))));
}

int pfxSolverContent() {
    const FluidSettings& s = settingsBlock();
    // Bit 1 means fluid particles, 2 avalanche steps, 4 sand grains; fluid with sand gives 5.
    return (s.particleCount > 0 ? 1 : 0) | (s.avSteps > 0 ? 2 : 0) | (getSandCount() > 0 ? 4 : 0);
}

// Every out pointer may be null and is then skipped; the return value is the miss frame count.
long long pfxPressureSolveMisses(int* misses, int* substeps, float* residual, float* tolerance,
                                 int* stalled) {
    const PressureSolveStats p = getPressureSolveStats();
    if (misses) *misses = p.misses;
    if (substeps) *substeps = p.substeps;
    if (residual) *residual = p.residual;
    if (tolerance) *tolerance = p.tolerance;
    if (stalled) *stalled = p.stalled ? 1 : 0;
    return p.missFrames;
}

}  // extern "C"
