// The viscosity pass of the frame step: masked diffusion of each velocity component across the
// liquid, ping-ponging each component with its (free) weight grid.
#include <utility>

#include "fluid/engine/engine_state.h"
#include "fluid/engine/grid_view.h"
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
    // Each launch smooths a component into its weight array, which then takes the face's place.
    for (int pass = 0; pass < plan.passes; ++pass) {
        launchDiffuseFaces(gridFields(), 0, plan.blend, plan.tau);
        std::swap(f.u, f.uWeight);
        launchDiffuseFaces(gridFields(), 1, plan.blend, plan.tau);
        std::swap(f.v, f.vWeight);
        launchDiffuseFaces(gridFields(), 2, plan.blend, plan.tau);
        std::swap(f.w, f.wWeight);
    }
    runBoundaries(params.openSides);
    return true;
}
