/*
 * Holds the process's one whitewater state, reached only through whitewaterState.
 */
#include "fluid/whitewater/whitewater_state.h"

namespace {
WhitewaterState g_state;
}  // namespace

WhitewaterState& whitewaterState() {
    return g_state;
}
