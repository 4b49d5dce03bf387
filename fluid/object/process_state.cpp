// The fluid plug-in's process-wide state and its scene reset.
#include "fluid/object/process_state.h"

#include <iterator>

#include "fluid/colliders/collider_voxeliser.h"
#include "fluid/colliders/domain_motion.h"
#include "fluid/display/speed_stats.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/engine/particle_fill.h"
#include "fluid/object/audio_envelope.h"
#include "fluid/object/fluid_object.h"
#include "fluid/object/panel_link.h"
#include "fluid/object/ram_cache.h"
#include "fluid/object/surface_mesh_stage.h"
#include "fluid/scene/node_lists.h"
#include "fluid/settings/fluid_settings.h"
#include "fluid/settings/slider_tracks.h"
#include "fluid/substances/grain_crushing.h"
#include "fluid/whitewater/whitewater_pool.h"

namespace {

// The container's motion and every object's stored start transform.
void resetDynamicDomain() {
    resetDomainMotion();
    for (PellimarFluidObject* o : liveFluidObjects) o->domain.containerStartStored = false;
}

// The picked nodes of the scene and the shape and temperature the next picked emitter takes (a
// new panel's emitter sliders start over); the material sources survive (they are the user's).
void clearSceneNodeLists() {
    if (!scenePicks.colliderNodes.empty()) {
        scenePicks.colliderNodes.clear();
        bumpListVersion(scenePicks.colliderListVersion);
    }
    if (!scenePicks.floaterNodes.empty()) {
        removeFloatersFromColliders();
        scenePicks.floaterNodes.clear();
        scenePicks.floatingBodies.clear();
        bumpListVersion(scenePicks.floaterListVersion);
    }
    scenePicks.floatersActive =
        false;  // no floater of the new scene has floated (or joined the colliders) yet
    if (!scenePicks.emitterNodes.empty()) {
        scenePicks.emitterNodes.clear();
        scenePicks.emitterRecords.clear();
        bumpListVersion(scenePicks.emitterListVersion);
    }
    scenePicks.fillShapeNodes.clear();
    scenePicks.fillShapeLabel[0] = 0;
    scenePicks.emitterDefaultShape = 0;
    scenePicks.emitterDefaultTemperature = 1.0f;
}

// The measurements a factory reset keeps (the surface timings, the dot cloud's host-side mesh
// figure) describe the scene that made them: a new scene starts without them, as at load.
void resetSceneMeasurements() {
    FluidSettings& s = settingsBlock();
    s.surfaceMs = 0.f;
    s.surfaceVelMs = 0.f;
    s.cloudReduced = 0;
    s.renderMeshAskGB = 0.f;
}

const ProcessStateRow kRows[] = {
    // Scene state, in the order the scene reset runs it.
    {"panel window and GPU engine", StateLifetime::Scene, closePanel},
    {"settings record", StateLifetime::Scene, applyFactoryDefaults},
    {"surface timings and host-side mesh figure", StateLifetime::Scene, resetSceneMeasurements},
    {"slider keys", StateLifetime::Scene, clearSliderTracks},
    {"dynamic-domain motion and start transforms", StateLifetime::Scene, resetDynamicDomain},
    {"collider, floater, emitter and fill-shape lists, emitter defaults (shape, temperature)",
     StateLifetime::Scene, clearSceneNodeLists},
    {"RAM frame cache", StateLifetime::Scene, clearRamCache},
    {"particle colour statistics", StateLifetime::Scene, clearSpeedColourStatistics},
    {"surface colour statistics", StateLifetime::Scene, resetSurfaceColourStatistics},
    {"engine fill statistics", StateLifetime::Scene, resetFillStatistics},
    {"engine step statistics (solid census, wet map)", StateLifetime::Scene, resetStepStatistics},
    {"substance step statistics (crushing, deformation)", StateLifetime::Scene, resetSubstanceStatistics},
    {"whitewater foam binning figures", StateLifetime::Scene, resetFoamBinningFigures},
    {"whitewater foam class census", StateLifetime::Scene, resetFoamCensus},
    {"collider voxeliser snapshot and statistics", StateLifetime::Scene, resetColliderVoxeliserProcessState},
    {"audio envelope", StateLifetime::Scene, clearAudioInput},
    // Process state: kept while the plug-in is loaded.
    {"material sources", StateLifetime::Process, nullptr},
    {"heavy-grid answer", StateLifetime::Process, nullptr},
    {"evaluation guards and thermal hold", StateLifetime::Process, nullptr},
    {"event log and session marker", StateLifetime::Process, nullptr},
    {"module handle, class descriptors, scripting interface", StateLifetime::Process, nullptr},
    {"legacy display counters and buckets", StateLifetime::Process, nullptr},
    {"scratch arrays (voxelisers, contacts interior, ocean top surface)", StateLifetime::Process, nullptr},
};

}  // namespace

const ProcessStateRow* processStateRows(size_t* count) {
    if (count) *count = std::size(kRows);
    return kRows;
}

void resetSceneState() {
    for (const ProcessStateRow& row : kRows)
        if (row.lifetime == StateLifetime::Scene && row.reset) row.reset();
}

void resetNodeListsProcessState() {
    resetScenePicks();
    resetDomainMotion();
    containerMotion.busy = false;
}
