/*
 * Keeps the process's one ClusterState and returns references to it.
 */
#include "fluid/substances/cluster_state.h"

namespace {
ClusterState g_state;
}  // namespace

ClusterState& clusterState() {
    return g_state;
}
