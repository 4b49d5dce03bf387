/*
 * Holds the one AvalancheGrid of the process, handed out by avalancheState.
 */
#include "fluid/substances/avalanche_state.h"

namespace {
AvalancheGrid g_state;
}  // namespace

AvalancheGrid& avalancheState() {
    return g_state;
}
