// The whitewater passes of the frame step (declared in whitewater_step.h): births and updates of
// the pool (whitewater_pass.h), the foam classes of the liquid particles once per frame and the
// buoyancy of the bubble class inside every substep.
#include "fluid/whitewater/whitewater_step.h"

#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
#include "fluid/kernels/foam_classes.h"
#include "fluid/whitewater/whitewater_pass.h"
#include "fluid/whitewater/whitewater_state.h"

// The gate (whitewater_step_passes.cpp) checked the classes switch, the flags, a live particle
// and a positive buoyancy.
void stepTagBuoyancy(const StepParams& params, float dt) {
    ParticlePool& p = engineState().pool;
    FluidCuda::launchTagBuoy(p.flags, p.vel, p.count, params.buoyancy, dt);
}

void stepWhitewater(const StepParams& params, uint32_t seed) {
    runWhitewaterPass(params, seed);
}

// The gate (whitewater_step_passes.cpp) checked the classes switch, the flags and a live
// particle. The foam depth setting is the depth limit, with no hysteresis margin: a margin as
// wide as the default depth of 4 would freeze every particle in its class. The census keeps its
// last values when it cannot be read back.
void stepFoamClasses(const StepParams& params) {
    EngineState& e = engineState();
    ParticlePool& p = e.pool;
    FoamCensus& s = whitewaterState().census;
    if (e.grid.density == nullptr) return;
    const FluidCuda::FoamClassBands b = FluidCuda::foamClassBands(params.foamBand);
    const int32_t depthLimit = params.foamDepth > 0 ? params.foamDepth : 0;
    int32_t* census = s.dev;
    if (census != nullptr && cudaMemset(census, 0, sizeof s.counts) != cudaSuccess) census = nullptr;
    FluidCuda::ClassifyTagArgs a{};
    static_cast<GridView&>(a) = gridView();
    a.pos = p.pos;
    a.flags = p.flags;
    a.count = p.count;
    a.t1 = b.t1;
    a.t2 = b.t2;
    a.t3 = b.t3;
    a.depthLimit = depthLimit;
    a.margin = 0.0f;
    a.census = census;
    const cudaError_t err = FluidCuda::launchClassifyTag(a);
    if (census == nullptr || err != cudaSuccess) return;
    int32_t counts[5] = {};
    if (cudaMemcpy(counts, census, sizeof counts, cudaMemcpyDeviceToHost) != cudaSuccess) return;
    for (int k = 0; k < 5; ++k) s.counts[k] = counts[k];
}
