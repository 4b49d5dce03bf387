/*
 * Holds the one mesher state of the process, returned by reference.
 */
#include "fluid/mesher/mesher_state.h"

namespace {
MesherBuffers g_state;
}  // namespace

MesherBuffers& mesherState() {
    return g_state;
}
