#include "fluid/engine/mesher_buffers.h"

#include "fluid/engine/engine_state.h"

void freeMesher() {
    MesherBuffers& m = engineState().mesher;
    for (float** p : {&m.weight, &m.field, &m.fieldBack, &m.sumX, &m.sumY, &m.sumZ, &m.attr}) {
        cudaFree(*p);
        *p = nullptr;
    }
    m.gridNodes = 0;
    m.hasSums = 0;
    m.hasAttr = 0;
    cudaFree(m.triangles);
    m.triangles = nullptr;
    cudaFree(m.triangleAttrs);
    m.triangleAttrs = nullptr;
    m.triangleCapacity = 0;
    m.triangleCount = 0;
}
