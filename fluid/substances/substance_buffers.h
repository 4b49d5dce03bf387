// The buffer groups of the substances folder (registered in substance_buffer_groups.cpp).
#pragma once

#include "fluid/engine/buffer_group.h"

BufferGroup& sandPoolGroup();        // sand_buffers.cpp
BufferGroup& clusterRecordsGroup();  // cluster_buffers.cpp
BufferGroup& avalancheGridGroup();   // avalanche_buffers.cpp
BufferGroup& substanceGridsGroup();  // substance_grid_buffers.cpp
BufferGroup& substanceStatsGroup();  // substance_stat_counters.cpp
