/*
 * Holds the process's single SandPool and returns it by reference.
 */
#include "fluid/substances/sand_state.h"

namespace {
SandPool g_state;
}  // namespace

SandPool& sandState() {
    return g_state;
}
