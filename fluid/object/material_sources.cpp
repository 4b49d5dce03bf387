// Material sources; none is applied yet.
#include "fluid/object/material_sources.h"

void applyMaterialSources(PellimarFluidObject&, TimeValue, FluidSettings&) {}
