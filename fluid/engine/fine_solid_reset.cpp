#include "fluid/engine/fine_solid_reset.h"

#include "fluid/engine/device_buffer.h"
#include "fluid/engine/engine_state.h"
#include "fluid/kernels/fine_solid.h"

void clearFineSolid() {
    GridFields& g = engineState().grid;
    // The record goes first, so the device never holds a pointer to released words.
    if (FluidCuda::uploadFineSolidRecord(FluidCuda::fineSolidResetRecord()) != cudaSuccess)
        cudaGetLastError();
    releaseDevice(g.fineSolidBits);
    g.fineSolidWords = 0;
}
