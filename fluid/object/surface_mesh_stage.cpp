// The surface mesh stage; no surface is built yet.
#include "fluid/object/surface_mesh_stage.h"

bool surfaceMeshStage(PellimarFluidObject&, TimeValue) {
    return false;
}

bool buildSurfaceMesh(PellimarFluidObject&, Mesh&, FluidSettings&) {
    return false;
}
