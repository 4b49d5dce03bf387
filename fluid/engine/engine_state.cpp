/*
 * Owns the one EngineState as a file-local object that engineState returns by reference.
 */
#include "fluid/engine/engine_state.h"

namespace {
EngineState g_engineState;
}  // namespace

EngineState& engineState() {
    return g_engineState;
}
