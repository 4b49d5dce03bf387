#pragma once
// The settings an evaluation pushes into the substance, granular and cluster passes of the
// engine, and the statistics it reads back from them after the steps. They read and write the
// settings record, so they live with the object; the passes belong to fluid/substances. Host main
// thread, inside an evaluation.
struct FluidSettings;

// setGrainCrushing.
void pushGrainCrushing(const FluidSettings& settings);
// setSandBed.
void pushSandBed(const FluidSettings& settings);
// The cluster setters; writes clusterBroken and clusterCount.
void pushClusters(FluidSettings& settings);
// setDruckerPrager and setFrictionHardening.
void pushPlasticity(const FluidSettings& settings);
// setMaterialSeparation and setHeatExchange.
void pushSubstanceSettings(const FluidSettings& settings);
// getGrainCrushCounts and getDeformationStats into the settings' status fields (the whitewater's
// statistics: readWhitewaterStatistics, whitewater_step_fill.h).
void readSubstanceStatistics(FluidSettings& settings);
