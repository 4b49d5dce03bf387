#include "fluid/engine/grid_view.h"

#include "fluid/engine/engine_state.h"

GridView gridView() {
    const EngineState& e = engineState();
    const GridFields& f = e.grid;
    GridView g;
    g.grid = e.config.grid;
    g.u = f.u;
    g.v = f.v;
    g.w = f.w;
    g.uOld = f.uOld;
    g.vOld = f.vOld;
    g.wOld = f.wOld;
    g.solid = f.solid;
    g.solidVel = f.solidVel;
    g.cellCount = f.cellCount;
    g.cellTemp = f.cellTemp;
    g.density = f.density;
    return g;
}
