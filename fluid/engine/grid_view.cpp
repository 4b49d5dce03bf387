/*
 * Builds the kernels' grid views from engine state, copying the configured grid geometry and the
 * current field pointers. gridView narrows the writable view to GridView through view(). The
 * copies become stale once a field is reallocated or swapped.
 */
#include "fluid/engine/grid_view.h"

#include "fluid/engine/engine_state.h"

GridViewRW gridFields() {
    const EngineState& e = engineState();
    const GridFields& f = e.grid;
    GridViewRW g;
    g.grid = e.config.grid;
    g.u = f.u;
    g.v = f.v;
    g.w = f.w;
    g.uWeight = f.uWeight;
    g.vWeight = f.vWeight;
    g.wWeight = f.wWeight;
    g.uOld = f.uOld;
    g.vOld = f.vOld;
    g.wOld = f.wOld;
    g.pressure = f.pressure;
    g.divergence = f.divergence;
    g.cellCount = f.cellCount;
    g.solid = f.solid;
    g.solidVel = f.solidVel;
    g.cellTemp = f.cellTemp;
    g.density = f.density;
    return g;
}

GridView gridView() {
    return gridFields().view();
}
