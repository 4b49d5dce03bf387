#pragma once
// DomainView: what the collider, voxeliser, floating-body and domain-motion stages read of a fluid
// object besides their own records (collider_grids.h, domain_motion.h): the settings record, the
// grid the frame evaluation set up, and the transform from world into domain space, which the
// domain motion moves. The object hands it out (PellimarFluidObject::domainView); it refers to
// the object's own fields and lives no longer than one evaluation.
#include "fluid/kernels/engine_records.h"
#include "platform/max/max_types.h"

struct FluidSettings;

struct DomainView {
    FluidSettings& settings;
    const SolverConfig& solverConfig;
    Matrix3& worldToDomain;
};
