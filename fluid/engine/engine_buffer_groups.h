// The buffer groups of the engine folder (registered in engine_buffer_groups.cpp).
#pragma once

#include "fluid/engine/buffer_group.h"

BufferGroup& particlePoolGroup();       // particle_pool_buffers.cpp
BufferGroup& gridFieldsGroup();         // grid_buffers.cpp
BufferGroup& stepBuffersGroup();        // step_buffers.cpp
BufferGroup& stagingBuffersGroup();     // staging_buffers.cpp
BufferGroup& statCountersGroup();       // stat_counters.cpp
BufferGroup& pressureSolveGroup();      // pressure_solve.cpp
BufferGroup& particleSortGroup();       // particle_compaction.cpp
BufferGroup& scatterCopiesGroup();      // step_transfer.cpp
BufferGroup& separationScratchGroup();  // step_particle_passes.cpp
BufferGroup& wetMapGroup();             // wet_map.cpp
