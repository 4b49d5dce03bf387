#include "fluid/engine/mesher_buffers.h"

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"

void freeMesherNodeGrids() {
    MesherBuffers& m = engineState().mesher;
    for (float** p : {&m.weight, &m.field, &m.fieldBack, &m.sumX, &m.sumY, &m.sumZ, &m.attr}) releaseDevice(*p);
    m.gridNodes = 0;
    m.hasSums = 0;
    m.hasAttr = 0;
}

void freeMesher() {
    freeMesherNodeGrids();
    MesherBuffers& m = engineState().mesher;
    releaseDevice(m.triangles);
    releaseDevice(m.triangleAttrs);
    m.triangleCapacity = 0;
    m.triangleCount = 0;
}
