// The substance, granular and cluster settings of an evaluation. The sand bed, substance mixing
// and cluster settings are not pushed yet, nor is the foam half of the statistics read.
#include "fluid/object/substance_settings.h"

#include "fluid/object/fluid_settings.h"
#include "fluid/substances/grain_crushing.h"

void pushGrainCrushing(const FluidSettings& s) {
    setGrainCrushing(s.grainStrength, s.weibullM, s.crushSizeEffect, s.crushRate, s.fragmentsPerOverstress,
                     s.maxPiecesPerBreak, s.minCrushSize, s.fragmentScatter);
}
void pushSandBed(const FluidSettings&) {}
void pushClusters(FluidSettings&) {}
// internalFrictionM is a friction angle in degrees, here as in the transfer (StepParams).
void pushPlasticity(const FluidSettings& s) {
    setDruckerPrager(s.internalFrictionM, s.youngsModulus, s.poissonRatio, s.dpPlasticFlow);
    setFrictionHardening(s.hardeningH1, s.hardeningH2, s.hardeningH3);
}
void pushSubstanceSettings(const FluidSettings&) {}
void readStepStatistics(FluidSettings& s) {
    getGrainCrushCounts(&s.crushFragments, &s.crushLost);
    getDeformationStats(&s.fCarried, &s.fNonFinite, &s.fDetMean, &s.fDetMin, &s.fDetMax);
}
