/*
 * Holds the process's single SubstanceState and returns it by reference.
 */
#include "fluid/substances/substance_state.h"

namespace {
SubstanceState g_state;
}  // namespace

SubstanceState& substanceState() {
    return g_state;
}
