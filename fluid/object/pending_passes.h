#pragma once
// Call sites of the frame evaluation, the per-step record and the fluid object whose work
// belongs to stages that are not built yet. Each function is the one place where the evaluation
// reaches that stage; it does nothing (or answers "nothing happened") until the work named in
// its comment replaces its body with the real call. Keeping them in their own namespace means
// the real functions, when they arrive under their own names, never clash with these.
//
// Every function runs on the host's main thread inside an evaluation, like its caller.
#include <cstdint>
#include <vector>

#include "fluid/engine/step_params.h"
#include "fluid/kernels/engine_records.h"
#include "platform/max/max_types.h"

class PellimarFluidObject;
class INode;
class Mesh;
class ViewExp;
struct FluidSettings;
struct RamCacheFrame;

namespace pending {

// The domain-frame vectors of one evaluation (domain space): gravity, linear acceleration,
// angular velocity, angular acceleration and rotation centre.
struct DomainFrame {
    float gravity[3] = {0.f, 0.f, 0.f};
    float accel[3] = {0.f, 0.f, 0.f};
    float omega[3] = {0.f, 0.f, 0.f};
    float alpha[3] = {0.f, 0.f, 0.f};
    float centre[3] = {0.f, 0.f, 0.f};
};

// ---- entry of the evaluation ----
// Panel slider keyframe tracks write their values for t (filled by the slider-track work).
void evaluatePanelTracks(TimeValue t);
// Particle cache playback; true when it ended the evaluation (filled by the cache-playback work).
bool cachePlayback(PellimarFluidObject& object, TimeValue t);

// ---- colliders and shapes ----
// Collider voxelisation at t. elapsedTicks is the scene time since the previous collider sample
// (signed: a substep sample may lie before the last sample), which the velocity estimate divides
// by; 0 means no time passed (zero velocities). Filled by the collider-voxeliser work.
void voxeliseColliders(PellimarFluidObject& object, TimeValue t, int elapsedTicks);
// Shape voxelisation of one node into a solid mask on the object's grid; false when nothing was
// produced (filled by the shape-voxeliser work).
bool voxeliseShape(PellimarFluidObject& object, INode* node, TimeValue t, std::vector<uint8_t>& mask, int& x0,
                   int& y0, int& z0, int& sx, int& sy, int& sz);

// ---- reset ----
// Sand bed fill at a reset (filled by the sand-bed work).
void fillSandBed(float depthFraction, float fillFraction, int seed);

// ---- RAM frame cache (filled by the RAM-cache work) ----
void clearRamCache();
RamCacheFrame* findCachedFrame(int frame);
bool cachedFrameHasMesh(const RamCacheFrame* frame);
void cacheFrameParticles(int frame, int64_t budgetBytes, int displayCap, int channel);
void cacheFrameMesh(int frame, int64_t budgetBytes, const Mesh& mesh);
void ramCacheStats(FluidSettings& settings);
// The staged particles of a cached frame: their count, with *particles pointing at them; 0 and
// null until the RAM-cache work fills it.
int cachedFrameParticles(const RamCacheFrame* frame, const StagedParticle** particles);

// ---- motion ----
// Dynamic domain and live hand motion; may replace the frame vectors (filled by the dynamic-domain work).
void domainMotion(PellimarFluidObject& object, TimeValue t, DomainFrame& frame);
// Floating bodies and their contacts (filled by the floating-body work).
void floatingBodies(PellimarFluidObject& object, TimeValue t);

// ---- engine settings ----
// setWhitewaterInSystemRam, read by the next solver setup (filled by the whitewater work).
void pushWhitewaterInSystemRam(bool on);
// setGrainCrushing (filled by the grain-crushing work).
void pushGrainCrushing(const FluidSettings& settings);
// setWhitewaterEnabled (filled by the whitewater work).
void pushWhitewaterEnabled(bool on);
// setSandBed (filled by the sand-bed work).
void pushSandBed(const FluidSettings& settings);
// setWhitewaterAutoThreshold, then the speed reference in use; 0 until the whitewater work fills it.
float pushWhitewaterAutoThreshold(float threshold);
// The cluster setters; writes clusterBroken and clusterCount (filled by the cluster work).
void pushClusters(FluidSettings& settings);

// ---- avalanche (filled by the avalanche work) ----
// The avalanche particles lie on the snowpack, so a step only emits and advances time.
bool avalancheFrozen(PellimarFluidObject& object);
// The per-frame avalanche hand-off of an evaluation that reached the scheduling.
void avalancheHandOff(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);

// ---- per-frame hand-offs after the steps ----
// applyMaterialSources (filled by the substance work).
void applyMaterialSources(PellimarFluidObject& object, TimeValue t, FluidSettings& settings);
// setMaterialSeparation and setHeatExchange (filled by the substance work).
void pushSubstanceSettings(const FluidSettings& settings);
// setDruckerPrager and setFrictionHardening (filled by the plasticity work).
void pushPlasticity(const FluidSettings& settings);
// getGrainCrushCounts, getDeformationStats, getFoamBinnedCount and getFoamOverfullBins into the
// settings (filled by the grain-crushing and foam-binding work).
void readStepStatistics(FluidSettings& settings);

// ---- readback and geometry ----
// stageWhitewater: up to max live whitewater particles as (x, y, z, class code) into out;
// returns the count (filled by the whitewater work).
int stageWhitewater(float4* out, int max);
// getWhitewaterResidence: where the whitewater pool lives (filled by the whitewater work).
int getWhitewaterResidence();
// getSandCount and stageSand: sand-bed grains, four floats each (x, y, z, wetness), at most max
// grains; returns the count (filled by the sand-bed work).
int getSandCount();
int stageSand(float* out, int max);
// buildAvalanchePoints, then a copy of the avalanche display points and their colours (0..1);
// both empty until the avalanche work fills it.
void avalancheDisplayPoints(PellimarFluidObject& object, const FluidSettings& settings,
                            std::vector<Point3>& points, std::vector<Point3>& colours);
// Surface mesh stage; true when it built the evaluation's mesh (filled by the surface-mesh work).
bool surfaceMeshStage(PellimarFluidObject& object, TimeValue t);
// The dot cloud (built: buildDotCloudGeometry), the dot mesh and RAM-cache mesh store of the
// particle geometry (filled by the particle-geometry work); true when it built the mesh.
bool particleGeometry(PellimarFluidObject& object, TimeValue t);
// BuildMesh's ripple pass: moves the mesh vertices by the detail waves, sets rippleVerts
// (filled by the detail-wave work).
void applyDetailWaves(PellimarFluidObject& object);
// The infinite ocean ring around the domain (filled by the ocean work).
void appendInfiniteOcean(PellimarFluidObject& object, Mesh& mesh);

// ---- display and object lifecycle ----
// Legacy viewport drawing (filled by the legacy-display work).
int legacyDisplay(PellimarFluidObject& object, TimeValue t, INode* node, ViewExp* view, int flags);
// The about and help window (filled by the about-window work).
void openAboutWindow();

}  // namespace pending
