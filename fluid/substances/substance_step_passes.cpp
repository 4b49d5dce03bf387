// The substances folder's rows of the frame step's pass table (step_pass_table.h): the sand
// splat and the chunks' momenta before the substeps; the sand drag and (last) the clusters every substep;
// after the substeps grain crushing, heat mixing, density separation, the deformation statistics and the
// grain step.
#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_pass_table.h"
#include "fluid/engine/step_rules.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/clusters.h"
#include "fluid/substances/grain_crushing.h"
#include "fluid/substances/sand_bed.h"
#include "fluid/substances/substance_mixing.h"
#include "fluid/substances/substance_state.h"

namespace {

bool sandBedOn(const StepParams& p) {
    return p.sandBed != 0;
}
bool clustersLive(const StepPassContext&) {
    const EngineState& e = engineState();
    return clusterState().perAxis > 1 && clusterState().bindStrength > 0.001f && e.pool.flags != nullptr &&
           e.pool.count > 0;
}
bool deformingLiquid(const StepPassContext&) {
    const ParticlePool& p = engineState().pool;
    return p.deformActive && p.count > 0;
}

constexpr StepPassRow kSubstancePasses[] = {
    {StepPhase::BeforeSubsteps, 100, "sandSplat",
     [](const StepParams& p) { return p.sandBed != 0 && !p.gridOnly; }, nullptr,
     [](StepPassContext& s) { stepSandSplat(s.params); }, nullptr},
    // The ice chunks' velocities as the frame starts (after a blast, say): their contacts part
    // them no faster than they parted before each liquid step.
    {StepPhase::BeforeSubsteps, 200, "clusterMomenta", nullptr,
     [](const StepPassContext& s) { return clustersLive(s) && clusterState().shapeStiffness > 0.001f; },
     [](StepPassContext&) { stepClusterMomenta(); }, nullptr},
    {StepPhase::Substep, 800, "sandDrag", sandBedOn, nullptr,
     [](StepPassContext& s) { stepSandDrag(s.params, s.dt); }, nullptr},
    // Clusters pull their particles back every substep: applied once a frame, a landing block
    // has flowed apart by several cells before the pull (at most a third of a cell) comes, and
    // ice melts into a puddle. Last in the substep, after every other move of the particles (the
    // separation's among them), so each cluster ends the substep rigid. Skipped, the rest
    // offsets of shape matching are taken anew when it runs again.
    {StepPhase::Substep, 2500, "clusters", nullptr, clustersLive,
     [](StepPassContext& s) { stepClusters(s.params, s.dt); },
     [](StepPassContext&) { markClusterRestStale(); }},
    {StepPhase::AfterSubsteps, 300, "grainCrushing", nullptr,
     [](const StepPassContext&) {
         const EngineState& e = engineState();
         const ParticlePool& p = e.pool;
         return substanceState().crush.rate > 1e-6f && p.deformActive && p.count > 0 && p.count < p.capacity;
     },
     [](StepPassContext& s) {
         substanceState().stats.crushFragments = 0;
         substanceState().stats.crushLost = 0;
         stepGrainCrushing(s.params, grainCrushSeed(s.seed));
     },
     [](StepPassContext&) {
         substanceState().stats.crushFragments = 0;
         substanceState().stats.crushLost = 0;
     }},
    {StepPhase::AfterSubsteps, 400, "heatMixing", nullptr,
     [](const StepPassContext&) {
         const EngineState& e = engineState();
         const MaterialState& m = substanceState().material;
         return m.heatMixRate > 0.0001f && m.heatMix && m.count > 1 && e.pool.count > 0;
     },
     [](StepPassContext& s) { stepHeatMixing(s.params); }, nullptr},
    {StepPhase::AfterSubsteps, 500, "densitySeparation", nullptr,
     [](const StepPassContext&) {
         const EngineState& e = engineState();
         return substanceState().material.separation > 0.0001f && substanceState().material.count > 1 &&
                e.pool.count > 0;
     },
     [](StepPassContext& s) { stepDensitySeparation(s.params); }, nullptr},
    {StepPhase::AfterSubsteps, 1100, "deformationStatistics", nullptr, deformingLiquid,
     [](StepPassContext&) { stepDeformationStatistics(); },
     [](StepPassContext&) {
         SubstanceStats& st = substanceState().stats;
         st.defCount = 0;
         st.defNonFinite = 0;
         st.defMeanJ = st.defMinJ = st.defMaxJ = 0.0f;
     }},
    {StepPhase::AfterSubsteps, 1500, "sandBed", sandBedOn, nullptr,
     [](StepPassContext& s) { stepSandBed(s.params); }, nullptr},
};

const StepPassRegistration kRegistered{kSubstancePasses};

}  // namespace
