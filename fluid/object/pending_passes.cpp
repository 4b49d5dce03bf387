// Empty call sites of stages not built yet (see pending_passes.h). Each body is replaced by the
// real call when the work named in the header builds that stage.
#include "fluid/object/pending_passes.h"

#include "fluid/object/point_cloud.h"

namespace pending {

void evaluatePanelTracks(TimeValue) {}
bool cachePlayback(PellimarFluidObject&, TimeValue) {
    return false;
}

void voxeliseColliders(PellimarFluidObject&, TimeValue, int) {}
bool voxeliseShape(PellimarFluidObject&, INode*, TimeValue, std::vector<uint8_t>& mask, int& x0, int& y0,
                   int& z0, int& sx, int& sy, int& sz) {
    mask.clear();
    x0 = y0 = z0 = sx = sy = sz = 0;
    return false;
}

void fillSandBed(float, float, int) {}

void clearRamCache() {}
RamCacheFrame* findCachedFrame(int) {
    return nullptr;
}
bool cachedFrameHasMesh(const RamCacheFrame*) {
    return false;
}
void cacheFrameParticles(int, int64_t, int, int) {}
void cacheFrameMesh(int, int64_t, const Mesh&) {}
void ramCacheStats(FluidSettings&) {}
int cachedFrameParticles(const RamCacheFrame*, const StagedParticle** particles) {
    if (particles) *particles = nullptr;
    return 0;
}

void domainMotion(PellimarFluidObject&, TimeValue, DomainFrame&) {}
void floatingBodies(PellimarFluidObject&, TimeValue) {}

void pushWhitewaterInSystemRam(bool) {}
void pushGrainCrushing(const FluidSettings&) {}
void pushWhitewaterEnabled(bool) {}
void pushSandBed(const FluidSettings&) {}
float pushWhitewaterAutoThreshold(float) {
    return 0.f;
}
void pushClusters(FluidSettings&) {}

bool avalancheFrozen(PellimarFluidObject&) {
    return false;
}
void avalancheHandOff(PellimarFluidObject&, TimeValue, FluidSettings&) {}

void applyMaterialSources(PellimarFluidObject&, TimeValue, FluidSettings&) {}
void pushSubstanceSettings(const FluidSettings&) {}
void pushPlasticity(const FluidSettings&) {}
void readStepStatistics(FluidSettings&) {}

int stageWhitewater(float4*, int) {
    return 0;
}
int getWhitewaterResidence() {
    return 0;
}
int getSandCount() {
    return 0;
}
int stageSand(float*, int) {
    return 0;
}
void avalancheDisplayPoints(PellimarFluidObject&, const FluidSettings&, std::vector<Point3>& points,
                            std::vector<Point3>& colours) {
    points.clear();
    colours.clear();
}
bool surfaceMeshStage(PellimarFluidObject&, TimeValue) {
    return false;
}
// The dot cloud is built (point_cloud.h); the dot mesh waits for the particle-geometry work.
bool particleGeometry(PellimarFluidObject& object, TimeValue) {
    return buildDotCloudGeometry(object);
}
void applyDetailWaves(PellimarFluidObject&) {}
void appendInfiniteOcean(PellimarFluidObject&, Mesh&) {}

int legacyDisplay(PellimarFluidObject&, TimeValue, INode*, ViewExp*, int) {
    return 0;
}
void openAboutWindow() {}

}  // namespace pending
