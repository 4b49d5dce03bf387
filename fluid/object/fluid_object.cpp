// PellimarFluidObject: construction and lifecycle, the host's queries, the particle interface,
// the rollup, the creation callback, the node finder and the change notifications.
#include "fluid/object/display_stage.h"
#include "fluid/object/fluid_object.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fluid/display/legacy_display.h"
#include "fluid/display/render_items.h"
#include "fluid/engine/event_log.h"
#include "fluid/object/frame_evaluation.h"
#include "fluid/object/panel_link.h"
#include "fluid/object/plugin_main.h"
#include "fluid/scene/node_list_record.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/settings_chunks.h"
#include "fluid/settings/slider_tracks.h"
#include "platform/max/inode.h"
#include "platform/win/wide_text.h"
#include "platform/win/window.h"

std::vector<PellimarFluidObject*> liveFluidObjects;

namespace {

// Set while notifyFluidObjectsAndRedraw redraws, so a redraw that notifies again does not
// redraw inside itself.
bool g_redrawGuard = false;
// The rollup dialog while it exists.
HWND g_rollupWindow = nullptr;

// Rollup controls (dialog 3000).
constexpr int kRollupShowMark = 3001;
constexpr int kRollupMarkSize = 3002;
constexpr int kRollupMarkSizeText = 3003;
constexpr int kRollupGizmoTicks = 3004;
constexpr int kRollupCellSize = 3005;
constexpr int kRollupOpenPanel = 3006;
constexpr int kRollupAbout = 3007;
constexpr int kRollupParticles = 3008;
constexpr UINT_PTR kRollupTimer = 1;
constexpr UINT kRollupTimerMs = 250;

void showMarkSize(HWND dialog, float size) {
    wchar_t text[32];
    formatWide(text, 32, L"%.2f", double(size));
    SetDlgItemTextW(dialog, kRollupMarkSizeText, text);
}

// Fills every control from the settings.
void fillRollup(HWND dialog) {
    FluidSettings& s = settingsBlock();
    CheckDlgButton(dialog, kRollupShowMark, s.showMark ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageW(dialog, kRollupMarkSize, TBM_SETRANGE, TRUE, MAKELPARAM(5, 500));
    // The float is clamped to the trackbar's range before it becomes an int.
    float pos = std::clamp(s.markSize * 100.f, 5.f, 500.f);
    if (!(pos == pos)) pos = 100.f;
    SendDlgItemMessageW(dialog, kRollupMarkSize, TBM_SETPOS, TRUE, LPARAM(pos + 0.5f));
    showMarkSize(dialog, s.markSize);
    CheckDlgButton(dialog, kRollupGizmoTicks, s.gizmoTicks ? BST_CHECKED : BST_UNCHECKED);
    wchar_t text[64];
    if (s.gizmoCellSize > 0.f)
        formatWide(text, 64, L"cell size: %.3f units", double(s.gizmoCellSize));
    else
        formatWide(text, 64, L"cell size: -");
    SetDlgItemTextW(dialog, kRollupCellSize, text);
    formatWide(text, 64, L"particles: %d", s.particleCount);
    SetDlgItemTextW(dialog, kRollupParticles, text);
}

INT_PTR CALLBACK rollupProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            g_rollupWindow = dialog;
            fillRollup(dialog);
            SetTimer(dialog, kRollupTimer, kRollupTimerMs, nullptr);
            return TRUE;
        case WM_TIMER:
            if (wParam == kRollupTimer) fillRollup(dialog);
            return TRUE;
        case WM_DESTROY:
            KillTimer(dialog, kRollupTimer);
            if (g_rollupWindow == dialog) g_rollupWindow = nullptr;
            return TRUE;
        case WM_HSCROLL: {
            int pos = int(SendDlgItemMessageW(dialog, kRollupMarkSize, TBM_GETPOS, 0, 0));
            FluidSettings& s = settingsBlock();
            s.markSize = float(pos) / 100.f;
            showMarkSize(dialog, s.markSize);
            notifyFluidObjectsAndRedraw();
            return TRUE;
        }
        case WM_COMMAND: {
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            FluidSettings& s = settingsBlock();
            switch (LOWORD(wParam)) {
                case kRollupShowMark:
                    s.showMark = IsDlgButtonChecked(dialog, kRollupShowMark) == BST_CHECKED;
                    notifyFluidObjectsAndRedraw();
                    return TRUE;
                case kRollupGizmoTicks:
                    s.gizmoTicks = IsDlgButtonChecked(dialog, kRollupGizmoTicks) == BST_CHECKED;
                    notifyFluidObjectsAndRedraw();
                    return TRUE;
                case kRollupOpenPanel: {
                    Interface* ip = GetCOREInterface();
                    openPanel(pluginModuleHandle(), ip ? ip->GetMAXHWnd() : nullptr);
                    return TRUE;
                }
                case kRollupAbout:
                    openAboutWindow();
                    return TRUE;
                default:
                    return FALSE;
            }
        }
        default:
            return FALSE;
    }
}

// One click places the domain; its size comes from the settings, not from the mouse.
class FluidCreateCallBack : public CreateMouseCallBack {
public:
    int proc(ViewExp* view, int message, int point, int, IPoint2 m, Matrix3& mat) override {
        if (!view || !view->IsAlive()) return CREATE_ABORT;
        if (message == MOUSE_POINT || message == MOUSE_MOVE) {
            if (point == 0) {
                IPoint2 snapped;
                mat.SetTrans(view->SnapPoint(m, snapped, nullptr, 0));
                return CREATE_CONTINUE;
            }
            return point == 1 ? CREATE_STOP : CREATE_CONTINUE;
        }
        if (message == MOUSE_ABORT) return CREATE_ABORT;
        return CREATE_CONTINUE;
    }
};
FluidCreateCallBack g_createCallBack;

// Finds the node among an object's dependents.
class FluidNodeFinder : public DependentEnumProc {
public:
    int proc(ReferenceMaker* maker) override {
        if (maker && maker->SuperClassID() == BASENODE_CLASS_ID) {
            node = static_cast<INode*>(maker);
            return DEP_ENUM_HALT;
        }
        return DEP_ENUM_CONTINUE;
    }
    INode* node = nullptr;
};

}  // namespace

// The dynamic container's start transform: int32 version 1, uint8 stored flag, 12 float32 (the
// four rows).
constexpr USHORT CONTAINER_START_CHUNK = 0x1003;
constexpr int32_t kContainerStartVersion = 1;

// The frame at which the object's run filled from the picked objects: int32 version 1, int32 frame
// (-1: the run started from the box). A scene saved without it fills from the box alone.
constexpr USHORT FILL_FRAME_CHUNK = 0x1004;
constexpr int32_t kFillFrameVersion = 1;

// What Load read, made live once the scene has loaded.
struct FluidObjectLoad : PostLoadCallback {
    PellimarFluidObject* object = nullptr;
    StagedSettings settings;
    LoadedSliderTracks tracks;
    bool hasLists = false;
    NodeListRecord lists;

    void proc(ILoad*) override {
        if (settings.loaded) commitLoadedSettings(settings.record);
        // A scene without a track chunk has no animation: the previous scene's keys must not
        // override it.
        if (tracks.replace)
            replaceSliderTracks(tracks.tracks);
        else
            clearSliderTracks();
        // A scene saved without picks has none: the replaced scene's picks go too.
        restoreSavedNodeLists(hasLists ? lists : NodeListRecord{});
        std::unique_ptr<FluidObjectLoad> self = std::move(object->pendingLoad);  // ends with this call
    }
};

namespace {

bool writeBytes(ISave* isave, const void* data, size_t bytes) {
    ULONG written = 0;
    return isave->Write(data, ULONG(bytes), &written) == IO_OK && written == bytes;
}

std::vector<uint8_t> readChunkPayload(ILoad* iload, bool& ok) {
    std::vector<uint8_t> b(iload->CurChunkLength());
    ULONG got = 0;
    ok = b.empty() || (iload->Read(b.data(), ULONG(b.size()), &got) == IO_OK && got == b.size());
    return b;
}

// The container start chunk into the object; anything malformed leaves it unstored.
void loadContainerStart(ILoad* iload, PellimarFluidObject& o) {
    bool ok = false;
    const std::vector<uint8_t> b = readChunkPayload(iload, ok);
    int32_t version = 0;
    if (!ok || b.size() != 4 + 1 + 48) return;
    std::memcpy(&version, b.data(), 4);
    if (version != kContainerStartVersion || b[4] > 1) return;
    float tm[4][3];
    std::memcpy(tm, b.data() + 5, sizeof tm);
    for (const auto& row : tm)
        for (float v : row)
            if (!std::isfinite(v)) return;
    std::memcpy(o.domain.containerStartTM, tm, sizeof tm);
    o.domain.containerStartStored = b[4] == 1;
}

// The fill frame chunk into the object: the loaded scene's first run fills from the picked
// objects at that frame, as the saved one did (the reset of the load keeps the refill, as a
// rewind's does). Anything malformed leaves the object filling from the box.
void loadFillFrame(ILoad* iload, PellimarFluidObject& o) {
    bool ok = false;
    const std::vector<uint8_t> b = readChunkPayload(iload, ok);
    int32_t words[2] = {0, -1};
    if (!ok || b.size() != sizeof words) return;
    std::memcpy(words, b.data(), sizeof words);
    if (words[0] != kFillFrameVersion || words[1] < 0) return;
    o.objectFillFrame = words[1];
    o.refillFromObjectsAt = words[1];
    o.rewindReset = true;
}

}  // namespace

// ---- lifecycle --------------------------------------------------------------------------------

PellimarFluidObject::PellimarFluidObject() {
    liveFluidObjects.push_back(this);
    solverConfig = SolverConfig{};
    GetPellimarFluidDesc()->MakeAutoParamBlocks(this);
}

PellimarFluidObject::~PellimarFluidObject() {
    auto it = std::find(liveFluidObjects.begin(), liveFluidObjects.end(), this);
    if (it != liveFluidObjects.end()) liveFluidObjects.erase(it);
    std::free(display.displayParticles);
    std::free(display.displayWhitewater);
    display.displayParticles = nullptr;
    display.displayWhitewater = nullptr;
    display.displayCapacity = display.whitewaterCapacity = 0;
    releaseRenderItems(*this);
    // The count still sees this object's node while it is being deleted, so "at most one"
    // closes the panel window when the last fluid object goes. The GPU engine stays. An object
    // no node holds (one a failed scene load made and dropped) was never part of the scene.
    Interface* ip = GetCOREInterface();
    if (ip && findFluidNode(*this)) {
        int n = 0;
        countFluidNodes(ip->GetRootNode(), n);
        if (n <= 1) destroyPanel();
    }
}

// ---- host queries -----------------------------------------------------------------------------

Class_ID PellimarFluidObject::ClassID() {
    return PELLIMARFLUID_CLASS_ID;
}
void PellimarFluidObject::GetClassName(MSTR& s, bool) const {
    s = L"PellimarFluid";
}
const MCHAR* PellimarFluidObject::GetObjectName(bool) const {
    return L"PellimarFluid";
}

BaseInterface* PellimarFluidObject::GetInterface(Interface_ID id) {
    if (id == PARTICLEOBJECTEXT_INTERFACE) return static_cast<IParticleObjectExt*>(this);
    if (id == IOBJECT_DISPLAY2_INTERFACE_ID) return static_cast<MaxSDK::Graphics::IObjectDisplay2*>(this);
    return SimpleObject2::GetInterface(id);
}

ReferenceTarget* PellimarFluidObject::Clone(RemapDir& remap) {
    PellimarFluidObject* copy = new PellimarFluidObject();
    // The block the construction made gives way to the copy of ours; nothing else refers to it.
    IParamBlock2* made = copy->pblock2;
    copy->ReplaceReference(0, remap.CloneRef(pblock2));
    if (made && made != copy->pblock2 && made->dependents().empty()) made->DeleteThis();
    copy->ivalid.SetEmpty();
    BaseClone(this, copy, remap);
    return copy;
}

IOResult PellimarFluidObject::Save(ISave* isave) {
    std::vector<int32_t> tracks(size_t(std::max(1, serialiseSliderTracks(nullptr, 0))));
    int32_t n = serialiseSliderTracks(tracks.data(), int32_t(tracks.size()));
    if (n != int32_t(tracks.size())) tracks.assign(1, 0);  // cannot happen between the two calls
    if (saveSettingsChunks(isave, tracks) != IO_OK) return IO_ERROR;

    const std::vector<uint8_t> lists = encodeNodeLists();
    isave->BeginChunk(NODE_LISTS_CHUNK);
    bool ok = writeBytes(isave, lists.data(), lists.size());
    isave->EndChunk();

    const uint8_t stored = domain.containerStartStored ? 1 : 0;
    isave->BeginChunk(CONTAINER_START_CHUNK);
    ok = ok && writeBytes(isave, &kContainerStartVersion, 4) && writeBytes(isave, &stored, 1) &&
         writeBytes(isave, domain.containerStartTM, sizeof domain.containerStartTM);
    isave->EndChunk();

    if (objectFillFrame >= 0) {
        const int32_t words[2] = {kFillFrameVersion, objectFillFrame};
        isave->BeginChunk(FILL_FRAME_CHUNK);
        ok = ok && writeBytes(isave, words, sizeof words);
        isave->EndChunk();
    }
    return ok ? IO_OK : IO_ERROR;
}

IOResult PellimarFluidObject::Load(ILoad* iload) {
    // One pending load per Load, registered with this stream (a load never finished is dropped).
    pendingLoad = std::make_unique<FluidObjectLoad>();
    FluidObjectLoad& p = *pendingLoad;
    p.object = this;
    IOResult result = IO_OK;
    while (iload->OpenChunk() == IO_OK) {
        if (iload->CurChunkID() == NODE_LISTS_CHUNK) {
            bool ok = false;
            const std::vector<uint8_t> b = readChunkPayload(iload, ok);
            std::string error;
            if (!ok || !decodeNodeLists(b.data(), b.size(), p.lists, error)) {
                logEvent(EventLevel::Error, "load", "picked nodes: %s",
                         ok ? error.c_str() : "the chunk is cut short");
                result = IO_ERROR;
            }
            p.hasLists = true;
        } else if (iload->CurChunkID() == CONTAINER_START_CHUNK) {
            loadContainerStart(iload, *this);
        } else if (iload->CurChunkID() == FILL_FRAME_CHUNK) {
            loadFillFrame(iload, *this);
        } else {
            loadSettingsChunk(iload, &p.tracks, &p.settings);
        }
        iload->CloseChunk();
    }
    iload->RegisterPostLoadCallback(pendingLoad.get());
    return result;
}

void PellimarFluidObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    SimpleObject2::BeginEditParams(ip, flags, prev);
    if (!ip) return;
    if (!g_rollupWindow)
        ip->AddRollupPage(pluginModuleHandle(), MAKEINTRESOURCE(IDD_PELLIMARFLUID_ROLLUP), rollupProc,
                          L"PellimarFX Vozova", 0, 0, ROLLUP_CAT_STANDARD);
    openPanel(pluginModuleHandle(), ip->GetMAXHWnd());
}

void PellimarFluidObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    if (g_rollupWindow && ip) {
        HWND rollup = g_rollupWindow;
        g_rollupWindow = nullptr;
        ip->DeleteRollupPage(rollup);
    }
    SimpleObject2::EndEditParams(ip, flags, next);
}

CreateMouseCallBack* PellimarFluidObject::GetCreateMouseCallBack() {
    return &g_createCallBack;
}

int PellimarFluidObject::Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) {
    return legacyDisplay(*this, t, inode, vpt, flags);
}

bool PellimarFluidObject::PrepareDisplay(const MaxSDK::Graphics::UpdateDisplayContext& context) {
    return prepareFluidDisplay(*this, context);
}

bool PellimarFluidObject::UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext& context,
                                             MaxSDK::Graphics::UpdateNodeContext& nodeContext,
                                             MaxSDK::Graphics::IRenderItemContainer& targets) {
    return updateFluidPerNodeItems(*this, context, nodeContext, targets);
}

void PellimarFluidObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    SimpleObject2::GetWorldBoundBox(t, inode, vpt, box);
    if (!inode) return;
    FluidSettings& s = settingsBlock();
    if (inode->GetVertTicks()) inode->VertTicks(0);
    s.nodeTicksState = inode->GetVertTicks();
}

void PellimarFluidObject::BuildMesh(TimeValue t) {
    buildFluidMesh(*this, t);
}

Mesh* PellimarFluidObject::GetRenderMesh(TimeValue t, INode* inode, View&, BOOL& needDelete) {
    needDelete = FALSE;
    if (inode) display.renderNodeTM = inode->GetObjectTM(t);
    rendering = true;
    ivalid.SetEmpty();
    BuildMesh(t);
    rendering = false;
    ivalid.SetEmpty();
    return &mesh;
}

// ---- particle interface -----------------------------------------------------------------------

bool PellimarFluidObject::UpdateParticles(INode*, TimeValue t) {
    BuildMesh(t);
    return true;
}

Point3* PellimarFluidObject::GetParticlePositionByIndex(int i) {
    returnPosition = Point3(0.f, 0.f, 0.f);
    if (display.displayParticles && i >= 0 && i < display.displayCount && i < display.displayCapacity) {
        const StagedParticle& p = display.displayParticles[i];
        returnPosition = Point3(p.x, p.y, p.z);
    }
    return &returnPosition;
}

Point3* PellimarFluidObject::GetParticleSpeedByIndex(int i) {
    returnVector = Point3(0.f, 0.f, 0.f);
    if (i >= 0 && size_t(4) * size_t(i) + 2 < display.stagedVelocities.size()) {
        const float* v = &display.stagedVelocities[size_t(4) * size_t(i)];
        // Units per second to units per tick (4,800 ticks per second).
        returnVector = Point3(v[0], v[1], v[2]) * (1.f / 4800.f);
    }
    return &returnVector;
}

Point3* PellimarFluidObject::GetParticleOrientationByIndex(int) {
    returnVector = Point3(0.f, 0.f, 0.f);
    return &returnVector;
}

float PellimarFluidObject::GetParticleScaleByIndex(int) {
    float s = settingsBlock().particleSize;
    return s >= 0.001f ? s : 0.001f;
}

Point3* PellimarFluidObject::GetParticleScaleXYZByIndex(int i) {
    float s = GetParticleScaleByIndex(i);
    returnScale = Point3(s, s, s);
    return &returnScale;
}

Matrix3* PellimarFluidObject::GetParticleTMByIndex(int i) {
    returnTM.IdentityMatrix();
    returnTM.SetTrans(*GetParticlePositionByIndex(i));
    return &returnTM;
}

// ---- free functions ---------------------------------------------------------------------------

void notifyFluidObjects() {
    // A dependent's reaction may create or delete fluid objects; walk a copy.
    std::vector<PellimarFluidObject*> objects = liveFluidObjects;
    for (PellimarFluidObject* o : objects) {
        if (std::find(liveFluidObjects.begin(), liveFluidObjects.end(), o) == liveFluidObjects.end())
            continue;
        o->NotifyDependents(FOREVER, PART_GEOM | PART_DISPLAY, REFMSG_CHANGE);
    }
}

void notifyFluidObjectsAndRedraw() {
    notifyFluidObjects();
    if (g_redrawGuard) return;
    Interface* ip = GetCOREInterface();
    if (!ip) return;
    g_redrawGuard = true;
    ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
    g_redrawGuard = false;
}

DomainView PellimarFluidObject::domainView() {
    return {settingsBlock(), solverConfig, worldToDomain};
}

INode* findFluidNode(PellimarFluidObject& object) {
    FluidNodeFinder finder;
    object.DoEnumDependents(&finder);
    return finder.node;
}

HWND fluidRollupWindow() {
    return g_rollupWindow;
}
