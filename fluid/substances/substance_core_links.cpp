// The substances folder's entries of the engine's core links (core_links.h): what the engine's
// fill, narrow band, compaction, staging, transfer and separation read of the clusters and
// substances.
#include "fluid/engine/core_links.h"
#include "fluid/substances/cluster_state.h"
#include "fluid/substances/substance_state.h"

namespace {

// Packs the clusters' per-axis count and noise amplitude and size into one ClusterBirth value,
// read from the state at each call.
FluidCuda::ClusterBirth clusterBirth() {
    const ClusterState& c = clusterState();
    return FluidCuda::ClusterBirth{c.perAxis, c.noiseAmp, c.noiseSize};
}

void stageClusterLook(FluidCuda::StageInputs& in) {
    const ClusterState& c = clusterState();
    in.perAxis = c.perAxis;
    in.noiseAmp = c.noiseAmp;
    in.noiseSize = c.noiseSize;
    in.boundaryThickness = c.boundaryThickness;
    in.cutInWorld = c.cutInWorld;
}

// Ice needs more than one cell per axis and both bind strength and shape stiffness above 0.001;
// perAxis 1, or either value at 0, reads as not ice.
bool clustersAreIce() {
    const ClusterState& c = clusterState();
    return c.perAxis > 1 && c.bindStrength > 0.001f && c.shapeStiffness > 0.001f;
}

void plasticity(FluidCuda::G2PArgs& a) {
    const PlasticityParams& pl = substanceState().plasticity;
    a.alpha = pl.alpha;
    a.mu = pl.mu;
    a.lambda = pl.lambda;
    a.plasticFlow = pl.plasticFlow;
    a.frictionAngle = pl.frictionAngle;
    a.h1 = pl.h1;
    a.h2 = pl.h2;
    a.h3 = pl.h3;
}

// Fills all 16 slots of the caller's array, even past the live count, and returns the number of
// materials in use (1 after a reset).
int substanceCohesion(float cohesion[16]) {
    const MaterialState& m = substanceState().material;
    for (int i = 0; i < 16; ++i) cohesion[i] = m.table[i].cohesion;
    return m.count;
}

void setSubstanceLinks(CoreLinks& links) {
    // The rest records' pointer and capacity are read from the state at each call rather than
    // captured when the links are set.
    links.clusterRest = [] {
        ClusterState& c = clusterState();
        return ParticleRecordRef{c.rest, c.restCapacity};
    };
    links.clusterBirth = clusterBirth;
    links.stageClusterLook = stageClusterLook;
    links.clustersAreIce = clustersAreIce;
    links.plasticity = plasticity;
    links.substanceCohesion = substanceCohesion;
}

const CoreLinkRegistration kRegistered{setSubstanceLinks};

}  // namespace
