// The per-step record of an evaluation.
#include "fluid/object/step_setup.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fluid/engine/particle_fill.h"
#include "fluid/object/audio_envelope.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/substance_settings.h"
#include "fluid/object/whitewater_step_fill.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/whitewater/whitewater_pool.h"

namespace {

// A float as an int32, truncated toward zero; NaN gives 0 and values outside the range the
// nearest end (a plain cast would be undefined there).
int32_t truncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

}  // namespace

// The rows marked StepCopy in settings_rows.def, each copied into the StepParams member of the
// same name (a field of another type converts as an assignment does).
void fillStepParams(StepParams& p, const FluidSettings& s) {
#define PFX_STEP_COPY_StepCopy(name) p.name = s.name;
#define PFX_STEP_COPY_NoCopy(name)
#define SETTING(name, type, count, offset, role, step, ...) PFX_STEP_COPY_##step(name)
#define SETTING_PADDING(offset, bytes)
#define SETTING_RESERVED(offset, bytes)
#include "fluid/settings/settings_rows.def"
#undef PFX_STEP_COPY_StepCopy
#undef PFX_STEP_COPY_NoCopy
}

float nominalCell(const FluidSettings& s) {
    return std::max({s.domX, s.domY, s.domZ}) / float(std::max(8, s.resolution));
}

float settleSpeedCap(float cellEstimate, int k, float dt, float fallSpeed) {
    if (k <= 0) return 0.f;
    const float ramp = cellEstimate * (1.5f + float(12 - k) * 2.5f) / std::max(dt, 1e-5f);
    // The cap damps fill artefacts only: it never holds back what gravity alone can give.
    return std::max(ramp, fallSpeed);
}

float freeFallSpeed(const FluidSettings& s) {
    const float g = std::fabs(s.sceneScale * s.gravity);
    const float height = std::max(s.domZ, 0.f);
    return std::isfinite(g * height) ? std::sqrt(2.f * g * height) : 0.f;
}

void fillSettingsStepParams(StepParams& p, const FluidSettings& s) {
    // Straight copies.
    fillStepParams(p, s);
    // Converted fields.
    p.rk2 = s.rk2 != 0;
    // Deformation, APIC, foam.
    p.carryDefGrad = s.carryDefGrad != 0;
    p.apic = s.apic != 0;
    p.compactionHardening = s.compactionHardening;
    p.internalFrictionM = s.internalFrictionM;
    p.foamBindSurfaceOnly = s.foamBindSurfaceOnly != 0;
    p.foamCohesion = s.foamCohesion;
    p.foamBand = s.foamBand;
    p.foamDepth = s.foamDepth;
    p.foamPattern = s.foamPattern;
    p.foamPatternVar = s.foamPatternVar;
    p.wetMapOn = s.wetMapOn != 0;
    // Sea, gusts, viscosity yield, melt window in normalised temperature.
    p.crustAllFaces = s.crustAllFaces;
    p.seaDetail = s.seaDetail;
    p.gustPatchSize = s.gustPatchSize * s.sceneScale;
    p.viscYield = s.viscYield;
    const float span = std::max(1.f, s.moltenTempC - s.ambientTempC);
    p.meltPoint = std::clamp((s.meltPointC - s.ambientTempC) / span, 0.f, 1.f);
    p.meltRange = std::max(0.f, s.meltRangeC / span);
    // Granular.
    p.granular = s.granular != 0;
    p.grainYield = s.sceneScale * s.grainYield;
    p.coldClustering = s.coldClustering;
    p.ww2Preview = s.ww2Preview;
    // Open sides, scaled forcing.
    p.openSides = (s.openNegX ? 1u : 0u) | (s.openPosX ? 2u : 0u) | (s.openNegY ? 4u : 0u) |
                  (s.openPosY ? 8u : 0u) | (s.openNegZ ? 16u : 0u) | (s.openPosZ ? 32u : 0u);
    p.waveAmp = s.sceneScale * s.waveAmp;
    p.windX = s.sceneScale * s.windX;
    p.windY = s.sceneScale * s.windY;
    p.vortex = s.sceneScale * s.vortex;
    p.turbulence = s.sceneScale * s.turbulence;
    // Every whitewater and fire field (scene-scaled gravity and buoyancy, temperature on), range-
    // checked, from the one fill that cache re-simulation and the whitewater bake share.
    fillWhitewaterStepParams(p, s);
}

namespace {

// The one fill of a simulating evaluation's record, shared by the evaluation, the cache
// playback's grid-only step and the whitewater bake. settleCountdown: the object's countdown,
// counted down when it caps this step; null for a step outside the settle ramp (no cap).
void fillSimulationRecord(StepParams& p, int32_t* settleCountdown, float simTime, FluidSettings& s, float dt,
                          float colliderMaxSpeed, const DomainFrame& frame) {
    const float cellEstimate = nominalCell(s);
    // Callback, frame time, settle ramp, sleep and wake speeds.
    p.substepCallback = nullptr;
    p.callbackUser = nullptr;
    p.frameDt = dt;
    p.settleSpeedCap = 0.f;
    if (settleCountdown && *settleCountdown > 0 && !s.bisectNoSettleRamp) {
        p.settleSpeedCap = settleSpeedCap(cellEstimate, *settleCountdown, dt, freeFallSpeed(s));
        --*settleCountdown;
    }
    p.sleepSpeed = cellEstimate * s.sleepThreshold;
    p.wakeSpeed = cellEstimate * std::max(0.5f, s.wakeTolerance);
    // Every field the settings alone decide, then the engine setters that go with them.
    fillSettingsStepParams(p, s);
    pushGrainCrushing(s);
    pushWhitewaterEnabled(s.wwEnable != 0);
    pushSandBed(s);
    s.wwAutoThreshUsed = pushWhitewaterAutoThreshold(s.wwAutoThresh);
    pushClusters(s);
    // The domain-frame vectors, full steps, colliders and time.
    for (int i = 0; i < 3; ++i) {
        p.gravityVec[i] = frame.gravity[i];
        p.frameAccel[i] = frame.accel[i];
        p.frameOmega[i] = frame.omega[i];
        p.frameAlpha[i] = frame.alpha[i];
        p.rotationCentre[i] = frame.centre[i];
    }
    p.gridOnly = 0;
    p.colliderMaxSpeed = colliderMaxSpeed;
    p.simTime = simTime;
    p.audioPulse = 0.f;
}

}  // namespace

void fillEvaluationStepParams(StepParams& p, PellimarFluidObject& object, FluidSettings& s, float dt,
                              float colliderMaxSpeed, const DomainFrame& frame) {
    fillSimulationRecord(p, &object.settleCountdown, object.simTime, s, dt, colliderMaxSpeed, frame);
}

void fillGridOnlyStepParams(StepParams& p, FluidSettings& s, int fps, float simTime) {
    DomainFrame frame;
    frame.gravity[2] = s.sceneScale * s.gravity;
    const float frameDt = 1.f / float(fps < 1 ? 30 : fps);
    fillSimulationRecord(p, nullptr, simTime, s, frameDt, 0.f, frame);
    p.gridOnly = 1;
}

void applyAudioLink(StepParams& p, PellimarFluidObject& object, const FluidSettings& s, float fps,
                    int frame) {
    if (!s.audioOn || !hasAudioEnvelope()) return;
    int32_t envFrame = truncToInt(double(fps) * double(object.simTime) + 0.5);
    if (s.simWithTimeline && !s.liveRun) envFrame = frame;
    const float env = audioEnvelopeAt(envFrame);
    object.audioSmoothed += (env - object.audioSmoothed) * 0.12f;
    const float transient = std::clamp(env - object.audioSmoothed, -1.f, 1.f);
    const float gain = s.audioGain * s.sceneScale;
    switch (s.audioMode) {
        case 0:
            p.audioPulse = gain * transient;
            break;
        case 1:
            p.waveAmp += (env + 0.5f * std::fabs(transient)) * gain;
            break;
        case 2:
            p.turbulence += 0.5f * (env + 0.5f * std::fabs(transient)) * gain;
            break;
        default:
            break;
    }
}

void applyPendingExplosion(PellimarFluidObject& object, FluidSettings& s, TimeValue t) {
    if (!s.explodeRequest) return;
    s.explodeRequest = 0;
    Point3 centre(0.f, 0.f, 0.35f * s.domZ);
    if (GetCOREInterface() && emitterCount() >= 1) {
        if (INode* node = resolveListNode(emitterNode(0)))
            centre = object.worldToDomain.PointTransform(node->GetObjectTM(t).GetTrans());
    }
    applyExplosion(centre.x, centre.y, centre.z, s.expRadius, s.expPower * s.sceneScale);
}
