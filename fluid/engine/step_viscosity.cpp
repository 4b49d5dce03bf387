// The viscosity pass of the frame step: masked diffusion of each velocity component across the
// liquid, ping-ponging each component with its (free) weight grid.
#include <utility>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/step_passes.h"
#include "fluid/engine/step_rules.h"
#include "fluid/kernels/viscosity_diffuse.h"

using namespace FluidCuda;

bool runViscosity(const StepParams& params, float dt) {
    EngineState& e = engineState();
    const GridP& g = e.config.grid;
    GridFields& f = e.grid;
    const ViscosityPlan plan = planViscosity(params, dt, g.cellSize);
    if (!plan.run) return false;
    for (int pass = 0; pass < plan.passes; ++pass) {
        launchDiffuseF(f.u, f.uWeight, g.nx + 1, g.ny, g.nz, plan.blend, f.cellCount, g, 0, plan.tau);
        std::swap(f.u, f.uWeight);
        launchDiffuseF(f.v, f.vWeight, g.nx, g.ny + 1, g.nz, plan.blend, f.cellCount, g, 1, plan.tau);
        std::swap(f.v, f.vWeight);
        launchDiffuseF(f.w, f.wWeight, g.nx, g.ny, g.nz + 1, plan.blend, f.cellCount, g, 2, plan.tau);
        std::swap(f.w, f.wWeight);
    }
    runBoundaries(params.openSides);
    return true;
}
