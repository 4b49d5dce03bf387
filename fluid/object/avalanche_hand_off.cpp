// The object's side of the avalanche solver; there is no avalanche yet.
#include "fluid/object/avalanche_hand_off.h"

bool avalancheFrozen(PellimarFluidObject&) {
    return false;
}
void avalancheHandOff(PellimarFluidObject&, TimeValue, FluidSettings&) {}
void avalancheDisplayPoints(PellimarFluidObject&, const FluidSettings&, std::vector<Point3>& points,
                            std::vector<Point3>& colours) {
    points.clear();
    colours.clear();
}
void appendAvalancheTetras(PellimarFluidObject&, Mesh&, FluidSettings&) {}
