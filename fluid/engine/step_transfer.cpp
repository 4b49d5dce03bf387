// The transfer passes of the frame step: grid clears, particle-to-grid scatter and
// normalisation, body forces, grid-to-particle transfer, and the narrow band's held copy.
#include <cmath>

#include "fluid/engine/core_links.h"
#include "fluid/engine/engine_buffer_groups.h"
#include "fluid/engine/step_errors.h"
#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "fluid/kernels/engine_kernels.h"
#include "fluid/kernels/forces_body.h"
#include "fluid/kernels/pressure_kernels.h"
#include "fluid/kernels/transfer_g2p.h"
#include "fluid/kernels/transfer_p2g.h"
#include "fluid/kernels/velocity_extension.h"

using namespace FluidCuda;

namespace {
int faceCountU(const GridP& g) {
    return static_cast<int>(gridFacesU(g));
}
int faceCountV(const GridP& g) {
    return static_cast<int>(gridFacesV(g));
}
int faceCountW(const GridP& g) {
    return static_cast<int>(gridFacesW(g));
}
int cellCount(const GridP& g) {
    return static_cast<int>(gridCellCount(g));
}
}  // namespace

namespace {

// The scatter's private copy (CPU build, one worker; see P2GCopies): 24 bytes per cell, made on
// the first scatter that wants it and made again when the grid changes. It is made only where it
// stays within a quarter of the grid fields' own bytes (about 100 per cell), so the step's
// scratch never outgrows the grid it serves; without it the one worker adds straight into the
// grid. Several workers keep no copy: they scatter by slabs.
struct ScatterCopies {
    P2GCopies copies;
    uint64_t bytes = 0;
};

ScatterCopies& scatterCopies() {
    static ScatterCopies c;
    return c;
}

void releaseScatterCopies() {
    ScatterCopies& c = scatterCopies();
    releaseDevice(c.copies.pairs);
    c = ScatterCopies{};
}

// The copy for this scatter, or null when none is wanted, it would pass the bound or its
// allocation failed (the scatter then adds without it).
const P2GCopies* ensureScatterCopies(const GridP& g) {
    const int slots = p2gCopySlots();
    if (slots <= 0) {
        releaseScatterCopies();  // several workers: the memory goes back
        return nullptr;
    }
    ScatterCopies& c = scatterCopies();
    const P2GCopies want = p2gCopiesLayout(g, slots);
    if (c.copies.pairs != nullptr && c.copies.slots == slots && p2gSameLayout(c.copies, want))
        return &c.copies;
    releaseScatterCopies();
    const uint64_t pairs = static_cast<uint64_t>(slots) * static_cast<uint64_t>(want.stride);
    SolverBytes grid;
    gridFieldsGroup().heldBytes(grid);
    if (pairs * sizeof(float2) > grid.grid / 4) return nullptr;
    DeviceBuffer<float2> p;
    const cudaError_t before = cudaPeekAtLastError();
    if (p.allocate(pairs, true) != cudaSuccess) {
        clearHandledError(before);  // the scatter goes on without the copy
        return nullptr;
    }
    c.bytes = p.bytes();
    c.copies = want;
    c.copies.pairs = p.detach();
    return &c.copies;
}

// The copy in the bill (the slabs' scratch is the CPU shape's host memory, outside the simulated
// card's bill): both depend on the grid, so teardown releases them.
class ScatterCopiesGroup final : public BufferGroup {
public:
    const char* name() const override { return "scatter copies"; }
    void release(ReleaseScope) override {
        releaseScatterCopies();
        p2gReleaseSlabScratch();
    }
    void heldBytes(SolverBytes& b) const override { b.grid += scatterCopies().bytes; }
};

}  // namespace

BufferGroup& scatterCopiesGroup() {
    static ScatterCopiesGroup group;
    return group;
}

// The counts per cell; the scatter's face sums are cleared by the scatter itself
// (launchP2GNormalized).
void clearTransferGrids() {
    EngineState& e = engineState();
    launchClearI(e.grid.cellCount, cellCount(e.config.grid));
}

void runParticleToGrid() {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    P2GArgs a;
    static_cast<GridViewRW&>(a) = gridFields();
    a.pos = p.pos;
    a.vel = p.vel;
    a.count = p.count;
    a.affine = p.affineActive ? p.affine : nullptr;
    a.copies = ensureScatterCopies(e.config.grid);
    launchP2GNormalized(a);
}

void runCountDensity() {
    EngineState& e = engineState();
    launchCountToFloat(e.grid.cellCount, e.grid.density, cellCount(e.config.grid));
}

void runBodyForces(const StepParams& params, float dt) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    // Body forces change the grid only: the FLIP base stays the transferred velocity, so the
    // FLIP difference carries the whole g dt and a falling particle accelerates at any ratio.
    const float az = params.gravityVec[2] + params.frameAccel[2];
    launchGravity(f.w, nullptr, faceCountW(g), az * dt);
    const float ax = params.gravityVec[0] + params.frameAccel[0];
    if (std::fabs(ax) > 1e-6f) launchAxisForce(f.u, nullptr, faceCountU(g), ax * dt);
    const float ay = params.gravityVec[1] + params.frameAccel[1];
    if (std::fabs(ay) > 1e-6f) launchAxisForce(f.v, nullptr, faceCountV(g), ay * dt);
}

bool rotatingFrameActive(const StepParams& params) {
    float s = 0.0f;
    for (int a = 0; a < 3; ++a) s += std::fabs(params.frameOmega[a]) + std::fabs(params.frameAlpha[a]);
    return s > 1e-7f;
}

bool externalForcingActive(const StepParams& params) {
    return !(params.windX == 0.0f && params.windY == 0.0f && params.vortex == 0.0f &&
             params.turbulence == 0.0f && params.waveAmp == 0.0f && params.audioPulse == 0.0f);
}

namespace {

int extensionLayers(const StepParams& params) {
    // The mid-step position of a particle lies up to half a substep's travel (cfl cells at the
    // adaptive substep count) beyond its cell, and the interpolation stencil one cell further.
    const float cells = params.cfl > 0.001f ? params.cfl : 2.0f;
    const int layers = static_cast<int>(std::ceil(0.5f * std::fmin(cells, 12.0f))) + 2;
    return layers < 3 ? 3 : layers;
}

}  // namespace

void runVelocityExtension(const StepParams& params) {
    const GridViewRW g = gridFields();
    // The divergence field is free once the pressure is solved: it holds the cell layers.
    launchExtendVelocity(g, g.divergence, extensionLayers(params));
}

float gravityMagnitude(const StepParams& params) {
    const float* g = params.gravityVec;
    const float m = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    return std::isfinite(m) ? m : 0.0f;
}

float restCalmSpeed(const StepParams& params, float cellSize) {
    const float s = std::sqrt(gravityMagnitude(params) * cellSize);
    return std::isfinite(s) ? s : 0.0f;
}

float restCalmRate(const StepParams& params, float cellSize) {
    const float tau = cellFlowTime(gravityMagnitude(params), cellSize);
    return tau > 0.0f ? kRestCalmPerFlowTime / tau : kRestCalmRateWithoutGravity;
}

void runGridToParticle(const StepParams& params, float dt, float ppcInv) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    runVelocityExtension(params);
    G2PArgs a{};  // the plasticity constants keep their defaults without a substance owner
    static_cast<GridView&>(a) = gridView();
    a.pos = p.pos;
    a.vel = p.vel;
    a.count = p.count;
    a.flipRatio = substepFlipRatio(params.flipRatio, dt,
                                   cellFlowTime(gravityMagnitude(params), e.config.grid.cellSize));
    a.dt = dt;
    a.rk2 = params.rk2;
    a.damping = params.damping;
    a.colFriction = params.colFriction;
    a.colBounce = params.colBounce;
    a.ppcInv = ppcInv;
    a.thermalOn = params.thermalOn;
    a.surfaceCooling = params.surfaceCooling;
    a.coreCooling = params.coreCooling;
    a.heatConduction = params.heatConduction;
    a.crustAllFaces = params.crustAllFaces;
    a.coldRigidity = params.coldRigidity;
    a.meltPoint = params.meltPoint;
    a.meltRange = params.meltRange;
    a.granular = params.granular;
    a.grainYield = params.grainYield;
    a.compactionHardening = params.compactionHardening;
    a.internalFrictionM = params.internalFrictionM;
    a.affine = p.affineActive ? p.affine : nullptr;
    a.deform = p.deformActive ? p.deform : nullptr;
    if (coreLinks().plasticity != nullptr) coreLinks().plasticity(a);
    a.openSides = params.openSides;
    a.settleSpeedCap = params.settleSpeedCap;
    a.sleepSpeed = params.sleepSpeed;
    a.wakeSpeed = params.wakeSpeed;
    a.bisectNoRestCalm = params.bisectNoRestCalm;
    a.calmSpeed = restCalmSpeed(params, e.config.grid.cellSize);
    a.calmRate = restCalmRate(params, e.config.grid.cellSize);
    launchG2P(a);
}

void copyHeldVelocities() {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    const auto copy = [](float* dst, const float* src, long long n) {
        if (dst == nullptr || src == nullptr) return;
        cudaMemcpy(dst, src, static_cast<size_t>(n) * sizeof(float), cudaMemcpyDeviceToDevice);
    };
    copy(f.heldU, f.u, gridFacesU(g));
    copy(f.heldV, f.v, gridFacesV(g));
    copy(f.heldW, f.w, gridFacesW(g));
}
