// The voxelisers; nothing is voxelised yet.
#include "fluid/object/voxelisers.h"

void voxeliseColliders(PellimarFluidObject&, TimeValue, int) {}

bool voxeliseShape(PellimarFluidObject&, INode*, TimeValue, std::vector<uint8_t>& mask, int& x0, int& y0,
                   int& z0, int& sx, int& sy, int& sz) {
    // The outputs are reset, so the caller sees an empty mask and a zero box along with false.
    mask.clear();
    x0 = y0 = z0 = sx = sy = sz = 0;
    return false;
}
