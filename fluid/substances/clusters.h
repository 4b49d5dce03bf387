#pragma once
// Voronoi clusters: the settings of the cluster pass of the frame step (stepClusters, below) and
// its counts. Host main thread; every clamp reads NaN as its lower bound. The birth-time ids come
// from clusterIdAt (fluid/kernels/device_math.h).
#include <cstdint>

struct StepParams;

// N = 0 (off) for 7 cells or fewer, else trunc(cbrt(cells) + 0.5) clamped to 2..31.
void setClusterCells(int cells);
// Pull stiffness, at least 0 (0 turns the pass off).
void setClusterStiffness(float stiffness);
// Resist range in cluster sizes and break force (0 = never breaks); each at least 0.
void setClusterBreaking(float resistRange, float breakForce);
// Ice hardness 0..1 (shape matching above 0.001), smaller pieces on a break, subdivision 2..8.
void setClusterHardness(float hardness, bool smallerOnBreak, int subdivision);
// Birth warp 0..4, warp feature size 0.05..32 cells, colouring boundary 0..0.5.
void setClusterNoise(float noise, float noiseSize, float boundary);
void setClustersCutInWorld(bool on);
// N^3, or 0 while clusters are off.
int getClusterCellCount();
// Bonds broken since the plug-in loaded.
int64_t getClusterBrokenCount();

// The cluster pass of the frame step, inside the substep loop (dt the substep time): Voronoi
// clusters and shape matching. Its row: substance_step_passes.cpp.
void stepClusters(const StepParams& params, float dt);
// Before the substep loop: the ice chunks' velocities and places as the frame starts (after a
// blast or a reset, say).
void stepClusterMomenta();
// A substep without the cluster pass: the rest offsets of shape matching are taken anew after it.
void markClusterRestStale();
