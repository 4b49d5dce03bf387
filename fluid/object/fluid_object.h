#pragma once
// PellimarFluidObject: the one geometry object class of the fluid plug-in, a box-shaped
// simulation domain placed with one click.
//
// The host owns the instances. The object answers the host's geometry, display, persistence,
// editing and particle queries, and hands every evaluation (BuildMesh) to the frame evaluation
// (frame_evaluation.h), which runs the simulation and fills the object's mesh and display
// arrays. Every instance shares the one engine, the one settings record (settingsBlock) and the
// node lists; `liveFluidObjects` lets panel changes reach every instance.
//
// Members marked "evaluation" belong to the frame evaluation and the stages it runs (grid
// setup, colliders, domain motion, readback, caches); they live here so that each object keeps
// its own evaluation state. The display arrays and the two viewport render items are one record,
// `display` (display_arrays.h). `avalanche` is this object's avalanche state (avalanche_scene.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fluid/colliders/collider_grids.h"
#include "fluid/colliders/domain_motion.h"
#include "fluid/colliders/domain_view.h"
#include "fluid/colliders/floating_bodies.h"
#include "fluid/display/display_arrays.h"
#include "fluid/kernels/engine_records.h"
#include "fluid/object/avalanche_scene.h"
#include "platform/max/interface.h"
#include "platform/max/object.h"

struct FluidObjectLoad;

class PellimarFluidObject : public SimpleObject2,
                            public IParticleObjectExt,
                            public MaxSDK::Graphics::IObjectDisplay2 {
public:
    PellimarFluidObject();
    ~PellimarFluidObject() override;
    PellimarFluidObject(const PellimarFluidObject&) = delete;
    PellimarFluidObject& operator=(const PellimarFluidObject&) = delete;

    // ---- Animatable / ReferenceTarget ----
    Class_ID ClassID() override;
    void GetClassName(MSTR& s, bool localized = true) const override;
    const MCHAR* GetObjectName(bool localized = true) const override;
    using SimpleObject2::GetInterface;
    // The particle interface (0x66c2429a, 0x38d60a0b), the display interface (0x471404b6,
    // 0x71ee66a1), else the SimpleObject2 answer.
    BaseInterface* GetInterface(Interface_ID id) override;
    void DeleteThis() override { delete this; }
    // A new object with a clone of parameter block reference 0 and an empty validity; the
    // settings are process-wide, so the clone sees the same settings.
    ReferenceTarget* Clone(RemapDir& remap) override;
    // The settings and slider-key chunks, the picked nodes (NODE_LISTS_CHUNK), the dynamic
    // container's start transform and, when the run filled from the picked objects, the frame it
    // did (so that the loaded scene fills there too).
    IOResult Save(ISave* isave) override;
    // Reads those chunks; the container's start is the object's own and is taken at once, the
    // rest is process-wide and is made live by a post-load callback, so a scene load that fails
    // after this object loaded leaves the open scene as it was. A picks chunk that does not
    // read is refused (IO_ERROR).
    IOResult Load(ILoad* iload) override;

    // ---- BaseObject ----
    // The SimpleObject2 part, then the rollup "PellimarFX Vozova" and the panel window.
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    // The SimpleObject2 box; with a node, switches the node's vertex ticks off and records the
    // node's tick state in the settings (nodeTicksState).
    void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;

    // ---- Object ----
    // The single instant: the host evaluates the object again at every time change.
    Interval ObjectValidity(TimeValue t) override { return Interval(t, t); }
    // Runs the frame evaluation for t under the BuildMesh guard, then the ripple pass and the
    // ocean ring.
    void BuildMesh(TimeValue t) override;
    // Evaluates with `rendering` set and returns the object's own mesh (needDelete false).
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;

    // ---- IObjectDisplay2 ----
    unsigned long GetObjectDisplayRequirement() const override { return 0; }
    bool PrepareDisplay(const MaxSDK::Graphics::UpdateDisplayContext& context) override;
    bool UpdatePerNodeItems(const MaxSDK::Graphics::UpdateDisplayContext& context,
                            MaxSDK::Graphics::UpdateNodeContext& nodeContext,
                            MaxSDK::Graphics::IRenderItemContainer& targets) override;

    // ---- IParticleObjectExt ----
    // Particles are entries 0 .. display.displayCount - 1 of display.displayParticles; a born index
    // is the index.
    // Queries out of range answer zero vectors and never read outside the arrays.
    bool UpdateParticles(INode* node, TimeValue t) override;
    int NumParticles() override { return display.displayCount; }
    int GetParticleBornIndex(int i) override { return i; }
    Point3* GetParticlePositionByIndex(int i) override;
    // Velocity in scene units per tick (the staged units per second times 1/4800).
    Point3* GetParticleSpeedByIndex(int i) override;
    Point3* GetParticleOrientationByIndex(int i) override;
    AngAxis* GetParticleSpinByIndex(int) override { return &returnSpin; }
    // The settings' particleSize, at least 0.001.
    float GetParticleScaleByIndex(int i) override;
    Point3* GetParticleScaleXYZByIndex(int i) override;
    // Identity with the particle's position as translation.
    Matrix3* GetParticleTMByIndex(int i) override;

    // ---- Evaluation results ----
    // Solver steps the last evaluation took: 0 when it took none (a hold, a rewind that did not
    // reset, a RAM-cache replay, a scrub inside simulated frames, LIVE RUN inside its 15 ms, a
    // blocked gate, cache playback, a nested evaluation that did not run). A bake uses it with
    // lastSteppedFrame to tell whether the simulation really stands at the frame it writes.
    int lastEvaluationSteps() const { return lastEvalSteps; }
    // The settings, grid and domain transform, as the collider and domain-motion stages read them.
    DomainView domainView();

    // ---- Members (declaration order of the object's record) ----
    // The frame number of the RAM-cache hit this evaluation replays (none otherwise); the record
    // is looked up by number when used (ram_cache.h), so no pointer into the cache is kept.
    std::optional<int32_t> cachedFrame;  // evaluation
    DisplayArrays display;               // what the object shows (display_arrays.h)
    int32_t gridKeyWwMax = -1;           // wwMax at the last grid set-up attempt; evaluation
    bool rendering = false;              // true while GetRenderMesh runs
    Point3 returnPosition;
    Point3 returnVector;
    Point3 returnScale;
    Matrix3 returnTM;
    AngAxis returnSpin{Point3(0.f, 0.f, 1.f), 0.f};
    int32_t lastSteppedFrame = -1;                                     // evaluation
    uint64_t lastLiveStepMs = 0;                                       // evaluation
    float gridKeyDomX = -1.f, gridKeyDomY = -1.f, gridKeyDomZ = -1.f;  // evaluation
    // -1: no resolution setting equals it, so the first evaluation always sets the grid up.
    int32_t gridKeyResolution = -1;
    int32_t gridKeyMaxParticles = -1;
    Matrix3 worldToDomain;  // evaluation
    float simTime = 0.f;    // simulated seconds; evaluation
    int32_t settleCountdown = 0;
    float audioSmoothed = 0.f;
    SolverConfig solverConfig{};  // the first 100 bytes are kept; frameDt stays 0
    bool materialsDirty = true;
    int32_t materialSourceVersionSeen = 0;
    int32_t materialApplyCount = 0;
    DomainMotionState domain;  // the moving domain (domain_motion.h); evaluation
    ColliderGrids colliders;   // the colliders as the solver sees them (collider_grids.h); evaluation
    bool cacheFrameShown = false;
    bool gridKeyByCell = false;
    float gridKeyCellSize = -1.f;
    AvalancheScene avalanche;  // evaluation

    // Evaluation bookkeeping of this object (after the record above).
    int32_t lastEvalSteps = 0;  // see lastEvaluationSteps()
    // What Load read (settings, slider keys, picks), made live by a callback once the whole
    // scene has loaded; null when no load is pending.
    std::unique_ptr<FluidObjectLoad> pendingLoad;
    // The timeline frame of the first step after the simulation last started afresh (a reset, a
    // fill from objects, a grid set-up, a rewind; -1 before that step), and every step taken
    // since (timeline or LIVE RUN). The state stands exactly at lastSteppedFrame of a run that
    // started at freshStartFrame when stepsSinceStart = lastSteppedFrame - freshStartFrame + 1;
    // a capped jump or a LIVE RUN step breaks that. A bake reads them to know whether it may go
    // on from the current state.
    int32_t freshStartFrame = -1;
    int64_t stepsSinceStart = 0;
    // The frame at which the current run started from a FILL FROM OBJECT (-1: it started from the
    // box fill of a reset). A rewind (going back on the timeline, or a bake that simulates again
    // from the timeline's start) keeps it in refillFromObjectsAt, and the evaluation that first
    // reaches that frame after the rewind's reset fills from the picked objects again, as the run
    // it replaces did: the water of a filled shape is not lost to the box.
    int32_t objectFillFrame = -1;
    int32_t refillFromObjectsAt = -1;
    bool rewindReset = false;  // the pending reset is a rewind's (another reset drops the refill)
    // How many frames the state of the current run trails the frames it is shown at, from each
    // frame on (ascending; empty: every frame of the run holds its own state), and why. A run a
    // rewind started after the timeline's start stands at its first frame where a fresh run
    // stands at the frame it started from (the timeline's start, or the frame of its fill from
    // objects); a jump that took fewer steps than frames leaves every later frame behind by the
    // frames not stepped. Such a frame is named as held, and a bake does not go on from it.
    struct FrameLag {
        int32_t fromFrame = 0;
        int32_t frames = 0;
        std::wstring why;
    };
    std::vector<FrameLag> frameLags;
    // The frame a fresh run of the scene starts the pending run from (set by a rewind, a refill
    // after one): the first step of the run trails by the frames since. -1: the run starts at
    // its own first step (a reset or a fill the scene asks for, a first evaluation).
    int32_t runOrigin = -1;
    // What started the pending run, said before "the run started at frame F" when its frames trail
    // (empty: a rewind on the timeline).
    std::wstring runStartCause;
    // Scene seconds of the evaluated time (the host's time, not the simulated time): the clock of
    // the ocean ring and of the detail waves, which the Ocean map shares at every TIME SCALE.
    float waveTime = 0.f;
    // With RAM CACHE on: the floating bodies' places at every frame the simulation was stepped to
    // (floating_bodies.h), emptied with the RAM cache.
    FloaterPlaces floaterPlaces;
};

// Every live fluid object, in construction order.
extern std::vector<PellimarFluidObject*> liveFluidObjects;

// REFMSG_CHANGE (PART_GEOM | PART_DISPLAY) from every live fluid object to its dependents, so
// the host evaluates them again even at the same time. The panel calls it while a slider
// thumb is dragged.
void notifyFluidObjects();
// notifyFluidObjects, then (unless a redraw from here is already running) a redraw of the
// host's views at its current time. Without a host interface it only notifies.
void notifyFluidObjectsAndRedraw();

// The node that references `object` (its first dependent that is a node), or null.
INode* findFluidNode(PellimarFluidObject& object);

// The object's rollup window while it exists, else null.
HWND fluidRollupWindow();
