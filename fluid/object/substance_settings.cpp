// The substance, granular, sand-bed and cluster settings of an evaluation.
#include "fluid/object/substance_settings.h"

#include <cstdint>

#include "fluid/settings/fluid_settings.h"
#include "fluid/engine/engine_accessors.h"
#include "fluid/substances/clusters.h"
#include "fluid/substances/grain_crushing.h"
#include "fluid/substances/sand_bed.h"
#include "fluid/substances/substance_table.h"

void pushGrainCrushing(const FluidSettings& s) {
    setGrainCrushing(s.grainStrength, s.weibullM, s.crushSizeEffect, s.crushRate, s.fragmentsPerOverstress,
                     s.maxPiecesPerBreak, s.minCrushSize, s.fragmentScatter);
}
void pushSandBed(const FluidSettings& s) {
    setSandBed(s.sandBedDrag, s.sandWetRate, s.sandDryRate, s.sandWetGrip, s.sandWetDarken);
}
void pushClusters(FluidSettings& s) {
    setClusterCells(s.clusterCells);
    setClusterStiffness(s.clusterStiffness);
    setClusterBreaking(s.clusterResist, s.clusterBreakForce);
    // Any nonzero clusterRefracture counts as on; the same holds for the other int switches passed
    // as bool here.
    setClusterHardness(s.iceHardness, s.clusterRefracture != 0, s.clusterSubdiv);
    setClusterNoise(s.clusterNoise, s.clusterNoiseSize, s.clusterBoundary);
    setClustersCutInWorld(s.clusterWorldCells != 0);
    setShowClusters(s.clusterShow != 0);
    // Read back only after every cluster setter above has run, so the status field reports the
    // engine's cell count once this push is applied.
    s.clusterCount = getClusterCellCount();
    const int64_t broken = getClusterBrokenCount();
    // The engine's broken count is 64-bit while the status field is int32, so larger counts
    // saturate: 3,000,000,000 broken clusters is stored as 2,147,483,647.
    s.clusterBroken = broken > INT32_MAX ? INT32_MAX : static_cast<int32_t>(broken);
}
// internalFrictionM is a friction angle in degrees, here as in the transfer (StepParams).
void pushPlasticity(const FluidSettings& s) {
    // The friction angle, stiffness, Poisson ratio and plastic flow go to the engine in this
    // argument order.
    setDruckerPrager(s.internalFrictionM, s.youngsModulus, s.poissonRatio, s.dpPlasticFlow);
    setFrictionHardening(s.hardeningH1, s.hardeningH2, s.hardeningH3);
}
void pushSubstanceSettings(const FluidSettings& s) {
    setMaterialSeparation(s.densitySeparation);
    setHeatExchange(s.thermalOn != 0, s.heatExchange);
}
void readSubstanceStatistics(FluidSettings& s) {
    // The engine writes its counters straight into these status fields through the pointers,
    // overwriting whatever they held.
    getGrainCrushCounts(&s.crushFragments, &s.crushLost);
    getDeformationStats(&s.fCarried, &s.fNonFinite, &s.fDetMean, &s.fDetMin, &s.fDetMax);
}
