// The frame evaluation of the fluid object.
#include "fluid/object/display_stage.h"
#include "fluid/object/frame_evaluation.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fluid/colliders/collider_substeps.h"
#include "fluid/colliders/domain_motion.h"
#include "fluid/colliders/floating_bodies.h"
#include "fluid/colliders/voxelisers.h"
#include "fluid/display/point_cloud.h"
#include "fluid/display/speed_stats.h"
#include "fluid/engine/device_probe.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/event_log.h"
#include "fluid/engine/particle_compaction.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/engine/particle_transfers.h"
#include "fluid/engine/probes.h"
#include "fluid/engine/step_frame.h"
#include "fluid/object/avalanche_hand_off.h"
#include "fluid/object/cache_playback.h"
#include "fluid/object/detail_waves.h"
#include "fluid/object/domain_grid.h"
#include "fluid/object/emitters.h"
#include "fluid/object/fluid_object.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/object/material_sources.h"
#include "fluid/object/ocean_ring.h"
#include "fluid/object/panel_link.h"
#include "fluid/object/particle_geometry.h"
#include "fluid/object/ram_cache.h"
#include "fluid/object/readback.h"
#include "fluid/object/step_setup.h"
#include "fluid/object/substance_settings.h"
#include "fluid/object/surface_mesh_stage.h"
#include "fluid/object/whitewater_step_fill.h"
#include "fluid/scene/node_lists.h"
#include "fluid/substances/sand_bed.h"
#include "fluid/settings/setting_ranges.h"
#include "fluid/settings/slider_tracks.h"
#include "platform/max/interface.h"
#include "platform/max/mesh.h"
#include "platform/win/sysinfo.h"
#include "platform/win/wide_text.h"

namespace {

bool g_buildMeshGuard = false;
bool g_evaluationGuard = false;
bool g_thermalHold = false;

// Sets a guard for the lifetime of the scope.
class GuardScope {
public:
    explicit GuardScope(bool& guard) : guard_(guard) { guard_ = true; }
    ~GuardScope() { guard_ = false; }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

private:
    bool& guard_;
};

// A status text that does not fit its field keeps its whole sentences that do (or, when not even
// the first does, its whole words and "..."), never a sentence cut in the middle.
std::wstring fitStatusText(const std::wstring& text, size_t capacity) {
    if (capacity < 1 || text.size() < capacity) return text;
    const size_t room = capacity - 1;
    if (room < 4) return text.substr(0, room);
    const size_t sentence = text.rfind(L". ", room - 1);
    if (sentence != std::wstring::npos) return text.substr(0, sentence + 1);
    const size_t word = room > 3 ? text.rfind(L' ', room - 3) : std::wstring::npos;
    return (word == std::wstring::npos ? text.substr(0, room > 3 ? room - 3 : 0) : text.substr(0, word)) +
           L"...";
}

void setStatusText(char16_t* field, size_t capacity, const std::wstring& text) {
    copyToUtf16Buffer(fitStatusText(text, capacity), field, capacity);
}

template <size_t N>
void setStatusText(char16_t (&field)[N], const std::wstring& text) {
    setStatusText(field, N, text);
}

Matrix3 matrixFromRows(const float rows[4][3]) {
    return Matrix3(Point3(rows[0][0], rows[0][1], rows[0][2]), Point3(rows[1][0], rows[1][1], rows[1][2]),
                   Point3(rows[2][0], rows[2][1], rows[2][2]), Point3(rows[3][0], rows[3][1], rows[3][2]));
}

Matrix3 domainInverse(INode* node, TimeValue t) {
    return node ? Inverse(node->GetObjectTM(t)) : Matrix3();
}

// Empties the RAM cache and the container's per-frame transforms beside it, and clears the
// request to do so: the simulation starts a new run.
void forgetCachedRun(PellimarFluidObject& o, FluidSettings& s) {
    clearRamCache();
    o.domain.containerFrameTMs.clear();
    o.floaterPlaces.byFrame.clear();
    s.ramCacheClearRequest = 0;
}

// The colliders as the step of this evaluation sees them: sampled at t and uploaded (with
// `eject`, particles inside a solid then leave it), or, with collision off, the solids a
// switched-off collision left cleared. Only an evaluation that steps or resets calls it, so the
// previous place of a collider is always its place at the last stepped frame (or the reset's).
void sampleSolids(PellimarFluidObject& o, FluidSettings& s, TimeValue t, bool eject) {
    if (s.collisionOn) {
        o.colliders.collidersChanged = false;
        sampleColliders(o.colliders, o.domainView(), t);
        // Particles laid as snow lie on the mountain, a collider: the avalanche places them.
        const bool snow = s.avOn && s.avDomainSnow && avalancheFrozen(o);
        if (eject && s.colPurge && colliderCount() >= 1 && !snow) ejectParticlesFromSolids();
    } else if (o.colliders.lastColliderHash != 0) {
        clearSolidMask();
        clearSolidVelocity();
        o.colliders.lastColliderListVersion = -1;
        o.colliders.lastColliderHash = 0;
    }
}

// Step 7: FILL FROM OBJECT. `origin`: the frame of the fill a refill after a rewind stands for
// (-1: a fill asked for at this frame).
void fillFromObject(PellimarFluidObject& o, FluidSettings& s, TimeValue t, int frame, int32_t origin) {
    s.fillFromObjectRequest = 0;
    o.refillFromObjectsAt = -1;
    if (fillShapeCount() < 1) {
        s.fillShapeEmpty = 1;
        return;
    }
    const GridP& g = o.solverConfig.grid;
    const int64_t nx = g.nx, ny = g.ny, nz = g.nz;
    std::vector<uint8_t> mask(size_t(std::max<int64_t>(0, nx * ny * nz)), 0);
    bool any = false;
    for (int i = 0; i < fillShapeCount(); ++i) {
        INode* node = resolveListNode(fillShapeNode(i));
        if (node && voxeliseShapeIntoGrid(o.domainView(), node, t, mask, true)) any = true;
    }
    if (!any) {
        s.fillShapeEmpty = 1;
        return;
    }
    fillMask(mask.data(), s.particlesPerVoxel, 1337);
    if (s.colPurge && colliderCount() >= 1) purgeParticlesInSolids();
    resetPressureWarmStart();
    o.lastSteppedFrame = -1;
    o.simTime = 0.f;
    o.objectFillFrame = origin >= 0 ? origin : frame;
    o.runOrigin = origin;
    s.fillShapeEmpty = 0;
    forgetCachedRun(o, s);  // a new run: the cached frames are another run's
}

// Step 8: FILL & RESET.
void fillAndReset(PellimarFluidObject& o, FluidSettings& s, TimeValue t, int frame, INode* domainNode) {
    s.resetRequest = 0;
    if (s.avOn && s.avDomainSnow) s.snowpackRequest = 1;
    ++s.resetCount;
    s.minDrawnCount = 2000000000;
    logEvent(EventLevel::Warn, "reset", "fill/reset #%d  (particles %d, frame %d)", s.resetCount,
             getParticleCount(), frame);
    o.materialsDirty = true;
    o.materialApplyCount = 0;  // the material sources' pours take their seeds from it
    // Every body goes back to its start, at rest, and the floaters leave the collider list as at
    // load: the evaluation puts them among the colliders again when they first move, as in a
    // fresh run.
    for (int i = 0; i < floaterCount(); ++i) {
        FloatingBody& b = floatingBodyAt(i);
        for (int a = 0; a < 3; ++a) b.velocity[a] = b.angularVelocity[a] = 0.f;
        if (!b.hasStartTM) continue;
        if (INode* node = resolveListNode(b.node)) node->SetNodeTM(t, matrixFromRows(b.startTM));
    }
    if (scenePicks.floatersActive) removeFloatersFromColliders();
    scenePicks.floatersActive = false;
    clearSpeedColourStatistics();
    resetSurfaceColourStatistics();
    o.settleCountdown = 12;
    // The run starts afresh, so no frame of the run before may replay from the RAM cache (nor
    // place the container): every reset empties it, asked for or not.
    forgetCachedRun(o, s);
    o.cachedFrame.reset();
    resetDomainMotion();
    o.domain.domainLastFrame = -99999;
    o.domain.domainMotionValid = false;
    o.domain.smoothedAccel = o.domain.smoothedOmega = o.domain.smoothedAlpha = Point3(0.f, 0.f, 0.f);
    // The hand motion and the audio link start over from rest too, as in a fresh run.
    o.domain.handPrimed = false;
    o.audioSmoothed = 0.f;
    // Only a dynamic domain is put back where it started falling; a static one stays where the
    // user placed it.
    if (s.dynDomain && o.domain.containerStartStored && domainNode) {
        domainNode->SetNodeTM(t, matrixFromRows(o.domain.containerStartTM));
        o.worldToDomain = domainInverse(domainNode, t);
    }
    // The colliders are sampled again where the bodies and the container start, as a fresh run's
    // first sample: from rest, every collider new, so that no path from where they stood before
    // is swept, and the fill and its purge see them as a run from the start does.
    restartColliderSamples(o.colliders);
    sampleSolids(o, s, t, false);
    const float fillFraction = clampToRange<ctl::FillHeight>(s.fillHeight);  // NaN: the lowest fill
    // The fill's particles are born into the clusters of these settings, not of the last step.
    pushClusters(s);
    if (!s.emitterOnly)
        fillBox(-s.domX / 2, -s.domY / 2, 0.f, s.domX / 2, s.domY / 2, fillFraction * s.domZ, 1337,
                s.particlesPerVoxel);
    else  // inverted and flat: fills nothing, an empty start
        fillBox(s.domX / 2, s.domY / 2, 0.f, -s.domX / 2, -s.domY / 2, 0.f, 1337, 8);
    fillSandBed(s.sandBed ? 0.01f * float(s.sandDepth) : 0.f, fillFraction, 2027);
    if (s.colPurge && colliderCount() >= 1) purgeParticlesInSolids();
    resetPressureWarmStart();
    o.lastSteppedFrame = -1;
    // The simulation starts over, and so does its clock (the emitters' seeds, the foam patterns
    // and the surface ripples follow it), as in a fresh run.
    o.simTime = 0.f;
    o.objectFillFrame = -1;  // this run starts from the box
    // A reset of its own (FILL & RESET, a changed grid) starts from the box for good, and its run
    // starts here.
    if (!o.rewindReset) {
        o.refillFromObjectsAt = -1;
        o.runOrigin = -1;
        o.runStartCause.clear();
    }
    o.rewindReset = false;
}

// Step 13: the VRAM hold. True when stepping is held in this evaluation.
bool vramHold(FluidSettings& s) {
    int freeMB = queryFreeVramMB();
    if (freeMB < 0) freeMB = -1;
    s.vramFreeMB = freeMB;
    if (!s.vramGuard || freeMB < 0) return false;
    const int reserve = clampToRange<ctl::VramReserveMB>(s.vramReserveMB);
    bool held = false;
    if (freeMB < reserve) {
        held = true;
        if (!s.vramHold) {
            s.vramHold = 1;
            notifyFluidObjectsAndRedraw();
        }
        setStatusText(
            s.holdText,
            formatWideString(L"VRAM HOLD: %d MB free, reserve %d - lower Resolution or Max particles", freeMB,
                             reserve));
    }
    if (s.vramHold && freeMB > reserve + reserve / 2) s.vramHold = 0;
    return held;
}

// Step 14: the thermal hold. True while it is active.
bool thermalHold(FluidSettings& s) {
    const int temp = s.gpuTempC;
    if (temp >= 91)
        g_thermalHold = true;
    else if (temp >= 1 && temp <= 84)
        g_thermalHold = false;
    if (g_thermalHold)
        setStatusText(s.holdText, formatWideString(L"THERMAL HOLD: gpu %dC - resumes below 85C", temp));
    return g_thermalHold;
}

// Step 16.6-16.7: the vent line.
void updateVentText(FluidSettings& s) {
    int corrected = 0;
    float worst = 0.f, up = 0.f;
    VentProbe vent{};
    if (readFountainAutopsy(&corrected, &worst, &vent, &up) && up > 0.5f && vent.i >= 0.f) {
        setStatusText(
            s.ventText,
            formatWideString(L"vent: up=%.1f cell(%d,%d,%d)%ls rho=%.1f/%.1f p=%.2f/%.2f vol:%d max=%.2f",
                             double(up), int(vent.i), int(vent.j), int(vent.k),
                             vent.onFloor > 0.5f ? L" WALL" : L"", double(vent.density),
                             double(vent.densityBelow), double(vent.pressure), double(vent.pressureBelow),
                             corrected, double(worst)));
    } else {
        s.ventText[0] = 0;
    }
    if (s.maxSubsteps <= 2 && getParticleCount() > 0)
        setStatusText(
            s.ventText,
            formatWideString(L"*** Max substeps %d - the adapter is PINNED. Surface ripples, terracing "
                             L"and foam at the WALLS instead of the crests all come from this one "
                             L"setting. Set 6-8. ***",
                             s.maxSubsteps));
}

// The timeline's advance test: whether an evaluation at frame u steps the simulation (holds
// aside). A fresh simulation (no stepped frame) advances at any frame from 0 on.
bool timelineAdvances(const PellimarFluidObject& o, const FluidSettings& s, int u) {
    if (o.lastSteppedFrame < 0) return u >= 0;
    if (s.strictStep) return int64_t(u) == int64_t(o.lastSteppedFrame) + 1;
    return u > o.lastSteppedFrame;
}

// The entry of the run's frame lags that holds at `frame` (null: the frame holds its own state).
const PellimarFluidObject::FrameLag* frameLagEntry(const PellimarFluidObject& o, int32_t frame) {
    for (auto lag = o.frameLags.rbegin(); lag != o.frameLags.rend(); ++lag)
        if (lag->fromFrame <= frame) return lag->frames != 0 ? &*lag : nullptr;
    return nullptr;
}

// The first step of a run, at frame u: the run trails a fresh run of the scene by the frames
// since the frame that run started from (a rewind's), else by none.
void startFrameLags(PellimarFluidObject& o, int u) {
    o.frameLags.clear();
    if (o.runOrigin >= 0 && u > o.runOrigin)
        o.frameLags.push_back({u, int32_t(int64_t(u) - o.runOrigin),
                               o.runStartCause + formatWideString(L"the run started at frame %d", u)});
    o.runOrigin = -1;
    o.runStartCause.clear();
}

// A jump to frame u over `frames` frames that took `steps` steps: from u on, the run trails by the
// frames not stepped too.
void addJumpLag(PellimarFluidObject& o, int u, int64_t frames, int steps) {
    const int64_t before = o.frameLags.empty() ? 0 : o.frameLags.back().frames;
    o.frameLags.push_back({u, int32_t(std::min<int64_t>(INT32_MAX, before + frames - steps)),
                           formatWideString(L"the jump to frame %d took %d steps for %lld frames", u, steps,
                                            (long long)frames)});
}

// A timeline frame that shows the state of another frame is held and says so: the hold text names
// it and the frame whose state it shows (the panel and pfx-host's frame line and summary show the
// text), and the event log names it once. That is a frame the simulation was not stepped to and
// that no RAM-cache frame replays (a rewind that did not reset: AUTO RESET ON REWIND off, or a
// frame the RAM cache does not hold; a frame STRICT +1 STEP does not step to), which shows the
// frame the simulation stands at, and a frame stepped to or replayed whose state trails its own
// (the run started after the timeline's start, a jump took fewer steps than frames).
void noteFrameHold(const PellimarFluidObject& o, FluidSettings& s, int frame) {
    if (o.lastSteppedFrame < 0) return;
    const int32_t label = o.cachedFrame ? *o.cachedFrame : o.lastSteppedFrame;
    const PellimarFluidObject::FrameLag* lag = frameLagEntry(o, label);
    if (frame == label && !lag) return;
    const std::wstring why = frame != label
                                 ? (frame > o.lastSteppedFrame ? L"STRICT +1 STEP steps one frame at a time"
                                    : s.ramCache               ? L"not in the RAM cache"
                                                               : L"AUTO RESET ON REWIND is off")
                                 : lag->why;
    const int shown = int(int64_t(label) - (lag ? lag->frames : 0));
    setStatusText(s.holdText,
                  formatWideString(L"FRAME HOLD: frame %d shows frame %d - %ls", frame, shown, why.c_str()));
    logEventCoalesced(EventLevel::Warn, "frame", "frame %d held: it shows frame %d (%s)", frame, shown,
                      wideToUtf8(why).c_str());
}

}  // namespace

int32_t frameLagAt(const PellimarFluidObject& o, int32_t frame) {
    const PellimarFluidObject::FrameLag* lag = frameLagEntry(o, frame);
    return lag ? lag->frames : 0;
}

void rewindToStart(PellimarFluidObject& o, bool refillFromObjects) {
    settingsBlock().resetRequest = 1;
    o.lastSteppedFrame = -1;
    o.simTime = 0.f;
    o.refillFromObjectsAt = refillFromObjects ? o.objectFillFrame : -1;
    o.rewindReset = true;
    // A fresh run of the scene starts at the timeline's start: a run started later trails it.
    Interface* ip = GetCOREInterface();
    o.runOrigin = ip ? int32_t(ip->GetAnimRange().Start() / std::max(1, GetTicksPerFrame())) : -1;
    o.runStartCause.clear();
    o.frameLags.clear();
}

void evaluateFrame(PellimarFluidObject& o, TimeValue t) {
    if (g_evaluationGuard) {
        o.ivalid.SetInstant(t);
        return;
    }
    GuardScope guard(g_evaluationGuard);
    o.lastEvalSteps = 0;
    FluidSettings& s = settingsBlock();

    // Entry: ticks per frame, panel tracks, the frame.
    const int rate = GetFrameRate();
    const int quotient = rate >= 1 ? 4800 / rate : 0;
    s.ticksPerFrame = (rate < 1 || quotient < 1) ? 160 : quotient;
    if (evaluateSliderTracks(t)) requestPanelRefresh();  // the panel shows the animated values
    const int ticksPerFrame = std::max(1, GetTicksPerFrame());
    const int frame = t / ticksPerFrame;

    // A cached frame, when one plays, ends the evaluation.
    forgetPlayedCacheFrame();
    if (s.playFromCache && s.cacheStem[0] != 0 && cachePlayback(o, t)) {
        o.ivalid.SetInstant(t);
        return;
    }

    // Gate: without a device or a grid the object shows the placeholder cube and stops.
    const bool device = probeCudaDevice();
    if (!device || !setupDomainGrid(o)) {
        if (!device)
            setStatusText(s.holdText, L"blocked: no CUDA device");
        else
            setStatusText(s.holdText, formatWideString(L"blocked: %ls", getSetupError()));
        s.particleCount = 0;
        buildPlaceholderCube(o.mesh);
        o.ivalid.SetInstant(t);
        return;
    }

    // A rewind on the timeline with AUTO RESET ON REWIND on starts the simulation over in this
    // evaluation: the reset below fills, and the frame takes the new run's first step, as the first
    // evaluation of a fresh scene does (a reset left for the next evaluation would show the old
    // state here and leave every later frame a step behind a fresh run). With the RAM cache on, a
    // rewind replays the cached frames instead; only a frame before the run's first frame, which
    // the cache cannot hold (every reset empties it), starts the run over.
    const bool onTimeline = !s.liveRun && s.simWithTimeline;
    if (onTimeline && s.autoResetOnRewind && o.lastSteppedFrame >= 0 && frame < o.lastSteppedFrame &&
        (!s.ramCache || frame < o.freshStartFrame))
        rewindToStart(o, true);  // a run that filled from objects fills again at that frame

    // A replayed frame may have put the dynamic container and the floating bodies elsewhere: a
    // step goes on from where they stood at the simulation's last step (the colliders are
    // sampled around them from here on).
    if (onTimeline && o.lastSteppedFrame >= 0 && timelineAdvances(o, s, frame)) {
        if (s.dynDomain)
            showContainerAtFrame(o.domain, o.domainView(), findFluidNode(o), t, o.lastSteppedFrame);
        showFloatersAtFrame(o.floaterPlaces, t, o.lastSteppedFrame);
    }
    // The domain transform of this time.
    INode* domainNode = findFluidNode(o);
    o.worldToDomain = domainInverse(domainNode, t);

    // Holds: no step while one is active.
    const bool vramHeld = vramHold(s);
    const bool thermalHeld = thermalHold(s);
    const bool held = vramHeld || thermalHeld;

    // One-shot fills: the reset, then from the picked objects, so that a fill asked for in the
    // same evaluation as a reset is not wiped by it. The reset samples the colliders itself, where
    // the bodies start; otherwise only an evaluation that steps samples them (and ejects the
    // particles inside them), at its own time: a replayed, held or skipped frame leaves the pool,
    // the solids and the collider records as they were. A fill from the objects purges the
    // particles in the solids and then steps, so it samples them too.
    // After a rewind, the frame at which the replaced run filled from the objects fills again.
    const bool resetting = s.resetRequest != 0;
    if (resetting) fillAndReset(o, s, t, frame, domainNode);
    const bool refill = o.refillFromObjectsAt >= 0 && frame >= o.refillFromObjectsAt;
    const int32_t fillOrigin = refill && !s.fillFromObjectRequest ? o.refillFromObjectsAt : -1;
    if (refill) s.fillFromObjectRequest = 1;
    const uint64_t now = s.liveRun ? GetTickCount64() : 0;
    const bool liveStepDue = s.liveRun && now - o.lastLiveStepMs >= kLiveRunStepMs;
    const bool willStep = !held && (s.liveRun ? liveStepDue : onTimeline && timelineAdvances(o, s, frame));
    const bool objectFill = s.fillFromObjectRequest && fillShapeCount() >= 1;
    if (!resetting && (willStep || objectFill)) sampleSolids(o, s, t, true);
    if (s.fillFromObjectRequest) fillFromObject(o, s, t, frame, fillOrigin);

    // Step length and domain motion.
    const float fps = rate < 1 ? 30.f : float(rate);
    const float dt = s.timeScale / fps;
    DomainFrame domainFrame;
    domainFrame.gravity[2] = s.sceneScale * s.gravity;
    // The dynamic container moves only with the steps this evaluation takes on the timeline.
    const bool advancing = onTimeline && !held && timelineAdvances(o, s, frame);
    domainMotion(o.domain, o.colliders, o.domainView(), findFluidNode(o), t, dt, advancing, domainFrame);

    // The per-step record, the audio link, the emitter context, EXPLODE.
    StepParams params{};
    fillEvaluationStepParams(params, o, s, dt, s.collisionOn ? o.colliders.maxColliderSpeed : 0.f,
                             domainFrame);
    applyAudioLink(params, o, s, fps, frame);
    EmitterContext emitters{GetCOREInterface(), &s, &t, &o};
    applyPendingExplosion(o, s, t);

    // The frozen state and the substep context, whatever the holds.
    const bool frozen = s.avOn && s.avDomainSnow && avalancheFrozen(o);
    const DomainView domainView = o.domainView();
    SubstepContext substeps;
    substeps.colliders = &o.colliders;
    substeps.domain = &domainView;
    substeps.t = t;
    substeps.ticksPerStep = dt * float(GetTicksPerFrame()) * float(GetFrameRate());
    substeps.liveRun = s.liveRun != 0;
    if (s.collisionOn && s.colSubstepMotion != 0 && colliderCount() >= 1) {
        params.substepCallback = colliderSubstepCallback;
        params.callbackUser = &substeps;
    }

    // Scheduling and stepping: live run, or the timeline with its RAM cache and rewind.
    o.cachedFrame.reset();
    auto runSteps = [&](int n) {
        substeps.stepCount = n;
        for (int k = 0; k < n; ++k) {
            substeps.stepIndex = k;
            emitBeforeStep(emitters, dt);
            o.simTime += dt;
            params.simTime = o.simTime;
            if (!frozen) stepFrame(params);
            ++o.lastEvalSteps;
            ++o.stepsSinceStart;
        }
    };
    bool stepped = false;
    if (vramHeld || thermalHeld) {
        // held: no step
    } else if (s.liveRun) {
        if (liveStepDue) {
            o.lastLiveStepMs = now;
            runSteps(1);
            stepped = true;
        }
    } else if (s.simWithTimeline) {
        s.ramCacheNoMesh = 0;
        const int u = frame;
        const RamCacheFrame* hit = nullptr;
        if (s.ramCache) {
            hit = findCachedFrame(u);
            // Without a surface the replay shows particles: a record a mesh store made alone
            // (the frame's particles were never stored) is no hit.
            if (hit && !s.surfaceMesh && cachedFrameParticles(hit, nullptr) < 1) hit = nullptr;
            if (hit && (!s.surfaceMesh || cachedFrameHasMesh(hit)))
                o.cachedFrame = u;
            else if (hit)
                s.ramCacheNoMesh = 1;
        }
        // A frame the simulation has not reached is simulated even when the RAM cache holds a
        // frame of that number: a replay would leave the simulation behind. Only a frame that
        // does not advance replays.
        if (timelineAdvances(o, s, u)) {
            o.cachedFrame.reset();
            s.ramCacheNoMesh = 0;  // nothing replays: the lookup's findings do not apply
            if (o.lastSteppedFrame < 0) {
                o.freshStartFrame = u;
                o.stepsSinceStart = 0;
                startFrameLags(o, u);
            }
            const int64_t last = o.lastSteppedFrame < 0 ? int64_t(u) - 1 : int64_t(o.lastSteppedFrame);
            const int steps = int(std::min<int64_t>(kMaxTimelineSteps, int64_t(u) - last));
            runSteps(steps);
            if (int64_t(u) - last > steps) addJumpLag(o, u, int64_t(u) - last, steps);
            o.lastSteppedFrame = u;
            stepped = true;
            // Stored with the channel the display stages, so that a replay colours as live does.
            if (s.ramCache)
                cacheFrameParticles(u, ramCacheBudgetBytes(s), std::clamp(s.displayMax, 1000, 300000000),
                                    displayStagingChannel(s));
        }
    }
    // A replayed frame shows the dynamic container where it stood at that frame.
    if (o.cachedFrame) showContainerAtFrame(o.domain, o.domainView(), findFluidNode(o), t, *o.cachedFrame);
    ramCacheStats(s);

    // Floating bodies move for the steps taken; with the RAM cache their places of a stepped
    // frame are kept, and a replayed frame shows them where they stood at that frame.
    moveFloatingBodies(o.colliders, o.domainView(), t, dt, o.lastEvalSteps);
    if (stepped && onTimeline && s.ramCache && s.rigidOn)
        keepFloaterPlaces(o.floaterPlaces, t, o.lastSteppedFrame);
    if (o.cachedFrame) showFloatersAtFrame(o.floaterPlaces, t, *o.cachedFrame);

    // Per-frame hand-offs and statistics.
    avalancheHandOff(o, t, s);
    if (o.materialsDirty || scenePicks.materialSourceVersion != o.materialSourceVersionSeen ||
        (s.sourcePour && stepped && materialSourceCount() >= 1)) {
        o.materialsDirty = false;
        o.materialSourceVersionSeen = scenePicks.materialSourceVersion;
        ++o.materialApplyCount;
        applyMaterialSources(o, t, s);
    }
    pushSubstanceSettings(s);
    s.particleCount = getParticleCount();
    setShowWetMap(s.wetMapShow != 0);
    setHideSlowerThan(s.hideSlowerThan);
    pushPlasticity(s);
    readSubstanceStatistics(s);
    readWhitewaterStatistics(s);
    s.wetCells = getWetMapCellCount();
    s.wetAverage = getWetMapMean();
    s.wettest = getWetMapMax();
    getPhaseTimings(&s.substepLoopMs, &s.wwMs, &s.foamCohesionMs);
    if (!vramHeld && !thermalHeld) {
        s.holdText[0] = 0;
        if (onTimeline) noteFrameHold(o, s, frame);
    }
    updateVentText(s);
    s.stepMs = getStepMs();
    s.substepsUsed = getSubstepsUsed();

    // Readback and geometry.
    refuseObjExportWithoutSurface(s);
    readbackDisplayArrays(o, t);
    if (o.cachedFrame && s.surfaceMesh && replayCachedMesh(findCachedFrame(*o.cachedFrame), o.mesh)) {
        // A replayed frame with BUILD SURFACE MESH on shows its own cached mesh, and the points
        // beside it are the replayed frame's particles, not the last simulated frame's.
        refreshPointCloud(o);
    } else if (!(s.surfaceMesh && !s.offlineRunning && !o.cachedFrame && surfaceMeshStage(o, t))) {
        buildParticleGeometry(o, t);
    }
    // Again after the geometry, which may have stored this frame's surface.
    ramCacheStats(s);
    o.ivalid.SetInstant(t);
}

float waveSeconds(TimeValue t) {
    const float tpf = float(GetTicksPerFrame());
    float fps = float(GetFrameRate());
    if (fps <= 1.f) fps = 30.f;
    return tpf > 0.f ? float(t) / (tpf * fps) : 0.f;
}

void buildFluidMesh(PellimarFluidObject& o, TimeValue t) {
    if (g_buildMeshGuard && !o.rendering) {
        // A nested evaluation from a redraw never re-enters the simulation.
        o.ivalid.SetInstant(t);
        return;
    }
    const bool owner = !g_buildMeshGuard;
    g_buildMeshGuard = true;
    o.waveTime = waveSeconds(t);
    forgetExportSurface();
    evaluateFrame(o, t);
    FluidSettings& s = settingsBlock();
    s.rippleVerts = 0;
    if (s.meshRipple && s.surfaceMesh && !s.dotCloud && s.rippleHeight > 1e-5f && o.mesh.getNumVerts() > 0) {
        keepExportSurfacePositions(o);
        applyDetailWaves(o);
    }
    appendInfiniteOcean(o, o.mesh);
    o.mesh.InvalidateGeomCache();
    o.mesh.InvalidateTopologyCache();
    if (owner) g_buildMeshGuard = false;
}

void resetFrameEvaluationProcessState() {
    g_buildMeshGuard = false;
    g_evaluationGuard = false;
    g_thermalHold = false;
    resetColliderVoxeliserProcessState();
}
