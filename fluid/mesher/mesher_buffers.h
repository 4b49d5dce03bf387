// The buffer group of the mesher folder (registered in mesher_buffer_groups.cpp).
#pragma once

#include "fluid/engine/buffer_group.h"

BufferGroup& mesherBuffersGroup();  // mesher_buffers.cpp
