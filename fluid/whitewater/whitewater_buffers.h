// The whitewater subsystem's buffer groups: the foam fields (the lace field and the census words,
// made by setup), the whitewater pool (made last by setup, in system memory when asked and
// possible, else in video memory), the display staging and the foam bins (made on first use,
// the bins kept across teardown).
#pragma once

#include "fluid/engine/buffer_group.h"

// Slots the pool opens at setup (the room grows from there up to Max whitewater).
constexpr int32_t kWhitewaterInitialRoom = 65536;

BufferGroup& foamFieldsGroup();
BufferGroup& whitewaterPoolGroup();
BufferGroup& whitewaterStagingGroup();
BufferGroup& foamBinsGroup();
